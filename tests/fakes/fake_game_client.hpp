// A fake game client on 127.0.0.1: its local API (HTTPS with a leaf from a test root, or plain HTTP
// as the developer override serves it) answering scripted bodies behind Basic credentials, and the
// game's live client data API as a separate TLS server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
#include "lcu/lcu.hpp"

namespace vostel::test {

enum class Transport { Https, PlainHttp };

class FakeGameClient {
 public:
  explicit FakeGameClient(Transport transport = Transport::Https, const TestCa& ca = shared_ca(),
                          std::string token = "fake-token");
  // HTTPS with a given identity (a leaf from another authority, or for another host name).
  explicit FakeGameClient(TlsIdentity identity, std::string token = "fake-token");

  lcu::LcuCreds creds() const { return {token_, server_.port()}; }
  FakeHttpServer& server() { return server_; }

  // Scripts the answer of one request; requests without the right "Authorization" get 401.
  void answer(const std::string& method, const std::string& path, FakeResponse response);
  void answer_json(const std::string& method, const std::string& path, const nlohmann::json& body, int status = 200);

  // The requests the connector relies on.
  void phase(const std::string& name);  // answers the phase as a JSON string
  void session(const nlohmann::json& body, int status = 200);
  void current_summoner(const nlohmann::json& body, int status = 200);
  void chat_me(const nlohmann::json& body, int status = 200);
  void match_history(const std::string& puuid, const nlohmann::json& body, int status = 200);
  void replay_metadata(std::uint64_t game_id, const nlohmann::json& body, int status = 200);
  void replay_path(const std::string& folder);
  void replay_download(std::uint64_t game_id, int status = 204);
  void ranked_stats(const std::string& puuid, const nlohmann::json& body, int status = 200);
  void game(std::uint64_t game_id, const nlohmann::json& body, int status = 200);
  void summoners(const std::string& ids_query, const nlohmann::json& body, int status = 200);
  void champion_summary(const nlohmann::json& body, int status = 200);

  static std::string gameflow_path() { return "/lol-gameflow/v1/gameflow-phase"; }

 private:
  std::string token_;
  FakeHttpServer server_;
};

// The game's live client data API: GET /liveclientdata/allgamedata over TLS, no credential.
class FakeLiveData {
 public:
  explicit FakeLiveData(const TestCa& ca = shared_ca());
  std::string url() const { return server_.base_url() + "/liveclientdata/allgamedata"; }
  void answer(FakeResponse response);
  void answer_json(const nlohmann::json& body, int status = 200);
  FakeHttpServer& server() { return server_; }

 private:
  FakeHttpServer server_;
};

// Settings that point the game-client code at the fakes: the test root pinned, discovery giving
// `creds`, live data at `live_url` and the rehearsal check at `rehearsal_url`.
lcu::LcuSettings fake_settings(std::optional<lcu::LcuCreds> creds, std::string live_url = "",
                               std::string rehearsal_url = "", const TestCa& ca = shared_ca());

// An address on 127.0.0.1 where nothing listens (for "not listening" cases).
std::string closed_loopback_url(const std::string& path = "/");
std::uint16_t closed_loopback_port();

}  // namespace vostel::test
