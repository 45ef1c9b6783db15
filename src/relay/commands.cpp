// The page's six relay commands.
#include <boost/asio/detached.hpp>

#include "auth/auth.hpp"
#include "relay/state.hpp"
#include "store/store.hpp"

namespace vostel::relay {

asio::awaitable<base::Result> relay_connect(base::json args) {
  auto code = base::arg_text(args, "relay_connect", "sessionCode");
  if (!code) co_return std::unexpected(code.error());
  auto session = co_await base::run_blocking([] { return store::load_session(); });
  if (session) {
    co_await connect(session->token, session->user_id, std::nullopt, *code);
    co_return nullptr;
  }
  auto device = co_await auth::device_token();
  if (!device) co_return std::unexpected(device.error());
  co_await connect(*device, std::nullopt, *device, *code);
  co_return nullptr;
}

asio::awaitable<base::Result> relay_update_code(base::json args) {
  auto code = base::arg_text(args, "relay_update_code", "sessionCode");
  if (!code) co_return std::unexpected(code.error());
  auto& c = cells();
  RelayConfigValue copy;
  {
    auto g = co_await c.config.mutex.lock();
    if (c.config.value.token.empty()) co_return std::unexpected(std::string("no session"));
    c.config.value.sessionCode = *code;
    copy = c.config.value;
  }
  // Without a live connection nothing goes out; the next attempt uses the stored code.
  std::shared_ptr<RelayWriter> writer;
  {
    auto g = co_await c.connection.mutex.lock();
    writer = c.connection.value;
  }
  if (!writer) co_return nullptr;
  const auto ec = co_await writer->send_json(auth_json(copy.token, copy.userId, copy.deviceToken, copy.sessionCode));
  if (ec == asio::error::no_buffer_space) {
    // The writer is too far behind to take the frame: the relay would keep the old code on this
    // connection. End it; the next one authenticates with the new code.
    asio::post(writer->link()->strand, [link = writer->link()] {
      link->code_unsent = true;
      link->drop();
    });
  }
  co_return nullptr;
}

asio::awaitable<base::Result> relay_send(base::json args) {
  auto message = base::arg_any(std::move(args), "relay_send", "message");
  if (!message) co_return std::unexpected(message.error());
  auto sent = co_await relay_send_message(std::move(*message));
  if (!sent) co_return std::unexpected(sent.error());
  co_return nullptr;
}

namespace {
asio::awaitable<void> close_in_background(std::shared_ptr<RelayWriter> writer) {
  co_await writer->send_close(current_target().timing.close);
}
}  // namespace

asio::awaitable<base::Result> relay_disconnect(base::json) {
  auto& c = cells();
  {
    auto g = co_await c.config.mutex.lock();
    c.config.value = RelayConfigValue{};
  }
  std::shared_ptr<RelayWriter> writer;
  {
    auto g = co_await c.connection.mutex.lock();
    writer = c.connection.value;
  }
  // The closing handshake goes on by itself, bounded: sign-out does not wait for the relay's answer.
  if (writer) asio::co_spawn(writer->link()->strand, close_in_background(writer), asio::detached);
  {
    auto g = co_await c.connection.mutex.lock();
    c.connection.value.reset();
  }
  c.wake.notify_one();
  co_return nullptr;
}

asio::awaitable<base::Result> relay_status(base::json) {
  auto& c = cells();
  auto g = co_await c.connection.mutex.lock();
  co_return base::json(c.connection.value != nullptr);
}

asio::awaitable<base::Result> relay_last_error(base::json) {
  auto& c = cells();
  auto g = co_await c.last_error.mutex.lock();
  if (!c.last_error.value || c.last_error.value->empty()) co_return nullptr;
  co_return base::json(*c.last_error.value);
}

}  // namespace vostel::relay
