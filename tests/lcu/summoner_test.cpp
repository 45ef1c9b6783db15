/*
 * Tests summoner, match-history and replay lookups against a fake client, then the registered
 * commands through the app dispatcher. A summoner answer joins the current-summoner route, which
 * must supply a puuid, with the chat route for name and tag. Each fixture unsets the mock override
 * so the fake's default transport is used. The command tests instead set the override to reach a
 * plain-HTTP fake through the program's own settings.
 */
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "fakes/fake_game_client.hpp"
#include "lcu/lcu.hpp"
#include "lcu/support.hpp"
#include "main/app.hpp"

namespace vostel::lcu {
namespace {

using test::FakeGameClient;
using test::FakeResponse;
using test::decode_error;
using test::run;
using test::shown;

// The same helper as in the game-state tests: a fake answer with only status and body set.
FakeResponse raw(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct SummonerTest : testing::Test {
  test::ScopedEnv no_mock{"VOSTEL_MOCK_LCU", std::nullopt};
  FakeGameClient lcu;
  LcuSettings settings = test::fake_settings(lcu.creds());
  std::string summoner() { return shown(run(get_current_summoner_with(settings))); }
};

TEST_F(SummonerTest, LevelIsAPlainUnsignedIntegerElseZero) {
  lcu.chat_me({{"gameName", "Name"}, {"gameTag", "EUW"}});
  struct Case {
    std::string level;  // as written in the body; empty: key missing
    std::string want;
  };
  // Only a plain decimal that fits in 64 unsigned bits is kept: 18446744073709551615 passes and
  // one more gives 0. Negatives, fractions, exponents, 30.0, strings, null or a missing key also
  // give 0.
  const Case cases[] = {{"30", "30"},   {"0", "0"},   {"18446744073709551615", "18446744073709551615"},
                        {"-3", "0"},    {"12.5", "0"}, {"1e2", "0"},
                        {"30.0", "0"},  {"\"30\"", "0"}, {"18446744073709551616", "0"},
                        {"null", "0"},  {"", "0"}};
  for (const auto& c : cases) {
    // An empty level means the summonerLevel key is left out of the body.
    std::string body = c.level.empty() ? R"({"puuid":"p-1"})" : R"({"puuid":"p-1","summonerLevel":)" + c.level + "}";
    lcu.answer("GET", "/lol-summoner/v1/current-summoner", raw(200, body));
    EXPECT_EQ(summoner(), R"({"game_name":"Name","puuid":"p-1","summoner_level":)" + c.want + R"(,"tag_line":"EUW"})")
        << c.level;
  }
}

TEST_F(SummonerTest, NameAndTagFollowTheChatAnswer) {
  lcu.current_summoner({{"puuid", "p-1"}, {"summonerLevel", 7}});
  struct Case {
    FakeResponse chat;
    std::string want;
  };
  auto expect = [](std::string name, std::string tag) {
    return R"({"game_name":")" + name + R"(","puuid":"p-1","summoner_level":7,"tag_line":")" + tag + R"("})";
  };
  // camelCase keys win over snake_case ones per field, and a null camelCase name gives empty
  // without falling back. Wrong types, a non-object or a non-200 chat answer give empty fields;
  // only a body that isn't JSON makes the call an error.
  const Case cases[] = {
      {raw(200, R"({"gameName":"N","gameTag":"T","game_name":"x","game_tag":"y"})"), expect("N", "T")},
      {raw(200, R"({"game_name":"A","gameTag":"B"})"), expect("A", "B")},
      {raw(200, R"({"gameName":null,"game_name":"A","game_tag":"C"})"), expect("", "C")},
      {raw(200, R"({"gameName":5,"gameTag":["T"]})"), expect("", "")},
      {raw(200, R"(["N","T"])"), expect("", "")},
      {raw(404, R"({"gameName":"N"})"), expect("", "")},
      {raw(200, "not json"), "error: " + decode_error("not json")},
  };
  for (const auto& c : cases) {
    lcu.answer("GET", "/lol-chat/v1/me", c.chat);
    EXPECT_EQ(summoner(), c.want) << c.chat.body;
  }
  const auto chats = lcu.server().requests("GET", "/lol-chat/v1/me");
  ASSERT_FALSE(chats.empty());
  // The chat request carries the client credentials too.
  EXPECT_EQ(chats[0].header("Authorization"), lcu_auth_header(lcu.creds()));
}

TEST_F(SummonerTest, SummonerFailures) {
  lcu.chat_me({{"gameName", "N"}});
  struct Case {
    FakeResponse answer;
    std::string want;
  };
  const std::string nope = "error: Could not detect summoner";
  // A non-200 status, an empty, non-string or missing puuid, or a non-object body all give the
  // generic error; a body that isn't JSON gives the decode error instead.
  const Case cases[] = {
      {raw(404, R"({"puuid":"p-1"})"), nope}, {raw(200, R"({"puuid":""})"), nope},
      {raw(200, R"({"puuid":5})"), nope},     {raw(200, R"({"id":1})"), nope},
      {raw(200, R"(["p-1"])"), nope},         {raw(200, "{"), "error: " + decode_error("{")},
  };
  for (const auto& c : cases) {
    lcu.answer("GET", "/lol-summoner/v1/current-summoner", c.answer);
    EXPECT_EQ(summoner(), c.want) << c.answer.body;
  }
  // The chat route is never asked while the summoner lookup fails.
  EXPECT_EQ(lcu.server().count("GET", "/lol-chat/v1/me"), 0u);

  FakeResponse closed;
  closed.close = true;
  lcu.answer("GET", "/lol-summoner/v1/current-summoner", closed);
  auto r = run(get_current_summoner_with(settings));
  ASSERT_FALSE(r);
  // A closed connection is an error of its own, distinct from the generic summoner error.
  EXPECT_NE(r.error(), "Could not detect summoner");

  settings.find = [] { return std::optional<LcuCreds>{}; };
  EXPECT_EQ(summoner(), "error: League client not running");
}

struct HistoryTest : testing::Test {
  test::ScopedEnv no_mock{"VOSTEL_MOCK_LCU", std::nullopt};
  FakeGameClient lcu;
  LcuSettings settings = test::fake_settings(lcu.creds());
};

TEST_F(HistoryTest, PathAsksForCountEntries) {
  struct Case {
    std::string puuid;
    std::uint64_t count;
    std::string want;
  };
  const std::string prefix = "/lol-match-history/v1/products/lol/";
  // endIndex is count − 1 and inclusive, with count 0 treated like 1. The puuid is percent-encoded
  // where needed, while -, _, . and ~ stay as written.
  const Case cases[] = {
      {"abc-1_2.3~", 30, prefix + "abc-1_2.3~/matches?begIndex=0&endIndex=29"},
      {"abc", 1, prefix + "abc/matches?begIndex=0&endIndex=0"},
      {"abc", 0, prefix + "abc/matches?begIndex=0&endIndex=0"},
      {"a/b c?", 2, prefix + "a%2Fb%20c%3F/matches?begIndex=0&endIndex=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(match_history_path(c.puuid, c.count), c.want) << c.puuid;
}

TEST_F(HistoryTest, DotPuuidsStayOneSegmentOfTheClientsPath) {
  // Unencoded, "." and ".." would be folded away and ask for another resource of the client.
  const std::pair<std::string, std::string> cases[] = {{".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."}};
  for (const auto& [puuid, segment] : cases) {
    (void)run(get_match_history(lcu.creds(), puuid, 30, settings));
    const auto sent = lcu.server().requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().target, "/lol-match-history/v1/products/lol/" + segment + "/matches?begIndex=0&endIndex=29");
  }
}

TEST_F(HistoryTest, HistoryShapes) {
  struct Case {
    FakeResponse answer;
    std::string want;
  };
  // Only an array at games.games is returned, with keys canonicalized; any other shape or a
  // non-200 status gives an empty array, not an error.
  const Case cases[] = {
      {raw(200, R"({"games":{"games":[{"gameId":2,"z":1,"a":0},{"gameId":1}]}})"),
       R"([{"a":0,"gameId":2,"z":1},{"gameId":1}])"},
      {raw(200, R"({"games":{"games":[]}})"), "[]"},
      {raw(200, R"({"games":[{"gameId":1}]})"), "[]"},
      {raw(200, R"({"games":{"games":{"gameId":1}}})"), "[]"},
      {raw(200, R"([1])"), "[]"},
      {raw(500, R"({"games":{"games":[1]}})"), "[]"},
  };
  for (const auto& c : cases) {
    // The route matches the path alone; the query string still reaches the server, as checked
    // below.
    lcu.answer("GET", "/lol-match-history/v1/products/lol/p-1/matches", c.answer);
    auto r = run(get_match_history(lcu.creds(), "p-1", 30, settings));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(base::to_canonical(*r), c.want) << c.answer.body;
  }
  const auto sent = lcu.server().requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].target, "/lol-match-history/v1/products/lol/p-1/matches?begIndex=0&endIndex=29");
  EXPECT_EQ(sent[0].header("Authorization"), lcu_auth_header(lcu.creds()));

  lcu.answer("GET", "/lol-match-history/v1/products/lol/p-1/matches", raw(200, "nope"));
  auto bad = run(get_match_history(lcu.creds(), "p-1", 30, settings));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), decode_error("nope"));
  // A closed port is an error as well.
  EXPECT_FALSE(run(get_match_history(LcuCreds{"t", test::closed_loopback_port()}, "p-1", 30, settings)));
}

