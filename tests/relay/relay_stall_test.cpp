// A relay that stops reading, or reads late: writes are bounded, every send is answered, sign-out
// answers in time, the keep-alive keeps its schedule, and a slow but healthy connection is kept.
#include <algorithm>
#include <atomic>

#include <boost/beast/core/error.hpp>

#include "relay_fixture.hpp"

namespace vostel::test {
namespace {

constexpr const char* kStalled = "stream error: a frame could not be written within 10s";

// Far more than the kernel buffers on both sides hold while the relay reads nothing.
base::json big_message() { return base::json{{"data", std::string(4 << 20, 'x')}, {"type", "big"}}; }

// Starts relay_send through the dispatcher without waiting for its answer.
std::future<base::Result> send_later(base::json message) {
  auto promise = std::make_shared<std::promise<base::Result>>();
  auto fut = promise->get_future();
  app::Call c{"relay_send", {{"message", std::move(message)}},
              base::Reply([promise](base::Result r) { promise->set_value(std::move(r)); }), "main"};
  EXPECT_TRUE(app::invoke_handler(std::move(c)));
  return fut;
}

bool answered_within(std::future<base::Result>& f, std::chrono::milliseconds d) {
  return f.wait_for(d) == std::future_status::ready;
}

class RelayStallTest : public RelayTest {
 protected:
  FakeRelay relay{FakeRelay::Options{.small_receive_buffer = true}};

