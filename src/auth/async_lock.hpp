// A lock for coroutines: waiting for it suspends the task instead of blocking a run-time thread, so
// holding it across a network request never starves the other tasks.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "base/base.hpp"

namespace vostel::auth {

class AsyncLock {
 public:
  // Resumes, on the task's own executor, once this task holds the lock. Waiters are served in order.
  base::asio::awaitable<void> lock();
  // Hands the lock to the longest waiter, or frees it.
  void unlock();

 private:
  std::mutex mu_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;  // each resumes one waiting task
};

// Releases a held AsyncLock at the end of the scope.
struct AsyncLockHold {
  AsyncLock& lock;
  ~AsyncLockHold() { lock.unlock(); }
};

}  // namespace vostel::auth
