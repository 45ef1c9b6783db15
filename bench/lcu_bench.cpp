// Game client access benchmarks: discovery (cold scan among many processes, cached call) and
// get_game_state in a game with a ~300 KB live-data body against bare libcurl doing the same two
// fetches. Prints figures; never fails on a time.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <numeric>

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/use_future.hpp>

#include "fakes/fake_game_client.hpp"
#include "fakes/support.hpp"
#include "lcu/lcu.hpp"
#include "vostel/config.hpp"

// Benchmarks two parts of the game-client code and prints figures for each. bench_discovery times
// find_lcu against a shell run under the client's process name, with 500 extra processes on the
// machine: a cold scan with a new record, a rescan into a kept record, and a cached call.
// bench_game_state forks the fake game client and live-data server into a child and times
// get_game_state over one body that changes every fifth request and one that changes every
// request. Both are measured against two bare libcurl fetches, then broken down into HTTP, parse
// and canonical dump. Both functions start child processes, and each ends by stopping and reaping
// them.
extern char** environ;

namespace {

using namespace vostel;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Converts to seconds: 2 s and 500,000,000 ns give 2.5.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle: 30 samples give index 15, the 16th smallest.
  return v[v.size() / 2];
}

// ---- discovery --------------------------------------------------------------------------------

