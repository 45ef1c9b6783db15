/*
 * Exercises the command dispatcher: names must match exactly, each command checks the shape of its
 * arguments, synchronous commands answer before the dispatcher returns, and asynchronous commands
 * run as tasks on another thread and answer exactly once. A Recorder collects the answers each
 * call receives through its Reply and lets a test block until an answer arrives from a worker
 * thread. Some tests change process-wide state (opener, process args, CloseHides, PATH) and reset
 * it at the end, so they rely on running one at a time. A private table of coroutine commands
 * tests dispatch apart from the real command table.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "fakes/support.hpp"
#include "main/app.hpp"
#include "store/store.hpp"

namespace app = vostel::app;
namespace b = vostel::base;
using b::json;

namespace {

// Records the one answer a call gets; waits for answers given on other threads.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  // Every answer the reply gives is kept, so a test can detect a second answer as well as a
  // missing one.
  std::vector<b::Result> answers;

  // The callback captures this, so the Recorder must outlive every call still holding its reply;
  // it appends under the lock and wakes any waiter.
  b::Reply reply() {
    return b::Reply([this](b::Result r) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(r));
      cv.notify_all();
    });
  }
  b::Result wait() {
    std::unique_lock lock(mu);
    // After ten seconds without an answer the expectation fails and wait returns a "no answer"
    // error, so the test goes on instead of hanging.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !answers.empty(); }));
    return answers.empty() ? b::Result(std::unexpected(std::string("no answer"))) : answers.front();
  }
};

// Goes through the real handler with window "main"; the bool is whether the dispatcher accepted
// the name.
bool call(Recorder& rec, std::string name, json args = json::object()) {
  return app::invoke_handler(app::Call{std::move(name), std::move(args), rec.reply(), "main"});
}

}  // namespace

TEST(Dispatch, NamesMatchExactly) {
  // Upper case, leading or trailing space, a missing letter, camel case, the empty name and an
  // unknown name are all refused.
  for (const char* name : {"GET_SESSION", "get_session ", " get_session", "get_sessio", "getSession", "", "nope"}) {
    Recorder rec;
    EXPECT_FALSE(call(rec, name)) << name;
    // A refused call may leave the reply unanswered, or answer only with kDroppedReplyText.
    EXPECT_TRUE(rec.answers.empty() || rec.answers[0].error() == b::kDroppedReplyText) << name;
  }
  Recorder rec;
  // TempHome gives get_session a private home with no saved session, so the answer below is null.
  vostel::test::TempHome home;
  EXPECT_TRUE(call(rec, "get_session"));
  ASSERT_EQ(rec.answers.size(), 1u) << "a synchronous command is answered before the dispatcher returns";
  EXPECT_EQ(*rec.answers[0], json(nullptr));
}

TEST(Dispatch, SetCloseHidesTakesOnlyABoolean) {
  struct Case {
    json args;
    bool ok;
  };
  // Only a boolean under the exact key "on" is accepted; a string, a number, a missing key or a
  // differently cased key is refused, and extra keys are ignored.
  const Case cases[] = {
      {json{{"on", true}}, true},   {json{{"on", false}}, true}, {json{{"on", "true"}}, false},
      {json{{"on", 1}}, false},     {json::object(), false},     {json{{"On", true}}, false},
      {json{{"on", true}, {"extra", 1}}, true},
  };
  // From true: a refused call must leave the value as it was, not clear it.
  for (const auto& c : cases) {
    app::CloseHides().store(true);
    Recorder rec;
    ASSERT_TRUE(call(rec, "set_close_hides", c.args));
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0].has_value(), c.ok) << c.args.dump();
    // For example, {on:false} is accepted and expects false; {on:"true"} is refused and expects
    // the true stored before the call.
    bool want = c.ok ? c.args["on"].get<bool>() : true;
    EXPECT_EQ(app::CloseHides().load(), want) << c.args.dump();
    if (!c.ok) {
      // rfind from position 0 checks that the error starts with the invalid-args prefix.
      EXPECT_EQ(rec.answers[0].error().rfind("invalid args `", 0), 0u);
    }
  }
  app::CloseHides().store(false);
}

TEST(Dispatch, LaunchedQuietFollowsTheArguments) {
  // Only an exact "--quiet" argument counts: "--quiet=1" does not, and the first argument's value
  // plays no part.
  for (const auto& [args, quiet] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"vostel-connector"}, false}, {{"vostel-connector", "--quiet"}, true}, {{"x", "--quiet=1"}, false}}) {
    app::set_process_args(args);
    Recorder rec;
    ASSERT_TRUE(call(rec, "launched_quiet"));
    EXPECT_EQ(*rec.answers.at(0), json(quiet));
  }
  app::set_process_args({});
}

TEST(Dispatch, OpenBrowserOpensOnlyWebAddresses) {
  std::vector<std::string> opened;
  // The injected opener records each URL and fails on any URL containing "fail", so the test sees
  // both whether the opener was reached and how its error is reported.
  app::set_opener([&](const std::string& url) -> std::optional<std::string> {
    opened.push_back(url);
    if (url.find("fail") != std::string::npos) return std::string("opener failed");
    return std::nullopt;
  });
  struct Case {
    json args;
    bool opens;
    bool ok;
  };
  // Only http and https addresses, in any letter case, reach the opener; a file scheme, an
  // option-like string, a script scheme, a non-string and a missing url are refused before it
  // runs.
  const Case cases[] = {
      {json{{"url", "https://www.example.com/login/signin.php?connector_port=5"}}, true, true},
      {json{{"url", "HTTP://example.com"}}, true, true},
      {json{{"url", "https://example.com/fail"}}, true, false},
      {json{{"url", "file:///etc/passwd"}}, false, false},
      {json{{"url", "-a /bin/sh"}}, false, false},
      {json{{"url", "javascript:alert(1)"}}, false, false},
      {json{{"url", 5}}, false, false},
      {json::object(), false, false},
  };
  for (const auto& c : cases) {
    opened.clear();
    Recorder rec;
    ASSERT_TRUE(call(rec, "open_browser", c.args));
    EXPECT_EQ(rec.answers.at(0).has_value(), c.ok) << c.args.dump();
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.args.dump();
  }
  app::set_opener(nullptr);
}

// Puts a program named xdg-open first on PATH that lists its open descriptors to a file, then
// checks that both browser-opening commands start it with only 0, 1 and 2.
TEST(Dispatch, TheOpenerInheritsOnlyTheStandardDescriptors) {
  vostel::test::TempHome home;
  vostel::test::TempDir bin;
  std::filesystem::create_symlink(VOSTEL_RECORD_FDS_BIN, bin.path / "xdg-open");
  vostel::test::ScopedEnv path("PATH", bin.path.string() + ":/usr/bin:/bin");
  // A descriptor without close-on-exec, as a library might leave one: the browser must not keep it.
  int leak[2];
  // Both pipe ends stay open until the loop ends, so a child that inherited them would list them.
  ASSERT_EQ(::pipe(leak), 0);
  // With no injected opener, the commands launch the program found on PATH.
  app::set_opener(nullptr);
  for (const char* command : {"open_browser", "start_auth_flow"}) {
    const auto record = bin.path / (std::string(command) + ".fds");
    vostel::test::ScopedEnv out("VOSTEL_RECORD_FDS", record.string());
    Recorder rec;
    ASSERT_TRUE(call(rec, command, json{{"url", "https://example.com/"}}));
    // The answer can come before the child has written its list, so the loop below polls for the
    // file for up to about ten seconds.
    ASSERT_TRUE(rec.wait().has_value()) << command;
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(record)) << command;
    EXPECT_EQ(vostel::test::read_text(record), "0\n1\n2\n") << command;
  }
  ::close(leak[0]);
  ::close(leak[1]);
}

TEST(Dispatch, GetSessionReadsAndSignoutDeletes) {
  // The table pairs each name with its own function: swapped, the read would delete the record.
  vostel::test::TempHome home;
  // The fields given here come back as token t, user_id 7, display_name D and username u, so the
  // checks below tie each value to its field.
  ASSERT_TRUE(vostel::store::save_session({"t", 7, "D", "u"}));
  const auto file = home.app_dir() / "session.json";
  Recorder got;
  ASSERT_TRUE(call(got, "get_session"));
  EXPECT_EQ(*got.answers.at(0), json({{"display_name", "D"}, {"token", "t"}, {"user_id", 7}, {"username", "u"}}));
  // Reading must leave the file in place; only signout removes it.
  EXPECT_TRUE(std::filesystem::exists(file));
  Recorder out;
  ASSERT_TRUE(call(out, "signout"));
  EXPECT_EQ(*out.answers.at(0), json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(file));
}

namespace {
b::asio::awaitable<b::Result> echo_args(json args) { co_return args; }
// Throws before its first suspension: the dispatcher must turn the exception into an error answer
// that carries the exception text.
b::asio::awaitable<b::Result> throws(json) {
  throw std::runtime_error("boom");
  co_return json(nullptr);
}
// Answers with a hash of its own thread id so the test can tell it did not run on the calling
// thread.
b::asio::awaitable<b::Result> on_worker(json) {
  co_return json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}
// The gated test sets this before dispatch and clears it after; waits_for_gate dereferences it, so
// it must be non-null while that command runs.
std::promise<void>* gate = nullptr;
b::asio::awaitable<b::Result> waits_for_gate(json) {
  auto& g = *gate;
  auto opened = g.get_future();
  // Blocks a worker in run_blocking until the test fulfils the promise, which keeps the task in
  // flight while the test checks that no answer has come yet.
  co_await b::run_blocking([&opened] { opened.wait(); });
  co_return json("done");
}
// Each entry has a name, no sync handler and an async coroutine, the shape that makes dispatch run
// it as a task.
const app::Command kTestTable[] = {
    {"echo", nullptr, &echo_args},
    {"gated", nullptr, &waits_for_gate},
    {"throws", nullptr, &throws},
    {"where", nullptr, &on_worker},
};
}  // namespace

TEST(Dispatch, AsyncCommandsRunAsTasksAndAnswerOnce) {
  Recorder rec;
  ASSERT_TRUE(app::dispatch(kTestTable, {"echo", json{{"a", 1}}, rec.reply(), "main"}));
  EXPECT_EQ(*rec.wait(), json({{"a", 1}}));

  Recorder thrown;
  ASSERT_TRUE(app::dispatch(kTestTable, {"throws", json::object(), thrown.reply(), "main"}));
  EXPECT_EQ(thrown.wait().error(), "boom");

  Recorder where;
  ASSERT_TRUE(app::dispatch(kTestTable, {"where", json::object(), where.reply(), "main"}));
  // A different hash means the command ran on a thread other than the test's.
  EXPECT_NE(*where.wait(), json(std::hash<std::thread::id>{}(std::this_thread::get_id())));

  // After a short pause each recorder still holds exactly one answer, so no command replied twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(thrown.answers.size(), 1u);
}

TEST(Dispatch, AnAsyncCommandReturnsToTheCallerBeforeItsTaskEnds) {
  // The dispatcher runs on the main loop: it must hand the task over, not wait for it.
  std::promise<void> open_gate;
  gate = &open_gate;
  Recorder rec;
  // dispatch must return while the task is still blocked on the gate; the check takes the recorder
  // lock because the answer would arrive from another thread.
  ASSERT_TRUE(app::dispatch(kTestTable, {"gated", json::object(), rec.reply(), "main"}));
  {
    std::lock_guard lock(rec.mu);
    EXPECT_TRUE(rec.answers.empty());
  }
  open_gate.set_value();
  EXPECT_EQ(*rec.wait(), json("done"));
  gate = nullptr;
}

TEST(Dispatch, ManyOverlappingAsyncCallsEachGetTheirOwnAnswer) {
  constexpr int kCalls = 64;
  std::vector<std::unique_ptr<Recorder>> recs;
  for (int i = 0; i < kCalls; ++i) {
    recs.push_back(std::make_unique<Recorder>());
    // Sixty-four echo calls in flight at once must each get back their own i, so answers never
    // cross between replies.
    ASSERT_TRUE(app::dispatch(kTestTable, {"echo", json{{"i", i}}, recs.back()->reply(), "main"}));
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(*recs[i]->wait(), json({{"i", i}}));
}

TEST(Dispatch, LeagueCoversUsNeedsTheCallingWindow) {
  Recorder with_window;
  // With the window named "main" the command answers false; with no window or an empty window name
  // it fails with an invalid-args error about the window.
  ASSERT_TRUE(app::invoke_handler({"league_covers_us", json::object(), with_window.reply(), "main"}));
  EXPECT_EQ(*with_window.answers.at(0), json(false));
  for (std::optional<std::string> window : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    Recorder rec;
    ASSERT_TRUE(app::invoke_handler({"league_covers_us", json::object(), rec.reply(), window}));
    EXPECT_EQ(rec.answers.at(0).error(),
              "invalid args `window` for command `league_covers_us`: the calling window could not be supplied");
  }
}

TEST(Dispatch, TableHoldsTheTwentyTwoCommandsWithTheirKind) {
  const std::map<std::string, bool> expected_sync = {
      {"signout", true},          {"get_session", true},       {"start_auth_flow", true},   {"open_browser", true},
      {"set_close_hides", true},  {"launched_quiet", true},    {"game_viewport", true},     {"league_covers_us", true},
      {"bench_lcu", true},        {"get_lcu_status", false},   {"get_game_state", false},   {"get_current_summoner", false},
      {"link_account", false},    {"rank_past_sync", false},   {"games_sync", false},       {"replays_sync", false},
      {"relay_connect", false},   {"relay_update_code", false}, {"relay_send", false},      {"relay_disconnect", false},
      {"relay_status", false},    {"relay_last_error", false},
  };
  std::map<std::string, bool> actual;
  for (const auto& c : app::command_table()) {
    // Each entry must have exactly one of a sync or an async handler, and a name seen twice fails
    // the emplace.
    EXPECT_NE(c.sync == nullptr, c.async == nullptr) << c.name;
    EXPECT_TRUE(actual.emplace(std::string(c.name), c.sync != nullptr).second) << "twice: " << c.name;
  }
  // The names and their kind must equal the expected set of 22 exactly, with none missing and none
  // extra.
  EXPECT_EQ(actual, expected_sync);
}
