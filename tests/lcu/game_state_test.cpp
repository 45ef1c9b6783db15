/*
 * Drives get_game_state_with and its helpers against three fakes: a game client, a live-data
 * server and a web service. It checks the exact canonical JSON text each branch answers. The
 * fixture builds one settings object pointing at all three fakes. Tests change those settings or
 * the fakes' routes, then call state(), which runs one poll and renders its result. The phase
 * comes from the client's gameflow route. Champ select adds the session as detail, in game the
 * live data does, and idle phases with a saved sign-in consult the service's rehearsal check.
 */
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "fakes/fake_game_client.hpp"
#include "lcu/lcu.hpp"
#include "lcu/support.hpp"
#include "store/store.hpp"

namespace vostel::lcu {
namespace {

using test::FakeGameClient;
using test::FakeHttpServer;
using test::FakeLiveData;
using test::FakeResponse;
using test::decode_error;
using test::run;
using test::shown;

// Builds a fake answer with the given status and body; every other FakeResponse field keeps its
// default.
FakeResponse raw(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
// A fake answer that never replies, used to run requests into their time-out.
FakeResponse hanging() {
  FakeResponse r;
  r.hang = true;
  return r;
}
// A fake answer whose connection is closed instead of answered.
FakeResponse closing() {
  FakeResponse r;
  r.close = true;
  return r;
}

struct GameStateTest : testing::Test {
  // Unsets VOSTEL_MOCK_LCU for the test's lifetime, because with it set the client probe switches
  // to plain HTTP (see StatusTest).
  test::ScopedEnv no_mock{"VOSTEL_MOCK_LCU", std::nullopt};
  test::TempHome home;
  FakeGameClient lcu;
  FakeLiveData live;
  FakeHttpServer service;
  // The rehearsal URL carries the endpoint name as a query; IdleClientWithSignInBecomesARehearsal
  // checks the request target matches it exactly.
  LcuSettings settings =
      test::fake_settings(lcu.creds(), live.url(), service.base_url() + "/index.php?endpoint=rehearsal_active");

  std::string state() { return shown(run(get_game_state_with(settings))); }
  // Saves a session whose token the rehearsal request must send as a bearer token; a failing
  // ASSERT here only returns from this helper, not from the test.
  void sign_in() { ASSERT_TRUE(store::save_session({"svc-token", 7, "Name", "user"})); }
  // Routes GET /index.php to one fixed answer; later calls replace it, as RehearsalAnswerShapes
  // relies on.
  void rehearsal(const base::json& answer, int status = 200) {
    service.route("GET", "/index.php", raw(status, answer.dump()));
  }
  std::size_t rehearsal_checks() { return service.count("GET", "/index.php"); }
};

// No sign-in and settings built without a rehearsal URL, so only the client and the live data
// decide each answer.
TEST_F(GameStateTest, AnswersEachBranchInCanonicalForm) {
  struct Case {
    std::string name;
    std::function<void(FakeGameClient&, FakeLiveData&)> setup;
    std::string want;
  };
  const std::string select = "ChampSelect";
  // A non-200 gameflow reply, even a 500 with a valid body, reports phase Unknown. A 200 body
  // keeps its trimmed text with JSON escapes left undecoded and case preserved.
  const Case cases[] = {
      {"lobby", [](auto& c, auto&) { c.phase("Lobby"); }, R"({"detail":null,"phase":"Lobby"})"},
      {"champ select",
       [&](auto& c, auto&) {
         c.phase(select);
         // Keys written out of order come back sorted, and champ_select_phase copies timer.phase
         // because it is a string.
         c.session({{"timer", {{"phase", "BAN_PICK"}, {"x", 1}}}, {"myTeam", {{{"b", 2}, {"a", 1}}}}, {"z", nullptr}});
       },
       R"({"champ_select_phase":"BAN_PICK","data":{"myTeam":[{"a":1,"b":2}],"timer":{"phase":"BAN_PICK","x":1},"z":null},"phase":"ChampSelect"})"},
      {"timer phase not a string",
       [&](auto& c, auto&) {
         c.phase(select);
         // A non-string timer.phase gives UNKNOWN while the session still passes through unchanged
         // as data.
         c.session({{"timer", {{"phase", 3}}}});
       },
       R"({"champ_select_phase":"UNKNOWN","data":{"timer":{"phase":3}},"phase":"ChampSelect"})"},
      {"session not an object",
       [&](auto& c, auto&) {
         c.phase(select);
         // A session that is an array is still passed as data, with phase UNKNOWN.
         c.session({1, 2});
       },
       R"({"champ_select_phase":"UNKNOWN","data":[1,2],"phase":"ChampSelect"})"},
      {"repeated key: last wins",
       [&](auto& c, auto&) {
         c.phase(select);
         // A raw body with a duplicated key: the parsed data keeps the last value, 2.
         c.answer("GET", "/lol-champ-select/v1/session", raw(200, R"({"b":1,"a":1,"a":2})"));
       },
       R"({"champ_select_phase":"UNKNOWN","data":{"a":2,"b":1},"phase":"ChampSelect"})"},
      {"session 404",
       [&](auto& c, auto&) {
         c.phase(select);
         // A non-200 session answer drops the detail to null rather than making the poll an error.
         c.session({{"message", "no session"}}, 404);
       },
       R"({"detail":null,"phase":"ChampSelect"})"},
      {"in game",
       [](auto& c, auto& l) {
         c.phase("InProgress");
         l.answer_json({{"gameData", {{"gameTime", 12.5}}}, {"allPlayers", base::json::array()}});
       },
       R"({"data":{"allPlayers":[],"gameData":{"gameTime":12.5}},"phase":"InProgress"})"},
      {"live data 404",
       [](auto& c, auto& l) {
         c.phase("InProgress");
         // In this and the next two cases a live-data failure degrades to phase only, with detail
         // null, and never to an error.
         l.answer_json({{"errorCode", "RESOURCE_NOT_FOUND"}}, 404);
       },
       R"({"detail":null,"phase":"InProgress"})"},
      {"live data not JSON",
       [](auto& c, auto& l) {
         c.phase("InProgress");
         l.answer(raw(200, "<html>"));
       },
       R"({"detail":null,"phase":"InProgress"})"},
      {"live data hangs",
       [](auto& c, auto& l) {
         c.phase("InProgress");
         // The hanging request is cut off by the game-state time-out, and the poll still answers
         // with the phase.
         l.answer(hanging());
       },
       R"({"detail":null,"phase":"InProgress"})"},
      {"phase 503", [](auto& c, auto&) { c.answer("GET", FakeGameClient::gameflow_path(), raw(503, "")); },
       R"({"detail":null,"phase":"Unknown"})"},
      {"phase 500", [](auto& c, auto&) { c.answer("GET", FakeGameClient::gameflow_path(), raw(500, "\"Lobby\"")); },
       R"({"detail":null,"phase":"Unknown"})"},
      {"escapes stay as written",
       [](auto& c, auto&) { c.answer("GET", FakeGameClient::gameflow_path(), raw(200, "\"Ch\\u0061mpSelect\"\n")); },
       R"({"detail":null,"phase":"Ch\\u0061mpSelect"})"},
      {"phase case matters", [](auto& c, auto&) { c.phase("champselect"); },
       R"({"detail":null,"phase":"champselect"})"},
  };
  // Each case builds its own client and live-data fakes so routes set by one case cannot reach the
  // next; c.name labels any failure.
  for (const auto& c : cases) {
    FakeGameClient client;
    FakeLiveData game;
    c.setup(client, game);
    auto s = test::fake_settings(client.creds(), game.url());
    EXPECT_EQ(shown(run(get_game_state_with(s))), c.want) << c.name;
  }
}

TEST_F(GameStateTest, EveryPollAnswersTheGamesDataAsItIsNow) {
  // The data stands still between some polls and moves between others; a body seen two polls ago
  // comes back too.
  lcu.phase("InProgress");
  // Each pair is a raw live-data body and its expected canonical data; an empty expectation marks
  // a body that is not JSON, leaving phase only.
  const std::pair<std::string, std::string> polls[] = {
      {R"({"gameData":{"gameTime":1.5},"b":1,"a":2})", R"({"a":2,"b":1,"gameData":{"gameTime":1.5}})"},
      {R"({"gameData":{"gameTime":1.5},"b":1,"a":2})", R"({"a":2,"b":1,"gameData":{"gameTime":1.5}})"},
      {R"({"gameData":{"gameTime":2.5},"b":1,"a":2})", R"({"a":2,"b":1,"gameData":{"gameTime":2.5}})"},
      {R"({"gameData":{"gameTime":1.5},"b":1,"a":2})", R"({"a":2,"b":1,"gameData":{"gameTime":1.5}})"},
      {"<html>", ""},
      {R"({"gameData":{"gameTime":1.5},"b":1,"a":2})", R"({"a":2,"b":1,"gameData":{"gameTime":1.5}})"},
  };
  for (const auto& [body, data] : polls) {
    live.answer(raw(200, body));
    EXPECT_EQ(state(), data.empty() ? R"({"detail":null,"phase":"InProgress"})"
                                    : R"({"data":)" + data + R"(,"phase":"InProgress"})")
        << body;
  }
  // One live-data request per poll: no poll is answered from an earlier poll's result.
  EXPECT_EQ(live.server().count("GET", "/liveclientdata/allgamedata"), std::size(polls));
}

TEST_F(GameStateTest, KeptClientsServeOverlappingPollsAndOutliveATimeOut) {
  // Clients are kept between polls: overlapping polls each get an answer of their own, and a client
  // whose request timed out on a game that stopped answering serves the next poll.
  lcu.phase("InProgress");
  FakeResponse slow = raw(200, R"({"gameData":{"gameTime":3.5}})");
  slow.delay = std::chrono::milliseconds(60);  // long enough for the polls to overlap
  live.answer(slow);
  // Seven polls at once may take longer than the program's bound on a busy machine; that bound is
  // for the game that stops answering below.
  settings.game_state_timeout = std::chrono::seconds(30);
  // Three rounds of seven polls started at once; with the 60 ms delay they overlap, and each must
  // receive the full answer.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<base::Result>> calls;
    for (int i = 0; i < 7; ++i) {
      calls.push_back(base::asio::co_spawn(base::runtime(), get_game_state_with(settings), base::asio::use_future));
    }
    for (auto& call : calls) {
      EXPECT_EQ(shown(call.get()), R"({"data":{"gameData":{"gameTime":3.5}},"phase":"InProgress"})") << round;
    }
  }
  // 3 × 7 = 21: every overlapping poll made its own live-data request rather than sharing one.
  EXPECT_EQ(live.server().count("GET", "/liveclientdata/allgamedata"), 21u);
  // Restores the program's own bound so the hanging request below times out under it.
  settings.game_state_timeout = kGameStateTimeout;
  live.answer(hanging());
  // The timed-out request degrades to phase only.
  EXPECT_EQ(state(), R"({"detail":null,"phase":"InProgress"})");
  live.answer(raw(200, R"({"gameData":{"gameTime":3.5}})"));
  // The next poll succeeds, so the client left over from the time-out still works.
  EXPECT_EQ(state(), R"({"data":{"gameData":{"gameTime":3.5}},"phase":"InProgress"})");
}

TEST_F(GameStateTest, SendsCredentialsToTheClientButNotToTheGame) {
  lcu.phase("InProgress");
  live.answer_json({{"a", 1}});
  EXPECT_EQ(state(), R"({"data":{"a":1},"phase":"InProgress"})");
  const auto flow = lcu.server().requests("GET", FakeGameClient::gameflow_path());
  ASSERT_EQ(flow.size(), 1u);
  // The client request carries the header built from the fake's credentials.
  EXPECT_EQ(flow[0].header("Authorization"), lcu_auth_header(lcu.creds()));
  const auto game = live.server().requests();
  ASSERT_EQ(game.size(), 1u);
  // The live-data request gets no credentials: its Authorization header reads empty.
  EXPECT_EQ(game[0].header("Authorization"), "");
}

TEST_F(GameStateTest, LiveDataNotListeningIsPhaseOnly) {
  lcu.phase("InProgress");
  // A loopback port with nothing listening: the refused connection is treated like a live-data
  // 404, giving phase only.
  settings.live_data_url = test::closed_loopback_url("/liveclientdata/allgamedata");
  EXPECT_EQ(state(), R"({"detail":null,"phase":"InProgress"})");
}

// Failures talking to the client itself are errors, unlike live-data failures, and they stop
// before any rehearsal check even though a sign-in and an active rehearsal are set up.
TEST_F(GameStateTest, ClientFailuresAreErrorsWithoutARehearsalCheck) {
  sign_in();
  rehearsal({{"active", true}});
  struct Case {
    std::string name;
    std::function<void(FakeGameClient&)> setup;
    // When set, the error text must match this exactly; otherwise any non-empty error passes.
    std::optional<std::string> exact;
  };
  const Case cases[] = {
      {"phase connection closed", [](auto& c) { c.answer("GET", FakeGameClient::gameflow_path(), closing()); }, {}},
      {"phase hangs", [](auto& c) { c.answer("GET", FakeGameClient::gameflow_path(), hanging()); }, {}},
      {"session hangs",
       [](auto& c) {
         c.phase("ChampSelect");
         c.answer("GET", "/lol-champ-select/v1/session", hanging());
       },
       {}},
      {"session not JSON",
       [](auto& c) {
         c.phase("ChampSelect");
         c.answer("GET", "/lol-champ-select/v1/session", raw(200, "{oops"));
       },
       decode_error("{oops")},
  };
  for (const auto& c : cases) {
    FakeGameClient client;
    c.setup(client);
    auto s = settings;
    // find returns this case's client credentials, so the poll reaches it instead of the fixture's
    // client.
    s.find = [creds = client.creds()] { return std::optional(creds); };
    auto r = run(get_game_state_with(s));
    ASSERT_FALSE(r) << c.name << ": " << shown(r);
    EXPECT_FALSE(r.error().empty()) << c.name;
    if (c.exact) {
      EXPECT_EQ(r.error(), *c.exact) << c.name;
    }
  }
  // Zero: no client failure fell back to a rehearsal check.
  EXPECT_EQ(rehearsal_checks(), 0u);
}

TEST_F(GameStateTest, RefusesAnotherAuthorityButNotAnotherHostName) {
  test::TestCa other;
  FakeGameClient foreign(other.issue({"localhost"}, {"127.0.0.1"}));
  foreign.phase("Lobby");
  // A certificate from another authority is refused before any request reaches the foreign server.
  auto r = run(fetch_game_state(foreign.creds(), settings));
  ASSERT_FALSE(r);
  EXPECT_EQ(foreign.server().requests().size(), 0u);

  // Same authority but a host name other than localhost still succeeds: only the issuing authority
  // is checked, not the name.
  FakeGameClient renamed(test::shared_ca().issue({"not-this-host.example"}));
  renamed.phase("Lobby");
  EXPECT_EQ(shown(run(fetch_game_state(renamed.creds(), settings))), R"({"detail":null,"phase":"Lobby"})");

  // Live data signed by the other authority is refused too, which degrades to phase only.
  FakeLiveData foreign_game(other);
  foreign_game.answer_json({{"a", 1}});
  lcu.phase("InProgress");
  settings.live_data_url = foreign_game.url();
  EXPECT_EQ(state(), R"({"detail":null,"phase":"InProgress"})");
}

TEST_F(GameStateTest, MissingRootCertificateFailsClosed) {
  lcu.phase("Lobby");
  // With no root certificate the poll fails before sending anything, with the same error that
  // lcu_client reports.
  settings.root_cert_pem.clear();
  auto r = run(get_game_state_with(settings));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), lcu_client(std::nullopt, settings).error());
  EXPECT_EQ(lcu.server().requests().size(), 0u);
}

