/*
 * Tests upload_replay, which sends an opened replay file to the fake service in numbered parts.
 * Each part is a POST carrying the bearer token and an octet-stream body, and only the last part
 * carries the whole file's SHA-256. A refused part, a failed send or a file that changed since it
 * was opened stops the upload before the next part and writes one log line. A full upload logs its
 * size in MB.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "sync_fixture.hpp"

namespace {

using vostel::base::json;
using namespace vostel::test;
namespace sync = vostel::sync;
constexpr std::uint64_t P = sync::REPLAY_PART_SIZE;

// Computes the digest independently through OpenSSL, as lowercase hex, to compare with the
// X-Sha256 header.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  for (unsigned char b : md) out += fmt::format("{:02x}", b);
  return out;
}

// Starts with the RIOT magic, then fills the rest with an index-derived pattern so that a part
// sent from the wrong offset fails the body comparison. Sizes below 4 would cut the magic; the
// tests use at least 4.
std::string replay_bytes(std::uint64_t size) {
  std::string bytes = "RIOT";
  bytes.resize(size, '\0');
  for (std::uint64_t i = 4; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}

// One upload run: its fixture, whether upload_replay succeeded and the replay_put requests it
// made.
struct Upload {
  SyncFixture f;
  bool ok = false;
  std::vector<RecordedRequest> parts;

  // Writes the bytes to r.rofl, opens them with the real size cap and uploads through a new
  // HttpClient with a 60 s timeout. A failed ASSERT here only leaves run, so callers still check
  // parts.
  void run(const std::string& bytes, const std::string& match_id = "EUW1_7") {
    write_text(f.home.dir.path / "r.rofl", bytes);
    auto file = sync::open_replay_file(f.home.dir.path / "r.rofl", sync::REPLAY_SIZE_CAP);
    ASSERT_TRUE(file) << file.error();
    auto client = vostel::base::HttpClient::make({.timeout = std::chrono::seconds{60}});
    ASSERT_TRUE(client);
    auto settings = f.settings();
    ok = run_task(sync::upload_replay(*client, settings, "Bearer tok", match_id, *file));
    parts = f.calls("replay_put");
  }
};

// The logged MB figure is consistent with the size divided by a mebibyte and rounded down, taking
// P as four mebibytes: 4 bytes give 0, P and P + 1 give 4, and 2.5P gives 10.
TEST(ReplayUpload, PartsBySize) {
  struct Case {
    std::uint64_t size;
    std::vector<std::uint64_t> lengths;
    const char* log;
  };
  const Case cases[] = {
      {4, {4}, "replay sent: EUW1_7 (0 MB)"},
      {P, {P}, "replay sent: EUW1_7 (4 MB)"},
      {P + 1, {P, 1}, "replay sent: EUW1_7 (4 MB)"},
      {2 * P + P / 2, {P, P, P / 2}, "replay sent: EUW1_7 (10 MB)"},
  };
  for (const auto& c : cases) {
    Upload u;
    u.f.answer("replay_put", json_answer(json{{"success", true}}));
    const std::string bytes = replay_bytes(c.size);
    u.run(bytes);
    EXPECT_TRUE(u.ok) << c.size;
    ASSERT_EQ(u.parts.size(), c.lengths.size()) << c.size;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < u.parts.size(); ++i) {
      const auto& r = u.parts[i];
      const bool last = i + 1 == u.parts.size();
      EXPECT_EQ(r.method, "POST");
      // Parts are numbered from 1 and each one names the total count.
      EXPECT_EQ(r.target, fmt::format("/index.php?endpoint=replay_put&match_id=EUW1_7&part={}&of={}", i + 1,
                                      c.lengths.size()));
      EXPECT_EQ(r.header("Authorization"), "Bearer tok");
      EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
      // An empty value means no Expect header is sent.
      EXPECT_EQ(r.header("Expect"), "");
      // Only the last part carries the digest, and that digest covers the whole file, not the
      // part.
      EXPECT_EQ(r.header("X-Sha256"), last ? sha256_hex(bytes) : "") << c.size << " part " << i + 1;
      EXPECT_TRUE(r.body == bytes.substr(offset, c.lengths[i])) << c.size << " part " << i + 1;
      offset += c.lengths[i];
    }
    // The program's headers in their order: Authorization, content type, digest.
    std::vector<std::string> order;
    // Header names are compared in lower case, keeping the order in which the request carried
    // them.
    for (auto& [name, value] : u.parts.back().headers) {
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "authorization" || lower == "content-type" || lower == "x-sha256") order.push_back(lower);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"authorization", "content-type", "x-sha256"}));
    EXPECT_EQ(u.f.log(), std::vector<std::string>{c.log});
  }
}

// The file has three parts. Each case varies only the answer to part 2, so part 3 must never be
// sent and exactly one log line must appear. An HTTP error logs the status with its reason phrase.
// Any 200 answer other than an object whose success is the boolean true is a refusal, logging the
// error text if it is a string and "?" otherwise, so "true" as text and 1 both fail.
TEST(ReplayUpload, RefusalsStopTheUpload) {
  struct Case {
    const char* name;
    FakeResponse second;  // the answer to part 2 of 3; part 1 is accepted
    std::string log;
  };
  // The fake closes the connection without answering, so the log ends with the transport's error
  // text.
  FakeResponse drop;
  drop.close = true;
  const Case cases[] = {
      {"413", raw_answer(413, R"({"success":true})"), "replay EUW1_7 part 2: 413 Payload Too Large"},
      {"503", raw_answer(503, ""), "replay EUW1_7 part 2: 503 Service Unavailable"},
      {"success as text", json_answer(json{{"success", "true"}}), "replay EUW1_7 refused: ?"},
      {"success as 1 with error", json_answer(json{{"success", 1}, {"error", "bad part"}}), "replay EUW1_7 refused: bad part"},
      {"success false", json_answer(json{{"success", false}, {"error", "digest mismatch"}}),
       "replay EUW1_7 refused: digest mismatch"},
      {"error not text", json_answer(json{{"success", false}, {"error", 5}}), "replay EUW1_7 refused: ?"},
      {"not json", raw_answer(200, "OK"), "replay EUW1_7 refused: ?"},
      {"array", json_answer(json::array({true})), "replay EUW1_7 refused: ?"},
      {"connection dropped", drop, "replay EUW1_7 part 2 not sent: "},
  };
  for (const auto& c : cases) {
    Upload u;
    int n = 0;
    u.f.answer("replay_put", [&](const RecordedRequest& r) {
      ++n;
      return r.target.find("part=2") != std::string::npos ? c.second : json_answer(json{{"success", true}});
    });
    // 2P + 10 bytes makes three parts, the last of 10 bytes.
    u.run(replay_bytes(2 * P + 10));
    EXPECT_FALSE(u.ok) << c.name;
    for (auto& r : u.parts) EXPECT_EQ(r.target.find("part=3"), std::string::npos) << c.name;
    auto log = u.f.log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_TRUE(log[0].starts_with(c.log)) << c.name << ": " << log[0];
    if (c.log.ends_with(": ")) {
      EXPECT_GT(log[0].size(), c.log.size()) << c.name;
    }
  }
}

// Part 1's answer first changes the file, either by appending four bytes or by setting only its
// modification time so the size stays the same. Both must be caught before part 2 is sent.
TEST(ReplayUpload, AFileChangedBetweenPartsStopsTheUpload) {
  // Written again while part 1 goes out: the parts that follow would disagree with the digest.
  for (bool same_size : {false, true}) {
    Upload u;
    const auto path = u.f.home.dir.path / "r.rofl";
    u.f.answer("replay_put", [&](const RecordedRequest& r) {
      if (r.target.find("part=1&") != std::string::npos) {
        if (same_size) {
          // UTIME_OMIT leaves the access time alone; only the modification time moves.
          timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
          ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        } else {
          std::ofstream(path, std::ios::app) << "more";
        }
      }
      return json_answer(json{{"success", true}});
    });
    u.run(replay_bytes(2 * P + 10));
    EXPECT_FALSE(u.ok) << same_size;
    EXPECT_EQ(u.parts.size(), 1u) << same_size;
    EXPECT_EQ(u.f.log(), std::vector<std::string>{"replay EUW1_7: the file changed while it was being sent"});
  }
}

// Space, & and = in the match id are escaped as %20, %26 and %3D so they cannot start new query
// fields; the underscore stays.
TEST(ReplayUpload, MatchIdIsPercentEncodedInTheQuery) {
  Upload u;
  u.f.answer("replay_put", json_answer(json{{"success", true}}));
  u.run("RIOT", "EU W&x=1_7");
  ASSERT_EQ(u.parts.size(), 1u);
  EXPECT_EQ(u.parts[0].target, "/index.php?endpoint=replay_put&match_id=EU%20W%26x%3D1_7&part=1&of=1");
}

}  // namespace
