#include "fakes/fake_relay.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/sha.h>

#include "base/base.hpp"

namespace vostel::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
// Awaited operations return their error code in a tuple instead of throwing, so each step checks
// ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Builds an unmasked server frame with FIN set: payloads under 126 bytes put the length in the
// second byte, up to 65535 use marker 126 and two big-endian bytes, larger ones use 127 and eight
// bytes; a 300-byte payload gives 126, 0x01, 0x2C.
std::string frame_bytes(int opcode, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    out.push_back(126);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF));
  }
  return out + payload;
}

// Used to match header names regardless of case.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

struct FakeRelay::Impl {
  // One accepted connection, shared through a shared_ptr by the session coroutine, write handlers
  // and posted test actions, so it lives until the last of them lets go.
  struct Conn {
    explicit Conn(tcp::socket s, ssl::context& ctx) : stream(std::move(s), ctx) {}
    ssl::stream<tcp::socket> stream;
    // Encoded frames waiting to go out; while writing is true the front one is being written.
    std::deque<std::string> out;
    bool writing = false;
    // When set, flush shuts TLS down and closes the socket once the queue is empty.
    bool shutdown_after_flush = false;
    bool close_sent = false;
    bool close_received = false;  // the client's Close, left unanswered
    // Cleared when the socket is closed, dropped or the session ends; send then discards frames.
    bool open = true;
    // The connection's 1-based upgrade number, the same value as the frame id and the value paused
    // compares with.
    int id = 0;
  };

  Options opt;
  ssl::context ctx{ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // In stall mode, accepted sockets are kept open here and never handshaken, so the client waits.
  std::vector<tcp::socket> stalled;

  mutable std::mutex mu;
  mutable std::condition_variable frame_cv;
  std::vector<WsFrame> frames;
  std::vector<std::vector<std::pair<std::string, std::string>>> requests;
  std::vector<std::string> request_lines;
  int upgrades = 0;
  int accepts = 0;
  bool answer_pings = true;
  std::shared_ptr<Conn> latest;  // io thread only
  int paused = 0;                // io thread only: the connection that is not being read, if any
  // Its expiry is never reached, so a wait on it ends only when set_reading cancels it.
  asio::steady_timer reading_again{io, asio::steady_timer::time_point::max()};  // cancelled when reading resumes

  // Keeps at most one async_write in flight per connection; each completion pops the written frame
  // and calls flush again for the next one.
  void flush(const std::shared_ptr<Conn>& c) {
    if (c->writing) return;
    if (c->out.empty()) {
      // Shutdown starts only once the last queued frame has gone out, so a queued Close frame
      // precedes the TLS close.
      if (c->shutdown_after_flush) {
        c->shutdown_after_flush = false;
        // The shutdown error is ignored and the socket is closed either way.
        c->stream.async_shutdown([c](boost::system::error_code) {
          boost::system::error_code ig;
          c->stream.lowest_layer().close(ig);
          c->open = false;
        });
      }
      return;
    }
    c->writing = true;
    // The buffer points into out.front(); push_back on a deque keeps references to existing
    // elements valid, and the element is popped only in the handler, so the bytes stay in place
    // during the write.
    asio::async_write(c->stream, asio::buffer(c->out.front()), [this, c](boost::system::error_code ec, std::size_t) {
      c->writing = false;
      c->out.pop_front();
      if (ec) {
        // After a write error the rest of the queue is discarded.
        c->out.clear();
        return;
      }
      flush(c);
    });
  }

  void send(const std::shared_ptr<Conn>& c, int opcode, const std::string& payload) {
    // Frames for a connection already marked closed are dropped.
    if (!c->open) return;
    c->out.push_back(frame_bytes(opcode, payload));
    flush(c);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(kTuple);
      // Any accept error ends the loop.
      if (ec) co_return;
      {
        std::lock_guard l(mu);
        ++accepts;
      }
      switch (opt.mode) {
        case Mode::stall_handshake: stalled.push_back(std::move(sock)); break;
        case Mode::plain_text: asio::co_spawn(io, plain(std::move(sock)), asio::detached); break;
        case Mode::websocket: asio::co_spawn(io, session(std::move(sock)), asio::detached); break;
      }
    }
  }

  // Reads at least one byte, answers 400 with Connection: close, then closes; read and write
  // errors are ignored.
  asio::awaitable<void> plain(tcp::socket sock) {
    std::string in;
    co_await asio::async_read(sock, asio::dynamic_buffer(in), asio::transfer_at_least(1), kTuple);
    static const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(sock, asio::buffer(reply), kTuple);
    boost::system::error_code ig;
    sock.close(ig);
  }

