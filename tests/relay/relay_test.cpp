#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <cstdio>

#include "auth/auth.hpp"
#include "relay_fixture.hpp"
#include "store/store.hpp"

namespace vostel::test {
namespace {

using base::json;

std::string auth_text(const std::string& token, std::optional<std::int64_t> user, std::optional<std::string> device,
                      const std::string& code) {
  return relay::auth_message(token, user, std::move(device), code);
}

// A loopback port with nothing listening.
std::uint16_t refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listener whose accept queue is full: further connects get no answer and hang.
struct FullListener {
  int listen_fd = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;
  FullListener() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 16; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) == 0) break;  // this one hangs: the queue is full
    }
  }
  ~FullListener() {
    for (int fd : fillers) ::close(fd);
    ::close(listen_fd);
  }
};

TEST_F(RelayTest, BeforeAnyConnectNothingIsConnected) {
  // The relay's cells live as long as the process: only a fresh one shows them before any connect,
  // whatever ran before in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EXPECT_EQ(call("relay_send", {{"message", {{"a", 1}}}}).error(), "Not connected (not connected)");
        EXPECT_EQ(last_error(), nullptr);
        EXPECT_EQ(call("relay_status").value(), false);
        {
          // Signed out, and the device cannot register (a proxy setting the HTTP client cannot use:
          // no request goes out): the registration's error, and nothing stored or started (below).
          ScopedEnv proxy("https_proxy", "unusable://127.0.0.1:1");
          ScopedEnv no_proxy("no_proxy", std::nullopt);
          ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
          const auto device = run(auth::device_token());
          EXPECT_FALSE(device.has_value());
          const std::string why = device ? "" : device.error();
          EXPECT_EQ(call("relay_connect", {{"sessionCode", "X"}}), base::Result(std::unexpected(why)));
        }
        EXPECT_EQ(call("relay_update_code", {{"sessionCode", "X"}}).error(), "no session");
        EXPECT_FALSE(run(relay::loop_running()));
        EXPECT_FALSE(call("relay_send", json::object()).has_value());          // argument missing
        EXPECT_FALSE(call("relay_connect", {{"sessionCode", 5}}).has_value());  // wrong type
        EXPECT_FALSE(run(relay::loop_running()));
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST_F(RelayTest, AuthenticationIsTheFirstFrameAndByteExact) {
  struct Case {
    const char* name;
    bool signed_in;
    std::string code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"signed in", true, "AB12",
       R"({"deviceToken":null,"sessionCode":"AB12","token":"sess-tok","type":"auth","userId":42})"},
      {"signed out", false, "",
       R"({"deviceToken":"dev-tok","sessionCode":"","token":"dev-tok","type":"auth","userId":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay;
    point_at(relay.port());
    std::filesystem::remove(home.app_dir() / "session.json");
    if (c.signed_in) sign_in();
    else write_text(store::app_dir() / "device.json", R"({"token":"dev-tok"})");
    ASSERT_EQ(connect(c.code).value(), nullptr);
    ASSERT_TRUE(wait_until(live));
    ASSERT_TRUE(relay.wait_until([&] { return !relay.texts().empty(); }));
    auto first = relay.frames().front();
    EXPECT_EQ(first.opcode, 1);
    EXPECT_TRUE(first.fin);
    EXPECT_TRUE(first.masked);
    EXPECT_EQ(first.payload, c.expected);
    // The standard upgrade request and nothing more.
    ASSERT_EQ(relay.request_lines().size(), 1u);
    EXPECT_EQ(relay.request_lines()[0], "GET /ws HTTP/1.1");
    std::set<std::string> names;
    const auto requests = relay.upgrade_requests();
    for (auto& [name, value] : requests[0]) {
      std::string n = name;
      for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      names.insert(n);
      if (n == "host") {
        EXPECT_EQ(value, "localhost:" + std::to_string(relay.port()));
      }
    }
    EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"}));
    ASSERT_EQ(call("relay_disconnect").value(), nullptr);
    ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  }
}

TEST_F(RelayTest, LiveConnectionSendsUpdatesCodeAndClosesOnSignOut) {
  FakeRelay relay;
  point_at(relay.port());
  sign_in();
  ASSERT_EQ(connect("C1").value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  EXPECT_EQ(last_error(), nullptr);
  EXPECT_EQ(log_count("phase 4 ok: auth sent, connection live"), 1u);

  const json state = json::parse(R"({"type":"state","sessionId":"s","data":{"z":1,"a":[{"y":2,"b":"\/é\u0001"}],"n":1.5}})");
  EXPECT_EQ(call("relay_send", {{"message", state}}).value(), nullptr);
  EXPECT_EQ(call("relay_send", {{"message", "hi"}}).value(), nullptr);
  EXPECT_EQ(call("relay_send", {{"message", json::array({3, 0.1, true, nullptr})}}).value(), nullptr);
  // A large message arrives from the bridge already as canonical text: it goes out byte for byte.
  EXPECT_EQ(call("relay_send", {{"message", base::canonical_text_value(R"({"a":[1,2.5],"b":"é"})")}}).value(), nullptr);
  EXPECT_EQ(call("relay_update_code", {{"sessionCode", "C2"}}).value(), nullptr);
  ASSERT_TRUE(relay.wait_until([&] { return relay.texts().size() >= 6; }));
  const auto texts = relay.texts();
  EXPECT_EQ(texts[0], auth_text("sess-tok", 42, std::nullopt, "C1"));
  EXPECT_EQ(texts[1], R"({"data":{"a":[{"b":"/é\u0001","y":2}],"n":1.5,"z":1},"sessionId":"s","type":"state"})");
  EXPECT_EQ(texts[2], R"("hi")");
  EXPECT_EQ(texts[3], "[3,0.1,true,null]");
  EXPECT_EQ(texts[4], R"({"a":[1,2.5],"b":"é"})");
  EXPECT_EQ(texts[5], auth_text("sess-tok", 42, std::nullopt, "C2"));

  // A new connect while live changes nothing on this connection.
  ASSERT_EQ(connect("C3").value(), nullptr);
  EXPECT_TRUE(live());
  EXPECT_EQ(relay.upgrades(), 1);

  // Sign-out: our Close goes out bare, the relay's answer ends the connection, the task ends.
  std::filesystem::remove(home.app_dir() / "session.json");
  ASSERT_EQ(call("relay_disconnect").value(), nullptr);
  EXPECT_FALSE(live());
  ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  auto closes = relay.frames(8);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].payload, "");
  // Our own Close is neither logged nor recorded as the relay's: no error for the page.
  EXPECT_EQ(log_count("connection closed by connector: close answered"), 1u);
  EXPECT_EQ(log_count("connection closed by server: no close payload"), 0u);
  EXPECT_EQ(last_error(), nullptr);
  EXPECT_EQ(call("relay_send", {{"message", 1}}).error(), "Not connected ()");
  EXPECT_EQ(call("relay_update_code", {{"sessionCode", "C4"}}).error(), "no session");
  std::this_thread::sleep_for(fast_timing().retry * 2);
  EXPECT_EQ(relay.upgrades(), 1);
  EXPECT_EQ(log_count("abort: empty token"), 0u);
}

