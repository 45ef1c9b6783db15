/*
 * Tests of rank_past_sync_with, run against SyncFixture's fake service and fake client. The
 * command asks the service which accounts it wants, reads each account's ranked stats from the
 * client and posts them. It returns how many posts the service accepted. Early exits return 0 or
 * an error before the remaining requests are made.
 */
#include <gtest/gtest.h>

#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;
namespace sync = vostel::sync;

// Builds the command arguments, whose only field is the extra account list.
json extra(std::vector<std::string> puuids) { return json{{"extra", puuids}}; }

TEST(RankPast, ReadsAndPostsEachAccountAndCountsAccepted) {
  SyncFixture f;
  // The number 5 is skipped. "gone" is answered with a 404 by the client below.
  f.answer("rank_past_wanted", json_answer(json{{"puuids", {"a", 5, "b", "gone"}}}));
  f.client.ranked_stats("a", json{{"queues", json::array()}, {"b", 1}});
  f.client.ranked_stats("b", json(nullptr));
  f.client.ranked_stats("gone", json{{"x", 1}}, 404);
  // The slash in "me/x" checks that the id is encoded as one path segment.
  f.client.ranked_stats("me/x", json::array({1, 2}));
  int posts = 0;
  // The second post gets a 500, so three posts are made but only two count.
  f.answer("rank_past", [&](const RecordedRequest&) { return raw_answer(++posts == 2 ? 500 : 200, ""); });

  // "a" is already named, so only "me/x" is added, at the end: a, b, gone, me/x.
  auto result = run_task(sync::rank_past_sync_with(extra({"me/x", "a"}), f.settings()));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json(2));  // a, b and me/x posted; the second post refused

  auto wanted = f.calls("rank_past_wanted");
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].method, "GET");
  EXPECT_EQ(wanted[0].header("Authorization"), "Bearer session-token");
  EXPECT_TRUE(wanted[0].body.empty());

  std::vector<std::string> bodies;
  for (const auto& r : f.calls("rank_past")) {
    EXPECT_EQ(r.header("Authorization"), "Bearer session-token");
    bodies.push_back(r.body);
  }
  // Each stats value is the client's answer as given (object, null or array), written in canonical
  // key order. "gone" has no body here because its read failed.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"puuid":"a","stats":{"b":1,"queues":[]}})",
                                              R"({"puuid":"b","stats":null})", R"({"puuid":"me/x","stats":[1,2]})"}));
  // The puuid is one encoded path segment; the 404 account was asked but not posted.
  EXPECT_EQ(f.client.server().count("GET", "/lol-ranked/v1/ranked-stats/me%2Fx"), 1u);
  EXPECT_EQ(f.client.server().count("GET", "/lol-ranked/v1/ranked-stats/gone"), 1u);
  // Neither the refused post nor the 404 read writes a log line.
  EXPECT_TRUE(f.log().empty());
}

// Each block must end early. Signed out (a device token alone does not count) and with no client,
// the result is 0 with no requests. A service error returns 0 before any client read. An
// unparseable answer returns the JSON parser's own message as the error. A non-text extra fails
// argument checking before anything is sent.
TEST(RankPast, EarlyAnswers) {
  {
    SyncFixture f(/*signed_in=*/false);
    vostel::test::write_text(f.home.app_dir() / "device.json", R"({"token":"device-tok"})");
    EXPECT_EQ(run_task(sync::rank_past_sync_with(extra({"me"}), f.settings())), json(0));
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_TRUE(f.client.server().requests().empty());
  }
  {
    SyncFixture f;
    EXPECT_EQ(run_task(sync::rank_past_sync_with(extra({"me"}), f.settings(/*with_client=*/false))), json(0));
    EXPECT_TRUE(f.service.requests().empty());
  }
  {
    SyncFixture f;
    f.answer("rank_past_wanted", raw_answer(503, R"({"puuids":["a"]})"));
    EXPECT_EQ(run_task(sync::rank_past_sync_with(extra({"me"}), f.settings())), json(0));
    EXPECT_TRUE(f.client.server().requests().empty());
  }
  {
    SyncFixture f;
    f.answer("rank_past_wanted", raw_answer(200, "not json"));
    auto result = run_task(sync::rank_past_sync_with(extra({"me"}), f.settings()));
    ASSERT_FALSE(result.has_value());
    // The error text is exactly what parse_json reports for the same body.
    EXPECT_EQ(result.error(), vostel::base::parse_json("not json").error());
  }
  {
    SyncFixture f;
    auto result = run_task(sync::rank_past_sync_with(json{{"extra", {"a", 1}}}, f.settings()));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("invalid args `extra` for command `rank_past_sync`"), std::string::npos);
    EXPECT_TRUE(f.service.requests().empty());
  }
}

// 25 named accounts fill the cap of 20, so p20 to p24 and the extra "me" are never read, and 20
// posts are accepted.
TEST(RankPast, TwentyFiveNamedLeavesExtrasOut) {
  SyncFixture f;
  std::vector<std::string> named;
  for (int i = 0; i < 25; ++i) named.push_back("p" + std::to_string(i));
  f.answer("rank_past_wanted", json_answer(json{{"puuids", named}}));
  f.answer("rank_past", raw_answer(200, ""));
  for (const auto& p : named) f.client.ranked_stats(p, json::object());
  f.client.ranked_stats("me", json::object());
  EXPECT_EQ(run_task(sync::rank_past_sync_with(extra({"me"}), f.settings())), json(20));
  EXPECT_EQ(f.client.server().count("GET", "/lol-ranked/v1/ranked-stats/p20"), 0u);
  EXPECT_EQ(f.client.server().count("GET", "/lol-ranked/v1/ranked-stats/me"), 0u);
}

}  // namespace