pid_t spawn(const std::string& path, std::vector<std::string> args) {
  std::vector<char*> argv;
  // These pointers point into args, which is held by value until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Gives -1 when the spawn fails, and the pid otherwise.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void bench_discovery() {
  // Holds VOSTEL_MOCK_LCU without a value for this scope, so the timed calls run with the mock
  // setting absent.
  test::ScopedEnv no_mock("VOSTEL_MOCK_LCU", std::nullopt);
  std::vector<pid_t> extra;
  // The 500 sleepers make the process table large. They are killed at the end, so their 120 s only
  // bounds them if the benchmark stops early.
  for (int i = 0; i < 500; ++i) extra.push_back(spawn("/bin/sleep", {"sleep", "120"}));
  test::TempDir dir;
  const auto link = dir.path / "LeagueClientUx";
  // The symlink lets /bin/sh run under the client's process file name.
  std::filesystem::create_symlink("/bin/sh", link);
  // A shell named like the client's UX process, waiting on a pipe until the benchmark closes it.
  int in[2];
  if (pipe(in) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input is the pipe's read end, so its `read line` blocks until the
  // benchmark closes in[1].
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // The child drops its copy of the write end, so the benchmark holds the only one and closing it
  // gives the shell end of file.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  // With -c, "sh" becomes $0 and the two flags are only positional parameters. The shell ignores
  // them, but they sit on the process's command line for discovery to read.
  std::vector<std::string> args = {link.string(), "-c", "read line", "sh", "--app-port=51234",
                                   "--remoting-auth-token=bench"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t client = -1;
  posix_spawn(&client, link.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent does not need the read end; the child keeps its own duplicate on stdin.
  close(in[0]);
  // The 200 ms pause gives the spawned processes time to start before the first timed scan.
  usleep(200'000);

  base::ProcessTable probe;
  // This table is read only for the process count in the printout below.
  probe.refresh();
  std::vector<double> cold;
  std::optional<lcu::LcuCreds> found;
  for (int i = 0; i < 30; ++i) {
    lcu::LcuDiscovery record;  // a new table each time: the cold case
    base::ManualClock clock;
    auto t = Clock::now();
    // found keeps the last cold result, which the printout reports as found or NOT found.
    found = lcu::find_lcu(record, clock);
    cold.push_back(ms_since(t));
  }
  lcu::LcuDiscovery record;
  base::ManualClock clock;
  (void)lcu::find_lcu(record, clock);
  std::vector<double> warm_rescan, cached;
  for (int i = 0; i < 30; ++i) {
    clock.advance(std::chrono::seconds(1));  // past both windows: a rescan into the kept table
    auto t = Clock::now();
    (void)lcu::find_lcu(record, clock);
    warm_rescan.push_back(ms_since(t));
  }
  // The clock is not advanced here, so all 10000 calls stay at the same time as the last rescan.
  for (int i = 0; i < 10000; ++i) {
    auto t = Clock::now();
    (void)lcu::find_lcu(record, clock);
    cached.push_back(ms_since(t));
  }
  fmt::print("find_lcu with {} processes on the machine (500 extra), client {}:\n", probe.entries().size(),
             found ? "found" : "NOT found");
  fmt::print("  cold scan (new table):     median {:.3f} ms, max {:.3f} ms\n", median(cold),
             *std::max_element(cold.begin(), cold.end()));
  fmt::print("  rescan (kept table):       median {:.3f} ms\n", median(warm_rescan));
  // The median is in ms, so 0.002 ms prints as 2.00 us.
  fmt::print("  cached call:               median {:.2f} us\n", median(cached) * 1000);
  // This is a machine-readable line after the human one; the doubled braces are fmt's escape for
  // literal braces.
  fmt::print("@row {{\"figure\":\"find_lcu cold scan, {} processes (500 extra) (ms)\",\"ours\":{:.3f},\"target\":5,"
             "\"better\":\"lower\",\"note\":\"max {:.2f} ms, client {}\"}}\n",
             probe.entries().size(), median(cold), *std::max_element(cold.begin(), cold.end()), found ? "found" : "NOT found");

  // Order matters here: the sleepers get SIGTERM, closing in[1] lets the fake client's read
  // finish, and then every child is reaped.
  for (pid_t p : extra) kill(p, SIGTERM);
  close(in[1]);
  for (pid_t p : extra) waitpid(p, nullptr, 0);
  waitpid(client, nullptr, 0);
}

// ---- get_game_state in game ----------------------------------------------------------------------

std::string live_body(std::size_t target) {
  base::json events = base::json::array();
  base::json players = base::json::array();
  for (int p = 0; p < 10; ++p) {
    base::json items = base::json::array();
    for (int i = 0; i < 6; ++i) {
      items.push_back({{"canUse", false}, {"consumable", false}, {"count", 1}, {"displayName", "Item name"},
                       {"itemID", 3000 + i}, {"price", 1100}, {"rawDescription", "GeneratedTip_Item_3006_Description"},
                       {"slot", i}});
    }
    players.push_back({{"championName", "Champion"}, {"items", items}, {"level", 11}, {"riotId", "Player#EUW"},
                       {"scores", {{"assists", 3}, {"creepScore", 120}, {"deaths", 2}, {"kills", 4}}},
                       {"team", p < 5 ? "ORDER" : "CHAOS"}});
  }
  base::json doc = {{"activePlayer", {{"level", 11}, {"currentGold", 812.5}}},
                    {"allPlayers", players},
                    {"gameData", {{"gameMode", "CLASSIC"}, {"gameTime", 1234.5}}}};
  // Events are added 50 at a time until the document and the events together reach the target, so
  // the result can overshoot by up to one batch. Both loops increment i, so IDs run 0–49, then
  // 51–100, and so on.
  for (int i = 0; doc.dump().size() + events.dump().size() < target; ++i) {
    for (int k = 0; k < 50; ++k, ++i) {
      events.push_back({{"EventID", i}, {"EventName", "ChampionKill"}, {"EventTime", 100.25 + i},
                        {"KillerName", "Player#EUW"}, {"VictimName", "Other#EUW"}, {"Assisters", {"A#1", "B#2"}}});
    }
  }
  // The events are attached only after sizing, under "events" as an object with the key "Events".
  doc["events"] = {{"Events", events}};
  return doc.dump();
}

// Holds what the fake-server child reports: the two ports, the body size and the root certificate
// PEM, plus the token used in requests.
struct Fixture {
  std::uint16_t lcu_port = 0, live_port = 0;
  std::string token, root_pem;
  std::size_t body_size = 0;
};

// The fakes run in a child process so that the CPU figures hold the client side only.
pid_t start_fakes(Fixture& f, int& stop_fd) {
  // ready carries the child's report to the parent. stop keeps the child alive until the parent
  // closes its write end.
  int ready[2], stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    test::FakeGameClient lcu;
    test::FakeLiveData live;
    lcu.phase("InProgress");
    const std::string body = live_body(300 * 1024);
    // As in a game, the data moves on once a second while the page polls five times a second: the
    // body changes on every fifth request. At /changing it changes on every request, the worst case,
    // where nothing the program keeps from the last body applies.
    std::string other = body;
    // Replacing "1234.5" with "1235.5" keeps the length, so both bodies are the same size.
    other.replace(other.find("1234.5"), 6, "1235.5");
    const std::array<std::string, 2> bodies{body, other};
    live.server().route("GET", "/liveclientdata/allgamedata", [bodies, n = std::size_t{0}](const test::RecordedRequest&) mutable {
      // n counts requests per route: requests 0–4 get body, 5–9 get other, 10–14 get body again.
      return test::FakeResponse{.body = bodies[(n++ / 5) % 2]};
    });
    live.server().route("GET", "/changing", [bodies, n = std::size_t{0}](const test::RecordedRequest&) mutable {
      // Here the body alternates on every request: 0 gets body, 1 gets other, 2 gets body.
      return test::FakeResponse{.body = bodies[n++ % 2]};
    });
    const std::string root = test::shared_ca().root_pem();
    // The report is one line "lcu_port live_port body_size root_size", then exactly root_size
    // bytes of PEM.
    std::string msg = fmt::format("{} {} {} {}\n", lcu.creds().port, live.server().port(), body.size(), root.size());
    msg += root;
    (void)!write(ready[1], msg.data(), msg.size());
    close(ready[1]);
    char c;
    (void)!read(stop[0], &c, 1);
    // _exit leaves the forked copy without running exit handlers inherited from the parent.
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  std::string in;
  char buf[4096];
  // Reads until end of file. That arrives only because the parent closed its own copy of ready[1]
  // above and the child closes its copy after writing.
  for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  close(ready[0]);
  std::size_t root_size = 0;
  // %hu fills the 16-bit ports directly from the header line.
  std::sscanf(in.c_str(), "%hu %hu %zu %zu", &f.lcu_port, &f.live_port, &f.body_size, &root_size);
  // The PEM starts just after the first newline and is cut to the reported length.
  f.root_pem = in.substr(in.find('\n') + 1, root_size);
  f.token = "fake-token";
  // The caller keeps the stop write end; closing it later lets the child's read return so the
  // child exits.
  stop_fd = stop[1];
  return pid;
}

// Accumulates one response body for collect; easy lets it query the response length.
struct Sink {
  std::string body;
  CURL* easy = nullptr;
  bool reserve = false;  // room for the announced length made once, as our HTTP client does
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* sink = static_cast<Sink*>(out);
  // The reserve happens on the first chunk only, while the body is still empty.
  if (sink->reserve && sink->body.empty()) {
    // It starts at -1, so an unknown or failed length lookup skips the reserve.
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      sink->body.reserve(static_cast<std::size_t>(length));
  }
  sink->body.append(data, size * n);
  // Returning the full byte count tells libcurl the chunk was taken; any other value aborts the
  // transfer.
  return size * n;
}

// The same two fetches with bare libcurl: one handle kept between calls (its connections stay
// open, as the program keeps its clients), the same pinned root.
bool bare_curl(const Fixture& f, bool reserve = false) {
  // The handle is made once and kept across calls, so libcurl's connection cache on it lasts
  // between fetches.
  static CURL* easy = curl_easy_init();
  // Resets the options set by the previous call while the handle's open connections stay.
  curl_easy_reset(easy);
  // CURL_BLOB_COPY makes libcurl copy the PEM, so the blob need not outlive the call.
  curl_blob blob{const_cast<char*>(f.root_pem.data()), f.root_pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  // The chain is checked against the pinned root, but the host name is not, since the URLs use
  // 127.0.0.1.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  // An empty proxy string turns off any proxy taken from the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // This stops libcurl from using signals, which a process with several threads needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Sink phase{{}, easy, reserve}, live{{}, easy, reserve};
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: " + lcu::lcu_auth_header({f.token, 0})).c_str());
  curl_easy_setopt(easy, CURLOPT_URL, fmt::format("https://127.0.0.1:{}/lol-gameflow/v1/gameflow-phase", f.lcu_port).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &phase);
  bool ok = curl_easy_perform(easy) == CURLE_OK;
  curl_easy_setopt(easy, CURLOPT_URL, fmt::format("https://127.0.0.1:{}/liveclientdata/allgamedata", f.live_port).c_str());
  // Clears the header list, so the live-data fetch goes without the Authorization header.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &live);
  ok = ok && curl_easy_perform(easy) == CURLE_OK;
  curl_slist_free_all(headers);
  // A success also needs a live body over 1000 bytes, so a short or error page counts as a
  // failure.
  return ok && live.body.size() > 1000;
}

// Runs f the given number of times with no warm-up and returns wall ms and process CPU ms per
// call. The CPU figure covers every thread of this process, which is why the fakes run in a child.
template <class F>
std::pair<double, double> measure(int rounds, F f) {  // (ms per call wall, ms CPU per call)
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  // For example, 40 calls taking 120 ms wall and 0.08 s CPU give (3.0, 2.0).
  return {ms_since(t0) / rounds, (cpu_seconds() - cpu0) * 1000 / rounds};
}

void bench_game_state() {
  // libcurl's global set-up comes before the first easy handle is made inside bare_curl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Fixture f;
  int stop_fd = -1;
  pid_t child = start_fakes(f, stop_fd);
  if (child < 0) return;

  test::ScopedEnv no_mock("VOSTEL_MOCK_LCU", std::nullopt);
  // The settings come from the fixture: the pinned root, the live-data URL, and a creds function
  // that always returns the fake's token and port.
  lcu::LcuSettings settings{f.root_pem, fmt::format("https://127.0.0.1:{}/liveclientdata/allgamedata", f.live_port), "",
                            [creds = lcu::LcuCreds{f.token, f.lcu_port}] { return std::optional(creds); }};
  auto command = [&] {
    // Runs the coroutine on the runtime and blocks this thread on its future.
    auto r = base::asio::co_spawn(base::runtime(), lcu::get_game_state_with(settings), base::asio::use_future).get();
    // Aborting on a missing result or missing "data" keeps a broken run from being timed as a fast
    // one.
    if (!r || !r->contains("data")) std::abort();
    return r;
  };
  // This row adds the canonical text of the answer to the command.
  auto command_and_answer = [&] { (void)base::to_canonical(*command()); };
  lcu::LcuSettings changing = settings;
  // A copy of the settings that fetches from /changing, where the body differs on every request.
  changing.live_data_url = fmt::format("https://127.0.0.1:{}/changing", f.live_port);
  auto changing_and_answer = [&] {
    auto r = base::asio::co_spawn(base::runtime(), lcu::get_game_state_with(changing), base::asio::use_future).get();
    if (!r || !r->contains("data")) std::abort();
    (void)base::to_canonical(*r);
  };

  const int rounds = 200;
  // The 20 untimed calls on each path open connections and warm caches before measuring.
  for (int i = 0; i < 20; ++i) {  // warm both paths
    command();
    bare_curl(f);
  }
  // Interleave the rows so that drift in machine load hits them alike.
  std::vector<std::pair<double, double>> ours, answered, worst, grown, reserved;
  // Each row gets 5 blocks of 200 / 5 = 40 calls, taken in turn with the other rows.
  for (int round = 0; round < 5; ++round) {
    ours.push_back(measure(rounds / 5, command));
    answered.push_back(measure(rounds / 5, command_and_answer));
    worst.push_back(measure(rounds / 5, changing_and_answer));
    grown.push_back(measure(rounds / 5, [&] {
      if (!bare_curl(f)) std::abort();
    }));
    reserved.push_back(measure(rounds / 5, [&] {
      if (!bare_curl(f, true)) std::abort();
    }));
  }
  // Averages the per-block means; cpu picks the CPU member of each pair instead of wall time.
  auto avg = [](const std::vector<std::pair<double, double>>& v, bool cpu) {
    double s = 0;
    for (auto& p : v) s += cpu ? p.second : p.first;
    return s / static_cast<double>(v.size());
  };
  fmt::print("get_game_state in game, live data body {} bytes, {} calls each:\n", f.body_size, rounds);
  fmt::print("  bare libcurl, body string grown:   {:.3f} ms/call, CPU {:.3f} ms/call\n", avg(grown, false), avg(grown, true));
  fmt::print("  bare libcurl, body reserved:       {:.3f} ms/call, CPU {:.3f} ms/call\n", avg(reserved, false),
             avg(reserved, true));
  // The baseline is the cheaper of the two.
  const auto& bare = avg(reserved, true) < avg(grown, true) ? reserved : grown;
  // The ratios are against the cheaper bare row: 1.2 ms against 0.8 ms prints 1.50x.
  fmt::print("  get_game_state:                    {:.3f} ms/call, CPU {:.3f} ms/call  (ratio {:.2f}x latency, {:.2f}x CPU)\n",
             avg(ours, false), avg(ours, true), avg(ours, false) / avg(bare, false), avg(ours, true) / avg(bare, true));
  fmt::print("  get_game_state + canonical answer: {:.3f} ms/call, CPU {:.3f} ms/call  (ratio {:.2f}x latency, {:.2f}x CPU)\n",
             avg(answered, false), avg(answered, true), avg(answered, false) / avg(bare, false),
             avg(answered, true) / avg(bare, true));

  fmt::print("  the same, body new on every call:  {:.3f} ms/call, CPU {:.3f} ms/call  (ratio {:.2f}x latency, {:.2f}x CPU)\n",
             avg(worst, false), avg(worst, true), avg(worst, false) / avg(bare, false), avg(worst, true) / avg(bare, true));

  // The @row target of 1.3 applies to the ratio, as targetOn says, not to the milliseconds.
  fmt::print("@row {{\"figure\":\"get_game_state + its answer text, 300 KB, data moving once a second: CPU per call vs bare libcurl (ms)\","
             "\"ours\":{:.3f},\"baseline\":{:.3f},\"target\":1.3,\"targetOn\":\"ratio\",\"better\":\"lower\","
             "\"note\":\"without the answer text {:.2f}x; body new on every call {:.2f}x\"}}\n",
             avg(answered, true), avg(bare, true), avg(ours, true) / avg(bare, true), avg(worst, true) / avg(bare, true));

  // Where the time goes: the two fetches through our HTTP client, and the JSON work on the body.
  const std::string live_url = settings.live_data_url;
  const std::string flow_url = fmt::format("https://127.0.0.1:{}/lol-gameflow/v1/gameflow-phase", f.lcu_port);
  std::string body;
  // The phase and the live data through a kept client; the live-data response.
  auto two_fetches = [&] {
    // Borrows a client through lend_lcu_client and makes both requests on it: the phase with the
    // auth header, then the live data without it.
    auto lease = lcu::lend_lcu_client(lcu::kGameStateTimeout, settings);
    (void)(**lease).get(flow_url, {{"Authorization", lcu::lcu_auth_header({f.token, 0})}});
    return (**lease).get(live_url);
  };
  // The last live body is kept in body for the parse and dump timings below.
  auto http_only = measure(rounds / 2, [&] { body = std::move(two_fetches()->body); });
  // The command without its JSON work: a task on the run time that hands the two fetches to the
  // client pool in one hop, as get_game_state does.
  auto hops = measure(rounds / 2, [&] {
    auto task = [&]() -> base::asio::awaitable<int> {
      // The coroutine's only await is handing the two fetches to the client pool and getting the
      // status back.
      co_return co_await base::run_blocking_on(base::client_pool(), [&] { return two_fetches()->status; });
    };
    (void)base::asio::co_spawn(base::runtime(), task(), base::asio::use_future).get();
  });
  fmt::print("  the two fetches in a task, one hop to the client pool (no JSON): {:.3f} ms (CPU {:.3f})\n", hops.first,
             hops.second);
  base::json parsed;
  // Each call parses the saved body into a tree, and the next line dumps the last tree
  // canonically.
  auto parse_only = measure(rounds / 2, [&] { parsed = *base::parse_json(body); });
  auto dump_only = measure(rounds / 2, [&] { (void)base::to_canonical(parsed); });
  // Goes from the text straight to canonical text, for comparison with parse plus dump.
  auto direct = measure(rounds / 2, [&] { (void)base::canonical_from_text(body); });
  fmt::print("  text to canonical text without a tree: {:.3f} ms\n", direct.first);
  fmt::print("  breakdown: HTTP client two fetches {:.3f} ms (CPU {:.3f}), parse {:.3f} ms, canonical dump {:.3f} ms\n",
             http_only.first, http_only.second, parse_only.first, dump_only.first);

  // Closing the stop pipe lets the child's read return; the child exits and is then reaped.
  close(stop_fd);
  waitpid(child, nullptr, 0);
}

}  // namespace

int main() {
  // Discovery runs first, and each benchmark cleans up its own children before the next starts.
  bench_discovery();
  bench_game_state();
  return 0;
}