TEST_F(GameStateTest, IdleClientWithSignInBecomesARehearsal) {
  sign_in();
  rehearsal({{"active", true}});
  // Each body trims to an idle phase: None, empty (including a body made only of quotes and white
  // space), Unknown and idle.
  for (std::string body : {"\"None\"", "\"\"", "\"\"\"\" \n", "\"Unknown\"", "\"idle\""}) {
    lcu.answer("GET", FakeGameClient::gameflow_path(), raw(200, body));
    EXPECT_EQ(state(),
              R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})")
        << body;
  }
  // A 503 reads as phase Unknown, which is idle too, so the rehearsal still applies.
  lcu.answer("GET", FakeGameClient::gameflow_path(), raw(503, ""));
  EXPECT_EQ(state(),
            R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})");
  const auto checks = service.requests("GET", "/index.php");
  ASSERT_FALSE(checks.empty());
  // The check asks the configured endpoint and sends the saved session token as a bearer token.
  EXPECT_EQ(checks[0].target, "/index.php?endpoint=rehearsal_active");
  EXPECT_EQ(checks[0].header("Authorization"), "Bearer svc-token");
}

TEST_F(GameStateTest, RehearsalAnswerShapes) {
  sign_in();
  lcu.phase("None");
  struct Case {
    base::json answer;
    int status;
    std::string want;
  };
  const std::string none = R"({"detail":null,"phase":"None"})";
  // Only a boolean true for active turns the answer into a rehearsal. game_name and tag_line pass
  // through whatever JSON they hold, and a non-string phase falls back to champselect. Any other
  // shape, or a 500, leaves the plain idle answer.
  const Case cases[] = {
      {{{"active", true}, {"phase", "ban"}, {"game_name", 5}, {"tag_line", {{"x", 1}}}},
       200,
       R"({"game_name":5,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"ban","tag_line":{"x":1}})"},
      {{{"active", true}, {"phase", 7}, {"game_name", "Me"}, {"tag_line", "EUW"}},
       200,
       R"({"game_name":"Me","phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":"EUW"})"},
      {{{"active", "true"}}, 200, none},
      {{{"active", 1}}, 200, none},
      {{{"active", false}}, 200, none},
      {base::json::object(), 200, none},
      {{true}, 200, none},
      {{{"active", true}}, 500, none},
  };
  for (const auto& c : cases) {
    rehearsal(c.answer, c.status);
    EXPECT_EQ(state(), c.want) << c.answer.dump();
  }
  // An unparsable service body also falls back to the idle answer, not to an error.
  service.route("GET", "/index.php", raw(200, "{active: true}"));
  EXPECT_EQ(state(), none);
}

