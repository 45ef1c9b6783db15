// Async primitives every module shares: a lock whose waiters are suspended tasks, a wake-up
// notification that keeps at most one pending permit, and a request shared by overlapping callers.
// None of them ever blocks a worker thread.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/base.hpp"

namespace vostel::base {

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
  // Free: taken at once, without a trip through the run time's queue. Waiters exist only while it is
  // held, so nobody is overtaken.
  bool taken = false;
  {
    std::lock_guard l(mu_);
    taken = !std::exchange(locked_, true);
  }
  if (!taken) co_await async_acquire(asio::use_awaitable);
  co_return Guard{this};
}

inline asio::awaitable<void> WakeNotify::wait() { co_await async_wait(asio::use_awaitable); }

// A value behind its own async lock.
template <class T>
struct Cell {
  AsyncMutex mutex;
  T value{};
};

// One request in flight per key: callers that arrive while it runs wait for it and share its
// result instead of starting their own, so a peer that never answers holds one request, not one per
// call. At most `max_waiting` callers wait on one request; the rest get none at once.
template <class T>
class SharedFlight {
 public:
  explicit SharedFlight(std::size_t max_waiting) : max_waiting_(max_waiting) {}

  // `start` is called only by the caller that finds no request in flight for `key`. Both are
  // named objects of the awaiting caller (GCC 12 mishandles temporaries inside co_await).
  asio::awaitable<std::optional<T>> run(const std::string& key, const std::function<asio::awaitable<T>()>& start) {
    bool first = false;
    auto joined = co_await async_join(key, first, asio::use_awaitable);
    if (!first) co_return joined;
    std::exception_ptr failure;
    T result{};
    try {
      result = co_await start();
    } catch (...) {
      failure = std::current_exception();
    }
    std::vector<Handler> waiters;
    {
      std::lock_guard l(mu_);
      auto node = flights_.extract(key);
      if (!node.empty()) waiters = std::move(node.mapped());
    }
    for (auto& w : waiters) w(failure, result);
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }

  std::size_t in_flight() const {
    std::lock_guard l(mu_);
    return flights_.size();
  }

  // Callers waiting for a request another caller started, over all keys.
  std::size_t waiting() const {
    std::lock_guard l(mu_);
    std::size_t n = 0;
    for (const auto& [key, waiters] : flights_) n += waiters.size();
    return n;
  }

 private:
  using Handler = std::function<void(std::exception_ptr, const T&)>;

  // Completes at once with `first` set when no request runs for the key (the caller starts it), at
  // once with none when too many wait, or with the shared result when the request ends.
  template <class Token>
  decltype(auto) async_join(const std::string& key, bool& first, Token&& token) {
    return asio::async_initiate<Token, void(std::exception_ptr, std::optional<T>)>(
        [this, &key, &first](auto handler) {
          std::unique_lock l(mu_);
          auto [it, fresh] = flights_.try_emplace(key);
          if (fresh || it->second.size() >= max_waiting_) {
            first = fresh;
            l.unlock();
            auto ex = asio::get_associated_executor(handler, runtime().get_executor());
            asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(nullptr, std::nullopt); });
            return;
          }
          auto cell = std::make_shared<decltype(handler)>(std::move(handler));
          it->second.push_back([cell](std::exception_ptr e, const T& value) {
            auto ex = asio::get_associated_executor(*cell, runtime().get_executor());
            asio::post(ex, [cell, e, value]() mutable { std::move(*cell)(e, std::optional<T>(std::move(value))); });
          });
        },
        token);
  }

  const std::size_t max_waiting_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Handler>> flights_;
};

}  // namespace vostel::base
