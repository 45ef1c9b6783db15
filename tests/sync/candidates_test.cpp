/*
 * Checks the two history filters, list_custom_candidates and list_replay_candidates, which take a
 * match-history JSON array and a clock and return CandidateGame values holding a game id and a
 * "platform_id" key. The table test feeds each entry alone to both filters and records whether
 * each kept it. The other tests cover order, duplicates, non-array input, and clocks before the
 * epoch.
 */
#include <gtest/gtest.h>

#include "sync/sync.hpp"

namespace {

using vostel::base::json;
using vostel::sync::CandidateGame;
using namespace std::chrono;

// Holds the same millisecond count as the local `now` in the tests, so entries dated relative to
// `now` line up with the clock given to the filters.
const system_clock::time_point kNow{milliseconds{1'700'000'000'000}};
// Six days falls inside the recent window and eight falls outside it; the epoch test below puts
// the cutoff at 604,800,000 ms, which is seven days.
constexpr std::int64_t kDay = 86'400'000;

// A null argument leaves its key out, so a test can model a missing field, while gameCreation is
// always set. The defaults give the key "EUW1_42" that the tests expect.
json entry(json queue, json type, std::int64_t created, json game_id = 42, json platform = "EUW1") {
  json e = json::object();
  if (!queue.is_null()) e["queueId"] = queue;
  if (!type.is_null()) e["gameType"] = type;
  e["gameCreation"] = created;
  if (!game_id.is_null()) e["gameId"] = game_id;
  if (!platform.is_null()) e["platformId"] = platform;
  return e;
}

struct Case {
  const char* name;
  json entry;
  bool custom;  // a candidate of the custom games job
  bool replay;  // a candidate of the replay job
};

// Replay keeps queue 0 or a gameType of exactly "CUSTOM_GAME". Custom also keeps queues 2400 and
// 2450. Every kept entry needs an integer queue (0.0 and "0" fail), a positive whole gameId, a
// non-empty text platform and a creation time inside the window.
TEST(Candidates, EachEntryAgainstBothFilters) {
  const std::int64_t now = 1'700'000'000'000;
  const Case cases[] = {
      {"queue 0, six days old", entry(0, "MATCHED_GAME", now - 6 * kDay), true, true},
      {"queue 0, eight days old", entry(0, "MATCHED_GAME", now - 8 * kDay), false, false},
      {"created exactly at the cutoff", entry(0, nullptr, now - vostel::sync::RECENT_WINDOW_MS), true, true},
      {"one ms before the cutoff", entry(0, nullptr, now - vostel::sync::RECENT_WINDOW_MS - 1), false, false},
      {"synced queue 2400, other type", entry(2400, "MATCHED_GAME", now), true, false},
      {"synced queue 2450", entry(2450, nullptr, now), true, false},
      {"queue 2402", entry(2402, "MATCHED_GAME", now), false, false},
      {"no queue, CUSTOM_GAME", entry(nullptr, "CUSTOM_GAME", now), true, true},
      {"no queue, custom_game lower case", entry(nullptr, "custom_game", now), false, false},
      {"queue 420 but CUSTOM_GAME", entry(420, "CUSTOM_GAME", now), true, true},
      {"queue as a fraction", entry(0.5, nullptr, now), false, false},
      {"queue 0.0 is not a whole number", entry(0.0, nullptr, now), false, false},
      {"queue 0 as text", entry("0", nullptr, now), false, false},
      {"no gameId", entry(0, nullptr, now, nullptr), false, false},
      {"gameId -5", entry(0, nullptr, now, -5), false, false},
      {"gameId 0", entry(0, nullptr, now, 0), false, false},
      {"gameId fraction", entry(0, nullptr, now, 4.5), false, false},
      {"empty platform", entry(0, nullptr, now, 42, ""), false, false},
      {"platform not text", entry(0, nullptr, now, 42, 7), false, false},
      {"no platform", entry(0, nullptr, now, 42, nullptr), false, false},
      {"missing creation", json{{"queueId", 0}, {"gameId", 42}, {"platformId", "EUW1"}}, false, false},
      {"not an object", json(42), false, false},
      {"a string", json("EUW1_42"), false, false},
  };
  // Wrapping the entry alone in an array means a size of 0 or 1 says whether that one entry
  // passed.
  for (const auto& c : cases) {
    json history = json::array({c.entry});
    auto custom = vostel::sync::list_custom_candidates(history, kNow);
    auto replay = vostel::sync::list_replay_candidates(history, kNow);
    EXPECT_EQ(custom.size(), c.custom ? 1u : 0u) << c.name;
    EXPECT_EQ(replay.size(), c.replay ? 1u : 0u) << c.name;
    // The emptiness check stops the index from reading past an empty result when the size check
    // above has already failed.
    if (c.custom && !custom.empty()) {
      EXPECT_EQ(custom[0], (CandidateGame{42, "EUW1_42"})) << c.name;
    }
  }
}

// Entry 9 comes out twice and in history order, and the queue-420 matched game drops out. The
// largest uint64 id stays exact in its key. An object that wraps the array gives nothing, because
// only a top-level array is read.
TEST(Candidates, KeepHistoryOrderAndDuplicatesAndSkipNonArrays) {
  const std::int64_t now = 1'700'000'000'000;
  json history = json::array({entry(0, nullptr, now, 9, "NA1"), entry(420, "MATCHED_GAME", now, 5),
                              entry(0, nullptr, now, 18446744073709551615ull, "KR"), entry(0, nullptr, now, 9, "NA1")});
  EXPECT_EQ(vostel::sync::list_custom_candidates(history, kNow),
            (std::vector<CandidateGame>{{9, "NA1_9"}, {18446744073709551615ull, "KR_18446744073709551615"}, {9, "NA1_9"}}));
  EXPECT_TRUE(vostel::sync::list_custom_candidates(json::object({{"games", history}}), kNow).empty());
}

TEST(Candidates, ClockBeforeTheEpochCountsAsTheEpoch) {
  // A clock 400 days before the epoch is clamped to 0, which puts the cutoff at -604,800,000. The
  // first entry sits exactly at the cutoff and is kept; the second is one ms older and is dropped.
  json history = json::array({entry(0, nullptr, -604'800'000), entry(0, nullptr, -604'800'001, 43)});
  auto before = vostel::sync::list_replay_candidates(history, system_clock::time_point{-hours{24 * 400}});
  EXPECT_EQ(before, (std::vector<CandidateGame>{{42, "EUW1_42"}}));
  // An entry without gameCreation (0) is kept while the clock is within 7 days of the epoch.
  json missing = json::array({json{{"queueId", 0}, {"gameId", 1}, {"platformId", "EUW1"}}});
  // This case contrasts with "missing creation" above, which is dropped at kNow because 0 lies far
  // outside that window.
  EXPECT_EQ(vostel::sync::list_custom_candidates(missing, system_clock::time_point{hours{24}}).size(), 1u);
}

}  // namespace