TEST_F(GameStateTest, ConcurrentRehearsalChecksShareOneRequest) {
  sign_in();
  settings.find = [] { return std::optional<LcuCreds>{}; };  // straight to the rehearsal check
  FakeResponse slow = raw(200, R"({"active":true})");
  // The one-second delay keeps the first check in flight while all six polls join it.
  slow.delay = std::chrono::milliseconds(1000);
  service.route("GET", "/index.php", slow);
  const std::string want =
      R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})";
  std::vector<std::future<base::Result>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(base::asio::co_spawn(base::runtime(), get_game_state_with(settings), base::asio::use_future));
  }
  for (auto& call : calls) EXPECT_EQ(shown(call.get()), want);
  // Six polls, one request: concurrent checks share the in-flight result.
  EXPECT_EQ(rehearsal_checks(), 1u);

  EXPECT_EQ(state(), want);  // a check after the shared one has ended asks again
  EXPECT_EQ(rehearsal_checks(), 2u);
}

TEST_F(GameStateTest, NoRehearsalCheckOutsideIdleOrWithoutSignIn) {
  rehearsal({{"active", true}});
  lcu.phase("None");
  EXPECT_EQ(state(), R"({"detail":null,"phase":"None"})");  // not signed in
  sign_in();
  lcu.phase("Lobby");
  EXPECT_EQ(state(), R"({"detail":null,"phase":"Lobby"})");
  // Neither the idle poll without sign-in nor the signed-in Lobby poll asked the service.
  EXPECT_EQ(rehearsal_checks(), 0u);
}

