// The device token against a fake service on loopback: what is stored, what is sent, what each
// answer gives, and that concurrent first calls register once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>

#include "auth/auth.hpp"
#include "fakes/http_server.hpp"
#include "fakes/support.hpp"

namespace vostel::auth {
namespace {

using namespace std::chrono_literals;
using base::json;
using Outcome = std::expected<std::string, std::string>;

// The registration endpoint on the fake service; each test routes answers to it and counts the
// POSTs made to it.
constexpr auto kPath = "/auth/device.php";

// Runs one device_token_at call on the shared runtime against the fake service's address and
// returns a future for its outcome, so several calls can be in flight at once; the timeout is
// passed through unchanged.
std::future<Outcome> start_device_token(const test::FakeHttpServer& server, std::chrono::milliseconds timeout = 10s) {
  return base::asio::co_spawn(base::runtime(), device_token_at(server.base_url() + kPath, timeout),
                              base::asio::use_future);
}
// Blocks until that single call finishes.
Outcome device_token_from(const test::FakeHttpServer& server) { return start_device_token(server).get(); }

// Each test gets its own temporary home, HOSTNAME set to "desk-1" for the label that is sent, and
// a fresh fake service; file is where the token is kept inside the application directory.
struct DeviceTokenTest : ::testing::Test {
  test::TempHome home;
  test::ScopedEnv hostname{"HOSTNAME", "desk-1"};
  test::FakeHttpServer service;
  std::filesystem::path file = home.app_dir() / "device.json";