  asio::awaitable<void> session(tcp::socket sock) {
    auto c = std::make_shared<Conn>(std::move(sock), ctx);
    // Neither a failed handshake nor a failed head read records an upgrade.
    auto [hec] = co_await c->stream.async_handshake(ssl::stream_base::server, kTuple);
    if (hec) co_return;
    std::string in;
    // Bytes read past the blank line stay in `in` as the start of the frame stream.
    auto [rec, n] = co_await asio::async_read_until(c->stream, asio::dynamic_buffer(in), "\r\n\r\n", kTuple);
    if (rec) co_return;
    std::string head = in.substr(0, n);
    in.erase(0, n);
    std::vector<std::pair<std::string, std::string>> headers;
    std::string key;
    std::size_t pos = head.find("\r\n");
    const std::string request_line = head.substr(0, pos);
    pos += 2;
    // Header lines after the request line are read up to the blank line; lines without a colon are
    // skipped, and leading spaces are trimmed from values.
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string line = head.substr(pos, end - pos);
      pos = end + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (lower(name) == "sec-websocket-key") key = value;
      headers.emplace_back(name, value);
    }
    // The accept value is base64 of the SHA-1 of the client key followed by the fixed WebSocket
    // GUID.
    const std::string magic = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(magic.data()), magic.size(), digest);
    const std::string accept = base::base64_encode(std::string(reinterpret_cast<char*>(digest), sizeof digest));
    int id = 0;
    {
      std::lock_guard l(mu);
      requests.push_back(headers);
      request_lines.push_back(request_line);
      // Updated under mu because upgrades() reads it from the test thread.
      id = ++upgrades;
    }
    c->id = id;
    // Test actions always target the newest session.
    latest = c;
    // The 101 response is queued first, so any frame sent later follows it in order.
    c->out.push_back("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                     accept + "\r\n\r\n");
    flush(c);

    // Reads until at least k bytes are buffered; while this connection is paused it waits on
    // reading_again, which set_reading cancels to wake it. Returns false on a read error or end of
    // stream.
    auto need = [&](std::size_t k) -> asio::awaitable<bool> {
      while (in.size() < k) {
        while (paused == c->id) co_await reading_again.async_wait(kTuple);
        auto [ec, got] = co_await asio::async_read(c->stream, asio::dynamic_buffer(in), asio::transfer_at_least(1), kTuple);
        if (ec) co_return false;
      }
      co_return true;
    };
    for (;;) {
      // The two fixed bytes come first, then the extended length and mask key, then the payload; a
      // masked 5-byte text frame has a 2+4=6-byte header and needs 11 bytes in all.
      if (!co_await need(2)) break;
      const auto b0 = static_cast<unsigned char>(in[0]);
      const auto b1 = static_cast<unsigned char>(in[1]);
      std::size_t header = 2;
      std::uint64_t len = b1 & 0x7F;
      if (len == 126) header += 2;
      if (len == 127) header += 8;
      const bool masked = (b1 & 0x80) != 0;
      if (masked) header += 4;
      if (!co_await need(header)) break;
      // 16-bit length, big-endian.
      if (len == 126) len = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
      if (len == 127) {
        len = 0;
        // 64-bit length, big-endian, taken from the eight bytes after the first two.
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
      }
      if (!co_await need(header + len)) break;
      std::string payload = in.substr(header, len);
      if (masked) {
        const std::string mask = in.substr(header - 4, 4);
        // Client payloads are unmasked by XOR with the 4-byte key, cycling by position.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      in.erase(0, header + len);
      // Records FIN, the mask flag, the opcode from the low nibble, the unmasked payload and the
      // arrival time.
      WsFrame f{id, (b0 & 0x80) != 0, masked, b0 & 0x0F, payload, std::chrono::steady_clock::now()};
      bool pings;
      {
        std::lock_guard l(mu);
        frames.push_back(f);
        // answer_pings is read under mu because the test thread can change it at any time.
        pings = answer_pings;
      }
      frame_cv.notify_all();
      // A ping (9) is answered with a pong (10) carrying the same payload.
      if (f.opcode == 9 && pings) send(c, 10, payload);
      // On a client Close (8), if answer_close is off and no Close has been sent yet, the session
      // only notes it and keeps reading. Otherwise it echoes the Close unless one was already
      // sent, shuts down after the queue drains, and ends.
      if (f.opcode == 8) {
        if (!opt.answer_close && !c->close_sent) {
          c->close_received = true;
          continue;  // leave the client waiting
        }
        if (!c->close_sent) send(c, 8, payload);
        c->close_sent = true;
        c->shutdown_after_flush = true;
        flush(c);
        co_return;
      }
    }
    // Reached on a read error or end of stream.
    c->open = false;
  }
};

FakeRelay::FakeRelay() : FakeRelay(Options{}) {}