TEST_F(HistoryTest, ReplayMetadata) {
  lcu.replay_metadata(42, {{"state", "watch"}, {"gameId", 42}});
  auto r = run(get_replay_metadata(lcu.creds(), 42, settings));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(base::to_canonical(**r), R"({"gameId":42,"state":"watch"})");

  // A 200 body is returned as JSON whatever its type, here a string.
  lcu.answer("GET", "/lol-replays/v1/metadata/43", raw(200, "\"lost\""));
  r = run(get_replay_metadata(lcu.creds(), 43, settings));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, base::json("lost"));

  r = run(get_replay_metadata(lcu.creds(), 44, settings));  // unrouted: 404
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);

  // A body that isn't JSON is an error, unlike the unrouted 404 above.
  lcu.answer("GET", "/lol-replays/v1/metadata/45", raw(200, "{x"));
  r = run(get_replay_metadata(lcu.creds(), 45, settings));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), decode_error("{x"));
}

// The registered commands, through the dispatcher, with the program's own settings.
base::Result call(const std::string& name) {
  // answer is captured by reference, which holds because future.get() keeps this frame alive until
  // the reply arrives.
  std::promise<base::Result> answer;
  auto future = answer.get_future();
  base::Reply reply([&answer](base::Result r) { answer.set_value(std::move(r)); });
  // The dispatcher must accept the call with empty arguments; its reply then fulfils the promise.
  EXPECT_TRUE(app::invoke_handler(app::Call{name, base::json::object(), reply, "main"}));
  return future.get();
}

