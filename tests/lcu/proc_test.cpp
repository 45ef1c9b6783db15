#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <fstream>

#include "base/proc.hpp"
#include "lcu/lcu.hpp"
#include "lcu/support.hpp"

extern char** environ;

namespace vostel {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTable, ReadsNamesAndArgumentsAndDropsEndedProcesses) {
  test::FakeProcTree tree;
  tree.add(10, "bash", {"bash", "-c", "echo hi there"});
  tree.add(11, "kworker/0:1", {});
  std::filesystem::create_directories(tree.dir.path / "self");  // not a process id
  std::filesystem::create_directories(tree.dir.path / "12");    // ended before its name was read
  base::ProcessTable table(tree.dir.path);
  table.refresh();

  ASSERT_EQ(table.entries().size(), 2u);
  ASSERT_NE(table.find(10), nullptr);
  EXPECT_EQ(table.find(10)->name, "bash");
  EXPECT_EQ(table.find(11)->name, "kworker/0:1");
  EXPECT_EQ(table.arguments(10), (std::vector<std::string>{"bash", "-c", "echo hi there"}));
  EXPECT_EQ(table.arguments(11), std::vector<std::string>{});
  EXPECT_EQ(table.arguments(99), std::nullopt);

  tree.remove(10);
  tree.add(13, "new", {"new"});
  table.refresh();
  EXPECT_EQ(table.find(10), nullptr);
  ASSERT_NE(table.find(13), nullptr);
  EXPECT_EQ(table.entries().size(), 2u);
}

TEST(ProcessTable, ReadsOwnResidentMemoryFromTheRealProc) {
  base::ProcessTable table;
  table.refresh();
  const auto self = static_cast<std::int64_t>(::getpid());
  ASSERT_NE(table.find(self), nullptr);
  EXPECT_GT(table.resident_bytes(self).value_or(0), 1024u * 1024u);
  EXPECT_GT(base::own_resident_bytes(), 1024u * 1024u);
}

// A real process whose name carries the marker: a shell started through a link named like the
// client's UX process, waiting on a pipe until the test closes it.
TEST(RealProcessDiscovery, FindsAHelperProcessAndLosesItAfterItExits) {
  // The first client found wins, so runs of this test in other builds must not overlap with this one.
  int lock_fd = ::open("/tmp/vostel-lcu-real-proc-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock_fd};

  test::ScopedEnv no_mock("VOSTEL_MOCK_LCU", std::nullopt);
  test::TempDir dir;
  const auto link = dir.path / "LeagueClientUx";
  std::filesystem::create_symlink("/bin/sh", link);
  const std::string token = "tok-" + std::to_string(::getpid());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> args = {link.string(), "-c", "read line", "sh", "--app-port=43210",
                                   "--remoting-auth-token=" + token};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, link.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // posix_spawn returns once the child has left the parent's memory, which the kernel does a moment
  // before it gives the child its new name and arguments: wait until /proc shows both.
  const auto proc_text = [&](const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (int i = 0; i < 500 && !(proc_text("comm") == "LeagueClientUx\n" && proc_text("cmdline").find(token) != std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  lcu::LcuDiscovery record;
  base::ManualClock clock;
  auto found = lcu::find_lcu(record, clock);
  ::close(fds[1]);  // the helper's read ends and it exits
  int status = 0;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(found, (lcu::LcuCreds{token, 43210}));
  clock.advance(1s);
  auto after = lcu::find_lcu(record, clock);
  EXPECT_TRUE(!after || after->token != token);
}

}  // namespace
}  // namespace vostel
