// Async primitives of the relay: a lock whose waiters are suspended tasks, and a wake-up
// notification that keeps at most one pending permit. Neither ever blocks a worker thread.
#pragma once

#include <deque>
#include <mutex>
#include <memory>
#include <optional>

#include <boost/asio/detached.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "base/base.hpp"

namespace vostel::relay {

namespace asio = base::asio;

// A suspended task, resumed on its own executor.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void resume() = 0;
};

template <class Handler>
struct WaiterOf final : Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void resume() override { asio::post(std::move(handler)); }
  Handler handler;
};

template <class Handler>
std::unique_ptr<Waiter> make_waiter(Handler h) {
  return std::make_unique<WaiterOf<Handler>>(std::move(h));
}

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->release();
    }

   private:
    AsyncMutex* m_;
  };

  asio::awaitable<Guard> lock();

 private:
  template <class Token>
  decltype(auto) async_acquire(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock l(mu_);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            // Completion must not run inside the initiating call.
            asio::post(std::move(handler));
            return;
          }
          waiters_.push_back(make_waiter(std::move(handler)));
        },
        token);
  }

  void release() {
    std::unique_lock l(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter, in arrival order.
    std::unique_ptr<Waiter> next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    next->resume();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

// One pending permit at most; notifying with a permit stored adds nothing.
class WakeNotify {
 public:
  void notify_one() {
    std::unique_lock l(mu_);
    if (waiter_) {
      auto w = std::move(waiter_);
      l.unlock();
      w->resume();
      return;
    }
    permit_ = true;
  }

  asio::awaitable<void> wait();

 private:
  template <class Token>
  decltype(auto) async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock l(mu_);
          if (permit_) {
            permit_ = false;
            l.unlock();
            asio::post(std::move(handler));
            return;
          }
          waiter_ = make_waiter(std::move(handler));
        },
        token);
  }

  std::mutex mu_;
  bool permit_ = false;
  std::unique_ptr<Waiter> waiter_;
};

inline asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await async_acquire(asio::use_awaitable);
  co_return Guard{this};
}

inline asio::awaitable<void> WakeNotify::wait() { co_await async_wait(asio::use_awaitable); }

// A value behind its own async lock.
template <class T>
struct Cell {
  AsyncMutex mutex;
  T value{};
};

}  // namespace vostel::relay