TEST(LcuCommands, ProbesAndBenchReport) {
  EXPECT_EQ(call("game_viewport"), base::Result(nullptr));
  EXPECT_EQ(call("league_covers_us"), base::Result(false));

  // bench_lcu reports ten scan times as two-decimal strings, their average, minimum and maximum in
  // the same form, resident memory in MB with one decimal, and a note: seven keys in all.
  auto report = call("bench_lcu");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->at("note"), "First scan is cold (new System), subsequent use cache.");
  EXPECT_EQ(report->at("scans"), 10);
  ASSERT_EQ(report->at("times_ms").size(), 10u);
  const std::regex ms(R"(\d+\.\d\d)");
  double sum = 0;
  for (const auto& t : report->at("times_ms")) {
    ASSERT_TRUE(std::regex_match(t.get<std::string>(), ms)) << t;
    sum += std::stod(t.get<std::string>());
  }
  for (const char* key : {"avg_ms", "min_ms", "max_ms"}) {
    EXPECT_TRUE(std::regex_match(report->at(key).get<std::string>(), ms)) << key;
  }
  EXPECT_LE(std::stod(report->at("min_ms").get<std::string>()), std::stod(report->at("max_ms").get<std::string>()));
  // avg_ms must equal the mean of the listed times within rounding.
  EXPECT_NEAR(std::stod(report->at("avg_ms").get<std::string>()), sum / 10, 0.01);
  EXPECT_TRUE(std::regex_match(report->at("process_memory_mb").get<std::string>(), std::regex(R"([1-9]\d*\.\d)")));
  EXPECT_EQ(report->size(), 7u);
}

TEST(LcuCommands, OverrideDrivesStatusGameStateAndSummoner) {
  FakeGameClient plain(test::Transport::PlainHttp);
  plain.phase("Lobby");
  plain.current_summoner({{"puuid", "p-9"}, {"summonerLevel", 3}});
  plain.chat_me({{"gameName", "Me"}, {"gameTag", "NA1"}});
  // The override's port points discovery at the plain fake, so all three commands reach it.
  test::ScopedEnv mock("VOSTEL_MOCK_LCU", std::to_string(plain.creds().port) + ":fake-token");
  EXPECT_EQ(call("get_lcu_status"), base::Result("connected"));
  EXPECT_EQ(shown(call("get_game_state")), R"({"detail":null,"phase":"Lobby"})");
  EXPECT_EQ(shown(call("get_current_summoner")), R"({"game_name":"Me","puuid":"p-9","summoner_level":3,"tag_line":"NA1"})");

  test::ScopedEnv gone("VOSTEL_MOCK_LCU", std::to_string(test::closed_loopback_port()) + ":t");
  // Once the override names a closed port, status turns into the unreachable error.
  EXPECT_EQ(call("get_lcu_status"), base::Result(std::unexpected(std::string("Mock LCU not reachable"))));
}

}  // namespace
}  // namespace vostel::lcu
