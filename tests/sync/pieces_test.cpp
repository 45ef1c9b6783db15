/*
 * Unit tests for the sync module's standalone helpers, each checked with literal inputs or a table
 * of cases whose name is streamed into every failure message. They cover ordering the accounts for
 * the past-rank upload, mapping champion ids to aliases, finding and filling players in a match
 * record, the replay wait loop, replay file names and paths, opening and hashing replay files
 * under a size cap, and splitting a size into upload parts. The wait loop is driven by injected
 * read and sleep coroutines, so no test really sleeps. The file test builds its regular files,
 * links, FIFO and directory in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
namespace sync = vostel::sync;

// The expected rule: the service's ids come first in their order with repeats kept, skipping
// entries that are not text or are empty. Extras follow only if non-empty and not already in the
// list, and the whole list is cut at 20. For example, service {"a"} plus extras {"", "a", "c",
// "c"} gives {"a", "c"}. An answer that is not an object, or whose puuids is not an array,
// contributes nothing, but the extras still count.
TEST(RankPastWorkList, ServiceFirstThenNewExtrasCappedAtTwenty) {
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> extra;
    std::vector<std::string> expected;
  };
  // many holds p0 to p24 and first20 holds p0 to p19, so the 25-name case loses p20 to p24 and the
  // extra "me".
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("p" + std::to_string(i));
  std::vector<std::string> first20(many.begin(), many.begin() + 20);
  const Case cases[] = {
      {"empty list, one extra", json{{"puuids", json::array()}}, {"me"}, {"me"}},
      {"number between texts skipped", json{{"puuids", {"a", 5, "b"}}}, {}, {"a", "b"}},
      {"service repeats kept", json{{"puuids", {"a", "a"}}}, {}, {"a", "a"}},
      {"service's empty id skipped", json{{"puuids", {"", "p2", ""}}}, {}, {"p2"}},
      {"extras: empty, known, twice", json{{"puuids", {"a"}}}, {"", "a", "c", "c"}, {"a", "c"}},
      {"not an object", json::array({"a"}), {"x"}, {"x"}},
      {"puuids not an array", json{{"puuids", "a"}}, {"x"}, {"x"}},
      {"no puuids", json::object(), {}, {}},
      {"25 named: first 20, no extras", json{{"puuids", many}}, {"me"}, first20},
      {"19 named: one extra fits", json{{"puuids", std::vector(many.begin(), many.begin() + 19)}}, {"me", "you"},
       [&] {
         // 19 named ids leave one slot, so "me" is appended and "you" falls past the cap of 20.
         auto v = std::vector(many.begin(), many.begin() + 19);
         v.push_back("me");
         return v;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::rank_past_work_list(c.answer, c.extra), c.expected) << c.name;
}

// Only entries with a positive whole-number id and a non-empty text alias are kept, keyed by the
// id as decimal text. Id 2 appears twice, so Galio replaces Olaf. Ids 0, -1 and 3.5, the empty
// alias, the numeric alias and the bare string "x" are all dropped.
TEST(ChampionNames, OnlyPositiveWholeIdsWithAnAliasLaterWins) {
  json summary = json::array({json{{"id", 1}, {"alias", "Annie"}}, json{{"id", 10}, {"alias", "Kayle"}},
                              json{{"id", 2}, {"alias", "Olaf"}}, json{{"id", 0}, {"alias", "None"}},
                              json{{"id", -1}, {"alias", "Neg"}}, json{{"id", 3.5}, {"alias", "Frac"}},
                              json{{"id", 4}, {"alias", ""}}, json{{"id", 5}, {"alias", 5}}, json("x"),
                              json{{"id", 2}, {"alias", "Galio"}}});
  // The canonical form sorts keys as text, so "10" comes before "2".
  EXPECT_EQ(vostel::base::to_canonical(sync::champion_names(summary)), R"({"1":"Annie","10":"Kayle","2":"Galio"})");
  // An object instead of an array yields an empty map, not an error.
  EXPECT_EQ(sync::champion_names(json::object({{"1", "Annie"}})), json::object());
}

TEST(FillPlayers, LookupIdsAndCopiedKeys) {
  // The ids are written as the JSON array text [12,345] and percent-encoded, with brackets and the
  // comma escaped.
  EXPECT_EQ(sync::encode_summoner_ids({12, 345}), "%5B12%2C345%5D");
  EXPECT_EQ(sync::encode_summoner_ids({77}), "%5B77%5D");

  // A player needs filling when its puuid is missing, empty or not text and its summonerId is
  // positive. This selects 77, 88 and 88 again; id 0, id -3, the entry with no player and the bare
  // string are passed over.
  json record = json::parse(R"({"gameId":1,"participantIdentities":[
    {"player":{"puuid":"has","summonerId":1}},
    {"player":{"puuid":"","summonerId":77,"gameName":"Kept"}},
    {"player":{"summonerId":88}},
    {"player":{"puuid":null,"summonerId":0}},
    {"player":{"puuid":5,"summonerId":88}},
    {"player":{"summonerId":-3}},
    {"noplayer":true},
    "text"]})");
  // Duplicate ids are kept, one per player needing a fill.
  EXPECT_EQ(sync::players_to_fill(record), (std::vector<std::uint64_t>{77, 88, 88}));

  // The second entry for 77 and the string "junk" are not used. The first entry for 77 supplies
  // tagLine and a null displayName.
  json summoners = json::parse(R"([{"summonerId":88,"puuid":"p88","gameName":"G88"},
    {"summonerId":77,"puuid":"p77","gameName":"New","tagLine":"T","displayName":null},
    {"summonerId":77,"puuid":"second"}, "junk"])");
  sync::apply_summoners(record, summoners);
  const auto& ids = record["participantIdentities"];
  EXPECT_EQ(ids[0]["player"], json::parse(R"({"puuid":"has","summonerId":1})"));
  // puuid is replaced even though it was present as an empty text, while the existing gameName
  // "Kept" is not overwritten.
  EXPECT_EQ(ids[1]["player"],
            json::parse(R"({"puuid":"p77","summonerId":77,"gameName":"Kept","tagLine":"T","displayName":null})"));
  EXPECT_EQ(ids[2]["player"], json::parse(R"({"summonerId":88,"puuid":"p88","gameName":"G88"})"));
  EXPECT_EQ(ids[3]["player"], json::parse(R"({"puuid":null,"summonerId":0})"));  // no entry with id 0
  // A numeric puuid is replaced like a missing one.
  EXPECT_EQ(ids[4]["player"], json::parse(R"({"puuid":"p88","summonerId":88,"gameName":"G88"})"));

  // Nothing to look up: an empty identity list, identities given as an object, a record that is
  // not an object, and a list whose only player already has a puuid.
  for (const char* nothing : {R"({"participantIdentities":[]})", R"({"participantIdentities":{}})", "[1,2]",
                              R"({"participantIdentities":[{"player":{"puuid":"a","summonerId":5}}]})"}) {
    EXPECT_TRUE(sync::players_to_fill(json::parse(nothing)).empty()) << nothing;
  }
  // A summoner answer that is not an array must leave the record exactly as it was.
  json untouched = record;
  sync::apply_summoners(untouched, json::object());
  EXPECT_EQ(untouched, record);
}

// Each case gives the first state, then the answers to later reads. The loop sleeps 3 s before
// every read and stops on watch (ready) or on a state that ends the wait. Otherwise it gives up
// after 30 sleeps, still reporting the last state. A first "lost" is read once more, but a later
// lost, incompatible, missingMetadata or error ends the wait at once. An empty, download or
// unknown state keeps waiting.
TEST(ReplayWait, StateSequences) {
  struct Case {
    const char* name;
    std::string first;
    std::vector<std::string> later;  // the last one repeats
    bool ready;
    std::string last;
    int sleeps;
  };
  const Case cases[] = {
      {"first reading watch", "watch", {"lost"}, true, "watch", 0},
      {"download then watch", "download", {"download", "checking", "watch"}, true, "watch", 3},
      {"stays download", "download", {"download"}, false, "download", 30},
      {"never answers", "", {""}, false, "", 30},
      {"unknown text waits", "replaying", {"replaying"}, false, "replaying", 30},
      {"lost first is read again", "lost", {"lost"}, false, "lost", 1},
      {"lost first, then watch", "lost", {"watch"}, true, "watch", 1},
      {"incompatible later", "checking", {"download", "incompatible"}, false, "incompatible", 2},
      {"missingMetadata later", "", {"missingMetadata"}, false, "missingMetadata", 1},
      {"error later", "download", {"error"}, false, "error", 1},
      {"watch at the 30th reading", "download", [] {
         // Watch arrives on the 30th read, the last one allowed, so the wait still ends ready
         // after 30 sleeps.
         std::vector<std::string> v(29, "download");
         v.push_back("watch");
         return v;
       }(), true, "watch", 30},
  };
  for (const auto& c : cases) {
    // Counts read calls; it must equal the sleep count, so every sleep is followed by exactly one
    // read.
    std::size_t reads = 0;
    std::vector<std::chrono::seconds> slept;
    auto outcome = vostel::test::run_task(sync::wait_for_replay(
        c.first,
        [&]() -> vostel::base::asio::awaitable<std::string> {
          // The index stops at the last element, so the final answer repeats for as long as the
          // loop keeps reading.
          co_return c.later[std::min(reads++, c.later.size() - 1)];
        },
        [&](std::chrono::seconds d) -> vostel::base::asio::awaitable<void> {
          slept.push_back(d);
          co_return;
        }));
    EXPECT_EQ(outcome.ready, c.ready) << c.name;
    EXPECT_EQ(outcome.state, c.last) << c.name;
    EXPECT_EQ(slept.size(), static_cast<std::size_t>(c.sleeps)) << c.name;
    EXPECT_EQ(reads, static_cast<std::size_t>(c.sleeps)) << c.name;
    for (auto d : slept) EXPECT_EQ(d, std::chrono::seconds{3}) << c.name;
    // waited is the sum of the sleeps, for example 3 sleeps give 9 s.
    EXPECT_EQ(outcome.waited, std::chrono::seconds{3 * c.sleeps}) << c.name;
  }
}

TEST(ReplayWait, DownloadAndNoteRules) {
  // A download is asked for only while the state is empty, download or checking.
  for (const char* s : {"", "download", "checking"}) EXPECT_TRUE(sync::wants_download(s)) << s;
  for (const char* s : {"watch", "lost", "missingMetadata", "incompatible", "error", "other"})
    EXPECT_FALSE(sync::wants_download(s)) << s;
  // Only lost, missingMetadata and incompatible produce a note word; every other state returns
  // nullopt and sends no note.
  EXPECT_EQ(sync::note_word("lost"), "lost");
  EXPECT_EQ(sync::note_word("missingMetadata"), "lost");
  EXPECT_EQ(sync::note_word("incompatible"), "the patch has moved on");
  for (const char* s : {"error", "", "download", "other"}) EXPECT_EQ(sync::note_word(s), std::nullopt) << s;
}

// A match id becomes a file name by turning every underscore into '-' and adding .rofl, so NA1_9_1
// becomes NA1-9-1.rofl. Empty ids, slashes, parent references, spaces, dots, newlines and
// non-ASCII bytes are refused.
TEST(ReplayFileName, OnlyOneSafeComponent) {
  EXPECT_EQ(sync::replay_file_name("EUW1_123"), "EUW1-123.rofl");
  EXPECT_EQ(sync::replay_file_name("NA1_9_1"), "NA1-9-1.rofl");
  for (const char* bad : {"", "../x_1", "a/b_1", "EUW1 _1", "EU.W_1", "x\n_1", "é_1"})
    EXPECT_EQ(sync::replay_file_name(bad), std::nullopt) << bad;
  // The length 6 keeps the NUL inside the string, so the check sees it rather than a shorter C
  // string.
  EXPECT_EQ(sync::replay_file_name(std::string("EU\0W_1", 6)), std::nullopt);

  // The folder and name are joined with one slash whether or not the folder ends in one, and an
  // empty folder leaves the bare name.
  EXPECT_EQ(sync::replay_path("/r", "a.rofl"), "/r/a.rofl");
  EXPECT_EQ(sync::replay_path("/r/", "a.rofl"), "/r/a.rofl");
  EXPECT_EQ(sync::replay_path("", "a.rofl"), "a.rofl");
}

// open_replay_file follows links to regular files only; missing files, FIFOs, devices, directories
// and files larger than the cap (100 bytes here) fail with a non-empty error. starts_riot requires
// the first four bytes to be RIOT, so the 3-byte and RIFT files open but are not marked.
TEST(ReplayFile, OnlyRegularFilesUnderTheCapAreReadAndHashed) {
  vostel::test::TempDir dir;
  auto write = [&](const char* name, const std::string& bytes) {
    vostel::test::write_text(dir.path / name, bytes);
    return dir.path / name;
  };
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool opens;
    bool riot;
    std::uint64_t size;
    const char* sha256;
  };
  // A FIFO has no size and no end of data, so it must be refused rather than read.
  ASSERT_EQ(::mkfifo((dir.path / "fifo.rofl").c_str(), 0600), 0);
  // /dev/zero is a character device reached through a link.
  std::filesystem::create_symlink("/dev/zero", dir.path / "dev.rofl");
  std::filesystem::create_symlink(write("target.rofl", "RIOT"), dir.path / "link.rofl");
  std::filesystem::create_directory(dir.path / "dir.rofl");
  // The cap is inclusive: 4 + 96 = 100 bytes opens, and 4 + 97 = 101 bytes does not.
  const Case cases[] = {
      {"exactly RIOT", write("ok.rofl", "RIOT"), true, true, 4,
       "d1303b4837972d4e4232a9605407aac52a07bc7cebebed411f0c20d6d2b819eb"},
      {"link to a regular file", dir.path / "link.rofl", true, true, 4, nullptr},
      {"three bytes", write("short.rofl", "RIO"), true, false, 3, nullptr},
      {"other magic", write("other.rofl", "RIFTxxxx"), true, false, 8, nullptr},
      {"empty", write("empty.rofl", ""), true, false, 0,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"at the cap", write("cap.rofl", "RIOT" + std::string(96, 'x')), true, true, 100, nullptr},
      {"over the cap", write("big.rofl", "RIOT" + std::string(97, 'x')), false, false, 0, nullptr},
      {"missing", dir.path / "none.rofl", false, false, 0, nullptr},
      {"fifo", dir.path / "fifo.rofl", false, false, 0, nullptr},
      {"link to a device", dir.path / "dev.rofl", false, false, 0, nullptr},
      {"directory", dir.path / "dir.rofl", false, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto file = sync::open_replay_file(c.path, 100);
    ASSERT_EQ(file.has_value(), c.opens) << c.name;
    if (!file) {
      EXPECT_FALSE(file.error().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(file->starts_riot, c.riot) << c.name;
    EXPECT_EQ(file->size, c.size) << c.name;
    // Only two cases carry an expected digest; the others check just the flags and size.
    if (c.sha256) {
      EXPECT_EQ(file->sha256_hex, c.sha256) << c.name;
    }
    // reopen_path must lead back to the same bytes, including for the linked file.
    EXPECT_EQ(vostel::test::read_text(file->reopen_path()).size(), c.size) << c.name;
  }
}

// Each part is a 1-based number, an offset and a length. Whole parts of REPLAY_PART_SIZE come
// first and the last part holds the remainder. For example, 2.5 parts give lengths P, P and P/2 at
// offsets 0, P and 2P.
TEST(ReplayParts, SizesSplitIntoFourMebibyteParts) {
  constexpr std::uint64_t P = sync::REPLAY_PART_SIZE;
  using Parts = std::vector<sync::UploadPart>;
  EXPECT_EQ(sync::plan_parts(4), (Parts{{1, 0, 4}}));
  EXPECT_EQ(sync::plan_parts(P), (Parts{{1, 0, P}}));
  EXPECT_EQ(sync::plan_parts(P + 1), (Parts{{1, 0, P}, {2, P, 1}}));
  EXPECT_EQ(sync::plan_parts(2 * P + P / 2), (Parts{{1, 0, P}, {2, P, P}, {3, 2 * P, P / 2}}));
}

}  // namespace
