// A signed-in temporary home, a fake service and a fake game client on loopback, and settings that
// point a sync run at them with virtual time.
#pragma once

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_game_client.hpp"
#include "fakes/http_server.hpp"
#include "fakes/support.hpp"
#include "store/store.hpp"
#include "sync/sync.hpp"

namespace vostel::test {

// Runs a task on the program's run time and waits for its result.
template <class T>
T run_task(base::asio::awaitable<T> task) {
  return base::asio::co_spawn(base::runtime(), std::move(task), base::asio::use_future).get();
}

struct SyncFixture {
  TempHome home;
  FakeHttpServer service;
  FakeGameClient client{Transport::Https};
  base::ManualClock clock;
  std::vector<std::chrono::seconds> slept;  // the waits the run asked for, none of them real

  explicit SyncFixture(bool signed_in = true) {
    store::app_dir();  // so that tests can place device.json before anything else runs
    if (signed_in) {
      auto saved = store::save_session({"session-token", 7, "Player", "player"});
      if (!saved) throw std::runtime_error(saved.error());
    }
  }

  sync::SyncSettings settings(bool with_client = true) {
    sync::SyncSettings s = sync::default_settings();
    s.api_base = service.base_url();
    s.clock = &clock;
    s.sleep = [this](std::chrono::seconds d) -> base::asio::awaitable<void> {
      slept.push_back(d);
      co_return;
    };
    s.lcu = fake_settings(with_client ? std::optional(client.creds()) : std::nullopt);
    return s;
  }

  // The log's messages without their time stamps.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::exists(home.app_dir() / "connector.log", ec)) return lines;
    std::istringstream in(read_text(home.app_dir() / "connector.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }

  // The service's requests to one operation, in order.
  std::vector<RecordedRequest> calls(const std::string& endpoint) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (endpoint_of(r.target) == endpoint) out.push_back(r);
    return out;
  }

  static std::string endpoint_of(const std::string& target) {
    auto pos = target.find("endpoint=");
    if (pos == std::string::npos) return "";
    std::string name = target.substr(pos + 9);
    return name.substr(0, name.find('&'));
  }

  // Routes one service operation (all go to /index.php).
  void answer(const std::string& endpoint, FakeResponse response) {
    routes_.emplace_back(endpoint, std::move(response));
    reroute();
  }
  void answer(const std::string& endpoint, Handler handler) {
    handlers_.emplace_back(endpoint, std::move(handler));
    reroute();
  }

 private:
  std::vector<std::pair<std::string, FakeResponse>> routes_;
  std::vector<std::pair<std::string, Handler>> handlers_;

  void reroute() {
    auto routes = routes_;
    auto handlers = handlers_;
    Handler h = [routes, handlers](const RecordedRequest& r) -> FakeResponse {
      const std::string name = endpoint_of(r.target);
      for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if (it->first == name) return it->second(r);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if (it->first == name) return it->second;
      FakeResponse missing;
      missing.status = 404;
      missing.body = "{}";
      return missing;
    };
    service.route("POST", "/index.php", h);
    service.route("GET", "/index.php", h);
  }
};

inline FakeResponse json_answer(const base::json& body, int status = 200) {
  FakeResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

inline FakeResponse raw_answer(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace vostel::test
