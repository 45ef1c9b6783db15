// Uploads a 100 MB replay to a fake service in another process and compares it with the curl
// command line sending the same parts to the same server (one connection, Expect suppressed too).
// Prints the time of each, their ratio, and this process's peak memory growth during the upload.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fakes/http_server.hpp"
#include "fakes/support.hpp"
#include "sync/sync.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace sync = vostel::sync;

// Measures uploading a 100 MB replay with upload_replay against one curl command line sending the
// same parts to the same fake server, and the peak memory of this process. status_kib reads a kB
// figure from /proc/self/status, giving -1 when the key is missing. start_server forks a child
// running the fake server; the child reports its port through one pipe and stays up until the
// other pipe is closed. main writes the replay and its part files, builds the curl command, resets
// the peak-RSS mark, and times three rounds of both uploads, keeping the best of each.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// The fake service lives in a child process so its recorded bodies do not count toward our memory.
pid_t start_server(std::uint16_t& port, int& hold_fd) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    vostel::test::FakeHttpServer server;
    vostel::test::FakeResponse ok;
    ok.body = R"({"success":true})";
    server.route("POST", "/index.php", [ok](const vostel::test::RecordedRequest&) { return ok; });
    std::uint16_t p = server.port();
    // The port goes over the pipe as two raw bytes, which the parent reads into the same type.
    if (::write(ready[1], &p, sizeof p) != sizeof p) std::_Exit(1);
    char c;
    // The loop ends at end of file, which comes when the parent closes hold_fd after the
    // benchmark.
    while (::read(hold[0], &c, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  if (::read(ready[0], &port, sizeof port) != sizeof port) std::abort();
  hold_fd = hold[1];
  return pid;
}

}  // namespace

int main() {
  // 100,000,000 bytes, decimal: 95 full 1 MiB chunks and a last one of 385,280 bytes.
  constexpr std::uint64_t kSize = 100ull * 1000 * 1000;
  vostel::test::TempDir dir;
  vostel::test::ScopedEnv home("HOME", dir.path.string());

  std::uint16_t port = 0;
  int hold_fd = -1;
  pid_t server = start_server(port, hold_fd);
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  // The replay, and its parts as files for the command line.
  const auto replay = dir.path / "EUW1-1.rofl";
  {
    std::ofstream out(replay, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t at = 0; at < kSize; at += chunk.size()) {
      // Each byte is computed from its absolute offset, not from its place in the chunk.
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(((at + i) * 2654435761u) >> 24);
      // The first chunk starts with a fixed four-byte tag.
      if (at == 0) chunk.replace(0, 4, "RIOT");
      // The last write is cut to the bytes left: 100,000,000 − 99,614,720 = 385,280.
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), kSize - at)));
    }
  }
  auto parts = sync::plan_parts(kSize);
  std::string curl_cmd = "curl -sS -o /dev/null -H 'Expect:' -H 'Authorization: Bearer tok' "
                         "-H 'content-type: application/octet-stream'";
  {
    std::ifstream in(replay, std::ios::binary);
    std::vector<char> buf(sync::REPLAY_PART_SIZE);
    for (const auto& p : parts) {
      // The parts are read one after another from one stream, so they must come in file order with
      // no gaps.
      in.read(buf.data(), static_cast<std::streamsize>(p.length));
      auto path = dir.path / fmt::format("part{}", p.number);
      std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(p.length));
      // The first part has no prefix. Every later one starts with --next and repeats the options,
      // because --next starts a new set of per-request options in the same curl run.
      curl_cmd += fmt::format("{} --data-binary @{} '{}/index.php?endpoint=replay_put&match_id=EUW1_1&part={}&of={}'",
                              p.number == 1 ? "" : " --next -sS -o /dev/null -H 'Expect:' -H 'Authorization: Bearer tok' "
                                                   "-H 'content-type: application/octet-stream'",
                              path.string(), base, p.number, parts.size());
    }
  }

  sync::SyncSettings settings = sync::default_settings();
  settings.api_base = base;
  // The 60 s timeout covers each request of a 100 MB upload.
  auto client = vostel::base::HttpClient::make({.timeout = std::chrono::seconds{60}});
  if (!client) return 1;

  // Start the peak from here: the set-up above is not the upload's.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = status_kib("VmRSS:");
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    // The file is reopened each round, so every round includes the open.
    auto file = sync::open_replay_file(replay, sync::REPLAY_SIZE_CAP);
    if (!file) return 1;
    bool ok = vostel::base::asio::co_spawn(vostel::base::runtime(),
                                           sync::upload_replay(*client, settings, "Bearer tok", "EUW1_1", *file),
                                           vostel::base::asio::use_future)
                  .get();
    auto t1 = Clock::now();
    if (!ok) {
      std::cerr << "upload refused\n";
      return 1;
    }
    // Each side keeps its best round, so one slow round does not count.
    ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());

    t0 = Clock::now();
    // std::system gives a nonzero status when curl fails or cannot be started.
    if (std::system(curl_cmd.c_str()) != 0) {
      std::cerr << "curl failed\n";
      return 1;
    }
    t1 = Clock::now();
    theirs = std::min(theirs, std::chrono::duration<double>(t1 - t0).count());
  }
  // This is the peak since the reset, across all three rounds of both uploads.
  const long hwm = status_kib("VmHWM:");

  std::cout << fmt::format("replay upload, {} bytes in {} parts (best of 3)\n", kSize, parts.size());
  std::cout << fmt::format("  upload_replay (hash + parts): {:.3f} s, {:.1f} MB/s\n", ours, kSize / ours / 1e6);
  std::cout << fmt::format("  curl --data-binary (parts):   {:.3f} s, {:.1f} MB/s\n", theirs, kSize / theirs / 1e6);
  // Greater than 1 means ours is faster: curl at 2.0 s and ours at 2.2 s give 0.91.
  std::cout << fmt::format("  throughput ratio ours/curl:   {:.2f} (target >= 0.8)\n", theirs / ours);
  // The target is the file plus one part, in KiB.
  std::cout << fmt::format("  peak memory: VmHWM {} KiB, RSS before upload {} KiB, growth {} KiB "
                           "(target <= file + one part = {} KiB)\n",
                           hwm, rss_before, hwm - rss_before, (kSize + sync::REPLAY_PART_SIZE) / 1024);

  ::close(hold_fd);
  ::waitpid(server, nullptr, 0);
  return 0;
}
