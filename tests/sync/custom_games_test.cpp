/*
 * Runs games_sync_with against the fixture's fake game client and fake service. The run reads the
 * match history, picks custom candidates, and posts their ids with a summary of the history to
 * games_wanted. For each wanted candidate it then fetches the game from the client, fills
 * participants from a summoner lookup, attaches the champion summary and posts the result to
 * game_seen. The answer counts the accepted posts, and each outcome adds a log line. Further tests
 * cover failing steps, long histories and early answers.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;
namespace sync = vostel::sync;

// Entries are dated one day before this instant, and the filters accept them as recent in these
// runs.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// The default CUSTOM_GAME makes an entry a candidate whatever its queue; tests pass MATCHED_GAME
// when only the queue should decide.
json game_entry(std::uint64_t id, int queue, const char* type = "CUSTOM_GAME") {
  return json{{"gameId", id}, {"queueId", queue}, {"gameType", type}, {"gameCreation", kNowMs - 86'400'000},
              {"platformId", "EUW1"}};
}

// The fake client's history for puuid "me" nests the entries under games.games.
void history(SyncFixture& f, json entries) {
  f.client.match_history("me", json{{"games", {{"games", std::move(entries)}}}});
}

// Ends each line with a newline so a whole log compares in one expectation and prints readably on
// failure.
std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (auto& l : v) out += l + "\n";
  return out;
}

// Candidates here are 1 (queue 0), 2 (queue 2400) and 3; entry 5 is a queue-420 matched game and
// "odd" is no object. Of the five wanted items, the number 5 is skipped and KR_9 matches no
// candidate, yet the log counts 4 wanted strings. Game 1 posts with 200, game 2 gets a 404 from
// the client, and game 3 gets a 500, so the answer is 1.
TEST(CustomGames, WantedGamesAreFilledAndPostedWithTheirOutcomesLogged) {
  SyncFixture f;
  history(f, json::array({game_entry(1, 0), game_entry(2, 2400, "MATCHED_GAME"), game_entry(5, 420, "MATCHED_GAME"),
                          game_entry(3, 0), json("odd")}));
  f.answer("games_wanted", json_answer(json{{"wanted", {"EUW1_3", "EUW1_2", 5, "EUW1_1", "KR_9"}}}));
  f.client.champion_summary(json::array({json{{"id", 10}, {"alias", "Kayle"}}, json{{"id", 1}, {"alias", "Annie"}}}));
  // In the expected post the empty puuid becomes p77 and displayName and tagLine are added, but
  // gameName stays "Kept". The participant with puuid "x" is left untouched.
  f.client.game(1, json::parse(R"({"gameId":1,"participantIdentities":[
      {"player":{"puuid":"","summonerId":77,"gameName":"Kept"}},{"player":{"puuid":"x","summonerId":8}}]})"));
  f.client.answer("GET", "/lol-match-history/v1/games/2", raw_answer(404, "{}"));
  f.client.game(3, json{{"gameId", 3}, {"participantIdentities", json::array()}});
  f.client.summoners(json::array({json{{"summonerId", 77}, {"puuid", "p77"}, {"gameName", "New"},
                                           {"tagLine", "T"}, {"displayName", "D"}}}));
  // A 1000-character error body; the log line below keeps only its first 200 é characters.
  std::string long_body;
  for (int i = 0; i < 1000; ++i) long_body += "é";
  int posts = 0;
  // The first post is accepted and every later one gets a 500.
  f.answer("game_seen", [&](const RecordedRequest&) { return ++posts == 1 ? raw_answer(200, "") : raw_answer(500, long_body); });

  auto result = run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings()));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json(1));

  auto wanted = f.calls("games_wanted");
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].header("Authorization"), "Bearer session-token");
  // The ids are sorted, not in history order. "games" counts all five entries, including "odd",
  // whose queue shows as -1.
  EXPECT_EQ(wanted[0].body, R"({"ids":["EUW1_1","EUW1_2","EUW1_3"],"seen":{"games":5,"queues":[0,2400,420,0,-1]}})");

  auto seen = f.calls("game_seen");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body,
            R"({"champions":{"1":"Annie","10":"Kayle"},"game":{"gameId":1,"participantIdentities":[)"
            R"({"player":{"displayName":"D","gameName":"Kept","puuid":"p77","summonerId":77,"tagLine":"T"}},)"
            R"({"player":{"puuid":"x","summonerId":8}}]}})");
  EXPECT_EQ(seen[1].body, R"({"champions":{"1":"Annie","10":"Kayle"},"game":{"gameId":3,"participantIdentities":[]}})");

  auto lookups = f.client.server().requests("GET", "/lol-summoner/v2/summoners");
  // Only game 1 has a participant without a puuid, so there is one lookup, with the ids sent as
  // the URL-escaped JSON array [77].
  ASSERT_EQ(lookups.size(), 1u);  // game 3 needs none
  EXPECT_EQ(lookups[0].target, "/lol-summoner/v2/summoners?ids=%5B77%5D");
  // The champion summary is read once and shared by both posts.
  EXPECT_EQ(f.client.server().count("GET", "/lol-game-data/assets/v1/champion-summary.json"), 1u);

  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "é";
  EXPECT_EQ(lines(f.log()), "custom games in the client: 3, wanted: 4\n"
                            "custom game sent: EUW1_1\n"
                            "custom game EUW1_2: the client gave no game\n"
                            "custom game EUW1_3 refused: 500 " + first200 + "\n");
}

// An unparsable history is logged, and the service is still asked, with no ids and zero counts;
// the run answers 0.
TEST(CustomGames, HistoryFailureStillAsksWithAnEmptyList) {
  SyncFixture f;
  f.client.answer("GET", "/lol-match-history/v1/products/lol/me/matches", raw_answer(200, "{broken"));
  f.answer("games_wanted", json_answer(json{{"wanted", {"EUW1_1"}}}));
  EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings())), json(0));
  ASSERT_EQ(f.calls("games_wanted").size(), 1u);
  EXPECT_EQ(f.calls("games_wanted")[0].body, R"({"ids":[],"seen":{"games":0,"queues":[]}})");
  auto log = f.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("custom games: the client gave no history: ")) << log[0];
  EXPECT_GT(log[0].size(), std::string("custom games: the client gave no history: ").size());
  EXPECT_EQ(log[1], "custom games: none in the client's last 0 games");
}

TEST(CustomGames, QueuesHoldOnlyTheFirstThirtyEntriesOfALongerHistory) {
  // The client may give more than the thirty asked for: `games` counts them all, `queues` stops at 30.
  SyncFixture f;
  json entries = json::array();
  json queues = json::array();
  // Builds 35 entries with queues 400 to 434; the expected list keeps only 400 to 429.
  for (int i = 0; i < 35; ++i) {
    entries.push_back(game_entry(100 + i, 400 + i, "MATCHED_GAME"));
    if (i < 30) queues.push_back(400 + i);
  }
  history(f, entries);
  f.answer("games_wanted", json_answer(json{{"wanted", json::array()}}));
  EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings())), json(0));
  ASSERT_EQ(f.calls("games_wanted").size(), 1u);
  EXPECT_EQ(json::parse(f.calls("games_wanted")[0].body),
            (json{{"ids", json::array()}, {"seen", {{"games", 35}, {"queues", queues}}}}));
}

// The champion summary is read only when at least one id comes back wanted, even one that matches
// no candidate. A 503 from the service answers 0 and logs nothing. No case posts to game_seen.
TEST(CustomGames, ShortRuns) {
  struct Case {
    const char* name;
    json entries;
    FakeResponse wanted;
    json answer;              // the command's count
    std::vector<std::string> log;
    bool summary_read;
  };
  json thirty = json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back(game_entry(100 + i, 420, "MATCHED_GAME"));
  const Case cases[] = {
      {"no custom game in thirty", thirty, json_answer(json{{"wanted", {"EUW1_100"}}}), 0,
       {"custom games: none in the client's last 30 games"}, false},
      {"nothing wanted", json::array({game_entry(1, 0)}), json_answer(json{{"wanted", json::array()}}), 0,
       {"custom games in the client: 1, wanted: 0"}, false},
      {"wanted not an array", json::array({game_entry(1, 0)}), json_answer(json{{"wanted", "EUW1_1"}}), 0,
       {"custom games in the client: 1, wanted: 0"}, false},
      {"service refuses", json::array({game_entry(1, 0)}), raw_answer(503, "no"), 0, {}, false},
      {"wanted id is no candidate", json::array({game_entry(1, 0)}), json_answer(json{{"wanted", {"KR_1"}}}), 0,
       {"custom games in the client: 1, wanted: 1"}, true},
  };
  for (const auto& c : cases) {
    SyncFixture f;
    history(f, c.entries);
    f.answer("games_wanted", c.wanted);
    f.client.champion_summary(json::array());
    EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings())), c.answer) << c.name;
    EXPECT_EQ(f.log(), c.log) << c.name;
    EXPECT_EQ(f.client.server().count("GET", "/lol-game-data/assets/v1/champion-summary.json"), c.summary_read ? 1u : 0u)
        << c.name;
    EXPECT_TRUE(f.calls("game_seen").empty()) << c.name;
  }
}

// A 404 summary still posts, with an empty champions object. The dropped connection makes the post
// fail, giving answer 0 and a "not sent" line after the counts line.
TEST(CustomGames, ChampionSummaryFailureAndTransportFailure) {
  SyncFixture f;
  history(f, json::array({game_entry(1, 0)}));
  f.answer("games_wanted", json_answer(json{{"wanted", {"EUW1_1"}}}));
  f.client.champion_summary(json::object(), 404);
  f.client.game(1, json{{"gameId", 1}});
  FakeResponse drop;
  drop.close = true;
  f.answer("game_seen", drop);
  EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings())), json(0));
  // libcurl sends again once when a kept-alive connection turns out closed, so one or two arrive.
  ASSERT_FALSE(f.calls("game_seen").empty());
  EXPECT_EQ(f.calls("game_seen")[0].body, R"({"champions":{},"game":{"gameId":1}})");
  auto log = f.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("custom game EUW1_1 not sent: ")) << log[1];
}

// Without a client, or with an empty puuid, the run answers 0 before any request. A non-JSON 200
// body gives the parser's own error, and a non-text puuid is rejected as an invalid argument.
TEST(CustomGames, EarlyAnswers) {
  {
    SyncFixture f;
    EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings(/*with_client=*/false))), json(0));
    EXPECT_TRUE(f.service.requests().empty());
  }
  {
    SyncFixture f;
    EXPECT_EQ(run_task(sync::games_sync_with(json{{"puuid", ""}}, f.settings())), json(0));
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_TRUE(f.client.server().requests().empty());
  }
  {
    SyncFixture f;
    history(f, json::array({game_entry(1, 0)}));
    f.answer("games_wanted", raw_answer(200, "nope"));
    auto result = run_task(sync::games_sync_with(json{{"puuid", "me"}}, f.settings()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), vostel::base::parse_json("nope").error());
  }
  {
    SyncFixture f;
    auto result = run_task(sync::games_sync_with(json{{"puuid", 5}}, f.settings()));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("invalid args `puuid` for command `games_sync`"), std::string::npos);
  }
}

}  // namespace
