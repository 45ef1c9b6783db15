#include <gtest/gtest.h>

#include <future>

#include "fakes/support.hpp"
#include "main/app.hpp"

namespace {

using vostel::base::json;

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

}  // namespace
