// The sign-in hand-over over real sockets: a browser stand-in connects to the port that the
// recording opener was asked to open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::string_literals;

#include "auth/auth.hpp"
#include "fakes/support.hpp"
#include "main/app.hpp"
#include "store/store.hpp"
#include "vostel/config.hpp"

namespace vostel::store {
namespace {

using namespace std::chrono_literals;

// A socket connected to 127.0.0.1:port, or -1 when the connection is refused.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};  // a hung listener fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends the request as a browser would (without closing its side) and reads the whole answer.
std::string exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  if (!request.empty()) EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  else ::shutdown(fd, SHUT_WR);
  auto answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// Whether a socket listens on 127.0.0.1:port, read from the kernel's table: connecting to find out
// would be the very call the listener waits for, and would close it.
bool listening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;  // 0A: LISTEN
  }
  return false;
}

// The listener closes on its own thread; give it a moment.
bool stops_listening(std::uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    if (!listening(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Attempt {
  std::vector<std::string> opened;
  std::uint16_t port = 0;
};

// Starts an attempt with a recording opener and takes the port from the address it was asked to open.
Attempt start(SignInLimits limits = {}) {
  Attempt a;
  auto port = begin_sign_in(&auth::signin_page_url,
                            [&](const std::string& url) -> std::optional<std::string> {
                              a.opened.push_back(url);
                              return "no browser here";  // ignored by the hand-over
                            },
                            limits);
  EXPECT_TRUE(port.has_value());
  EXPECT_EQ(a.opened.size(), 1u);
  if (a.opened.empty()) return a;
  const std::string prefix = std::string(config::SIGNIN_BASE) + "/login/signin.php?connector_port=";
  EXPECT_EQ(a.opened[0].rfind(prefix, 0), 0u) << a.opened[0];
  a.port = static_cast<std::uint16_t>(std::stoi(a.opened[0].substr(prefix.size())));
  EXPECT_EQ(a.port, port.value_or(0));
  return a;
}

TEST(SignInCallback, AnswersThePageWithItsExactLength) {
  test::TempHome home;
  auto a = start();
  auto answer = exchange(a.port, "GET /?token=T HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << answer;
  EXPECT_EQ(answer.substr(0, split + 4), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                             std::to_string(answer.size() - split - 4) +
                                             "\r\nConnection: close\r\n\r\n");
  auto page = answer.substr(split + 4);
  EXPECT_EQ(page, signed_in_page());
  EXPECT_NE(page.find("<h1>Signed in!</h1>"), std::string::npos);
  EXPECT_NE(page.find("This tab will close in <span id=\"t\">5</span>s..."), std::string::npos);
}

TEST(SignInCallback, SavesWhatTheQueryCarriesAndServesOneConnection) {
  struct Case {
    std::string name, request;
    std::optional<Session> saved;
  };
  const Case cases[] = {
      {"sign-in", "GET /?token=T&user_id=42&display_name=Ann+Lee&username=ann HTTP/1.1\r\n\r\n",
       Session{"T", 42, "Ann Lee", "ann"}},
      {"any method and path", "POST /x/y?user_id=7&token=P HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       Session{"P", 7, "", ""}},
      {"repeated keys and bad escapes", "GET /?token=1&token=2&display_name=%zz%C3&username=%%41 HTTP/1.1\r\n\r\n",
       Session{"2", 0, "\xEF\xBF\xBD", "1"}},
      {"invalid UTF-8 in the request", "GET /?token=a\xff&username=b HTTP/1.1\r\n\r\n",
       Session{"a\xEF\xBF\xBD", 0, "", "b"}},
      {"no query", "GET /done HTTP/1.1\r\n\r\n", std::nullopt},
      {"no target", "HELLO\r\n\r\n", std::nullopt},
      {"nothing sent", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    auto a = start();
    EXPECT_EQ(exchange(a.port, c.request), signed_in_answer());
    EXPECT_EQ(load_session(), c.saved);
    EXPECT_TRUE(stops_listening(a.port));
  }
}

TEST(SignInCallback, SurvivesHostilePeers) {
  test::TempHome home;
  {
    // More than one receive holds: only the first 4096 bytes are read, the rest is never looked at.
    auto a = start();
    std::string huge = "GET /?token=H&user_id=5 HTTP/1.1\r\nX-Fill: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
    int fd = connect_to(a.port);
    ASSERT_GE(fd, 0);
    ::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
    read_to_end(fd);
    ::close(fd);
    EXPECT_TRUE(stops_listening(a.port));
    EXPECT_EQ(load_session(), (Session{"H", 5, "", ""}));
  }
  {
    // A peer that resets the connection before a byte: the answer's write fails, and must fail
    // quietly (a SIGPIPE would end this whole test process).
    auto a = start();
    int fd = connect_to(a.port);
    ASSERT_GE(fd, 0);
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
    EXPECT_TRUE(stops_listening(a.port));
  }
  // The program still takes a sign-in afterwards, and nothing above wrote a record.
  EXPECT_EQ(load_session(), (Session{"H", 5, "", ""}));
  auto a = start();
  EXPECT_EQ(exchange(a.port, "GET /?token=after HTTP/1.1\r\n\r\n"), signed_in_answer());
  EXPECT_EQ(load_session()->token, "after");
}

TEST(SignInCallback, ASilentConnectionIsAnsweredAfterTheReceiveTimeOut) {
  test::TempHome home;
  auto a = start({.receive_timeout = 100ms, .idle_timeout = std::chrono::minutes{30}});
  int fd = connect_to(a.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_to_end(fd), signed_in_answer());  // without sending a byte
  ::close(fd);
  EXPECT_EQ(load_session(), std::nullopt);
  EXPECT_TRUE(stops_listening(a.port));
}

TEST(SignInCallback, AListenerNobodyCallsClosesAfterItsIdleTime) {
  test::TempHome home;
  auto a = start({.receive_timeout = std::chrono::seconds{15}, .idle_timeout = 50ms});
  EXPECT_TRUE(stops_listening(a.port));
  auto waiting = start({.receive_timeout = std::chrono::seconds{15}, .idle_timeout = std::chrono::minutes{30}});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(listening(waiting.port)) << "closed before its idle time";
}

TEST(SignInCallback, ANewAttemptClosesThePreviousListener) {
  test::TempHome home;
  auto first = start();
  auto second = start();
  EXPECT_NE(first.port, second.port);
  EXPECT_TRUE(stops_listening(first.port));
  EXPECT_TRUE(listening(second.port));
  EXPECT_EQ(exchange(second.port, "GET /?token=new HTTP/1.1\r\n\r\n"), signed_in_answer());
  EXPECT_EQ(load_session()->token, "new");
}

TEST(StartAuthFlow, AnswersThePortAndOpensTheSignInPageThroughTheOpener) {
  test::TempHome home;
  std::vector<std::string> opened;
  app::set_opener([&](const std::string& url) -> std::optional<std::string> {
    opened.push_back(url);
    return std::nullopt;
  });
  std::optional<base::Result> answer;
  ASSERT_TRUE(app::invoke_handler({"start_auth_flow", base::json::object(),
                                   base::Reply([&](base::Result r) { answer = std::move(r); }), "main"}));
  app::set_opener(nullptr);
  ASSERT_TRUE(answer && answer->has_value());
  ASSERT_TRUE((*answer)->is_number_unsigned());
  auto port = (*answer)->get<std::uint16_t>();
  EXPECT_EQ(opened, std::vector<std::string>{std::string(config::SIGNIN_BASE) +
                                             "/login/signin.php?connector_port=" + std::to_string(port)});
  EXPECT_EQ(exchange(port, "GET /?token=D&user_id=1 HTTP/1.1\r\n\r\n"), signed_in_answer());
  EXPECT_EQ(load_session(), (Session{"D", 1, "", ""}));
}

}  // namespace
}  // namespace vostel::store
