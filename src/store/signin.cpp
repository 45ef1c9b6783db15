// The browser sign-in hand-over: a one-shot listener on 127.0.0.1 that takes the sign-in site's
// call-back, saves the record it carries and answers the browser with the signed-in page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>

#include "store/store.hpp"

namespace vostel::store {
namespace {

using namespace std::chrono;

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message() + fmt::format(" (os error {})", err);
}

// One attempt's stop signal. The listener itself belongs to the attempt's thread, which alone closes
// it; a later attempt only rings this, so no descriptor is ever closed under another thread's feet.
struct Attempt {
  int stop_fd = -1;
  explicit Attempt(int fd) : stop_fd(fd) {}
  ~Attempt() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
  void stop() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
  }
};

std::mutex& attempt_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<Attempt>& current_attempt() {
  static auto* cell = new std::shared_ptr<Attempt>;
  return *cell;
}

enum class Wait { Connection, Stopped, Idle };

// Waits for a connection, for the attempt to be replaced or for the idle time to run out.
Wait wait_for_connection(int listener, int stop_fd, steady_clock::time_point deadline) {
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return Wait::Idle;
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Stopped;
    if (fds[1].revents) return Wait::Stopped;
    if (fds[0].revents) return Wait::Connection;
  }
}

// The accepted connection, or -1 when the thread should end.
int accept_one(int listener, int stop_fd, const SignInLimits& limits) {
  const auto deadline = steady_clock::now() + limits.idle_timeout;
  for (;;) {
    if (wait_for_connection(listener, stop_fd, deadline) != Wait::Connection) return -1;
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) return conn;
    // The listener is non-blocking so a connection reset between poll and accept waits again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    return -1;
  }
}

std::string receive_request(int conn, const SignInLimits& limits) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limits.receive_timeout.count() % 1000) * 1000);
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ssize_t n;
  do n = ::recv(conn, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();  // a failure is no bytes
}

void send_all(int conn, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that already closed its end must not kill the process with SIGPIPE.
    ssize_t n = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Bound {
  int fd;
  std::uint16_t port;
};

std::expected<Bound, std::string> bind_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  return Bound{fd, ntohs(addr.sin_port)};
}

// The attempt's thread: one connection, one receive, one answer; then the listener is closed.
void serve_sign_in_callback(int listener, std::shared_ptr<Attempt> attempt, SignInLimits limits) {
  int conn = accept_one(listener, attempt->stop_fd, limits);
  if (conn < 0) {
    ::close(listener);
    return;
  }
  auto request = base::lossy_utf8(receive_request(conn, limits));
  if (auto session = session_from_callback(request)) (void)save_session(*session);  // the page keeps waiting on failure
  send_all(conn, signed_in_answer());
  ::close(conn);
  ::close(listener);
}

}  // namespace

std::expected<std::uint16_t, std::string> begin_sign_in(const PageForPort& page_for_port, const UrlOpener& open,
                                                       SignInLimits limits) {
  auto bound = bind_listener();
  if (!bound) return std::unexpected(bound.error());
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    int err = errno;
    ::close(bound->fd);
    return std::unexpected(errno_text(err));
  }
  auto attempt = std::make_shared<Attempt>(stop_fd);
  {
    // Only the newest attempt listens: an abandoned one would otherwise hold its port and thread
    // until the process ends.
    std::lock_guard g(attempt_mutex());
    if (current_attempt()) current_attempt()->stop();
    current_attempt() = attempt;
  }
  try {
    std::thread(serve_sign_in_callback, bound->fd, attempt, limits).detach();
  } catch (...) {
    std::abort();  // no thread to wait for the browser: fatal, as every fatal error of the program
  }
  (void)open(page_for_port(bound->port));  // a browser that does not open is not an error
  return bound->port;
}

base::Result start_auth_flow(const base::json&, const PageForPort& page_for_port, const UrlOpener& open) {
  auto port = begin_sign_in(page_for_port, open);
  if (!port) return std::unexpected(port.error());
  return base::json(*port);
}

}  // namespace vostel::store