FakeRelay::FakeRelay(Options options) : impl_(std::make_unique<Impl>()) {
  auto& d = *impl_;
  d.opt = std::move(options);
  d.answer_pings = d.opt.answer_pings;
  const TestCa& ca = d.opt.ca != nullptr ? *d.opt.ca : shared_ca();
  TlsIdentity id = ca.issue(d.opt.dns_names);
  d.ctx.use_certificate_chain(asio::buffer(id.cert_pem));
  d.ctx.use_private_key(asio::buffer(id.key_pem), ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  d.acceptor.open(ep.protocol());
  d.acceptor.set_option(tcp::acceptor::reuse_address(true));
  // The smaller receive buffer is applied to the acceptor before bind and listen.
  if (d.opt.small_receive_buffer) d.acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  d.acceptor.bind(ep);
  d.acceptor.listen();
  asio::co_spawn(d.io, d.accept_loop(), asio::detached);
  d.thread = std::thread([&d] { d.io.run(); });
}

// Stops io and joins its thread; the Impl, with its sockets and pending handlers, is destroyed
// only after the join.
FakeRelay::~FakeRelay() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

// Returns a copy taken under the lock, so the caller can iterate it while frames keep arriving.
std::vector<WsFrame> FakeRelay::frames() const {
  std::lock_guard l(impl_->mu);
  return impl_->frames;
}

std::vector<WsFrame> FakeRelay::frames(int opcode) const {
  std::vector<WsFrame> out;
  for (auto& f : frames())
    if (f.opcode == opcode) out.push_back(f);
  return out;
}

// Payloads of text frames (opcode 1) only.
std::vector<std::string> FakeRelay::texts() const {
  std::vector<std::string> out;
  for (auto& f : frames(1)) out.push_back(f.payload);
  return out;
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakeRelay::upgrade_requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> FakeRelay::request_lines() const {
  std::lock_guard l(impl_->mu);
  return impl_->request_lines;
}

// Waits until the n-th frame (counting from 1) with this opcode has arrived and returns its
// arrival time, or nullopt on timeout; n=2 with opcode 10 waits for the second pong.
std::optional<std::chrono::steady_clock::time_point> FakeRelay::wait_frame(int opcode, std::size_t n,
                                                                           std::chrono::milliseconds timeout) const {
  std::unique_lock l(impl_->mu);
  std::optional<std::chrono::steady_clock::time_point> at;
  impl_->frame_cv.wait_for(l, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& f : impl_->frames) {
      if (f.opcode == opcode && ++seen == n) {
        at = f.at;
        return true;
      }
    }
    return false;
  });
  return at;
}

int FakeRelay::upgrades() const {
  std::lock_guard l(impl_->mu);
  return impl_->upgrades;
}

int FakeRelay::accepts() const {
  std::lock_guard l(impl_->mu);
  return impl_->accepts;
}

// Reads latest on the io thread by posting and blocking on the promise, so it must not be called
// from the io thread itself.
bool FakeRelay::connection_open() const {
  std::promise<bool> p;
  asio::post(impl_->io, [&] { p.set_value(impl_->latest && impl_->latest->open); });
  return p.get_future().get();
}

// Polls pred every 5 ms on the calling thread and checks once more after the deadline, so a
// condition met at the last moment still counts.
bool FakeRelay::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A payload is a 2-byte big-endian code followed by the reason text; nullopt sends an empty Close.
void FakeRelay::send_close(std::optional<std::pair<std::uint16_t, std::string>> payload) {
  asio::post(impl_->io, [d = impl_.get(), payload] {
    auto c = d->latest;
    if (!c) return;
    std::string body;
    if (payload) {
      body.push_back(static_cast<char>(payload->first >> 8));
      body.push_back(static_cast<char>(payload->first & 0xFF));
      body += payload->second;
    }
    d->send(c, 8, body);
    // Once set, a later client Close is not echoed and ends the session at once.
    c->close_sent = true;
    if (c->close_received) {  // a late answer to the client's Close ends the session as an answer does
      c->shutdown_after_flush = true;
      d->flush(c);
    }
  });
}

void FakeRelay::send_ping(const std::string& payload) {
  asio::post(impl_->io, [d = impl_.get(), payload] {
    // Does nothing when no session has been upgraded yet; the same holds for send_text.
    if (d->latest) d->send(d->latest, 9, payload);
  });
}

void FakeRelay::send_text(const std::string& payload) {
  asio::post(impl_->io, [d = impl_.get(), payload] {
    if (d->latest) d->send(d->latest, 1, payload);
  });
}

void FakeRelay::drop() {
  asio::post(impl_->io, [d = impl_.get()] {
    if (!d->latest) return;
    // A FIN without TLS close_notify or Close frame; unlike close() it never turns into a reset
    // when client bytes are still unread, so the client always sees the stream end.
    boost::system::error_code ig;
    d->latest->stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ig);
    // Marked closed so later sends are dropped.
    d->latest->open = false;
  });
}

// Blocks until the io thread has applied the change. Pausing applies only to the latest
// connection; resuming clears paused and cancels the timer, so a waiting session checks again and
// reads.
void FakeRelay::set_reading(bool on) {
  std::promise<void> done;
  asio::post(impl_->io, [d = impl_.get(), on, &done] {
    if (on) {
      d->paused = 0;
      d->reading_again.cancel();
    } else {
      d->paused = d->latest ? d->latest->id : 0;
    }
    done.set_value();
  });
  done.get_future().get();
}

// Takes effect from the next frame the session reads.
void FakeRelay::set_answer_pings(bool on) {
  std::lock_guard l(impl_->mu);
  impl_->answer_pings = on;
}

}  // namespace vostel::test
