// The relay's bytes after the upgrade as the connection loop reads them: Text and Binary messages
// dropped, Pings answered with their payload, a Close read for its code and reason, anything malformed
// ending the connection. The stream is set up the way the loop sets up its own.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "fuzz/fuzz.hpp"
#include "relay/state.hpp"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context ioc;
  ioc.restart();
  websocket::stream<beast::test::stream> ws(ioc);
  websocket::stream<beast::test::stream> relay(ioc);
  ws.next_layer().connect(relay.next_layer());
  bool shaken = false;
  relay.async_accept([](beast::error_code) {});
  ws.async_handshake("localhost:443", "/ws", [&](beast::error_code ec) { shaken = !ec; });
  ioc.run();
  if (!shaken) __builtin_trap();
  ioc.restart();

  ws.text(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(128 * 1024);
  std::size_t controls = 0;
  ws.control_callback([&](websocket::frame_type, std::string_view) { ++controls; });

  beast::flat_buffer buffer;
  std::size_t messages = 0;
  beast::error_code end;
  std::function<void()> next = [&] {
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        end = ec;
        return;
      }
      ++messages;
      buffer.clear();
      next();
    });
  };
  // What the relay sends, then the end of its stream.
  ws.next_layer().append(vostel::fuzz::text(data, size));
  relay.next_layer().close();
  next();
  ioc.run();
  if (!end) __builtin_trap();  // the stream ended, so the loop must have ended with it
  if (end == websocket::error::closed) (void)vostel::relay::close_description(ws.reason());
  return 0;
}