  void go_live(relay::RelayTiming timing) {
    point_at(relay.port(), timing);
    sign_in();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(wait_until(live));
  }
};

TEST_F(RelayStallTest, ARelayThatStopsReadingEndsTheConnectionAnswersEverySendAndIsRetried) {
  auto timing = fast_timing();
  timing.write = 400ms;
  timing.keepalive = 5s;  // the write bound, not the keep-alive's watchdog, ends this one
  go_live(timing);
  relay.set_reading(false);
  const auto sent = std::chrono::steady_clock::now();
  auto first = send_later(big_message());
  std::this_thread::sleep_for(50ms);
  // The page goes on sending while that frame cannot go out: none of them waits for ever, and the
  // ones beyond the writer's bound are refused at once.
  std::vector<std::future<base::Result>> later;
  for (int i = 0; i < 40; ++i) later.push_back(send_later(base::json{{"seq", i}}));

  ASSERT_TRUE(answered_within(first, 5s)) << "the stuck send never answered";
  const base::Result r = first.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Send failed: " + boost::beast::error_code(boost::beast::error::timeout).message())
      << ::testing::PrintToString(log());
  std::size_t delivered = 0;
  for (auto& f : later) {
    ASSERT_TRUE(answered_within(f, 5s)) << "a waiting send never answered";
    const base::Result w = f.get();
    if (w.has_value()) {
      ++delivered;  // only on the next connection
      continue;
    }
    EXPECT_TRUE(w.error().starts_with("Send failed: ") || w.error().starts_with("Not connected (")) << w.error();
    EXPECT_GT(w.error().size(), std::string("Send failed: ").size());
  }
  ASSERT_TRUE(wait_log(kStalled));
  EXPECT_TRUE(wait_until([] { return !live(); }));
  EXPECT_EQ(last_error(), kStalled);
  // After the usual wait, a new connection (the relay reads the new one) carries the authentication,
  // then whatever was sent on it.
  ASSERT_TRUE(relay.wait_until([&] { return relay.upgrades() == 2; }, 5s));
  EXPECT_TRUE(wait_until(live));
  const auto on_second = [&] {
    std::vector<WsFrame> out;
    for (const auto& f : relay.frames(1))
      if (f.connection == 2) out.push_back(f);
    return out;
  };
  ASSERT_TRUE(relay.wait_until([&] { return on_second().size() >= delivered + 1; }, 5s));
  // The stuck frame began after `sent` and was given the whole write bound before the connection ended.
  EXPECT_GE(on_second().front().at - sent, timing.write + timing.retry);
}

TEST_F(RelayStallTest, SignOutAnswersInTimeWhileAFrameCannotGoOut) {
  auto timing = fast_timing();
  timing.write = 60s;  // only the Close's own bound can end it
  go_live(timing);
  relay.set_reading(false);
  auto stuck = send_later(big_message());
  std::this_thread::sleep_for(100ms);

  const auto t0 = std::chrono::steady_clock::now();
  auto disconnect = std::async(std::launch::async, [] { return call("relay_disconnect"); });
  ASSERT_EQ(disconnect.wait_for(5s), std::future_status::ready) << "relay_disconnect never answered";
  EXPECT_EQ(disconnect.get().value(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, timing.close + 1s);

  ASSERT_TRUE(answered_within(stuck, 5s));
  const base::Result r = stuck.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Send failed: ")) << r.error();
  EXPECT_FALSE(live());
  EXPECT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  EXPECT_EQ(relay.upgrades(), 1);  // signed out: no new connection
}

TEST_F(RelayStallTest, ACodeTheWriterCannotTakeEndsTheConnectionAndTheNextOneCarriesIt) {
  auto timing = fast_timing();
  timing.write = 60s;  // only the refused code can end this connection: neither the write bound
  timing.keepalive = 60s;  // nor the keep-alive's watchdog
  go_live(timing);
  relay.set_reading(false);
  auto stuck = send_later(big_message());
  // The page goes on sending until the writer refuses a message: it takes no more.
  const std::string refused = "Send failed: " + boost::beast::error_code(boost::asio::error::no_buffer_space).message();
  std::vector<std::future<base::Result>> sends;
  ASSERT_TRUE(wait_until([&] {
    sends.push_back(send_later(base::json{{"seq", sends.size()}}));
    for (auto& f : sends)
      if (f.valid() && f.wait_for(0s) == std::future_status::ready && f.get() == std::unexpected(refused)) return true;
    return false;
  }));

  EXPECT_EQ(call("relay_update_code", {{"sessionCode", "NEW"}}).value(), nullptr);
  // The first text of the next connection.
  std::optional<std::string> next_first;
  ASSERT_TRUE(relay.wait_until([&] {
    for (const auto& f : relay.frames(1))
      if (f.connection == 2) {
        next_first = f.payload;
        return true;
      }
    return false;
  }, 5s));
  EXPECT_EQ(*next_first, relay::auth_message("sess-tok", 42, std::nullopt, "NEW"));
  EXPECT_EQ(log_count("stream error: a new session code could not be queued"), 1u);
}

TEST_F(RelayStallTest, APingGoesOutBetweenFramesNotBehindTheWaitingMessages) {
  auto timing = fast_timing();
  timing.write = 10s;
  // Long enough that the frame is stuck before the first Ping, and that the Pong is back within one
  // period, however busy the machine: else the keep-alive's watchdog would end the connection.
  timing.keepalive = 2s;
  go_live(timing);
  relay.set_reading(false);
  auto big = send_later(big_message());
  std::this_thread::sleep_for(50ms);
  std::vector<std::future<base::Result>> small;
  for (int i = 0; i < 5; ++i) small.push_back(send_later(base::json{{"seq", i}}));
  std::this_thread::sleep_for(timing.keepalive * 3 / 2);  // the keep-alive's tick comes while they wait
  relay.set_reading(true);

  ASSERT_TRUE(answered_within(big, 20s));
  EXPECT_TRUE(big.get().has_value());
  for (auto& f : small) {
    ASSERT_TRUE(answered_within(f, 20s));
    EXPECT_TRUE(f.get().has_value());
  }
  ASSERT_TRUE(relay.wait_frame(9, 1, 10s));
  ASSERT_TRUE(relay.wait_frame(1, 7, 10s));  // auth, the big message and the five others
  std::vector<int> order;  // the opcodes after the authentication frame
  for (const auto& f : relay.frames())
    if (f.connection == 1 && (f.opcode == 1 || f.opcode == 9)) order.push_back(f.opcode);
  ASSERT_GE(order.size(), 8u);
  // The first Ping went out between two frames, not after all the messages that waited.
  const auto first_ping = std::find(order.begin(), order.end(), 9) - order.begin();
  const auto last_text = std::find(order.rbegin(), order.rend(), 1).base() - order.begin() - 1;
  EXPECT_LT(first_ping, last_text);
}

TEST_F(RelayStallTest, AHealthyConnectionWhosePingWaitedBehindALongWriteIsKept) {
  auto timing = fast_timing();
  timing.write = 10s;
  // Long enough that the frame is stuck before the first Ping, and that the Pong is back within one
  // period, also on a loaded machine under the sanitizers.
  timing.keepalive = 2s;
  go_live(timing);
  relay.set_reading(false);  // before the first Ping: the relay is slow, not gone
  auto big = send_later(big_message());
  std::this_thread::sleep_for(timing.keepalive * 5 / 2);  // past two periods without anything received
  relay.set_reading(true);

  ASSERT_TRUE(answered_within(big, 20s));
  EXPECT_TRUE(big.get().has_value());
  ASSERT_TRUE(relay.wait_frame(9, 1, 10s));  // the Ping went out after the long frame, and was answered
  // The connection lives on for two periods more.
  ASSERT_TRUE(relay.wait_until([&] {
    const auto pings = relay.frames(9);
    return pings.back().at - pings.front().at >= 2 * timing.keepalive;
  }, 15s));
  EXPECT_EQ(relay.upgrades(), 1);
  EXPECT_TRUE(live());
  EXPECT_EQ(log_count("stream error: nothing received for two keep-alive periods"), 0u);
  EXPECT_EQ(log_count(kStalled), 0u);
}

TEST_F(RelayStallTest, ASilentRelayIsFoundWhileMessagesStream) {
  go_live(fast_timing());
  relay.set_answer_pings(false);
  std::atomic<bool> stop{false};
  std::thread page([&] {
    for (int i = 0; !stop; ++i) {
      (void)send_later(base::json{{"seq", i}});
      std::this_thread::sleep_for(20ms);
    }
  });
  const bool found = wait_log("stream error: nothing received for two keep-alive periods", 1, 3s);
  stop = true;
  page.join();
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vostel::test
