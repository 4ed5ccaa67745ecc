#pragma once
// The process's data-parallel worker pool: one thread per processor the
// process may run on (its affinity, so taskset is respected), created on
// first use, shared by every caller. `parallel_for` cuts an index
// range into chunks and runs them on the pool and on the calling thread.
//
// How a range is cut depends on the number of threads, so a body must give
// the same result whatever the cut: each index writes only its own outputs,
// or the caller loops over a fixed list of tasks of its own and combines
// their results in a fixed order. Then results never depend on the thread
// count, which the proof system relies on (the same seed gives the same bytes).
//
// A parallel_for inside a body runs serially on the thread that reached it,
// so nesting never waits on the pool. Bodies must not throw.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace zuv {

// A non-owning reference to a callable taking (begin, end): cheap to pass,
// valid only while the callable it was made from lives.
class RangeFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, RangeFn>)
  RangeFn(F&& f)  // NOLINT: implicit, so lambdas pass straight in
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::size_t b, std::size_t e) { (*static_cast<std::remove_reference_t<F>*>(o))(b, e); }) {}

  void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// Threads a parallel_for may use now: the hardware threads (or a
// ParallelPool's), or fewer while a ParallelLimit is alive. At least 1.
std::size_t parallel_threads();

// Runs body(begin, end) over disjoint ranges that together cover [0, count),
// each at least `min_chunk` long (except a last, shorter one), and returns
// when all have finished.
void parallel_for(std::size_t count, RangeFn body, std::size_t min_chunk = 1);

// Runs f() on the calling thread alone: every parallel_for inside it runs
// serially there, as in a body. For background work that must leave the
// pool's processors to the work others wait for.
template <class F>
void run_serially(F&& f) {
  parallel_for(1, [&f](std::size_t, std::size_t) { f(); });
}

// Caps the threads of every parallel_for in the process while it lives; for
// tests and benchmarks that compare one thread with all. Limits nest: the
// innermost one holds until it is destroyed.
class ParallelLimit {
 public:
  explicit ParallelLimit(std::size_t threads);
  ~ParallelLimit();
  ParallelLimit(const ParallelLimit&) = delete;
  ParallelLimit& operator=(const ParallelLimit&) = delete;

 private:
  std::size_t previous_;
};

// A pool of its own size that every parallel_for of the process uses while
// this lives, however many processors there are: for tests that must see a
// loop cut for several threads on a machine with one processor. Made and
// destroyed with no parallel_for running; pools do not nest.
class ParallelPool {
 public:
  explicit ParallelPool(std::size_t threads);
  ~ParallelPool();
  ParallelPool(const ParallelPool&) = delete;
  ParallelPool& operator=(const ParallelPool&) = delete;

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

}  // namespace zuv
