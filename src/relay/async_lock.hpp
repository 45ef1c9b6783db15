// Async primitives of the relay: a lock whose waiters are suspended tasks, and a wake-up
// notification that keeps at most one pending permit. Neither ever blocks a worker thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "base/base.hpp"

namespace vostel::relay {

namespace asio = base::asio;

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

  asio::awaitable<Guard> lock() {
    co_await async_acquire(asio::use_awaitable);
    co_return Guard{this};
  }

 private:
  using Waiter = asio::any_completion_handler<void()>;

  template <class Token>
  auto async_acquire(Token&& token) {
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
          waiters_.emplace_back(std::move(handler));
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
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    asio::post(std::move(next));
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

// One pending permit at most; notifying with a permit stored adds nothing.
class WakeNotify {
 public:
  void notify_one() {
    std::unique_lock l(mu_);
    if (waiter_) {
      auto h = std::move(*waiter_);
      waiter_.reset();
      l.unlock();
      asio::post(std::move(h));
      return;
    }
    permit_ = true;
  }

  asio::awaitable<void> wait() { co_await async_wait(asio::use_awaitable); }

  bool permit_stored() {
    std::lock_guard l(mu_);
    return permit_;
  }

 private:
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
          std::unique_lock l(mu_);
          if (permit_) {
            permit_ = false;
            l.unlock();
            asio::post(std::move(handler));
            return;
          }
          waiter_.emplace(std::move(handler));
        },
        token);
  }

  std::mutex mu_;
  bool permit_ = false;
  std::optional<asio::any_completion_handler<void()>> waiter_;
};

// A value behind its own async lock.
template <class T>
struct Cell {
  AsyncMutex mutex;
  T value{};
};

}  // namespace vostel::relay
