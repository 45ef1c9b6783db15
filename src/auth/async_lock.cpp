#include "auth/async_lock.hpp"

#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace vostel::auth {

namespace asio = base::asio;

asio::awaitable<void> AsyncLock::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // The handler is move-only; a shared cell lets the queue hold it as a std::function.
        auto cell = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [cell] {
          auto ex = asio::get_associated_executor(*cell);
          asio::post(ex, std::move(*cell));
        };
        {
          std::lock_guard g(mu_);
          if (held_) {
            waiters_.push_back(std::move(resume));
            return;
          }
          held_ = true;
        }
        resume();
      },
      asio::use_awaitable);
}

void AsyncLock::unlock() {
  std::function<void()> next;
  {
    std::lock_guard g(mu_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the lock stays held: it passes straight to that waiter
}

}  // namespace vostel::auth
