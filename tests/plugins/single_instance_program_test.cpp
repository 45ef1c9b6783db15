// The real program's single-instance guard: a second launch hands over before any display is needed,
// and a guard that cannot be set up lets the program go on, with a log line saying why.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "fakes/support.hpp"
#include "shell/plugins/single_instance.hpp"

namespace vostel::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Exit {
  int status = -1;  // the exit status, or -1 when it did not exit in time (it is then killed)
  std::string err;  // standard error
};

// Runs the program with exactly these variables (no DISPLAY: the X server is not needed for what is tested).
Exit run_program(const fs::path& work, std::vector<std::string> env_list) {
  const auto err_path = work / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = VOSTEL_PROGRAM, quiet = "--quiet";
  char* argv[] = {program.data(), quiet.data(), nullptr};
  env_list.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& e : env_list) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Exit out;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return out;
  }
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (out.status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  out.err = test::read_text(err_path);
  return out;
}

TEST(SingleInstanceProgram, ASecondLaunchHandsOverWithoutADisplay) {
  test::TempDir work;
  const fs::path run = work.path / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> received;
  InstanceOptions options;
  options.dir = run / VOSTEL_BUNDLE_ID;  // the endpoint is named after the bundle identifier
  auto claim = claim_instance({{"/bin/running"}, "/"},
                              [&](SecondLaunch l) {
                                std::lock_guard lock(mu);
                                received.push_back(std::move(l));
                                cv.notify_all();
                              },
                              options);
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim));

  auto second = run_program(work.path, {"HOME=" + work.path.string(), "XDG_RUNTIME_DIR=" + run.string()});
  EXPECT_EQ(second.status, 0) << second.err;
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !received.empty(); }));
  EXPECT_EQ(received[0].args, (std::vector<std::string>{VOSTEL_PROGRAM, "--quiet"}));
}

TEST(SingleInstanceProgram, AGuardThatCannotBeSetUpIsLoggedAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& run)> prepare;  // false: cannot be prepared here
    std::string why;
  };
  const Case cases[] = {
      {"runtime folder missing", [](const fs::path&) { return true; }, "cannot create"},
      {"folder of another user",
       [](const fs::path& run) {
         fs::create_directories(run / VOSTEL_BUNDLE_ID);
         return ::chown((run / VOSTEL_BUNDLE_ID).c_str(), 65534, 65534) == 0;  // needs root
       },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir work;
    const fs::path run = work.path / "run";
    if (std::string(c.name) != "runtime folder missing") fs::create_directories(run);
    if (!c.prepare(run)) continue;
    auto launch = run_program(work.path, {"HOME=" + work.path.string(), "XDG_RUNTIME_DIR=" + run.string()});
    // Past the guard, the program goes on to open the display, which this test does not give it.
    EXPECT_NE(launch.err.find("cannot open the X display"), std::string::npos) << launch.err;
    const auto log = test::read_text(work.path / ".config" / "vostel-connector" / "connector.log");
    EXPECT_NE(log.find("] single instance: running without the guard: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vostel::shell
