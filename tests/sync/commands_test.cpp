#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fakes/support.hpp"
#include "main/app.hpp"
#include "sync_fixture.hpp"
#include "vostel/config.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;

// The four sync commands are reached by name through the dispatcher, as tasks answering later.
TEST(SyncCommands, RegisteredAndAnsweringThroughTheDispatcher) {
  vostel::test::TempHome home;
  struct Case {
    const char* name;
    json args;
    std::string error_part;  // empty: answers 0
  };
  const Case cases[] = {
      {"replays_sync", json{{"puuid", "me"}, {"enabled", false}}, ""},
      {"replays_sync", json{{"puuid", "me"}}, "invalid args `enabled` for command `replays_sync`"},
      {"games_sync", json::object(), "invalid args `puuid` for command `games_sync`"},
      {"rank_past_sync", json{{"extra", json::array()}}, ""},  // signed out: 0
      {"link_account", json{{"puuid", "p"}}, "invalid args `gameName` for command `link_account`"},
  };
  for (const auto& c : cases) {
    std::promise<vostel::base::Result> answer;
    auto future = answer.get_future();
    vostel::base::Reply reply([&answer](vostel::base::Result r) { answer.set_value(std::move(r)); });
    ASSERT_TRUE(vostel::app::invoke_handler(vostel::app::Call{c.name, c.args, reply, "main"})) << c.name;
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    auto result = future.get();
    if (c.error_part.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, json(0)) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
  }
}

// Signed out, a sync run takes the device credential before it looks for the game client: a device
// that cannot register answers the registration's error even while no client runs.
TEST(SyncCommands, SignedOutTheDeviceCredentialComesBeforeTheGameClient) {
  // The registration goes to the build's own address: a proxy that refuses every connection makes it
  // fail here without reaching any network.
  ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(closed_loopback_port()));
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  struct Case {
    const char* name;
    std::function<vostel::base::asio::awaitable<vostel::base::Result>(vostel::sync::SyncSettings)> run;
  };
  const Case cases[] = {
      {"games_sync", [](auto s) { return vostel::sync::games_sync_with(json{{"puuid", "me"}}, std::move(s)); }},
      {"replays_sync",
       [](auto s) { return vostel::sync::replays_sync_with(json{{"puuid", "me"}, {"enabled", true}}, std::move(s)); }},
  };
  const std::string registration_error =
      "error sending request for url (" + std::string(vostel::config::AUTH_BASE) + "/device.php): ";
  for (const auto& c : cases) {
    SyncFixture f(/*signed_in=*/false);
    auto result = run_task(c.run(f.settings(/*with_client=*/false)));
    if (result.has_value()) {
      ADD_FAILURE() << c.name << " answered " << result->dump();
      continue;
    }
    EXPECT_TRUE(result.error().starts_with(registration_error)) << c.name << ": " << result.error();
    EXPECT_FALSE(std::filesystem::exists(f.home.app_dir() / "device.json")) << c.name;
    EXPECT_TRUE(f.service.requests().empty()) << c.name;
  }
}

}  // namespace
