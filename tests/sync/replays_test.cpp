/*
 * End-to-end tests of replays_sync_with on ReplayFixture. The command reads the player's match
 * history and offers the candidate games to the service as match ids. It reads the client's replay
 * folder and, for the games the service wants, waits on the client's replay state, asking for a
 * download when needed. It then uploads the .rofl file or sends a note. It returns the number
 * uploaded; a second run started while one is still going returns 0 without asking anything.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;
namespace sync = vostel::sync;

// Fixed time in milliseconds; every generated game is created 1000 ms before it.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// One match history game; queue 0 is typed CUSTOM_GAME and any other queue MATCHED_GAME.
json custom(std::uint64_t id, const char* platform = "EUW1", int queue = 0) {
  return json{{"gameId", id}, {"queueId", queue}, {"gameType", queue == 0 ? "CUSTOM_GAME" : "MATCHED_GAME"},
              {"gameCreation", kNowMs - 1000},
              {"platformId", platform}};
}

// Adds a replay folder the client reports, a scripted list of metadata answers per game id and a
// count of metadata reads per id.
struct ReplayFixture : SyncFixture {
  std::filesystem::path folder;
  std::map<std::uint64_t, std::vector<json>> states;  // metadata answers in order; the last repeats
  std::map<std::uint64_t, std::size_t> reads;

  // The service accepts notes and part uploads by default; tests override these with answer when
  // they need another reply.
  ReplayFixture() {
    folder = home.dir.path / "Replays";
    std::filesystem::create_directories(folder);
    client.replay_path(folder.string());
    answer("replay_note", raw_answer(200, "{}"));
    answer("replay_put", json_answer(json{{"success", true}}));
  }

  // The client's history answer nests the list as games.games for the account "me".
  void history(json entries) { client.match_history("me", json{{"games", {{"games", std::move(entries)}}}}); }
  void wanted(json ids) { answer("replay_wanted", json_answer(json{{"wanted", std::move(ids)}})); }

  // A metadata answer: a text is the state, null is a 404, anything else the body as it is.
  void metadata(std::uint64_t id, std::vector<json> seq) {
    states[id] = std::move(seq);
    // Each read advances reads[id] and repeats the last answer once the list runs out.
    client.server().route("GET", fmt::format("/lol-replays/v1/metadata/{}", id), [this, id](const RecordedRequest&) {
      auto& seq = states[id];
      const json& s = seq[std::min(reads[id]++, seq.size() - 1)];
      if (s.is_null()) return raw_answer(404, "{}");
      if (s.is_string()) return json_answer(json{{"state", s}});
      return json_answer(s);
    });
    // Download requests are always accepted with 204 and no body.
    client.server().route("POST", fmt::format("/lol-replays/v1/rofls/{}/download", id), raw_answer(204, ""));
  }

  std::size_t downloads(std::uint64_t id) {
    return client.server().count("POST", fmt::format("/lol-replays/v1/rofls/{}/download", id));
  }

  // An error result is turned into the text "error: ..." so a case can compare one json value.
  json run(bool enabled = true, std::string puuid = "me") {
    auto result = run_task(sync::replays_sync_with(json{{"puuid", puuid}, {"enabled", enabled}}, settings()));
    if (!result) return json("error: " + result.error());
    return *result;
  }
};

// Game 9 (queue 2400) is not offered, so the service is asked for games 1, 2 and 3. It wants them
// in reverse order plus a number, which is ignored. Game 1 first reads 404, so a download is asked
// for, then download and watch follow (2 sleeps). Game 2 reads lost, is read again (1 sleep) and
// gets a note. Game 3 is never read.
TEST(Replays, TwoWantedReplaysAreTakenUpAndTheThirdEndsTheRun) {
  ReplayFixture f;
  f.history(json::array({custom(1), custom(9, "EUW1", 2400), custom(2), custom(3)}));
  f.wanted(json::array({"EUW1_3", "EUW1_2", "EUW1_1", 7}));
  f.metadata(1, {nullptr, "download", "watch"});
  f.metadata(2, {"lost"});
  f.metadata(3, {"watch"});
  write_text(f.folder / "EUW1-1.rofl", "RIOT-replay");

  EXPECT_EQ(f.run(), json(1));
  EXPECT_EQ(f.calls("replay_wanted")[0].body, R"({"ids":["EUW1_1","EUW1_2","EUW1_3"]})");
  EXPECT_EQ(f.calls("replay_wanted")[0].header("Authorization"), "Bearer session-token");
  EXPECT_EQ(f.downloads(1), 1u);
  EXPECT_EQ(f.downloads(2), 0u);
  // The download request always carries this fixed body.
  EXPECT_EQ(f.client.server().requests("POST", "/lol-replays/v1/rofls/1/download")[0].body,
            R"({"componentType":"replay-button_match-history"})");
  EXPECT_EQ(f.reads[3], 0u);  // never looked at
  EXPECT_EQ(f.slept, (std::vector<std::chrono::seconds>(3, std::chrono::seconds{3})));

  auto puts = f.calls("replay_put");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/index.php?endpoint=replay_put&match_id=EUW1_1&part=1&of=1");
  EXPECT_EQ(puts[0].body, "RIOT-replay");
  auto notes = f.calls("replay_note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, R"({"match_id":"EUW1_2","note":"The client has no replay: lost"})");
  // The 11-byte file logs as 0 MB.
  EXPECT_EQ(f.log(), (std::vector<std::string>{"replay sent: EUW1_1 (0 MB)", "replay EUW1_2: the client has none (lost)"}));
}

// reads counts the first reading plus every reading in the wait, so 31 means the full 30 waits. A
// 404 and a body that is not an object are both logged as "no answer". Only missingMetadata and
// incompatible send a note, and no case uploads.
TEST(Replays, GiveUpsAndTheirNotes) {
  struct Case {
    const char* name;
    std::vector<json> states;
    std::size_t reads;  // first reading included
    bool download;
    const char* reason;
    const char* note;  // nullptr: no note
  };
  const Case cases[] = {
      {"missingMetadata", {"checking", "missingMetadata"}, 2, true, "missingMetadata", "lost"},
      {"incompatible", {"incompatible"}, 2, false, "incompatible", "the patch has moved on"},
      {"error", {"download", "error"}, 2, true, "error", nullptr},
      {"stays download", {"download"}, 31, true, "download", nullptr},
      {"never answers", {nullptr}, 31, true, "no answer", nullptr},
      {"not an object", {json::array({"watch"})}, 31, true, "no answer", nullptr},
      {"unnamed state", {"replaying"}, 31, false, "replaying", nullptr},
  };
  for (const auto& c : cases) {
    ReplayFixture f;
    f.history(json::array({custom(1)}));
    f.wanted(json::array({"EUW1_1"}));
    f.metadata(1, c.states);
    EXPECT_EQ(f.run(), json(0)) << c.name;
    EXPECT_EQ(f.reads[1], c.reads) << c.name;
    EXPECT_EQ(f.downloads(1), c.download ? 1u : 0u) << c.name;
    EXPECT_EQ(f.log(), std::vector<std::string>{fmt::format("replay EUW1_1: the client has none ({})", c.reason)})
        << c.name;
    auto notes = f.calls("replay_note");
    if (c.note) {
      ASSERT_EQ(notes.size(), 1u) << c.name;
      EXPECT_EQ(notes[0].body, fmt::format(R"({{"match_id":"EUW1_1","note":"The client has no replay: {}"}})", c.note));
    } else {
      EXPECT_TRUE(notes.empty()) << c.name;
    }
    EXPECT_TRUE(f.calls("replay_put").empty()) << c.name;
  }
}

// Each case leaves a different thing at EUW1-1.rofl and expects one log line starting with the
// given prefix, with {} standing for the replay folder. The platform "../x" makes a match id that
// is no safe file name, so it is refused before any path is built, and the RIOT file beside the
// folder is not sent.
TEST(Replays, FileChecks) {
  struct Case {
    const char* name;
    const char* platform;
    std::function<void(const std::filesystem::path&)> make;  // given the replay's path
    std::string log;                                         // prefix of the only line
  };
  const Case cases[] = {
      {"missing", "EUW1", [](auto&) {}, "replay EUW1_1: could not read {}/EUW1-1.rofl: "},
      {"three bytes", "EUW1", [](auto& p) { write_text(p, "RIO"); }, "replay EUW1_1: not a .rofl"},
      {"other magic", "EUW1", [](auto& p) { write_text(p, "RIFF...."); }, "replay EUW1_1: not a .rofl"},
      {"fifo", "EUW1", [](auto& p) { ::mkfifo(p.c_str(), 0600); }, "replay EUW1_1: could not read {}/EUW1-1.rofl: "},
      {"link to a device", "EUW1", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "replay EUW1_1: could not read {}/EUW1-1.rofl: "},
      {"platform that is no file name", "../x", [](auto&) {}, "replay ../x_1: could not read "},
  };
  for (const auto& c : cases) {
    ReplayFixture f;
    f.history(json::array({custom(1, c.platform)}));
    f.wanted(json::array({std::string(c.platform) + "_1"}));
    f.metadata(1, {"watch"});
    c.make(f.folder / "EUW1-1.rofl");
    write_text(f.home.dir.path / "x-1.rofl", "RIOT");  // what a path escape would reach
    EXPECT_EQ(f.run(), json(0)) << c.name;
    auto log = f.log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    std::string expected = c.log;
    // Puts the real folder path where the case wrote {}.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, f.folder.string());
    EXPECT_TRUE(log[0].starts_with(expected)) << c.name << ": " << log[0];
    EXPECT_TRUE(f.calls("replay_put").empty()) << c.name;
  }
}

// Each case stops the run at a different stage. asks_service and asks_folder record how far it
// got, and the folder is read only after the service names at least one wanted id. Most stops
// return 0 without a log line; a folder answer naming /x logs one line, and an unparseable service
// answer returns the parser's error.
TEST(Replays, EarlyAnswers) {
  struct Case {
    const char* name;
    bool enabled;
    std::string puuid;
    std::function<void(ReplayFixture&)> setup;
    json answer;
    std::vector<std::string> log;
    bool asks_service;
    bool asks_folder;
  };
  auto ok_history = [](ReplayFixture& f) { f.history(json::array({custom(1)})); };
  const Case cases[] = {
      {"disabled", false, "me", ok_history, 0, {}, false, false},
      {"empty puuid", true, "", ok_history, 0, {}, false, false},
      {"history unreadable", true, "me",
       [](ReplayFixture& f) {
         f.client.answer("GET", "/lol-match-history/v1/products/lol/me/matches", raw_answer(200, "{"));
       },
       0, {}, false, false},
      {"no candidate", true, "me", [](ReplayFixture& f) { f.history(json::array({custom(1, "EUW1", 2400)})); }, 0, {},
       false, false},
      {"service refuses", true, "me",
       [&](ReplayFixture& f) {
         ok_history(f);
         f.answer("replay_wanted", raw_answer(503, R"({"wanted":["EUW1_1"]})"));
       },
       0, {}, true, false},
      {"only numbers wanted", true, "me",
       [&](ReplayFixture& f) {
         ok_history(f);
         f.wanted(json::array({1, 2}));
       },
       0, {}, true, false},
      {"wanted is no candidate", true, "me",
       [&](ReplayFixture& f) {
         ok_history(f);
         f.wanted(json::array({"KR_1"}));
       },
       0, {}, true, true},
      {"no folder", true, "me",
       [&](ReplayFixture& f) {
         ok_history(f);
         f.wanted(json::array({"EUW1_1"}));
         f.client.answer_json("GET", "/lol-replays/v1/rofls/path", json{{"path", "/x"}});
       },
       0, {"replays: the client named no replay folder"}, true, true},
      {"answer not json", true, "me",
       [&](ReplayFixture& f) {
         ok_history(f);
         f.answer("replay_wanted", raw_answer(200, "<html>"));
       },
       json("error: " + vostel::base::parse_json("<html>").error()), {}, true, false},
  };
  for (const auto& c : cases) {
    ReplayFixture f;
    c.setup(f);
    EXPECT_EQ(f.run(c.enabled, c.puuid), c.answer) << c.name;
    EXPECT_EQ(f.log(), c.log) << c.name;
    EXPECT_EQ(f.calls("replay_wanted").size(), c.asks_service ? 1u : 0u) << c.name;
    EXPECT_EQ(f.client.server().count("GET", "/lol-replays/v1/rofls/path"), c.asks_folder ? 1u : 0u) << c.name;
    if (!c.enabled) {
      // A disabled run must not touch the client at all.
      EXPECT_TRUE(f.client.server().requests().empty());
    }
  }
}

// The first run is spawned on the runtime, and its sleep signals waiting, then blocks until
// release. The second run, made while the first sits in that sleep, must return 0 without asking
// the service. After release, the first run completes its upload and a new run proceeds normally.
TEST(Replays, OnlyOneRunAtATime) {
  ReplayFixture f;
  f.history(json::array({custom(1)}));
  f.wanted(json::array({"EUW1_1"}));
  f.metadata(1, {"download", "watch"});
  write_text(f.folder / "EUW1-1.rofl", "RIOT");

  std::promise<void> waiting;
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
  auto first_settings = f.settings();
  // Only the first run uses this sleep; f.run takes fresh settings with the fixture's usual one.
  first_settings.sleep = [&](std::chrono::seconds) -> vostel::base::asio::awaitable<void> {
    waiting.set_value();
    // Hold the first run in its wait until the second one has answered (captured by reference:
    // run_blocking destroys by-value captures twice under GCC 12).
    co_await vostel::base::run_blocking([&release_future] { release_future.wait(); });
  };
  auto first = vostel::base::asio::co_spawn(
      vostel::base::runtime(), sync::replays_sync_with(json{{"puuid", "me"}, {"enabled", true}}, first_settings),
      vostel::base::asio::use_future);
  // Ensures the first run is inside its wait before the second one starts.
  waiting.get_future().wait();

  EXPECT_EQ(f.run(), json(0));
  EXPECT_EQ(f.calls("replay_wanted").size(), 1u);  // the second run asked nothing
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, json(1));

  // Once the first run has ended, the next one runs.
  f.reads.clear();
  EXPECT_EQ(f.run(), json(1));
  EXPECT_EQ(f.calls("replay_wanted").size(), 2u);
}

}  // namespace