TEST_F(RelayTest, SignOutAnswersWithoutWaitingForTheRelayToAnswerItsClose) {
  FakeRelay::Options o;
  o.answer_close = false;
  FakeRelay relay(o);
  auto timing = fast_timing();
  timing.close = 60s;  // the relay's own Close, sent below, ends the closing handshake
  point_at(relay.port(), timing);
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  auto disconnect = std::async(std::launch::async, [] { return call("relay_disconnect"); });
  ASSERT_TRUE(relay.wait_frame(8, 1, 5s));
  const bool answered = disconnect.wait_for(5s) == std::future_status::ready;
  relay.send_close(std::nullopt);  // the relay answers at last
  ASSERT_TRUE(answered) << "relay_disconnect waited for the relay to answer its Close";
  EXPECT_EQ(disconnect.get().value(), nullptr);
  ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  EXPECT_EQ(log_count("connection closed by connector: close answered"), 1u);
  EXPECT_EQ(last_error(), nullptr);
  EXPECT_EQ(relay.upgrades(), 1);
}

TEST_F(RelayTest, ClosingHandshakeIsBoundedThenTcpIsDropped) {
  FakeRelay::Options o;
  o.answer_close = false;
  FakeRelay relay(o);
  point_at(relay.port());
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(call("relay_disconnect").value(), nullptr);
  EXPECT_FALSE(live());
  ASSERT_TRUE(relay.wait_until([&] { return !relay.connection_open(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, fast_timing().close - 20ms);
  ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  EXPECT_EQ(log_count("connection closed by connector: close not answered, connection dropped"), 1u);
  EXPECT_EQ(last_error(), nullptr);
  EXPECT_EQ(relay.upgrades(), 1);
}

// New credentials stored while a connection is live: at sign-out (our own Close, answered or not)
// the next connection follows as soon as the old one has ended, and nothing blames the relay; a
// connection the relay ends by itself is still followed only after the retry wait. The next lookup is
// held so that what the page sees between the two connections can be read.
TEST_F(RelayTest, CredentialsStoredWhileLiveAreUsedWhenTheConnectionEnds) {
  struct Case {
    const char* name;
    bool signs_out;  // else: signs in, and the relay then closes the connection
    FakeRelay::Options relay;
    bool relay_reads;
    std::string line;  // how the end is logged
    json error;        // relay_last_error between the two connections
  };
  const FakeRelay::Options answers{};
  const FakeRelay::Options leaves_close{.answer_close = false};
  const std::vector<Case> cases = {
      {"sign-out, the relay answers the close", true, answers, true, "connection closed by connector: close answered", nullptr},
      {"sign-out, the relay leaves the close unanswered", true, leaves_close, true,
       "connection closed by connector: close not answered, connection dropped", nullptr},
      {"sign-out, the relay has stopped reading", true, answers, false,
       "connection closed by connector: close not answered, connection dropped", nullptr},
      {"sign-in, then the relay closes", false, answers, true, "connection closed by server: no close payload",
       "closed by server: no close payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Lookups {
      std::mutex mu;
      std::condition_variable cv;
      std::vector<std::chrono::steady_clock::time_point> at;
      bool held = true;  // the second lookup waits for the test
    };
    auto lookups = std::make_shared<Lookups>();
    struct Release {
      std::shared_ptr<Lookups> l;
      void operator()() const {
        std::lock_guard g(l->mu);
        l->held = false;
        l->cv.notify_all();
      }
      ~Release() { (*this)(); }
    } release{lookups};
    auto asked = [&] {
      std::lock_guard g(lookups->mu);
      return lookups->at.size();
    };

    FakeRelay relay(c.relay);
    const std::uint16_t port = relay.port();
    auto timing = fast_timing();
    timing.lookup = 10s;     // the held lookup must not time out
    timing.keepalive = 10s;  // a relay that stops reading is not found silent meanwhile
    // Long enough that a retry wait cannot pass for an at-once reconnection below.
    timing.retry = c.signs_out ? 30s : 1s;
    point_at(
        [lookups, port](const std::string&, std::uint16_t) -> relay::Resolved {
          std::unique_lock g(lookups->mu);
          lookups->at.push_back(std::chrono::steady_clock::now());
          if (lookups->at.size() == 2) lookups->cv.wait(g, [&] { return !lookups->held; });
          return fixed_addresses({port})("", 0);
        },
        timing);
    write_text(store::app_dir() / "device.json", R"({"token":"dev-tok"})");
    std::filesystem::remove(home.app_dir() / "session.json");
    if (c.signs_out) sign_in();
    ASSERT_EQ(connect("C1").value(), nullptr);
    ASSERT_TRUE(wait_until(live));
    if (!c.relay_reads) {
      // The relay's read under way still takes the next frame; after that it reads nothing more.
      relay.set_reading(false);
      ASSERT_EQ(call("relay_send", {{"message", "last read"}}).value(), nullptr);
      ASSERT_TRUE(relay.wait_until([&] { return relay.texts().size() == 2; }));
    }

    const std::size_t logged_before = log().size();
    const auto t0 = std::chrono::steady_clock::now();
    if (c.signs_out) {
      // What the page does at sign-out.
      std::filesystem::remove(home.app_dir() / "session.json");
      ASSERT_EQ(call("relay_disconnect").value(), nullptr);
      ASSERT_EQ(connect("C2").value(), nullptr);
    } else {
      sign_in();
      ASSERT_EQ(connect("C2").value(), nullptr);
      relay.send_close(std::nullopt);
    }
    // The old connection ends within timing.close of a sign-out: bounded well below the retry wait,
    // this wait sees only a next attempt that did not wait for it.
    const bool next_attempt = wait_until([&] { return asked() >= 2; }, 10s);
    EXPECT_TRUE(next_attempt) << "no new attempt once the connection had ended";
    if (next_attempt && !c.signs_out) {
      std::lock_guard g(lookups->mu);
      EXPECT_GE(lookups->at[1] - t0, timing.retry);
    }
    const auto lines = log();
    const std::vector<std::string> since(lines.begin() + static_cast<std::ptrdiff_t>(logged_before), lines.end());
    EXPECT_EQ(std::count(since.begin(), since.end(), c.line), 1) << ::testing::PrintToString(since);
    // One connection at a time: the next attempt began after the old connection had ended.
    EXPECT_LT(std::find(since.begin(), since.end(), c.line) - since.begin(),
              std::find(since.begin(), since.end(), "phase 1: resolving dns") - since.begin());
    if (c.signs_out) {
      for (const auto& l : since) EXPECT_FALSE(l.starts_with("connection closed by server")) << l;
    }
    EXPECT_FALSE(live());
    EXPECT_EQ(last_error(), c.error);
    release();
    if (!next_attempt) continue;

    // The new connection authenticates with the credentials stored meanwhile.
    ASSERT_TRUE(wait_until(live));
    const auto expected = c.signs_out ? auth_text("dev-tok", std::nullopt, "dev-tok", "C2")
                                      : auth_text("sess-tok", 42, std::nullopt, "C2");
    ASSERT_TRUE(relay.wait_until([&] { return !relay.frames(1).empty() && relay.frames(1).back().connection == 2; }));
    const auto texts = relay.frames(1);
    EXPECT_EQ(texts.back().connection, 2);
    EXPECT_EQ(texts.back().payload, expected);
    EXPECT_EQ(last_error(), nullptr);
    ASSERT_EQ(call("relay_disconnect").value(), nullptr);
    ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
  }
}

// ---- failures: each is logged, recorded and followed by a new attempt -------------------------

struct Scenario {
  std::unique_ptr<FakeRelay> relay;
  std::unique_ptr<FullListener> full;
  std::unique_ptr<TestCa> other_ca;
  relay::Resolver resolver;
  std::function<void(FakeRelay&)> after_live;  // ends a live connection
};

struct FailureCase {
  std::string name;
  std::function<void(Scenario&)> setup;
  std::string line;   // log line; a trailing '*' matches any rest
  std::string error;  // relay_last_error; same rule
};

bool matches(const std::string& text, const std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '*') {
    const std::string prefix = pattern.substr(0, pattern.size() - 1);
    return text.starts_with(prefix) && text.find("timed out") == std::string::npos;
  }
  return text == pattern;
}

FakeRelay& make_relay(Scenario& s, FakeRelay::Options o = {}) {
  s.relay = std::make_unique<FakeRelay>(std::move(o));
  s.resolver = fixed_addresses({s.relay->port()});
  return *s.relay;
}

std::vector<FailureCase> failure_cases() {
  using R = relay::Resolved;
  return {
      {"lookup_fails", [](Scenario& s) { s.resolver = [](auto&, auto) -> R { return std::unexpected(std::string("Name or service not known")); }; },
       "phase 1 failed: dns error Name or service not known", "dns failed: Name or service not known"},
      {"lookup_empty", [](Scenario& s) { s.resolver = [](auto&, auto) -> R { return std::vector<tcp::endpoint>{}; }; },
       "phase 1 failed: no addresses returned", "dns resolved zero addresses"},
      {"lookup_stalls",
       [](Scenario& s) {
         s.resolver = [](auto&, auto) -> R {
           std::this_thread::sleep_for(1s);
           return std::vector<tcp::endpoint>{};
         };
       },
       "phase 1 failed: dns timed out after 5s", "dns timed out after 5s"},
      {"first_address_refused",
       [](Scenario& s) {
         make_relay(s);
         s.resolver = fixed_addresses({refused_port(), s.relay->port()});
       },
       "phase 2 failed: tcp error Connection refused", "tcp connect failed: Connection refused"},
      {"connect_times_out",
       [](Scenario& s) {
         s.full = std::make_unique<FullListener>();
         s.resolver = fixed_addresses({s.full->port});
       },
       "phase 2 failed: tcp timed out after 5s", "tcp connect timed out after 5s"},
      {"untrusted_certificate",
       [](Scenario& s) {
         s.other_ca = std::make_unique<TestCa>();
         FakeRelay::Options o;
         o.ca = s.other_ca.get();
         make_relay(s, o);
       },
       "phase 3 failed: certificate verify failed (SSL routines)",
       "tls/upgrade failed: certificate verify failed (SSL routines)"},
      {"wrong_host_certificate",
       [](Scenario& s) {
         FakeRelay::Options o;
         o.dns_names = {"relay.invalid"};
         make_relay(s, o);
       },
       "phase 3 failed: certificate verify failed (SSL routines)",
       "tls/upgrade failed: certificate verify failed (SSL routines)"},
      {"tls_never_spoken",
       [](Scenario& s) {
         FakeRelay::Options o;
         o.mode = FakeRelay::Mode::plain_text;
         make_relay(s, o);
       },
       "phase 3 failed: wrong version number (SSL routines)", "tls/upgrade failed: wrong version number (SSL routines)"},
      {"handshake_stalls",
       [](Scenario& s) {
         FakeRelay::Options o;
         o.mode = FakeRelay::Mode::stall_handshake;
         make_relay(s, o);
       },
       "phase 3 failed: timed out after 8s", "tls/upgrade timed out after 8s"},
      {"close_with_payload",
       [](Scenario& s) {
         make_relay(s);
         s.after_live = [](FakeRelay& r) { r.send_close(std::pair<std::uint16_t, std::string>{1000, "bye"}); };
       },
       R"(connection closed by server: code 1000 reason "bye")", R"(closed by server: code 1000 reason "bye")"},
      {"close_without_payload",
       [](Scenario& s) {
         make_relay(s);
         s.after_live = [](FakeRelay& r) { r.send_close(std::nullopt); };
       },
       "connection closed by server: no close payload", "closed by server: no close payload"},
      {"tcp_drop",
       [](Scenario& s) {
         make_relay(s);
         s.after_live = [](FakeRelay& r) { r.drop(); };
       },
       "stream ended (no close frame)", "stream ended"},
  };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RelayFailureTest : public RelayTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RelayFailureTest, IsLoggedRecordedAndRetried) {
  const FailureCase& c = GetParam();
  Scenario s;
  c.setup(s);
  auto timing = fast_timing();
  // An ended connection is emptied before the next one goes live: a gap wide enough to see it.
  if (s.after_live) timing.retry = 2s;
  point_at(s.resolver, timing);
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  if (s.after_live) {
    ASSERT_TRUE(wait_until(live));
    EXPECT_EQ(last_error(), nullptr);
    s.after_live(*s.relay);
  }
  auto logged = [&] {
    for (auto& l : log())
      if (matches(l, c.line)) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(logged)) << "log:\n" << ::testing::PrintToString(log());
  ASSERT_TRUE(wait_until([&] {
    auto e = last_error();
    return e.is_string() && matches(e.get<std::string>(), c.error);
  })) << last_error();
  EXPECT_TRUE(wait_until([] { return !live(); }));
  // A new attempt follows after the fixed delay, again from the lookup.
  EXPECT_TRUE(wait_log("phase 1: resolving dns", 2));
  if (s.after_live) {
    EXPECT_TRUE(s.relay->wait_until([&] { return s.relay->upgrades() >= 2; }));
  }
  if (c.name == "first_address_refused") {
    EXPECT_TRUE(wait_log("phase 2 failed: tcp error Connection refused", 2));
    EXPECT_EQ(s.relay->accepts(), 0);  // the second address is never tried
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

// A DNS outage in which every lookup hangs, far longer than the relay's bound (a lookup's own retries
// can take that long): once the resolver answers again, the first attempt that asks it goes live,
// whatever still hangs from the outage.
TEST_F(RelayTest, TheFirstAttemptAfterADnsOutageGoesLive) {
  FakeRelay relay;
  struct Dns {
    std::mutex mu;
    std::condition_variable cv;
    bool down = true;
    bool released = false;  // the hung lookups return (at the end of the test)
    int asked_after = 0;  // lookups asked once the outage was over
  };
  auto dns = std::make_shared<Dns>();
  const std::uint16_t port = relay.port();
  auto timing = fast_timing();
  timing.lookup = 1s;  // the recovered lookup answers well within it, however busy the machine
  timing.connect = 5s;
  timing.handshake = 8s;
  point_at(
      [dns, port](const std::string&, std::uint16_t) -> relay::Resolved {
        std::unique_lock l(dns->mu);
        if (!dns->down) {
          ++dns->asked_after;
          return fixed_addresses({port})("", 0);
        }
        dns->cv.wait(l, [&] { return dns->released; });
        return std::unexpected(std::string("Temporary failure in name resolution"));
      },
      timing);
  struct Release {
    std::shared_ptr<Dns> dns;
    ~Release() {
      std::lock_guard l(dns->mu);
      dns->released = true;
      dns->cv.notify_all();
    }
  } release{dns};
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_log("phase 1 failed: dns timed out after 5s", 2));
  {
    std::lock_guard l(dns->mu);
    dns->down = false;
  }
  ASSERT_TRUE(wait_until(live, 10s)) << ::testing::PrintToString(log());
  {
    std::lock_guard l(dns->mu);
    EXPECT_EQ(dns->asked_after, 1);
  }
  EXPECT_EQ(relay.upgrades(), 1);
}

// ---- keep-alive -------------------------------------------------------------------------------

TEST_F(RelayTest, KeepAlivePingsOnScheduleAndPongsEchoThePayload) {
  FakeRelay relay;
  point_at(relay.port());
  sign_in();
  // Timer ticks never come early, so measured from before the connection the first keep-alive Ping is
  // at least one period away, however late the authentication frame itself arrives on a busy machine.
  const auto before_connect = std::chrono::steady_clock::now();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  ASSERT_TRUE(relay.wait_until([&] { return !relay.texts().empty(); }));
  relay.send_ping("p-1");
  ASSERT_TRUE(relay.wait_until([&] { return !relay.frames(10).empty(); }));
  EXPECT_EQ(relay.frames(10)[0].payload, "p-1");
  ASSERT_TRUE(relay.wait_until([&] { return relay.frames(9).size() >= 3; }));
  const auto pings = relay.frames(9);
  // The ticks keep their schedule, so one that came late may be followed closely by the next; none is
  // early: the n-th Ping is at least n periods after the connection began (the first tick is consumed).
  for (std::size_t i = 0; i < pings.size(); ++i) {
    EXPECT_EQ(pings[i].payload, "");
    EXPECT_GE(pings[i].at - before_connect, fast_timing().keepalive * static_cast<int>(i + 1)) << i;
  }
  EXPECT_EQ(relay.upgrades(), 1);
}

TEST_F(RelayTest, KeepAliveTicksKeepTheirScheduleWhenOneComesLate) {
  FakeRelay relay;
  auto timing = fast_timing();
  timing.keepalive = 1s;  // long enough that a busy machine's jitter stays well inside the margins below
  point_at(relay.port(), timing);
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  ASSERT_TRUE(relay.wait_until([&] { return relay.frames(9).size() >= 1; }));
  // Hold every run-time thread from just after the first Ping until half-way between the second and
  // the third tick: the second goes out late, and the third still keeps its place on the schedule,
  // half a period after it. A schedule that counts each period from the last Ping keeps them a whole
  // period apart.
  const auto held_until = relay.frames(9)[0].at + timing.keepalive * 3 / 2;
  for (int i = 0; i < 64; ++i)
    base::asio::post(base::runtime(), [held_until] { std::this_thread::sleep_until(held_until); });
  ASSERT_TRUE(relay.wait_until([&] { return relay.frames(9).size() >= 3; }, 10s));
  const auto pings = relay.frames(9);
  EXPECT_GE(pings[1].at, held_until);
  EXPECT_LT(pings[2].at - pings[1].at, timing.keepalive * 3 / 4);
  EXPECT_EQ(relay.upgrades(), 1);
}

TEST_F(RelayTest, RelayThatFallsSilentIsDroppedAndReconnected) {
  FakeRelay relay;
  point_at(relay.port());
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  // Answered pings keep the connection however long it lasts.
  std::this_thread::sleep_for(fast_timing().keepalive * 5);
  EXPECT_EQ(relay.upgrades(), 1);
  EXPECT_TRUE(live());
  relay.set_answer_pings(false);
  ASSERT_TRUE(wait_log("stream error: nothing received for two keep-alive periods"));
  EXPECT_TRUE(relay.wait_until([&] { return relay.upgrades() == 2; }));
}

// ---- parameters changing while an attempt runs ---------------------------------------------

TEST_F(RelayTest, CodeChangedBetweenAttemptsIsUsedByTheNextOne) {
  FakeRelay relay;
  auto reachable = std::make_shared<std::atomic<bool>>(false);
  const std::uint16_t port = relay.port();
  point_at([reachable, port](const std::string&, std::uint16_t) -> relay::Resolved {
    if (!*reachable) return std::unexpected(std::string("Temporary failure in name resolution"));
    return fixed_addresses({port})("", 0);
  });
  sign_in();
  ASSERT_EQ(connect("OLD").value(), nullptr);
  ASSERT_TRUE(wait_log("phase 1 failed: dns error Temporary failure in name resolution"));
  EXPECT_EQ(call("relay_update_code", {{"sessionCode", "NEW"}}).value(), nullptr);
  *reachable = true;
  ASSERT_TRUE(wait_until(live));
  ASSERT_TRUE(relay.wait_until([&] { return !relay.texts().empty(); }));
  EXPECT_EQ(relay.texts(), std::vector<std::string>{auth_text("sess-tok", 42, std::nullopt, "NEW")});
}

TEST_F(RelayTest, ChangesWhileConnectingAreSeenBeforeGoingLive) {
  for (const std::string action : {"disconnect", "update_code"}) {
    SCOPED_TRACE(action);
    FakeRelay relay;
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    const std::uint16_t port = relay.port();
    point_at([opened, port](const std::string&, std::uint16_t) -> relay::Resolved {
      opened.wait();
      return fixed_addresses({port})("", 0);
    });
    sign_in();
    const std::size_t lookups = log_count("phase 1: resolving dns");
    ASSERT_EQ(connect("OLD").value(), nullptr);
    ASSERT_TRUE(wait_log("phase 1: resolving dns", lookups + 1));
    if (action == "disconnect") {
      ASSERT_EQ(call("relay_disconnect").value(), nullptr);
      gate->set_value();
      ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
      EXPECT_TRUE(wait_log("abort: empty token"));
      EXPECT_GE(log_count("phase 3 ok: ws connected"), 1u);
      EXPECT_TRUE(relay.texts().empty());  // the old credentials never reach the relay
      EXPECT_FALSE(live());
      EXPECT_TRUE(relay.wait_until([&] { return relay.frames(8).size() == 1; }));
    } else {
      ASSERT_EQ(call("relay_update_code", {{"sessionCode", "NEW"}}).value(), nullptr);
      gate->set_value();
      ASSERT_TRUE(wait_until(live));
      ASSERT_TRUE(relay.wait_until([&] { return !relay.texts().empty(); }));
      EXPECT_EQ(relay.texts(), std::vector<std::string>{auth_text("sess-tok", 42, std::nullopt, "NEW")});
      ASSERT_EQ(call("relay_disconnect").value(), nullptr);
      ASSERT_TRUE(wait_until([] { return !run(relay::loop_running()); }));
    }
  }
}

TEST_F(RelayTest, ConcurrentSendsNeverInterleave) {
  FakeRelay relay;
  point_at(relay.port());
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(live));
  constexpr int kSenders = 12;
  std::vector<std::future<base::Result>> answers;
  for (int i = 0; i < kSenders; ++i) {
    answers.push_back(std::async(std::launch::async, [i] {
      return call("relay_send", {{"message", {{"i", i}, {"pad", std::string(100'000 + i, 'a' + i % 26)}}}});
    }));
    relay.send_ping("x" + std::to_string(i));
  }
  for (auto& a : answers) EXPECT_EQ(a.get().value(), nullptr);
  ASSERT_TRUE(relay.wait_until([&] { return relay.texts().size() == kSenders + 1; }));
  std::set<int> seen;
  for (const auto& f : relay.frames()) {
    EXPECT_TRUE(f.fin);
    EXPECT_NE(f.opcode, 0);  // no continuation frames
    if (f.opcode != 1 || f.payload.starts_with(R"({"deviceToken")")) continue;
    auto v = base::parse_json(f.payload);
    ASSERT_TRUE(v.has_value());
    const int i = (*v)["i"].get<int>();
    EXPECT_EQ((*v)["pad"].get<std::string>(), std::string(100'000 + i, 'a' + i % 26));
    seen.insert(i);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders));
}

// ---- the real times, once each ---------------------------------------------------------------

TEST_F(RelayTest, RealTimeRetryWaitsThreeSeconds) {
  struct Calls {
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> at;
  };
  auto calls = std::make_shared<Calls>();
  point_at(
      [calls](const std::string&, std::uint16_t) -> relay::Resolved {
        std::lock_guard l(calls->mu);
        calls->at.push_back(std::chrono::steady_clock::now());
        return std::unexpected(std::string("Name or service not known"));
      },
      relay::RelayTiming{});
  sign_in();
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard l(calls->mu);
        return calls->at.size() >= 2;
      },
      6s));
  std::lock_guard l(calls->mu);
  const auto gap = calls->at[1] - calls->at[0];
  EXPECT_GE(gap, 3s);
  EXPECT_LT(gap, 4s);
}

TEST_F(RelayTest, RealTimeLookupTimesOutAtFiveSeconds) {
  point_at(
      [](const std::string&, std::uint16_t) -> relay::Resolved {
        std::this_thread::sleep_for(6s);
        return std::vector<tcp::endpoint>{};
      },
      relay::RelayTiming{});
  sign_in();
  const auto t0 = std::chrono::steady_clock::now();  // before the lookup's bound starts
  ASSERT_EQ(connect().value(), nullptr);
  ASSERT_TRUE(wait_until([&] { return last_error() == "dns timed out after 5s"; }, 8s));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 6s);  // the stalled lookup is not waited for (it would also answer "zero addresses")
  EXPECT_EQ(log_count("phase 1 failed: dns timed out after 5s"), 1u);
}

}  // namespace
}  // namespace vostel::test
