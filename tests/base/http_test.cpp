/*
 * Exercises base::HttpClient end to end against FakeHttpServer, a local server that answers from
 * routes set per method and path and records each request it receives. Each test builds a client
 * through the client() or pinned() helpers, sends requests, then checks both the returned result
 * and what the server recorded. This verifies the wire as well as the answer: header order, body
 * bytes, Content-Length and headers that must be absent. Cases cover JSON round trips, body caps,
 * redirects, time-outs, system and pinned TLS trust, file-slice bodies, header validation, error
 * texts and download events, and the last test checks the fake server itself.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/base.hpp"
#include "fakes/http_server.hpp"
#include "fakes/support.hpp"
#include "fakes/test_ca.hpp"

namespace vostel {
namespace {

using namespace std::chrono_literals;
using base::HttpClient;
using base::HttpOptions;
using base::HttpRequest;
using base::Trust;
using test::FakeHttpServer;
using test::FakeResponse;

// Turns HttpClient::make's error into an exception so tests can build a client inline; a failure
// there aborts the test with make's message instead of leaving an empty result to dereference.
HttpClient client(HttpOptions options = {}) {
  auto made = HttpClient::make(std::move(options));
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

HttpClient pinned(const std::string& pem) {
  // Builds a client that trusts only the given PEM root; an unusable PEM makes client() throw,
  // because make refuses it (see PinnedRootFailsClosedWithoutACertificate).
  return client(HttpOptions{.trust = Trust::PinnedRoot, .pinned_root_pem = pem});
}

// A file whose byte i is (i * 7 + i / 256) mod 256: every slice of it is distinct.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // Example: i = 300 gives (2100 + 1) & 0xFF = 53. The i / 256 term shifts each 256-byte block,
  // since i * 7 alone would repeat every 256 bytes.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return out;
}

TEST(HttpClient, GetAndPostJsonRoundTripWithHeadersInOrder) {
  FakeHttpServer server;
  server.route("GET", "/state", FakeResponse{.body = R"({"phase":"Lobby"})", .headers = {{"X-Reply", "yes"}}});
  server.route("POST", "/echo", [](const test::RecordedRequest& r) { return FakeResponse{.status = 201, .body = r.body}; });
  auto http = client();

  // Header names are given out of sorted order, so the later check proves the client sends caller
  // headers in the order given rather than sorting them.
  auto got = http.get(server.base_url() + "/state?x=1", {{"X-Zeta", "1"}, {"Authorization", "Basic abc"}, {"X-Alpha", "2"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->json().value(), base::json({{"phase", "Lobby"}}));
  // Response headers come back as name/value pairs; finding the exact pair shows custom response
  // headers are passed through.
  const auto reply_header = std::ranges::find(got->headers, std::pair<std::string, std::string>{"X-Reply", "yes"});
  EXPECT_NE(reply_header, got->headers.end());

  // at(0) throws if the server saw no such request, which fails the test instead of reading an
  // empty list.
  const auto seen = server.requests("GET", "/state").at(0);
  // The query string must reach the server unchanged as part of the request target.
  EXPECT_EQ(seen.target, "/state?x=1");
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen.headers) {
    // Only the test's own headers are compared, because the client and its HTTP stack may add
    // others whose presence and place are not part of this check.
    if (name.starts_with("X-") || name == "Authorization") ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Zeta=1", "Authorization=Basic abc", "X-Alpha=2"}));

  // The object is given with b before a and d before c; post_json must send the compact canonical
  // form with keys sorted at each depth.
  auto posted = http.post_json(server.base_url() + "/echo", {{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}},
                               {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->status, 201);
  const auto post = server.requests("POST", "/echo").at(0);
  EXPECT_EQ(post.body, R"({"a":{"c":null,"d":true},"b":1})");
  // post_json supplies the JSON content type itself; the caller passed only Authorization.
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // The caller's headers first, then the body's type.
  const auto position = [&](std::string_view name) {
    return std::ranges::find_if(post.headers, [&](const auto& h) { return h.first == name; }) - post.headers.begin();
  };
  EXPECT_LT(position("Authorization"), position("Content-Type"));
  // find_if returns end when the header is absent, giving a position equal to the size, so this
  // proves Content-Type was sent at all, which the comparison above cannot show alone.
  EXPECT_LT(position("Content-Type"), static_cast<std::ptrdiff_t>(post.headers.size()));
}

TEST(HttpClient, BodyThatIsNotJsonGivesTheReadersError) {
  FakeHttpServer server;
  server.route("GET", "/text", FakeResponse{.body = "not json", .headers = {{"Content-Type", "text/plain"}}});
  // A text body with status 200 is still a successful answer; only the json() accessor fails.
  auto got = client().get(server.base_url() + "/text");
  ASSERT_TRUE(got) << got.error();
  // json() reports the parse failure as a falsy result instead of throwing, and the raw body stays
  // available.
  EXPECT_FALSE(got->json());
  EXPECT_EQ(got->body, "not json");
}

TEST(HttpClient, AnswersPastTheirCapAreNotDownloaded) {
  FakeHttpServer server;
  // 200 KiB, far past the 10 KiB cap set below; it is served once with a known length (/sized) and
  // once chunked, where the size is only learned while reading.
  const std::string big = pattern(200 * 1024);
  server.route("GET", "/sized", FakeResponse{.body = big});
  server.route("GET", "/chunked", FakeResponse{.body = big, .headers = {{"Transfer-Encoding", "chunked"}}});
  server.route("GET", "/small", FakeResponse{.status = 201, .body = "{}"});
  auto http = client();
  for (const std::string path : {"/sized", "/chunked"}) {
    HttpRequest r{.url = server.base_url() + path};
    r.max_body = 10 * 1024;
    // Without cut_body an answer over max_body is an error, whether its length is announced up
    // front or found while reading chunks.
    auto got = http.send(r);
    ASSERT_FALSE(got) << path;
    // 10 * 1024 = 10240; the message gives the cap in bytes after the prefix that names the URL.
    EXPECT_EQ(got.error(), "error sending request for url (" + r.url + "): answer larger than 10240 bytes");

    r.cut_body = true;  // read for its status only: the answer ends at the cap
    got = http.send(r);
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(got->status, 200);
    // With cut_body the same answer succeeds and keeps exactly the first 10240 bytes; pattern()
    // makes that prefix unique, so a slice from any other offset would not compare equal.
    EXPECT_EQ(got->body, big.substr(0, 10 * 1024)) << path;
  }
  HttpRequest small{.url = server.base_url() + "/small"};
  // max_body 2 against the 2-byte body "{}": a body equal to the cap is accepted, so the limit is
  // inclusive.
  small.max_body = 2;
  auto got = http.send(small);  // exactly at the cap
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "{}");
}

TEST(HttpClient, RedirectIsReturnedAsIs) {
  FakeHttpServer server;
  server.route("GET", "/old", FakeResponse{.status = 302, .headers = {{"Location", "/new"}}});
  server.route("GET", "/new", FakeResponse{.body = "{}"});
  auto got = client().get(server.base_url() + "/old");
  ASSERT_TRUE(got) << got.error();
  // Redirects are not followed: the 302 itself comes back, and the zero count below shows no
  // request ever went to the Location target.
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(server.count("GET", "/new"), 0u);
}

TEST(HttpClient, TimeOutEndsARequestTheServerNeverAnswers) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> client_timeout;
    std::optional<std::chrono::milliseconds> request_timeout;
  };
  // One case per source of the deadline: the client's own, a per-request one when the client has
  // none, and a per-request one that must win over a 60 s client time-out, which would outlast the
  // 20 s bound below.
  const Case cases[] = {
      {"client time-out", 200ms, std::nullopt},
      {"request time-out without a client one", std::nullopt, 200ms},
      {"request time-out shorter than the client's", 60s, 250ms},
  };
  FakeHttpServer server;
  // A hang route never replies, so only a time-out can end these requests.
  server.route("GET", "/hang", FakeResponse{.hang = true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = client(HttpOptions{.timeout = c.client_timeout});
    HttpRequest request{.url = server.base_url() + "/hang", .timeout = c.request_timeout};
    const auto start = std::chrono::steady_clock::now();
    auto got = http.send(request);
    ASSERT_FALSE(got);
    // The error must name a time-out, not some other failure such as a refused connection.
    EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
    // Bounded: the hang would otherwise last until the server stops.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
}

TEST(HttpClient, SystemTrustUsesSslCertFileAndChecksTheHostName) {
  test::TempDir dir;
  const test::TestCa other_ca;
  // Writes the shared test root and a second, unrelated root to files so SSL_CERT_FILE can point
  // at either.
  const auto root_file = test::shared_ca().write_root(dir.path);
  const auto other_root_file = other_ca.write_root(dir.path);
  FakeHttpServer good(test::shared_ca().issue({"localhost"}, {"127.0.0.1"}));
  FakeHttpServer wrong_name(test::shared_ca().issue({"elsewhere.example"}));
  struct Case {
    const char* name;
    FakeHttpServer& server;
    std::optional<std::string> ca_file;
    bool ok;
  };
  // Only the first case succeeds: acceptance needs both a chain to a root listed in SSL_CERT_FILE
  // and a leaf naming the host, and the nullopt case leaves the test root unlisted.
  const Case cases[] = {
      {"test root named by SSL_CERT_FILE", good, root_file.string(), true},
      {"system store alone does not know the test root", good, std::nullopt, false},
      {"another root in SSL_CERT_FILE", good, other_root_file.string(), false},
      {"trusted root but a leaf for another host", wrong_name, root_file.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.server.route("GET", "/ok", FakeResponse{.body = "{}"});
    // The variable is set for this iteration only, and a fresh client is made after it so the
    // value is in effect for that client.
    test::ScopedEnv env("SSL_CERT_FILE", c.ca_file);
    auto got = client().get(c.server.base_url() + "/ok");
    // On failure the error text is streamed for diagnosis; on success it streams nothing.
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(got->status, 200);
    }
  }
}

TEST(HttpClient, PinnedRootTrustsOnlyItsRootAndIgnoresHostNamesAndProxies) {
  const test::TestCa other_ca;
  // This leaf names a host that is not the loopback address, yet pinned trust must accept it
  // because only the chain to the pinned root counts.
  FakeHttpServer pinned_leaf(test::shared_ca().issue({"not-the-loopback.example"}));
  // This leaf does name the loopback host but comes from another root, so a host match alone must
  // not get it accepted.
  FakeHttpServer foreign_leaf(other_ca.issue({"localhost"}, {"127.0.0.1"}));
  pinned_leaf.route("GET", "/lol", FakeResponse{.body = "{}"});
  foreign_leaf.route("GET", "/lol", FakeResponse{.body = "{}"});
  // A proxy that refuses connections: a client that used it would fail.
  test::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:1");
  // Both the lower-case https_proxy and ALL_PROXY point at the refusing port, so a client that
  // honoured either name would fail.
  test::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  // The test root in SSL_CERT_FILE must not widen the pinned trust.
  test::TempDir dir;
  // SSL_CERT_FILE names the root that signed foreign_leaf, yet the pinned client must still refuse
  // that leaf.
  test::ScopedEnv ca_file("SSL_CERT_FILE", other_ca.write_root(dir.path).string());

  auto accepted = pinned(test::shared_ca().root_pem()).get(pinned_leaf.base_url() + "/lol");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, 200);

  auto refused = pinned(test::shared_ca().root_pem()).get(foreign_leaf.base_url() + "/lol");
  ASSERT_FALSE(refused);
  // A zero count shows the refusal comes before any request reaches the route.
  EXPECT_EQ(foreign_leaf.count("GET", "/lol"), 0u);
}

TEST(HttpClient, PinnedRootFailsClosedWithoutACertificate) {
  // Empty text, non-PEM text, a certificate block whose content is not a certificate, and a
  // private-key PEM; make must refuse each with a non-empty message.
  const std::string not_a_root[] = {"", "garbage", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                                    test::shared_ca().issue({"x"}).key_pem};
  for (const auto& pem : not_a_root) {
    SCOPED_TRACE(pem);
    auto made = HttpClient::make(HttpOptions{.trust = Trust::PinnedRoot, .pinned_root_pem = pem});
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().empty());
  }
}

TEST(HttpClient, FileSliceBodySendsExactlyTheSlice) {
  test::TempDir dir;
  const auto file = dir.path / "replay.rofl";
  const std::string bytes = pattern(10'000);
  test::write_text(file, bytes);
  FakeHttpServer server;
  server.route("POST", "/put", FakeResponse{.body = R"({"success":true})"});
  auto http = client();

  struct Case {
    std::uint64_t offset, length;
  };
  // Whole file, a middle slice, the last byte and an empty slice; e.g. offset 1234 with length
  // 4321 must send bytes 1234 through 5554.
  for (const auto c : {Case{0, 10'000}, Case{1234, 4321}, Case{9'999, 1}, Case{500, 0}}) {
    SCOPED_TRACE(c.offset);
    // Clearing first makes requests().at(0) the request of this iteration.
    server.clear_requests();
    HttpRequest request{.method = "POST", .url = server.base_url() + "/put",
                        .headers = {{"content-type", "application/octet-stream"}},
                        .file_body = base::FileSlice{file, c.offset, c.length}};
    auto got = http.send(request);
    ASSERT_TRUE(got) << got.error();
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body, bytes.substr(c.offset, c.length));
    // Content-Length is the slice length, not the file size, and is 0 for the empty slice.
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.length));
  }

  // A slice beyond the end of the file is refused before anything is sent.
  for (const auto c : {Case{9'000, 1'001}, Case{10'001, 0}}) {
    // 9000 + 1001 = 10001 ends one byte past the 10000-byte file, and offset 10001 starts past the
    // end even with length 0, while offset 500 with length 0 above was accepted.
    HttpRequest request{.method = "POST", .url = server.base_url() + "/put",
                        .file_body = base::FileSlice{file, c.offset, c.length}};
    server.clear_requests();
    EXPECT_FALSE(http.send(request));
    EXPECT_TRUE(server.requests().empty());
  }
  HttpRequest missing{.method = "POST", .url = server.base_url() + "/put",
                      .file_body = base::FileSlice{dir.path / "gone.rofl", 0, 1}};
  // A slice of a file that does not exist also makes send fail.
  EXPECT_FALSE(http.send(missing));
}

TEST(HttpClient, LargeBodiesGoWithoutExpectAndWithoutAnInventedContentType) {
  test::TempDir dir;
  // 5 MiB plus 3 bytes, so the size is not a whole number of MiB.
  const std::string big = pattern(5 * 1024 * 1024 + 3);
  test::write_text(dir.path / "big.bin", big);
  FakeHttpServer server;
  server.route("POST", "/put", FakeResponse{.body = "{}"});
  auto http = client();

  HttpRequest in_memory{.method = "POST", .url = server.base_url() + "/put", .body = big};
  HttpRequest from_file{.method = "POST", .url = server.base_url() + "/put",
                        .file_body = base::FileSlice{dir.path / "big.bin", 0, big.size()}};
  // The same body goes once from memory and once as a file slice; both must deliver identical
  // bytes and the same header rules.
  for (const auto* request : {&in_memory, &from_file}) {
    server.clear_requests();
    auto got = http.send(*request);
    ASSERT_TRUE(got) << got.error();
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body.size(), big.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two multi-megabyte strings.
    EXPECT_TRUE(seen.body == big);
    for (const auto& [name, value] : seen.headers) {
      // Names are matched case-insensitively and only at exact length, so longer names that start
      // with these words pass; no Expect header may be sent, and no Content-Type is added when the
      // request set none.
      EXPECT_FALSE(name.size() == 6 && strncasecmp(name.c_str(), "Expect", 6) == 0) << value;
      EXPECT_FALSE(name.size() == 12 && strncasecmp(name.c_str(), "Content-Type", 12) == 0) << value;
    }
  }
}

TEST(HttpClient, ErrorTextsNeverCarryTheCredential) {
  const std::string secret = "Bearer s3cr3t-token-value";
  FakeHttpServer server;
  server.route("GET", "/hang", FakeResponse{.hang = true});
  server.route("GET", "/drop", FakeResponse{.close = true});
  // A port that was just free: nothing listens there.
  const std::string closed_url = [] {
    FakeHttpServer gone;
    // gone is destroyed when the lambda returns, closing its listener, so the URL points at a port
    // with no server.
    return gone.base_url() + "/x";
  }();
  // 300 ms makes the /hang request end in a time-out error.
  auto http = client(HttpOptions{.timeout = 300ms});
  // Three different failures: a time-out, a connection the server closes, and a refused
  // connection.
  for (const auto& url : {server.base_url() + "/hang", server.base_url() + "/drop", closed_url}) {
    SCOPED_TRACE(url);
    auto got = http.get(url, {{"Authorization", secret}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("error sending request for url (" + url + "): ")) << got.error();
    // The credential went only into the Authorization header, and no failure text may echo it.
    EXPECT_EQ(got.error().find("s3cr3t"), std::string::npos) << got.error();
  }
}

TEST(HttpClient, HeadersThatWouldSplitTheRequestAreRefused) {
  FakeHttpServer server;
  server.route("GET", "/x", FakeResponse{.body = "{}"});
  auto http = client();
  // CR LF in a value, CR LF in a name, an empty name and a colon in a name; each could make the
  // server read headers other than those the caller passed.
  const base::Headers bad[] = {
      {{"X-Name", "ok\r\nX-Injected: 1"}},
      {{"X-Name\r\nX-Injected", "1"}},
      {{"", "1"}},
      {{"X-A: b", "c"}},
  };
  for (const auto& headers : bad) {
    EXPECT_FALSE(http.get(server.base_url() + "/x", headers));
  }
  // None of the refused requests reached the server, so headers are checked before anything is
  // sent.
  EXPECT_TRUE(server.requests().empty());
  // An empty value is still sent as a header of its own.
  ASSERT_TRUE(http.get(server.base_url() + "/x", {{"X-Empty", ""}}));
  const auto seen = server.requests().at(0);
  EXPECT_TRUE(std::ranges::any_of(seen.headers, [](const auto& h) { return h.first == "X-Empty" && h.second.empty(); }));
}

TEST(HttpClient, DownloadEventsReportTheLengthAndEveryPieceOfASuccessfulBody) {
  const std::string package = pattern(3 * 1024 * 1024 + 17);
  FakeHttpServer server;
  server.route("GET", "/sized", FakeResponse{.body = package, .headers = {{"Content-Type", "application/octet-stream"}}});
  server.route("GET", "/chunked", FakeResponse{.body = package, .headers = {{"Transfer-Encoding", "chunked"}}});
  server.route("GET", "/empty", FakeResponse{.status = 204});
  server.route("GET", "/missing", FakeResponse{.status = 404, .body = "no such release"});
  struct Case {
    const char* path;
    int starts;
    std::optional<std::uint64_t> length;
    std::uint64_t received;
  };
  // /sized announces its length, /chunked starts with no length, the 204 starts with length 0 and
  // no pieces, and the 404 returns a result but never starts the events.
  const Case cases[] = {
      {"/sized", 1, package.size(), package.size()},
      {"/chunked", 1, std::nullopt, package.size()},
      {"/empty", 1, 0, 0},
      {"/missing", 0, std::nullopt, 0},
  };
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int starts = 0;
    std::optional<std::uint64_t> length;
    std::uint64_t received = 0;
    bool piece_before_start = false;
    HttpRequest request{.url = server.base_url() + c.path};
    // The comma operator lets one expression both count calls and keep the last announced length.
    request.events.started = [&](std::optional<std::uint64_t> n) { ++starts, length = n; };
    // Flags any piece that arrives before started has been called, and sums the piece sizes.
    request.events.received = [&](std::size_t n) { piece_before_start |= starts == 0, received += n; };
    auto got = http.send(request);
    // Even the 404 must come back as a result with a value, not an error.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(received, c.received);
    EXPECT_FALSE(piece_before_start);
    if (c.received > 0) {
      // Handlers only observe the pieces; the body is still collected in full. EXPECT_TRUE avoids
      // printing the 3 MiB strings on failure.
      EXPECT_TRUE(got->body == package);
    }
  }

  // A handler that throws abandons the download with an error, never an exception.
  HttpRequest request{.url = server.base_url() + "/sized"};
  // The handler's exception must be caught inside send and turned into an error result.
  request.events.received = [](std::size_t) { throw std::runtime_error("disk full"); };
  auto got = http.send(request);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("download handler failed"), std::string::npos) << got.error();
}

TEST(FakeHttpServer, UnroutedDelayedDroppedAndStoppedWhileHanging) {
  // Held by unique_ptr so the server can be destroyed mid-test while a request hangs on it.
  auto server = std::make_unique<FakeHttpServer>();
  server->route("GET", "/slow", FakeResponse{.body = "{}", .delay = 100ms});
  server->route("GET", "/drop", FakeResponse{.close = true});
  server->route("GET", "/hang", FakeResponse{.hang = true});
  auto http = client(HttpOptions{.timeout = 10s});

  auto unrouted = http.get(server->base_url() + "/nothing");
  ASSERT_TRUE(unrouted);
  // A path with no route gets a 404 answer rather than a failed connection.
  EXPECT_EQ(unrouted->status, 404);
  const auto start = std::chrono::steady_clock::now();
  auto slow = http.get(server->base_url() + "/slow");
  ASSERT_TRUE(slow);
  // The route's delay comes before the reply, so at least 100 ms pass.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // A route that closes the connection without replying makes the request fail.
  EXPECT_FALSE(http.get(server->base_url() + "/drop"));

  // A request left hanging ends with an error once the server goes away, not at the client's time-out.
  auto pending = std::async(std::launch::async, [&] { return client().get(server->base_url() + "/hang"); });
  while (server->count("GET", "/hang") == 0) std::this_thread::sleep_for(5ms);
  // The server is reset only after it has recorded the /hang request, so that request is surely in
  // flight when the server stops; pending uses a client with default options.
  server.reset();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  // The request must fail once the server is gone, not return an answer.
  EXPECT_FALSE(pending.get());
}

}  // namespace
}  // namespace vostel
