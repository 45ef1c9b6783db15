/*
 * Tests claim_instance. It either makes the caller the running instance, returning an
 * InstanceGuard that listens on a socket in the options' folder, or hands the launch's arguments
 * and working directory to the instance already running. Received collects what the running
 * instance's handler is given, which may happen on another thread, while primary and opts build
 * each role's options. The tests cover the handover, release and reuse of the socket, a stale
 * socket, a peer of another user, junk from a peer, and the folder's permissions.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "fakes/support.hpp"
#include "shell/plugins/single_instance.hpp"

namespace vostel::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects second launches as the running instance receives them (on a run-time thread).
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;

  OnSecondLaunch handler() {
    return [this](SecondLaunch l) {
      std::lock_guard lk(mu);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return launches.size() >= n; });
  }
};

// Claims as the running instance, and fails the test if the claim errs or hands over instead.
std::unique_ptr<InstanceGuard> primary(const fs::path& dir, OnSecondLaunch h, InstanceOptions opt = {}) {
  opt.dir = dir;
  auto claim = claim_instance({{"/bin/vostel"}, "/"}, std::move(h), opt);
  if (!claim) {
    ADD_FAILURE() << claim.error();
    return nullptr;
  }
  auto* guard = std::get_if<std::unique_ptr<InstanceGuard>>(&*claim);
  if (!guard) ADD_FAILURE() << "expected to become the running instance";
  return guard ? std::move(*guard) : nullptr;
}

// By default peer_uid is left as uid_t(-1); only PeerOfAnotherUserIsTurnedAway passes a real uid.
InstanceOptions opts(fs::path dir, std::chrono::milliseconds wait = 5s, uid_t uid = static_cast<uid_t>(-1)) {
  InstanceOptions o;
  o.dir = std::move(dir);
  o.wait = wait;
  o.peer_uid = uid;
  return o;
}

// Uses lstat so that a symlink reports its own mode rather than its target's.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SingleInstance, SecondLaunchHandsArgumentsAndDirectoryOver) {
  test::TempDir tmp;
  fs::path dir = tmp.path / "rt";
  Received got;
  auto first = primary(dir, got.handler());
  ASSERT_TRUE(first);
  // The folder must end up 0700 and the socket 0600, so that only the owner can reach them.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(first->socket_path()), 0600u);

  // Arguments with non-ASCII text, quotes and a newline, and a working directory with a space,
  // must reach the handler unchanged.
  SecondLaunch second{{"/bin/vostel", "--quiet", "ünï \"x\"\n"}, "/home/someone/dir with space"};
  // The handler is null because this launch is expected to hand over rather than serve.
  auto claim = claim_instance(second, nullptr, opts(dir));
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.launches[0].args, second.args);
  EXPECT_EQ(got.launches[0].cwd, second.cwd);

  // The running instance keeps serving later launches.
  ASSERT_TRUE(claim_instance({{"/bin/vostel"}, "/"}, nullptr, opts(dir)));
  EXPECT_TRUE(got.wait_for(2));
}

TEST(SingleInstance, ReleaseRemovesTheEndpointAndTheNextLaunchRuns) {
  test::TempDir tmp;
  Received got;
  auto first = primary(tmp.path, got.handler());
  ASSERT_TRUE(first);
  fs::path sock = first->socket_path();
  // After release the socket file is gone, so the next claim in the same folder becomes the
  // running instance instead of handing over.
  first->release();
  EXPECT_FALSE(fs::exists(sock));
  first->release();  // twice is harmless

  auto next = primary(tmp.path, nullptr);
  ASSERT_TRUE(next);
  EXPECT_TRUE(fs::exists(next->socket_path()));
}

TEST(SingleInstance, StaleSocketLeftByACrashIsTakenOver) {
  test::TempDir tmp;
  // A bound socket file with nobody behind it, as a killed instance leaves it.
  fs::path sock = tmp.path / "instance.sock";
  // Binding and closing without listen leaves a socket file that nobody accepts on. primary must
  // treat it as stale and still become the instance.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(sock));

  Received got;
  auto first = primary(tmp.path, got.handler());
  ASSERT_TRUE(first);
  ASSERT_TRUE(claim_instance({{"/bin/vostel"}, "/"}, nullptr, opts(tmp.path)));
  EXPECT_TRUE(got.wait_for(1));
}

TEST(SingleInstance, PeerOfAnotherUserIsTurnedAway) {
  test::TempDir tmp;
  Received got;
  // The running instance admits only a user we are not, so our own launch stands for a stranger.
  auto first = primary(tmp.path, got.handler(), opts({}, 5s, ::geteuid() + 1));
  ASSERT_TRUE(first);
  // The short wait bounds how long the turned-away launch waits. The claim must fail rather than
  // count as handed over, and the handler must never run.
  auto claim = claim_instance({{"/bin/vostel"}, "/"}, nullptr, opts(tmp.path, 500ms));
  EXPECT_FALSE(claim) << "the launch counted as handed over";
  EXPECT_FALSE(got.wait_for(1, 300ms));
}

TEST(SingleInstance, GarbageFromAPeerIsDroppedAndServiceGoesOn) {
  test::TempDir tmp;
  Received got;
  auto first = primary(tmp.path, got.handler());
  ASSERT_TRUE(first);
  // The junk covers text that is not JSON, args of the wrong type, a message without cwd, and 300
  // KiB with no newline. The running instance must drop each one without calling the handler.
  for (std::string junk : {std::string("not json\n"), std::string("{\"args\":[1],\"cwd\":\"/\"}\n"),
                           std::string("{\"args\":[]}\n"), std::string(300 * 1024, 'x')}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    [[maybe_unused]] auto n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    char c;
    ::recv(fd, &c, 1, 0);  // the instance closes without an answer
    ::close(fd);
  }
  // A real launch after the junk must still arrive and be the only one received.
  ASSERT_TRUE(claim_instance({{"/bin/vostel", "x"}, "/"}, nullptr, opts(tmp.path)));
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.launches.size(), 1u);
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"/bin/vostel", "x"}));
}

TEST(SingleInstance, DirectoryOpenToOthersIsClosedAndAForeignOneRefused) {
  test::TempDir tmp;
  fs::path dir = tmp.path / "rt";
  // The folder starts open to everyone, and claiming must tighten it to 0700 rather than refuse
  // it.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  auto first = primary(dir, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(dir), 0700u);

  fs::path link = tmp.path / "link";
  // A folder reached through a symlink must be refused, even though its target belongs to this
  // user.
  fs::create_directory_symlink(dir, link);
  EXPECT_FALSE(claim_instance({{"/bin/vostel"}, "/"}, nullptr, opts(link))) << "followed a symlinked folder";
}

}  // namespace
}  // namespace vostel::shell
