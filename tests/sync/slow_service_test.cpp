// A slow service must neither hold back the game client's road nor pile up sync runs: the idle
// poll's rehearsal check keeps its bound behind a full service backlog, and a sync call that arrives
// while the same run is under way joins it.
#include <functional>

#include <gtest/gtest.h>

#include "lcu/lcu.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using vostel::base::json;
using vostel::base::Result;
using namespace vostel::test;
namespace asio = vostel::base::asio;
namespace sync = vostel::sync;
namespace lcu = vostel::lcu;

// The bound of every wait here, for failing only.
constexpr auto kWait = 20s;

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
    EXPECT_TRUE(eventually([] { return vostel::base::service_backlog().taken() == vostel::base::kServiceBacklog; }, kWait));
    EXPECT_TRUE(eventually([&] { return !f.calls("link_account").empty(); }, kWait));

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

using Command = asio::awaitable<Result> (*)(json, sync::SyncSettings);

struct Case {
  const char* name;
  Command command;
  json args;        // a run that has one item accepted
  json other_args;  // another run, which accepts nothing
  const char* held;  // the run's first service request, held until every call is in
  json held_answer;
  std::function<void(SyncFixture&)> setup;
};

TEST(SlowService, ACallWhileTheSameRunIsUnderWayJoinsItAndSharesItsAnswer) {
  constexpr std::int64_t kNowMs = 1'700'000'000'000;  // the fixture's wall clock
  const std::vector<Case> cases = {
      {"rank_past_sync", &sync::rank_past_sync_with, json{{"extra", {"me"}}}, json{{"extra", json::array()}},
       "rank_past_wanted", json{{"puuids", json::array()}},
       [](SyncFixture& f) {
         f.client.ranked_stats("me", json{{"queues", json::array()}});
         f.answer("rank_past", raw_answer(200, ""));
       }},
      {"games_sync", &sync::games_sync_with, json{{"puuid", "me"}}, json{{"puuid", "other"}}, "games_wanted",
       json{{"wanted", {"EUW1_1"}}},
       [](SyncFixture& f) {
         const json custom_game = {{"gameId", 1}, {"queueId", 0}, {"gameType", "CUSTOM_GAME"},
                                   {"gameCreation", kNowMs - 1000}, {"platformId", "EUW1"}};
         f.client.match_history("me", json{{"games", {{"games", json::array({custom_game})}}}});
         f.client.game(1, json{{"gameId", 1}});
         f.answer("game_seen", raw_answer(200, ""));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture f;
    c.setup(f);
    std::promise<void> release;
    FakeResponse held = json_answer(c.held_answer);
    held.held = release.get_future().share();
    f.answer(c.held, held);
    const sync::SyncSettings settings = f.settings();
    auto start = [&](const json& args) {
      return asio::co_spawn(vostel::base::runtime(), c.command(args, settings), asio::use_future);
    };

    const std::size_t waiting_before = sync::detail::shared_runs().waiting();
    auto first = start(c.args);
    const bool first_asked = eventually([&] { return f.calls(c.held).size() == 1; }, kWait);
    // Other arguments make another run: no call takes the answer of a run that did not do its work.
    auto other = start(c.other_args);
    const bool other_asked = first_asked && eventually([&] { return f.calls(c.held).size() == 2; }, kWait);
    auto second = start(c.args);
    const bool joined =
        other_asked && eventually([&] { return sync::detail::shared_runs().waiting() == waiting_before + 1; }, kWait);
    release.set_value();
    const Result a = first.get();
    const Result b = second.get();
    const Result o = other.get();

    EXPECT_TRUE(first_asked);
    EXPECT_TRUE(other_asked);
    EXPECT_TRUE(joined) << "the second call did not wait for the first";
    EXPECT_EQ(f.calls(c.held).size(), 2u);
    EXPECT_EQ(a, Result(json(1))) << (a ? "" : a.error());
    EXPECT_EQ(b, a);
    EXPECT_EQ(o, Result(json(0)));

    // Once the run has ended, the next call runs again.
    EXPECT_EQ(run_task(c.command(c.args, settings)), a);
    EXPECT_EQ(f.calls(c.held).size(), 3u);
  }
}

}  // namespace
