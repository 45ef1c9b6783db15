// A TLS WebSocket relay on 127.0.0.1 for tests. It speaks the wire protocol by hand so that it can
// record every frame exactly as sent (fragmentation, control frames) and misbehave on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_ca.hpp"

namespace vostel::test {

struct WsFrame {
  int connection = 0;  // 1 for the first accepted upgrade, 2 for the next...
  bool fin = true;
  bool masked = true;
  int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::string payload;
  std::chrono::steady_clock::time_point at;
};

class FakeRelay {
 public:
  enum class Mode {
    websocket,        // TLS, upgrade, frames
    stall_handshake,  // accepts TCP and never says anything
    plain_text,       // never speaks TLS: answers a plain HTTP error and closes
  };
  struct Options {
    Mode mode = Mode::websocket;
    std::vector<std::string> dns_names{"localhost"};  // names of the server certificate
    const TestCa* ca = nullptr;                       // the shared authority when none
    bool answer_pings = true;
    bool answer_close = true;  // echo a client's Close and end the TLS session
    // A small receive window, so that a relay that stops reading stalls the client's writes after a
    // few hundred kilobytes rather than after the system's buffers of several megabytes.
    bool small_receive_buffer = false;
  };

  FakeRelay();
  explicit FakeRelay(Options options);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;

  std::vector<WsFrame> frames() const;        // every frame received, in order
  std::vector<WsFrame> frames(int opcode) const;
  std::vector<std::string> texts() const;     // payloads of the Text frames
  // Header names and values of each upgrade request, in the order received.
  std::vector<std::vector<std::pair<std::string, std::string>>> upgrade_requests() const;
  std::vector<std::string> request_lines() const;
  // Waits (real time) for the n-th frame (1-based) of that opcode; its arrival time, or none.
  std::optional<std::chrono::steady_clock::time_point> wait_frame(int opcode, std::size_t n,
                                                                  std::chrono::milliseconds timeout) const;
  int upgrades() const;  // upgrades answered with 101
  int accepts() const;   // TCP connections accepted
  bool connection_open() const;  // the latest upgraded connection is still open

  // Polls (real time) until `pred` holds or the time is up; returns the last value of `pred`.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // On the latest upgraded connection:
  // A Close; after a client's Close that was left unanswered it is the late answer, and ends the session.
  void send_close(std::optional<std::pair<std::uint16_t, std::string>> payload);
  void send_ping(const std::string& payload);
  void send_text(const std::string& payload);
  void drop();  // ends the TCP stream (FIN) without any TLS or WebSocket closing handshake
  void set_answer_pings(bool on);
  // Stops reading from the latest connection until turned on again: the client's bytes stay unread,
  // as with a relay that hangs or a path that drops everything. Later connections are read.
  void set_reading(bool on);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostel::test
