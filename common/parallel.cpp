#include "common/parallel.hpp"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zuv {
namespace {

std::atomic<std::size_t> g_limit{0};  // 0: no limit

// Set while a thread runs a chunk, so a nested parallel_for runs serially.
thread_local bool t_inside_body = false;

// Set in a child forked after the pool started: the child has none of the
// pool's threads, and the pool's mutex and condition variables are as the
// parent's threads left them mid-wait (waking them could block for ever), so
// the child runs every loop itself.
std::atomic<bool> g_forked_child{false};
void mark_forked_child() { g_forked_child.store(true, std::memory_order_relaxed); }

// The processors this process may run on: under taskset or a container's
// CPU set that is fewer than the machine has, and more threads than that
// would only take turns.
std::size_t usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
#endif
  return std::thread::hardware_concurrency();
}

std::size_t hardware_threads() {
  static const std::size_t n = std::max<std::size_t>(1, usable_processors());
  return n;
}

// Waits for `ready` by spinning a little (about 50 microseconds) before the
// caller blocks: back-to-back loops (an FFT's stages, an MSM's phases) then
// find their workers awake instead of paying a system call to wake each.
template <class Ready>
bool spin_until(Ready&& ready) {
  for (int i = 0; i < 1500; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return ready();
}

// One parallel_for in flight. Chunks are claimed through `next`; `joined`
// (guarded by the pool's mutex) caps the helpers, `inside` counts those
// still working in the job.
struct Job {
  RangeFn body;
  std::size_t count;
  std::size_t chunk;
  std::size_t chunks;
  std::size_t max_helpers;  // pool threads allowed to join beside the caller
  std::size_t joined = 0;
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> next{0};

  Job(RangeFn b, std::size_t n, std::size_t c, std::size_t k, std::size_t h)
      : body(b), count(n), chunk(c), chunks(k), max_helpers(h) {}

  // Runs chunks until none is left unclaimed.
  void work() {
    const bool outer = t_inside_body;
    t_inside_body = true;
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= chunks) break;
      const std::size_t begin = i * chunk;
      body(begin, std::min(count, begin + chunk));
    }
    t_inside_body = outer;
  }

  bool wants_help() const { return joined < max_helpers && next.load(std::memory_order_relaxed) < chunks; }
};

class Pool {
 public:
  explicit Pool(std::size_t threads) {
#if defined(__linux__)
    pthread_atfork(nullptr, nullptr, mark_forked_child);
#endif
    const std::size_t workers = threads - 1;
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stopping_flag_.store(true, std::memory_order_release);
    }
    work_cv_.notify_all();
    threads_.clear();  // joins
  }

  // Runs the job on the caller and on up to job.max_helpers pool threads;
  // returns when every chunk has finished and no pool thread holds the job.
  void run_job(Job& job) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
      posted_.fetch_add(1, std::memory_order_release);
      wake = sleepers_ > 0;
    }
    if (wake) work_cv_.notify_all();
    job.work();
    {
      std::lock_guard lock(mutex_);
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    }
    // Every chunk is claimed; those still running belong to threads inside.
    if (spin_until([&] { return job.inside.load(std::memory_order_acquire) == 0; })) return;
    std::unique_lock lock(mutex_);
    left_cv_.wait(lock, [&] { return job.inside.load(std::memory_order_acquire) == 0; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = find_job();
      if (job == nullptr) {
        if (stopping_) return;
        // A job that does not want help now never will (its helpers and
        // claimed chunks only grow): only a job posted after this look can
        // bring work. Spin briefly for one, then sleep until one comes.
        const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
        lock.unlock();
        const bool fresh = spin_until([&] {
          return posted_.load(std::memory_order_acquire) != seen || stopping_flag_.load(std::memory_order_acquire);
        });
        lock.lock();
        if (fresh) continue;  // look again under the lock
        ++sleepers_;
        work_cv_.wait(lock, [&] { return stopping_ || posted_.load(std::memory_order_relaxed) != seen; });
        --sleepers_;
        continue;
      }
      ++job->joined;
      job->inside.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      job->work();
      if (job->inside.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Under the lock, so a caller between its check and its wait cannot
        // miss this.
        std::lock_guard guard(mutex_);
        left_cv_.notify_all();
      }
      lock.lock();
    }
  }

  Job* find_job() const {
    for (Job* j : jobs_) {
      if (j->wants_help()) return j;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable left_cv_;
  std::vector<Job*> jobs_;
  // Jobs posted so far (changed under the mutex): an idle thread waits for
  // it to move, not for the job list to be non-empty, since a list holding
  // only jobs whose chunks are all claimed has nothing for it.
  std::atomic<std::uint64_t> posted_{0};
  std::size_t sleepers_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stopping_flag_{false};
  std::vector<std::jthread> threads_;
};

// A ParallelPool's, while one lives.
std::atomic<Pool*> g_own_pool{nullptr};
std::atomic<std::size_t> g_own_threads{0};

Pool& pool() {
  if (Pool* own = g_own_pool.load(std::memory_order_acquire)) return *own;
  static Pool p(hardware_threads());
  return p;
}

}  // namespace

struct ParallelPool::Workers {
  explicit Workers(std::size_t threads) : pool(threads) {}
  Pool pool;
};

ParallelPool::ParallelPool(std::size_t threads) : workers_(std::make_unique<Workers>(std::max<std::size_t>(1, threads))) {
  g_own_threads.store(std::max<std::size_t>(1, threads), std::memory_order_relaxed);
  g_own_pool.store(&workers_->pool, std::memory_order_release);
}

ParallelPool::~ParallelPool() {
  g_own_pool.store(nullptr, std::memory_order_release);
  g_own_threads.store(0, std::memory_order_relaxed);
}

std::size_t parallel_threads() {
  const std::size_t own = g_own_threads.load(std::memory_order_relaxed);
  const std::size_t hw = own != 0 ? own : hardware_threads();
  const std::size_t limit = g_limit.load(std::memory_order_relaxed);
  return limit == 0 ? hw : std::min(hw, limit);
}

void parallel_for(std::size_t count, RangeFn body, std::size_t min_chunk) {
  if (count == 0) return;
  min_chunk = std::max<std::size_t>(1, min_chunk);
  const std::size_t threads = parallel_threads();
  if (threads == 1 || t_inside_body || count <= min_chunk || g_forked_child.load(std::memory_order_relaxed)) {
    const bool outer = t_inside_body;
    t_inside_body = true;
    body(0, count);
    t_inside_body = outer;
    return;
  }
  // A few chunks per thread even out uneven work without much overhead.
  const std::size_t wanted = threads * 4;
  std::size_t chunk = std::max(min_chunk, (count + wanted - 1) / wanted);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  Job job(body, count, chunk, chunks, std::min(threads - 1, chunks - 1));
  pool().run_job(job);
}

ParallelLimit::ParallelLimit(std::size_t threads)
    : previous_(g_limit.exchange(std::max<std::size_t>(1, threads), std::memory_order_relaxed)) {}

ParallelLimit::~ParallelLimit() { g_limit.store(previous_, std::memory_order_relaxed); }

}  // namespace zuv
