/*
 * Looks a page call up by name and answers it. Synchronous handlers run on the calling thread,
 * with exceptions turned into error results. Asynchronous ones run as detached coroutines on the
 * shared runtime and answer the reply when they finish. The returned bool only tells whether the
 * name was known; every outcome reaches the page through the reply.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include "main/app.hpp"

namespace vostel::app {

bool invoke_handler(Call call) { return dispatch(command_table(), std::move(call)); }

bool dispatch(std::span<const Command> table, Call call) {
  const Command* found = nullptr;
  for (const auto& c : table) {
    if (c.name == call.name) {  // exact, byte for byte
      found = &c;
      break;
    }
  }
  // An unknown name returns false without answering the reply, so the caller must handle it.
  if (found == nullptr) return false;

  // A command marked needs_window is refused with an error reply when the window label is absent
  // or empty, and its handler never runs.
  if (found->needs_window && (!call.window || call.window->empty())) {
    call.reply.err(fmt::format("invalid args `window` for command `{}`: the calling window could not be supplied",
                               found->name));
    return true;
  }

  if (found->sync != nullptr) {
    base::Result result = [&]() -> base::Result {
      try {
        return found->sync(call.args);
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    }();
    call.reply.answer(std::move(result));
    return true;
  }

  auto command = found->async;
  base::asio::co_spawn(
      base::runtime(),
      [command, args = std::move(call.args), reply = call.reply]() mutable -> base::asio::awaitable<void> {
        base::Result result;
        try {
          result = co_await command(std::move(args));
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(e.what()));
        } catch (...) {
          // Catching anything else as well makes every path answer the reply exactly once.
          result = std::unexpected(std::string(base::kDroppedReplyText));
        }
        reply.answer(std::move(result));
      },
      base::asio::detached);
  return true;
}

}  // namespace vostel::app