  // Replaces the route, so every later POST to kPath gets this status and body until it is set
  // again.
  void answer(int status, std::string body) { service.route("POST", kPath, test::FakeResponse{.status = status, .body = std::move(body)}); }
  // Creates the application directory first, so the write has a folder to go into.
  void store(const std::string& text) {
    std::filesystem::create_directories(home.app_dir());
    test::write_text(file, text);
  }
};

// Only a JSON object whose "token" is a non-empty string, with nothing after it, is used as
// stored; an empty or non-string token, an array, trailing text, invalid UTF-8, text that is not
// JSON and a leading byte-order mark all lead to a registration.
TEST_F(DeviceTokenTest, UsesAStoredTokenAndRegistersForAnythingElse) {
  struct Case {
    std::optional<std::string> file;  // none: no device.json
    std::string expected;             // "NEW" when a registration must happen
  };
  const Case cases[] = {
      {R"({"token":"abc"})", "abc"},
      {" \n{\"other\":[1], \"token\":\"a\\\"b\"}\n", "a\"b"},
      {std::nullopt, "NEW"},
      {R"({"token":""})", "NEW"},
      {R"({"token":5})", "NEW"},
      {R"(["abc"])", "NEW"},
      {R"({"token":"abc"} x)", "NEW"},
      {"{\"token\":\"ab\xff\"}", "NEW"},
      {"<not json>", "NEW"},
      {"\xEF\xBB\xBF{\"token\":\"abc\"}", "NEW"},  // a byte-order mark is not JSON
  };
  // One answer serves every case; each case removes the file, writes it only when given, clears
  // the request log, then checks the token and how many POSTs were made.
  answer(200, R"({"token":"NEW"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<absent>"));
    std::filesystem::remove(file);
    if (c.file) store(*c.file);
    service.clear_requests();
    EXPECT_EQ(device_token_from(service), c.expected);
    EXPECT_EQ(service.count("POST", kPath), c.expected == "NEW" ? 1u : 0u);
    // After a registration the file holds exactly the service's answer and is readable and
    // writable by its owner only.
    if (c.expected == "NEW") {
      EXPECT_EQ(test::read_text(file), R"({"token":"NEW"})");
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// The body is the canonical JSON {"label": hostname}; the case without a HOSTNAME and the one with
// invalid UTF-8 both send an empty label, and no Authorization header goes out.
TEST_F(DeviceTokenTest, SendsTheLabelWithoutCredentials) {
  struct Case {
    std::optional<std::string> hostname;
    std::string label;
  };
  const Case cases[] = {{"desk-1", "desk-1"}, {std::nullopt, ""}, {"bad\xff", ""}};
  answer(200, R"({"token":"NEW"})");
  for (const auto& c : cases) {
    test::ScopedEnv env("HOSTNAME", c.hostname);
    std::filesystem::remove(file);
    service.clear_requests();
    ASSERT_TRUE(device_token_from(service).has_value());
    auto sent = service.requests("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, base::to_canonical(json{{"label", c.label}}));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "");
  }
}

// The HTTP status does not decide the outcome: a 500 carrying a token succeeds, while an "error"
// string is returned as the error even when it is empty or a token is also present. A non-string
// token gives the fixed message, and a body that is not JSON gives the parser's own error.
TEST_F(DeviceTokenTest, ReadsTheAnswerWhateverItsStatus) {
  struct Case {
    int status;
    std::string body;
    Outcome expected;
  };
  const Case cases[] = {
      {500, R"({"token":"T5"})", "T5"},
      {200, R"({"token":"q\"uote\\"})", "q\"uote\\"},
      {403, R"({"error":""})", std::unexpected("")},
      {200, R"({"error":"too many devices","token":""})", std::unexpected("too many devices")},
      {200, R"({"token":7,"error":5})", std::unexpected("Could not register this device.")},
      {200, R"([{"token":"x"}])", std::unexpected("Could not register this device.")},
      {200, R"({})", std::unexpected("Could not register this device.")},
      {502, "<html>Bad gateway</html>", std::unexpected(base::HttpResponse{.status = 502, .body = "<html>Bad gateway</html>", .headers = {}}.json().error())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    store("{}");  // malformed: registers, and stays as it was when registration fails
    answer(c.status, c.body);
    EXPECT_EQ(device_token_from(service), c.expected);
    // On success the file holds device_file_text of the token; on failure the malformed "{}" is
    // left as it was.
    if (c.expected) {
      EXPECT_EQ(test::read_text(file), device_file_text(*c.expected));
      // Read back unchanged, without a second registration.
      service.clear_requests();
      EXPECT_EQ(device_token_from(service), c.expected);
      EXPECT_EQ(service.count("POST", kPath), 0u);
    } else {
      EXPECT_EQ(test::read_text(file), "{}");
    }
  }
}

// A FIFO in the file's place would block a plain open and /dev/zero would never end; the call must
// still register and leave a regular file there, checked with symlink_status so a symlink left in
// place would fail.
TEST_F(DeviceTokenTest, AFifoOrADeviceInTheFilesPlaceRegistersWithoutHanging) {
  answer(200, R"({"token":"NEW"})");
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "/dev/zero");
    std::filesystem::create_directories(home.app_dir());
    std::filesystem::remove(file);
    if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else std::filesystem::create_symlink("/dev/zero", file);
    auto call = start_device_token(service);
    // The ten-second wait keeps a hang from stalling the test run.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get(), "NEW");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  }
}

// Three broken bodies: the error must be the parser's message and must not quote any of the token
// text.
TEST_F(DeviceTokenTest, ATruncatedAnswerKeepsItsTokenOutOfTheError) {
  for (const char* body : {R"({"token":"SECRET-tok)", R"({"token":"SECRET-tok", "error")", R"({"token":SECRET-tok})"}) {
    answer(200, body);
    auto got = device_token_from(service);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_EQ(got.error().find("SECRET"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("parse error at line 1"), std::string::npos) << got.error();
  }
}

TEST_F(DeviceTokenTest, AFailedWriteIsTheErrorAndTheNextCallRegistersAgain) {
  // The application directory's place is taken by a file: nothing can be written inside it.
  std::filesystem::create_directories(home.app_dir().parent_path());
  // An empty file where the application directory should be makes writing device.json fail with
  // "Not a directory".
  test::write_text(home.app_dir(), "");
  answer(200, R"({"token":"NEW"})");
  // Each call posts again, so the count matches the call number: a token that could not be stored
  // is neither returned nor remembered.
  for (int call = 1; call <= 2; ++call) {
    auto got = device_token_from(service);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("Not a directory"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("NEW"), std::string::npos);
    EXPECT_EQ(service.count("POST", kPath), std::size_t(call));
  }
}

TEST_F(DeviceTokenTest, ConcurrentFirstCallsRegisterOnce) {
  // The 200 ms delay keeps the first registration in flight while all ten calls start, so they
  // must share its one answer.
  service.route("POST", kPath, test::FakeResponse{.body = R"({"token":"ONE"})", .delay = 200ms});
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(start_device_token(service));
  for (auto& call : calls) EXPECT_EQ(call.get(), "ONE");
  EXPECT_EQ(service.count("POST", kPath), 1u);
}

TEST_F(DeviceTokenTest, AServiceThatNeverAnswersDoesNotHoldCallersForever) {
  service.route("POST", kPath, test::FakeResponse{.hang = true});
  // Callers that arrive while the registration hangs share its outcome: one request, and nobody
  // waits for one time-out after another.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(start_device_token(service, 300ms));
  for (auto& call : calls) EXPECT_FALSE(call.get().has_value());
  // Ten callers with a 300 ms time-out each finish well under two seconds only if they share one
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(service.count("POST", kPath), 1u);
  // A failed registration is not remembered: once the route answers, the next call registers and
  // gets "LATE".
  answer(200, R"({"token":"LATE"})");
  EXPECT_EQ(device_token_from(service), "LATE");
}

TEST(DeviceTokenTls, TrustsTheAuthorityNamedBySslCertFileAndNoOther) {
  test::TempHome home;
  test::TestCa trusted, stranger;
  test::ScopedEnv ca_file("SSL_CERT_FILE", trusted.write_root(home.dir.path).string());
  test::FakeHttpServer good(trusted.issue({"localhost"}, {"127.0.0.1"}));
  test::FakeHttpServer bad(stranger.issue({"localhost"}, {"127.0.0.1"}));
  good.route("POST", kPath, test::FakeResponse{.body = R"({"token":"TLS"})"});
  bad.route("POST", kPath, test::FakeResponse{.body = R"({"token":"EVIL"})"});

  auto refused = device_token_from(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "device.json"));
  EXPECT_EQ(device_token_from(good), "TLS");
}

// With only device.json present the bearer is the device token; once a session is saved its token
// is used instead.
TEST(ServiceAuthorization, PrefersTheSavedSessionOverTheDeviceToken) {
  test::TempHome home;
  std::filesystem::create_directories(home.app_dir());
  test::write_text(home.app_dir() / "device.json", R"({"token":"dev"})");
  auto authorization = [] {
    return base::asio::co_spawn(base::runtime(), service_authorization(), base::asio::use_future).get();
  };
  EXPECT_EQ(authorization(), "Bearer dev");
  ASSERT_TRUE(store::save_session({"sess", 3, "Ann", "ann"}).has_value());
  EXPECT_EQ(authorization(), "Bearer sess");
}

}  // namespace
}  // namespace vostel::auth
