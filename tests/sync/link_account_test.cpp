/*
 * Checks link_account_with, which validates its arguments and posts them as snake_case JSON to the
 * service's link_account endpoint with a Bearer credential. The credential is the session token
 * when signed in and the token from device.json when signed out. The tests cover how status and
 * body map to an answer, the exact request, strict argument checks made before any request, and
 * the error text when the service cannot be reached.
 */
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;
namespace sync = vostel::sync;

// A valid argument set; tests change or remove one key at a time.
json link_args() {
  return json{{"puuid", "p-1"}, {"gameName", "Name"}, {"tagLine", "EUW"},
              {"summonerLevel", 0},  {"gamePhase", "idle"}, {"requiresCode", true}};
}

// A 401 is the only error status: with a JSON body it answers AUTH_EXPIRED. Any other status, even
// 500, 403 or 404, answers the parsed body. A body that is not JSON answers the parser's error
// whatever the status.
TEST(LinkAccount, AnswerByStatusAndBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<json> ok;  // none: an error
    std::string error;       // "decode": the JSON reader's text for the body
  };
  const Case cases[] = {
      {"200 json", 200, R"({"linked":true})", json{{"linked", true}}, ""},
      {"401 json", 401, R"({"error":"expired"})", std::nullopt, "AUTH_EXPIRED"},
      {"401 empty", 401, "", std::nullopt, "decode"},
      {"401 html", 401, "<html>no</html>", std::nullopt, "decode"},
      {"500 json is success", 500, R"({"error":"x"})", json{{"error", "x"}}, ""},
      {"403 json is success", 403, "[1]", json::array({1}), ""},
      {"404 json is success", 404, "null", json(nullptr), ""},
      {"200 empty", 200, "", std::nullopt, "decode"},
  };
  // One fixture serves every case, and each case replaces the service's answer before its call.
  SyncFixture f;
  for (const auto& c : cases) {
    f.answer("link_account", raw_answer(c.status, c.body));
    auto result = run_task(sync::link_account_with(link_args(), f.settings()));
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.ok) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      std::string expected = c.error == "decode" ? vostel::base::parse_json(c.body).error() : c.error;
      EXPECT_EQ(result.error(), expected) << c.name;
    }
  }
  // None of these outcomes writes to the log.
  EXPECT_TRUE(f.log().empty());
}

// Although a device token is on disk, the signed-in fixture sends the session token. Empty strings
// pass, the largest uint64 level stays exact, and the body keys come out sorted.
TEST(LinkAccount, ExactBodyAndSessionCredential) {
  SyncFixture f;
  vostel::test::write_text(f.home.app_dir() / "device.json", vostel::auth::device_file_text("device-tok"));
  f.answer("link_account", json_answer(json::object()));
  json args = link_args();
  args["gameName"] = "";
  args["tagLine"] = "";
  args["gamePhase"] = "";
  args["summonerLevel"] = 18446744073709551615ull;
  args["requiresCode"] = false;
  ASSERT_TRUE(run_task(sync::link_account_with(args, f.settings())));
  auto calls = f.calls("link_account");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/index.php?endpoint=link_account");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer session-token");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].body,
            R"({"game_name":"","game_phase":"","puuid":"p-1","requires_code":false,)"
            R"("summoner_level":18446744073709551615,"tag_line":""})");
}

// Signed out, the credential comes from the device.json written above.
TEST(LinkAccount, DeviceTokenWhenSignedOut) {
  SyncFixture f(/*signed_in=*/false);
  vostel::test::write_text(f.home.app_dir() / "device.json", vostel::auth::device_file_text("device-tok"));
  f.answer("link_account", json_answer(json::object()));
  ASSERT_TRUE(run_task(sync::link_account_with(link_args(), f.settings())));
  ASSERT_EQ(f.calls("link_account").size(), 1u);
  EXPECT_EQ(f.calls("link_account")[0].header("Authorization"), "Bearer device-tok");
}

// Rejected values include a negative, fractional or textual level, a textual flag, a null puuid
// and a numeric phase, each named in the error. A missing tagLine is named too, and the service
// receives no request.
TEST(LinkAccount, ArgumentsAreStrictAndCheckedBeforeAnyRequest) {
  SyncFixture f;
  f.answer("link_account", json_answer(json::object()));
  for (auto [key, value] : std::vector<std::pair<std::string, json>>{{"summonerLevel", -1},
                                                                     {"summonerLevel", 1.5},
                                                                     {"summonerLevel", "3"},
                                                                     {"requiresCode", "true"},
                                                                     {"puuid", nullptr},
                                                                     {"gamePhase", 1}}) {
    json args = link_args();
    args[key] = value;
    auto result = run_task(sync::link_account_with(args, f.settings()));
    ASSERT_FALSE(result.has_value()) << key << " " << value;
    EXPECT_NE(result.error().find("invalid args `" + key + "` for command `link_account`"), std::string::npos)
        << result.error();
  }
  json missing = link_args();
  missing.erase("tagLine");
  auto result = run_task(sync::link_account_with(missing, f.settings()));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("tagLine"), std::string::npos);
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(LinkAccount, UnreachableServiceGivesTheClientsError) {
  SyncFixture f;
  auto s = f.settings();
  // A loopback port with nothing listening, so the connection fails without leaving the machine.
  s.api_base = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  auto result = run_task(sync::link_account_with(link_args(), s));
  ASSERT_FALSE(result.has_value());
  // The HTTP client's own text: the address, then what went wrong; never the credential.
  const std::string prefix = "error sending request for url (" + s.api_base + "/index.php?endpoint=link_account): ";
  ASSERT_TRUE(result.error().starts_with(prefix)) << result.error();
  EXPECT_GT(result.error().size(), prefix.size()) << result.error();
  EXPECT_EQ(result.error().find("session-token"), std::string::npos);
}

}  // namespace
