#pragma once
// A value behind one mutex that remembers a holder who ended abnormally.
// If an exception leaves a critical section, the value may be half-changed,
// so from then on every attempt to lock it fails instead of reading it.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zuv {

// Thrown by `lock_or_throw` on a damaged value; a blocking job that meets it
// ends abnormally, which its caller answers as a failed job.
class DamagedState : public std::runtime_error {
 public:
  explicit DamagedState(const std::string& what) : std::runtime_error(what) {}
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    Lock(Lock&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), entered_(o.entered_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > entered_) owner_->damaged_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), entered_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int entered_;
  };

  // The lock, or nothing when an earlier holder ended abnormally.
  std::optional<Lock> lock() {
    Lock l(this);
    if (damaged_.load()) return std::nullopt;
    return std::optional<Lock>(std::move(l));
  }

  // Whether an earlier holder ended abnormally; readable without the lock,
  // by those who read a copy published by the holders.
  bool damaged() const { return damaged_.load(); }

  // The lock, or DamagedState carrying `damaged_message`.
  Lock lock_or_throw(const char* damaged_message = "state lock poisoned by an earlier failure") {
    auto l = lock();
    if (!l) throw DamagedState(damaged_message);
    return std::move(*l);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> damaged_{false};  // set under mutex_
  T value_;
};

}  // namespace zuv