TEST_F(GameStateTest, NoClientFallsBackToTheRehearsal) {
  settings.find = [] { return std::optional<LcuCreds>{}; };
  // No client and no sign-in give the not-running error.
  EXPECT_EQ(state(), "error: League client not running");
  sign_in();
  rehearsal({{"active", false}});
  // Signed in but with an inactive rehearsal, the error stays.
  EXPECT_EQ(state(), "error: League client not running");
  // An active rehearsal replaces the error, and its phase passes through.
  rehearsal({{"active", true}, {"phase", "pick"}});
  EXPECT_EQ(state(),
            R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"pick","tag_line":null})");
}

struct StatusTest : testing::Test {
  std::string status(const LcuSettings& s) { return shown(run(get_lcu_status_with(s))); }
};

TEST_F(StatusTest, WithoutTheOverridePresenceIsEnough) {
  test::ScopedEnv no_mock("VOSTEL_MOCK_LCU", std::nullopt);
  // Without the override, status only needs discovered credentials: even a closed port reports
  // connected, so no connection is made.
  EXPECT_EQ(status(test::fake_settings(std::nullopt)), "error: League client not detected");
  EXPECT_EQ(status(test::fake_settings(LcuCreds{"t", test::closed_loopback_port()})), "\"connected\"");
}

