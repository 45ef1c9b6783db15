// A service that accepts and never answers must not stall the main road: with the page's heartbeat
// beating against it, the game client's status and game-state polls keep their undisturbed latency,
// the relay still connects within its lookup bound, and threads, memory and requests stay bounded.
// The page's ten minutes run scaled down: the heartbeat and the request time-out 40 times faster.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_relay.hpp"
#include "lcu/lcu.hpp"
#include "relay/relay.hpp"
#include "sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using vostel::base::json;
using namespace vostel::test;
namespace lcu = vostel::lcu;
namespace relay = vostel::relay;
namespace sync = vostel::sync;
using Clock = std::chrono::steady_clock;

constexpr int kScale = 40;
constexpr auto kBeat = std::chrono::milliseconds(3000 / kScale);
constexpr auto kServiceTimeout = std::chrono::milliseconds(30000 / kScale);
constexpr auto kPoll = 100ms;  // the page polls in real time

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// One status poll and one game-state poll per tick, as the page does at 10 a second; the latency
// of each pair in milliseconds.
std::vector<double> poll_for(const lcu::LcuSettings& settings, std::chrono::milliseconds how_long) {
  std::vector<double> out;
  const auto end = Clock::now() + how_long;
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    auto status = run_task(lcu::get_lcu_status_with(settings));
    auto state = run_task(lcu::get_game_state_with(settings));
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(state.has_value() && (*state)["phase"] == "ChampSelect");
    std::this_thread::sleep_until(t0 + kPoll);
  }
  return out;
}

TEST(HangingService, TheGameClientPollsAndTheRelayKeepTheirPaceWhileTheHeartbeatHangs) {
  SyncFixture f;
  FakeResponse hang;
  hang.hang = true;
  f.answer("link_account", hang);
  f.client.phase("ChampSelect");
  f.client.session(json{{"timer", {{"phase", "BAN_PICK"}}}, {"myTeam", json::array()}});
  sync::SyncSettings settings = f.settings();
  settings.link_timeout = kServiceTimeout;
  const json args = {{"puuid", "p-1"}, {"gameName", "Name"}, {"tagLine", "EUW"},
                     {"summonerLevel", 30}, {"gamePhase", "champselect"}, {"requiresCode", false}};

  const std::vector<double> calm = poll_for(settings.lcu, 3s);

  // The heartbeat: every beat a call, none waiting for the last.
  std::atomic<bool> beating{true};
  std::atomic<int> started{0}, answered{0};
  std::thread heart([&] {
    while (beating) {
      ++started;
      vostel::base::asio::co_spawn(
          vostel::base::runtime(),
          [&]() -> vostel::base::asio::awaitable<void> {
            auto r = co_await sync::link_account_with(args, settings);
            EXPECT_FALSE(r.has_value());
            ++answered;
          },
          vostel::base::asio::detached);
      std::this_thread::sleep_for(kBeat);
    }
  });

  // Meanwhile the relay connects: its name lookup must not wait behind the service.
  FakeRelay fake_relay;
  TempDir certs;
  ScopedEnv cert_file("SSL_CERT_FILE", shared_ca().write_root(certs.path).string());
  ScopedEnv cert_dir("SSL_CERT_DIR", certs.path.string());
  const std::uint16_t port = fake_relay.port();
  relay::RelayTiming timing;  // the real 5 s lookup bound
  relay::set_target_for_testing(
      {"localhost", port,
       [port](const std::string&, std::uint16_t) -> relay::Resolved {
         return std::vector<boost::asio::ip::tcp::endpoint>{{boost::asio::ip::make_address("127.0.0.1"), port}};
       }},
      timing);

  std::this_thread::sleep_for(kServiceTimeout * 3);  // the service side at its steady state
  EXPECT_TRUE(run_task(vostel::relay::relay_connect(json{{"sessionCode", ""}})).has_value());
  const bool relay_live = fake_relay.wait_until([] { return run_task(relay::relay_status(json::object())).value() == true; }, 4s);

  const std::size_t threads_before = thread_count();
  const long rss_before = resident_kib();
  const std::vector<double> stormy = poll_for(settings.lcu, 12s);
  const std::size_t threads_after = thread_count();
  const long rss_after = resident_kib();

  beating = false;
  heart.join();
  const bool all_answered = fake_relay.wait_until([&] { return answered == started; }, kServiceTimeout * 3);
  (void)run_task(relay::relay_disconnect(json::object()));
  fake_relay.wait_until([] { return !run_task(relay::loop_running()); }, 5s);

  EXPECT_TRUE(relay_live) << "the relay's lookup waited behind the service";
  for (const auto& line : f.log()) EXPECT_NE(line, "phase 1 failed: dns timed out after 5s");
  EXPECT_LE(percentile(stormy, 0.5), percentile(calm, 0.5) + 20) << "median latency, ms";
  EXPECT_LE(percentile(stormy, 1.0), 1000) << "worst latency, ms";
  EXPECT_LE(threads_after, threads_before + 1);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine: resident size says nothing there
  EXPECT_LT(rss_after - rss_before, 32 * 1024) << "KiB";
#else
  (void)rss_before;
  (void)rss_after;
#endif
  EXPECT_TRUE(all_answered) << answered << " of " << started << " heartbeat calls answered";
  // Overlapping beats share one request: about one per time-out, not one per beat.
  const auto requests = f.calls("link_account").size();
  EXPECT_LE(requests, static_cast<std::size_t>(started) * kBeat / kServiceTimeout + 4) << started << " beats";
}

}  // namespace

namespace {

TEST(HangingService, RequestsBeyondTheBacklogAreRefusedAtOnce) {
  SyncFixture f;
  FakeResponse hang;
  hang.hang = true;
  f.answer("link_account", hang);
  sync::SyncSettings settings = f.settings();
  settings.link_timeout = 500ms;
  // Different accounts, so that none of the calls shares another's request.
  constexpr std::size_t kCalls = vostel::base::kServiceBacklog + 5;
  std::vector<std::future<vostel::base::Result>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    const json args = {{"puuid", "p-" + std::to_string(i)}, {"gameName", "Name"}, {"tagLine", "EUW"},
                       {"summonerLevel", 30},  {"gamePhase", "idle"}, {"requiresCode", false}};
    calls.push_back(vostel::base::asio::co_spawn(vostel::base::runtime(), sync::link_account_with(args, settings),
                                                 vostel::base::asio::use_future));
  }
  std::size_t refused = 0;
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
    auto r = c.get();
    ASSERT_FALSE(r.has_value());
    if (r.error().ends_with(": too many requests waiting")) ++refused;
  }
  EXPECT_EQ(refused, 5u);
  EXPECT_LE(f.calls("link_account").size(), vostel::base::kServiceBacklog);
}

}  // namespace
