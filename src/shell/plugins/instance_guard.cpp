/*
 * Makes one process per folder the running instance and lets later launches hand their arguments
 * and working directory to it. claim_instance prepares a private folder, then loops: whoever gets
 * the exclusive flock on instance.lock binds instance.sock and starts a thread that accepts
 * connections, checks the peer's uid, reads one JSON line {args, cwd}, answers "ok" and posts the
 * launch to the runtime. A process that finds the lock held connects and sends its own launch
 * instead, retrying every 20 ms until its deadline while the holder is not yet listening. Release
 * stops the thread through an eventfd, removes the socket file only if it is still the bound one,
 * and drops the lock; a process-wide cell keeps the guard for exit and restart hooks.
 */
#include "shell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "base/base.hpp"

namespace vostel::shell {
namespace fs = std::filesystem;
namespace {

// Upper bound on a request line: read_line gives up once more than this has arrived without a
// newline, so its buffer stays near 256 KiB plus one read.
constexpr std::size_t kMaxMessage = 256 * 1024;
// Reading and writing in one exchange share a single 2-second deadline; the handing-over side caps
// it further by the caller's wait.
constexpr int kPeerTimeoutMs = 2000;

// Reads errno at call time, so it must be called before anything else can change errno.
std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Owns one descriptor and closes it on destruction or reset; a move hands the descriptor over and
// leaves -1 behind, so it is closed once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The folder must be ours alone: a real directory (no symlink), owned by us, closed to others.
std::expected<void, std::string> prepare_dir(const fs::path& dir) {
  // EEXIST is accepted so an existing folder is reused; the checks below decide whether it may be.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot create " + dir.string()));
  struct stat st {};
  // lstat, not stat, so a symlink in the folder's place is seen as a non-directory and refused.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // A folder of ours with group or other bits set, e.g. mode 0755, is narrowed to 0700 rather than
  // refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(errno_text("cannot restrict " + dir.string()));
  return {};
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path plus its terminating null must fit in sun_path, so a path as long as the array is
  // already refused; the copy includes the null.
  if (path.native().size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // SO_PEERCRED gives the credentials of the process at the other end; when it fails there is no
  // uid, and every caller then refuses the peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed each round, so an EINTR retry never waits past the deadline;
    // under one millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    // A timeout (rc 0) loops back and ends at the check above; only EINTR retries while time is
    // left.
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes its side or sends a newline.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buf[4096];
  for (;;) {
    if (!wait_fd(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero from recv means the peer closed before sending a newline, which counts as no line at
    // all.
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    // Only the text before the first newline is returned; bytes after it in the same read are
    // dropped.
    if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
    // Checked after the newline search, so a line whose newline arrives in the read that crosses
    // the limit is still accepted.
    if (data.size() > kMaxMessage) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails with an error instead.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Accepts only an object with an "args" array of strings and a string "cwd"; other members are
// ignored, and a missing or mistyped one rejects the whole line.
std::optional<SecondLaunch> parse_launch(std::string_view line) {
  auto j = base::parse_json(line);
  if (!j || !j->is_object()) return std::nullopt;
  auto args = j->find("args");
  auto cwd = j->find("cwd");
  if (args == j->end() || !args->is_array() || cwd == j->end() || !cwd->is_string()) return std::nullopt;
  SecondLaunch launch;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace

// Owned by InstanceGuard; the listening thread reads listener, stop, peer_uid and on_second, which
// are set before it starts.
struct InstanceGuard::Impl {
  fs::path socket_path;
  Fd lock;
  Fd listener;
  Fd stop;  // eventfd that ends the listening thread
  // The inode of the socket file as bound, compared at release to tell this file from one a later
  // instance bound at the same path.
  ino_t socket_ino = 0;
  uid_t peer_uid = 0;
  OnSecondLaunch on_second;
  std::thread thread;
  std::mutex mu;
  // Under mu, so release does its work once even when called from the destructor, an exit hook and
  // a restart hook.
  bool released = false;

  void serve() {
    for (;;) {
      // Waits on the listener and on the stop eventfd with no timeout; a readable eventfd or a
      // poll error other than EINTR ends the loop.
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {stop.fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop signal wins over a connection pending in the same wakeup.
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      // Connections are served one at a time on this thread; a slow peer holds up the next one for
      // at most kPeerTimeoutMs.
      Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.fd < 0) continue;
      // conn closes the connection when this round ends, whatever handle did with it.
      handle(conn.fd);
    }
  }

  void handle(int fd) {
    // Only our own user may bring the window forward; anyone else is cut off unanswered.
    if (!peer_uid_matches(fd)) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    auto line = read_line(fd, deadline);
    if (!line) return;
    auto launch = parse_launch(*line);
    // A malformed request is closed without "ok", so the sender reports that the running instance
    // did not answer.
    if (!launch) return;
    // A failed write does not stop the launch from being delivered below.
    write_all(fd, "ok\n", deadline);
    if (on_second)
      boost::asio::post(base::runtime(), [cb = on_second, l = std::move(*launch)]() mutable { cb(std::move(l)); });
  }

  bool peer_uid_matches(int fd) const {
    auto uid = shell::peer_uid(fd);
    return uid && *uid == peer_uid;
  }

  void release() {
    std::lock_guard lk(mu);
    if (released) return;
    released = true;
    if (stop.fd >= 0) {
      std::uint64_t one = 1;
      // Adding one to the eventfd counter makes it readable and wakes serve's poll.
      [[maybe_unused]] auto n = ::write(stop.fd, &one, sizeof(one));
    }
    if (thread.joinable()) {
      // Joining from the thread itself would never return, so in that case the thread is detached
      // instead.
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    }
    // Remove the socket file only while it is still the one we bound.
    struct stat st {};
    // If the inode differs, another instance has since bound a new socket at this path, and its
    // file is left alone.
    if (::lstat(socket_path.c_str(), &st) == 0 && st.st_ino == socket_ino) ::unlink(socket_path.c_str());
    listener.reset();
    // The lock is closed last, so the next instance can take it only once the socket file is gone.
    lock.reset();
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::~InstanceGuard() {
  // impl_ can be null, and release is skipped then.
  if (impl_) impl_->release();
}
void InstanceGuard::release() { impl_->release(); }
fs::path InstanceGuard::socket_path() const { return impl_->socket_path; }

fs::path instance_dir(std::string_view bundle_id) {
  // The runtime folder is used only when set to an absolute path; otherwise it is a per-user
  // folder under /tmp, e.g. "<bundle id>-1000" for uid 1000.
  if (auto rt = base::env_utf8("XDG_RUNTIME_DIR"); rt && fs::path(*rt).is_absolute()) return fs::path(*rt) / bundle_id;
  return fs::path("/tmp") / fmt::format("{}-{}", bundle_id, ::geteuid());
}

namespace {

std::expected<std::unique_ptr<InstanceGuard>, std::string> become_primary(Fd lock, const fs::path& sock,
                                                                          uid_t uid, OnSecondLaunch on_second) {
  auto addr = socket_address(sock);
  if (!addr) return std::unexpected(addr.error());
  // We hold the lock, so whatever socket file is there was left by an instance that is gone.
  if (::unlink(sock.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text("cannot remove " + sock.string()));
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return std::unexpected(errno_text("socket"));
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
    return std::unexpected(errno_text("cannot bind " + sock.string()));
  // The socket file is narrowed to 0600 right after bind, before listen starts accepting.
  if (::chmod(sock.c_str(), 0600) != 0) return std::unexpected(errno_text("cannot restrict " + sock.string()));
  if (::listen(listener.fd, 8) != 0) return std::unexpected(errno_text("listen"));
  struct stat st {};
  // Taken after bind, so socket_ino names exactly this file.
  if (::lstat(sock.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect " + sock.string()));
  Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.fd < 0) return std::unexpected(errno_text("eventfd"));

  auto impl = std::make_unique<InstanceGuard::Impl>();
  impl->socket_path = sock;
  impl->lock = std::move(lock);
  impl->listener = std::move(listener);
  impl->stop = std::move(stop);
  impl->socket_ino = st.st_ino;
  impl->peer_uid = uid;
  impl->on_second = std::move(on_second);
  // The thread gets a raw pointer; the guard that holds the Impl joins the thread in release
  // before the Impl can go away.
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return std::make_unique<InstanceGuard>(std::move(impl));
}

enum class Handover { Done, NotListening };

std::expected<Handover, std::string> hand_over(const fs::path& sock, uid_t uid, const SecondLaunch& self,
                                               std::chrono::steady_clock::time_point deadline) {
  auto addr = socket_address(sock);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(errno_text("socket"));
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    // These errors mean nobody is accepting on the socket yet, or any more, so the caller retries
    // instead of failing.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Handover::NotListening;
    return std::unexpected(errno_text("cannot reach the running instance"));
  }
  // The endpoint must belong to the expected uid before any arguments are sent to it.
  if (auto peer = peer_uid(fd.fd); !peer || *peer != uid)
    return std::unexpected("the running instance's endpoint belongs to another user");
  base::json msg = {{"args", self.args}, {"cwd", self.cwd}};
  // The write and the reply share the sooner of the caller's deadline and 2 seconds from now.
  auto reply_deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs));
  if (!write_all(fd.fd, base::to_canonical(msg) + "\n", reply_deadline))
    return std::unexpected("the running instance did not take the launch");
  auto ack = read_line(fd.fd, reply_deadline);
  if (!ack || *ack != "ok") return std::unexpected("the running instance did not answer");
  return Handover::Done;
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_instance(const SecondLaunch& self, OnSecondLaunch on_second,
                                                         InstanceOptions options) {
  // An empty options.dir selects the default folder; a peer_uid of (uid_t)-1 means the effective
  // uid.
  fs::path dir = options.dir.empty() ? instance_dir(kDefaultBundleId) : options.dir;
  uid_t uid = options.peer_uid == static_cast<uid_t>(-1) ? ::geteuid() : options.peer_uid;
  if (auto ok = prepare_dir(dir); !ok) return std::unexpected(ok.error());
  const fs::path lock_path = dir / "instance.lock";
  const fs::path sock = dir / "instance.sock";
  auto deadline = std::chrono::steady_clock::now() + options.wait;

  for (;;) {
    // O_NOFOLLOW refuses a symlink in place of the lock file.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return std::unexpected(errno_text("cannot open " + lock_path.string()));
    // The lock lives as long as the running instance's process: a crash drops it with the process.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // on_second is moved only in this branch, which always returns; the retry rounds never touch
      // it.
      auto guard = become_primary(std::move(lock), sock, uid, std::move(on_second));
      if (!guard) return std::unexpected(guard.error());
      return InstanceClaim{std::move(*guard)};
    }
    // EWOULDBLOCK means another process holds the lock; any other error ends the claim.
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + lock_path.string()));
    // The lock file is closed before connecting and opened again on the next round.
    lock.reset();
    auto done = hand_over(sock, uid, self, deadline);
    if (!done) return std::unexpected(done.error());
    if (*done == Handover::Done) return InstanceClaim{HandedOver{}};
    // The running instance holds the lock but is not listening yet (or is just ending): try again.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("the running instance did not answer");
    // 20 ms between rounds, so a one-second wait gives about 50 attempts before failing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {
std::mutex& guard_mutex() {
  // Allocated and never freed, so the mutex and the cell are not destroyed during static
  // destruction at process exit.
  static auto* mu = new std::mutex;
  return *mu;
}
std::unique_ptr<InstanceGuard>& guard_cell() {
  static auto* cell = new std::unique_ptr<InstanceGuard>;
  return *cell;
}
}  // namespace

void keep_instance_guard(std::unique_ptr<InstanceGuard> guard) {
  std::lock_guard lk(guard_mutex());
  // Assigning over a previous guard destroys it, which releases it.
  guard_cell() = std::move(guard);
}

void release_single_instance() {
  std::lock_guard lk(guard_mutex());
  // Releases the guard but keeps it in the cell; a later call returns early because released is
  // already set.
  if (guard_cell()) guard_cell()->release();
}

}  // namespace vostel::shell