TEST_F(StatusTest, TheOverrideProbesTheClientOverPlainHttp) {
  struct Case {
    std::string name;
    std::optional<FakeResponse> phase;  // none: nothing routed (404)
    std::string want;
  };
  // With the override, a 503 means not running and any other status, even an unrouted 404, means
  // connected. A hang or a closed connection means the mock is unreachable.
  const Case cases[] = {
      {"ready", raw(200, "\"Lobby\""), "\"connected\""},
      {"not ready", raw(503, ""), "error: League client not running"},
      {"other status", std::nullopt, "\"connected\""},
      {"hangs", hanging(), "error: Mock LCU not reachable"},
      {"closes", closing(), "error: Mock LCU not reachable"},
  };
  for (const auto& c : cases) {
    FakeGameClient client(test::Transport::PlainHttp);
    if (c.phase) client.answer("GET", FakeGameClient::gameflow_path(), *c.phase);
    // The override reads port:token and points at this case's plain-HTTP client.
    test::ScopedEnv mock("VOSTEL_MOCK_LCU", std::to_string(client.creds().port) + ":fake-token");
    auto s = test::fake_settings(std::nullopt);
    // find runs real discovery, which reads the override.
    s.find = [] { return find_lcu(); };
    EXPECT_EQ(status(s), c.want) << c.name;
  }

  // An override naming a closed port is unreachable as well.
  test::ScopedEnv mock("VOSTEL_MOCK_LCU", std::to_string(test::closed_loopback_port()) + ":t");
  auto s = test::fake_settings(std::nullopt);
  s.find = [] { return find_lcu(); };
  EXPECT_EQ(status(s), "error: Mock LCU not reachable");

  // A malformed override still switches the probe to plain HTTP toward the discovered client.
  FakeGameClient plain(test::Transport::PlainHttp);
  plain.phase("None");
  test::ScopedEnv malformed("VOSTEL_MOCK_LCU", "not-a-port");
  EXPECT_EQ(status(test::fake_settings(plain.creds())), "\"connected\"");
  // Exactly one probe reached the discovered plain-HTTP client.
  EXPECT_EQ(plain.server().count("GET", FakeGameClient::gameflow_path()), 1u);
}

}  // namespace
}  // namespace vostel::lcu
