// A slow service must not hold back the game client's road: the idle poll's rehearsal check keeps
// its bound behind a full service backlog.
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "lcu/lcu.hpp"
#include "sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using vostel::base::json;
using vostel::base::Result;
using namespace vostel::test;
namespace asio = vostel::base::asio;
namespace sync = vostel::sync;
namespace lcu = vostel::lcu;

// Polls (real time) until `pred` holds or the bound is reached; returns the last value of `pred`.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = 20s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SlowService, AnIdlePollsRehearsalCheckDoesNotWaitBehindTheSyncsRequests) {
  std::vector<std::future<Result>> sync_calls;
  std::future<Result> state;
  {
    SyncFixture f;
    FakeResponse hang;
    hang.hang = true;
    f.answer("link_account", hang);
    f.answer("rehearsal_active", json_answer(json{{"active", true}}));
    f.client.phase("None");
    sync::SyncSettings settings = f.settings();
    settings.link_timeout = 600s;  // the service's threads stay taken for the whole test
    const lcu::LcuSettings client =
        fake_settings(f.client.creds(), "", sync::service_endpoint(settings, "rehearsal_active"));

    // The backlog filled, each call for another account so that none shares another's request.
    for (std::size_t i = 0; i < vostel::base::kServiceBacklog; ++i) {
      const json args = {{"puuid", "p-" + std::to_string(i)}, {"gameName", "Name"}, {"tagLine", "EUW"},
                         {"summonerLevel", 30}, {"gamePhase", "idle"}, {"requiresCode", false}};
      sync_calls.push_back(
          asio::co_spawn(vostel::base::runtime(), sync::link_account_with(args, settings), asio::use_future));
    }
    EXPECT_TRUE(eventually([] { return vostel::base::ServiceSlot::taken() == vostel::base::kServiceBacklog; }));
    EXPECT_TRUE(eventually([&] { return !f.calls("link_account").empty(); }));

    // The task owns its settings: on failure it ends after the fixture.
    auto poll = [client]() -> asio::awaitable<Result> { co_return co_await lcu::get_game_state_with(client); };
    state = asio::co_spawn(vostel::base::runtime(), std::move(poll), asio::use_future);
    // A ceiling far above the check's 5 s, only so that a failure ends.
    const bool answered = state.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the rehearsal check waited behind the sync's requests";
    if (answered) {
      const Result answer = state.get();
      EXPECT_EQ(answer ? vostel::base::to_canonical(*answer) : "error: " + answer.error(),
                R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})");
    }
  }
  // The service gone, every held request ends at once, and with them a check that waited behind them.
  for (auto& c : sync_calls) EXPECT_EQ(c.wait_for(30s), std::future_status::ready);
  if (state.valid()) {
    EXPECT_EQ(state.wait_for(30s), std::future_status::ready);
  }
}

}  // namespace
