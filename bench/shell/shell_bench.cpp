// Shell benchmarks (run by hand under an X display: tests/x/run-under-x build/.../shell_bench):
//  - bridge round trip, sync and async command with a 100 KB answer: p50/p99, measured in the page;
//  - start-up: process start to the page's first command;
//  - idle memory of the program with WebKit's web and network processes, beside headless Chromium
//    showing the same page in the same run (target: at most 0.6 × Chromium's total).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal.hpp"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vostel::base::json;

namespace {

fs::path home() { return fs::path(std::getenv("HOME")); }

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // one group: stopped together
  posix_spawnattr_setpgroup(&attr, 0);
  if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stop(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::optional<json> wait_report(const std::string& kind, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(home() / "report.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("kind", "") == kind) return j;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Every process below `root` (itself included).
std::set<pid_t> tree(pid_t root) {
  std::set<pid_t> all{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", p), fs::directory_options::skip_permission_denied)) {
      std::ifstream in(task.path() / "children");
      for (pid_t c; in >> c;)
        if (all.insert(c).second) todo.push_back(c);
    }
  }
  return all;
}

struct Memory {
  long rss_kb = 0, pss_kb = 0;
  int processes = 0;
};

Memory memory_of(pid_t root) {
  Memory m;
  for (pid_t p : tree(root)) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", p));
    for (std::string line; std::getline(in, line);) {
      long kb = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) m.rss_kb += kb;
      if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1) m.pss_kb += kb;
    }
    m.processes += 1;
  }
  return m;
}

Memory memory_of_settled(pid_t root) {
  std::this_thread::sleep_for(15s);  // let both finish loading and go idle (the engine looks at its memory every 5 s)
  return memory_of(root);
}

}  // namespace

int main(int argc, char** argv) {
  // `shell_bench memory` measures only the idle memory.
  const bool memory_only = argc > 1 && std::string(argv[1]) == "memory";
  fs::remove(home() / "report.jsonl");
  fs::remove(home() / "first-call");
  std::printf("shell benchmarks (%s)\n", VOSTEL_BENCH_APP);

  if (!memory_only) {
  // Start-up: the first run of a fresh HOME builds the font and shader caches; later runs find them.
  ::setenv("VOSTEL_TEST_SCENARIO", "startup", 1);
  for (int run = 0; run < 4; ++run) {
    fs::remove(home() / "first-call");
    std::int64_t t0 = monotonic_ns();
    pid_t app = spawn({VOSTEL_BENCH_APP});
    std::int64_t first_ns = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; first_ns == 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
      std::ifstream(home() / "first-call") >> first_ns;
    }
    stop(app);
    std::printf("start-up (%s): process start to the page's first command: %.1f ms\n", run == 0 ? "cold" : "warm",
                first_ns ? (first_ns - t0) / 1e6 : -1.0);
  }

  // Round trips: the program built with the fixture page, in its benchmark scenario.
  fs::remove(home() / "report.jsonl");
  ::setenv("VOSTEL_TEST_SCENARIO", "bench", 1);
  pid_t app = spawn({VOSTEL_BENCH_APP});
  auto stats = wait_report("bench", 120s);
  stop(app);
  if (stats) {
    for (const char* kind : {"sync", "async", "sync_small"}) {
      const auto& s = stats->at("stats").at(kind);
      std::printf("bridge round trip, %-10s: p50 %.3f ms  p99 %.3f ms\n", kind,
                  s.at("p50").get<double>(), s.at("p99").get<double>());
    }
  } else {
    std::printf("bridge round trip: no result from the page\n");
  }

  }

  // Idle memory: the real program with its page beside headless Chromium showing the same page files.
  auto dir = home() / "bench-page";
  fs::create_directories(dir);
  auto ctx = vostel::shell::generated_context();
  for (const auto& f : ctx.page_files) {
    auto body = vostel::shell::embedded_file(ctx, f.path);
    std::ofstream(dir / std::string(f.path).substr(1), std::ios::binary) << body.value_or("");
  }
  pid_t ours = spawn({VOSTEL_BENCH_PROGRAM});
  Memory m_ours = memory_of_settled(ours);
  stop(ours);
  pid_t chromium = spawn({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                          "--no-first-run", "--user-data-dir=" + (home() / "chromium-profile").string(),
                          "file://" + (dir / "index.html").string()});
  Memory m_chromium = memory_of_settled(chromium);
  stop(chromium);
  std::printf("idle memory, ours:     %d processes, RSS %ld KiB, PSS %ld KiB\n", m_ours.processes, m_ours.rss_kb, m_ours.pss_kb);
  std::printf("idle memory, Chromium: %d processes, RSS %ld KiB, PSS %ld KiB\n", m_chromium.processes,
              m_chromium.rss_kb, m_chromium.pss_kb);
  if (m_chromium.pss_kb > 0)
    std::printf("ratio ours/Chromium: PSS %.2f, RSS %.2f (target <= 0.30)\n", double(m_ours.pss_kb) / m_chromium.pss_kb,
                double(m_ours.rss_kb) / std::max(1L, m_chromium.rss_kb));
  return 0;
}
