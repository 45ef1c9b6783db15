// Shared set-up of the relay tests: a temporary HOME, the test root as the system trust store, the
// loop pointed at a fake relay on loopback with scaled-down times, and command calls through the
// dispatcher.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_relay.hpp"
#include "fakes/support.hpp"
#include "main/app.hpp"
#include "relay/relay.hpp"
#include "store/store.hpp"

namespace vostel::test {

using namespace std::chrono_literals;
namespace relay = vostel::relay;
using tcp = boost::asio::ip::tcp;

inline relay::RelayTiming fast_timing() {
  relay::RelayTiming t;
  t.lookup = 300ms;
  t.connect = 300ms;
  t.handshake = 400ms;
  t.retry = 150ms;
  t.keepalive = 200ms;
  t.close = 300ms;
  return t;
}

inline relay::Resolver fixed_addresses(std::vector<std::uint16_t> ports) {
  return [ports](const std::string&, std::uint16_t) -> relay::Resolved {
    std::vector<tcp::endpoint> out;
    for (auto p : ports) out.emplace_back(boost::asio::ip::make_address("127.0.0.1"), p);
    return out;
  };
}

template <class T>
T run(base::asio::awaitable<T> aw) {
  return base::asio::co_spawn(base::runtime(), std::move(aw), base::asio::use_future).get();
}

// Calls a command through the dispatcher and waits for its answer.
inline base::Result call(const std::string& name, base::json args = base::json::object()) {
  auto promise = std::make_shared<std::promise<base::Result>>();
  auto fut = promise->get_future();
  app::Call c{name, std::move(args), base::Reply([promise](base::Result r) { promise->set_value(std::move(r)); }), "main"};
  if (!app::invoke_handler(std::move(c))) return std::unexpected(std::string("no such command"));
  return fut.get();
}

class RelayTest : public ::testing::Test {
 protected:
  TempHome home;
  TempDir certs;
  std::optional<ScopedEnv> cert_file;

  void SetUp() override {
    cert_file.emplace("SSL_CERT_FILE", shared_ca().write_root(certs.path).string());
    cert_dir.emplace("SSL_CERT_DIR", certs.path.string());
  }

  void TearDown() override {
    // Sign-out ends the connection task, which would otherwise write into the next test's temporary
    // HOME. An attempt that begins after it finds no token and goes no further: one that went on to a
    // lookup would keep retrying, or authenticate anew, with cleared parameters.
    EXPECT_EQ(call("relay_disconnect").value(), nullptr);
    const std::size_t signed_out = log().size();
    EXPECT_TRUE(wait_until([] { return !run(relay::loop_running()); }, 10s)) << "the connection task outlived sign-out";
    const auto lines = log();
    bool attempt_begun = false;
    for (std::size_t i = signed_out; i < lines.size(); ++i) {
      if (lines[i] == "notified, starting connect attempt") attempt_begun = true;
      EXPECT_FALSE(attempt_begun && lines[i] == "phase 1: resolving dns") << "an attempt began after sign-out";
    }
  }

  void point_at(std::uint16_t port, relay::RelayTiming timing = fast_timing()) {
    relay::set_target_for_testing({"localhost", port, fixed_addresses({port})}, timing);
  }
  void point_at(relay::Resolver resolver, relay::RelayTiming timing = fast_timing()) {
    relay::set_target_for_testing({"localhost", 443, std::move(resolver)}, timing);
  }

  void sign_in(const std::string& token = "sess-tok", std::int64_t user = 42) {
    ASSERT_TRUE(store::save_session(store::Session{token, user, "Name", "name"}));
  }

  base::Result connect(const std::string& code = "") { return call("relay_connect", {{"sessionCode", code}}); }

  // The log's lines without their time stamps.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    auto text = base::read_file(home.app_dir() / "connector.log");
    if (!text) return out;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(pos, end - pos);
      if (auto sp = line.find("] "); sp != std::string::npos) line.erase(0, sp + 2);
      out.push_back(line);
      pos = end + 1;
    }
    return out;
  }
  std::size_t log_count(const std::string& line) const {
    std::size_t n = 0;
    for (auto& l : log()) n += l == line;
    return n;
  }
  bool wait_log(const std::string& line, std::size_t times = 1, std::chrono::milliseconds timeout = 5s) const {
    return wait_until([&] { return log_count(line) >= times; }, timeout);
  }
  static bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }
  static bool live() { return call("relay_status").value() == true; }
  static base::json last_error() { return call("relay_last_error").value(); }

 private:
  std::optional<ScopedEnv> cert_dir;
};

}  // namespace vostel::test
