/*
 * Implements the fake game client and live-data servers. Each scripted answer becomes a route on a
 * FakeHttpServer; game-client routes compare the Authorization header with the one lcu_auth_header
 * builds from the token, and answer 401 on a mismatch before returning the scripted response.
 * Named helpers fix the method and path of each request, so tests supply only bodies and statuses.
 * fake_settings bundles the test root, the live-data and rehearsal URLs and a credentials callback
 * into LcuSettings, using closed loopback ports when no URL is given.
 */
#include "fakes/fake_game_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/base.hpp"

namespace vostel::test {
namespace {

// Plain HTTP gets no identity; otherwise the given root issues a leaf for localhost and 127.0.0.1.
std::optional<TlsIdentity> identity_for(Transport transport, const TestCa& ca) {
  if (transport == Transport::PlainHttp) return std::nullopt;
  return ca.issue({"localhost"}, {"127.0.0.1"});
}

FakeResponse response(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The status comes after the body here, the reverse of response.
FakeResponse json_response(const nlohmann::json& body, int status) { return response(status, body.dump()); }

}  // namespace

FakeGameClient::FakeGameClient(Transport transport, const TestCa& ca, std::string token)
    : token_(std::move(token)), server_(identity_for(transport, ca)) {}

FakeGameClient::FakeGameClient(TlsIdentity identity, std::string token)
    : token_(std::move(token)), server_(std::move(identity)) {}

void FakeGameClient::answer(const std::string& method, const std::string& path, FakeResponse response) {
  // The expected header is computed once, when the route is set, from the token with port 0 in the
  // creds.
  const std::string expected = lcu::lcu_auth_header(lcu::LcuCreds{token_, 0});
  // The lambda holds its own copies of the expected header and the scripted response; a wrong or
  // missing Authorization header gets a 401 with a JSON error body instead.
  server_.route(method, path, [expected, scripted = std::move(response)](const RecordedRequest& req) {
    if (req.header("Authorization") != expected) {
      return test::response(401, R"({"errorCode":"RPC_ERROR","httpStatus":401,"message":"Unauthorized"})");
    }
    return scripted;
  });
}

void FakeGameClient::answer_json(const std::string& method, const std::string& path, const nlohmann::json& body,
                                 int status) {
  answer(method, path, json_response(body, status));
}

void FakeGameClient::phase(const std::string& name) {
  // json_string_literal wraps the phase name as a JSON string, so the body for a name X is X in
  // quotes.
  answer("GET", gameflow_path(), response(200, base::json_string_literal(name)));
}
void FakeGameClient::session(const nlohmann::json& body, int status) {
  answer_json("GET", "/lol-champ-select/v1/session", body, status);
}
void FakeGameClient::current_summoner(const nlohmann::json& body, int status) {
  answer_json("GET", "/lol-summoner/v1/current-summoner", body, status);
}
void FakeGameClient::chat_me(const nlohmann::json& body, int status) {
  answer_json("GET", "/lol-chat/v1/me", body, status);
}
void FakeGameClient::match_history(const std::string& puuid, const nlohmann::json& body, int status) {
  // The puuid is percent-encoded into the path so the route matches the encoded form the client
  // sends.
  answer_json("GET", "/lol-match-history/v1/products/lol/" + base::percent_encode(puuid) + "/matches", body, status);
}
void FakeGameClient::replay_metadata(std::uint64_t game_id, const nlohmann::json& body, int status) {
  answer_json("GET", fmt::format("/lol-replays/v1/metadata/{}", game_id), body, status);
}
void FakeGameClient::replay_path(const std::string& folder) {
  answer_json("GET", "/lol-replays/v1/rofls/path", nlohmann::json(folder));
}
void FakeGameClient::replay_download(std::uint64_t game_id, int status) {
  // A download answers with an empty body, 204 by default.
  answer("POST", fmt::format("/lol-replays/v1/rofls/{}/download", game_id), response(status, ""));
}
void FakeGameClient::ranked_stats(const std::string& puuid, const nlohmann::json& body, int status) {
  answer_json("GET", "/lol-ranked/v1/ranked-stats/" + base::percent_encode(puuid), body, status);
}
void FakeGameClient::game(std::uint64_t game_id, const nlohmann::json& body, int status) {
  answer_json("GET", fmt::format("/lol-match-history/v1/games/{}", game_id), body, status);
}
void FakeGameClient::summoners(const std::string&, const nlohmann::json& body, int status) {
  // Routes match the path only; callers check the query through the recorded requests.
  answer_json("GET", "/lol-summoner/v2/summoners", body, status);
}
void FakeGameClient::champion_summary(const nlohmann::json& body, int status) {
  answer_json("GET", "/lol-game-data/assets/v1/champion-summary.json", body, status);
}

FakeLiveData::FakeLiveData(const TestCa& ca) : server_(ca.issue({"localhost"}, {"127.0.0.1"})) {}

// Live-data routes have no credential check, unlike FakeGameClient::answer.
void FakeLiveData::answer(FakeResponse response) { server_.route("GET", "/liveclientdata/allgamedata", response); }

void FakeLiveData::answer_json(const nlohmann::json& body, int status) { answer(json_response(body, status)); }

lcu::LcuSettings fake_settings(std::optional<lcu::LcuCreds> creds, std::string live_url, std::string rehearsal_url,
                               const TestCa& ca) {
  // An empty URL becomes an address on a closed loopback port, so that feature sees a refused
  // connection; the creds callback returns the same captured value on every call.
  return lcu::LcuSettings{
      ca.root_pem(),
      live_url.empty() ? closed_loopback_url("/liveclientdata/allgamedata") : std::move(live_url),
      rehearsal_url.empty() ? closed_loopback_url("/index.php?endpoint=rehearsal_active") : std::move(rehearsal_url),
      [creds] { return creds; },
  };
}

// Binding to port 0 lets the kernel pick a free loopback port, getsockname reads which one it was,
// and the socket is then closed.
std::uint16_t closed_loopback_port() {
  // Bind an ephemeral port and close it: nothing listens there right after.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // sin_port is in network byte order, hence ntohs.
  return ntohs(addr.sin_port);
}

std::string closed_loopback_url(const std::string& path) {
  // Always https, so the code under test treats the port as a TLS endpoint and meets a refused
  // connection.
  return fmt::format("https://127.0.0.1:{}{}", closed_loopback_port(), path);
}

}  // namespace vostel::test
