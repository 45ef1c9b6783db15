// The client's gameflow phase with the champ-select session or the live game data, and the
// service's rehearsal standing in while the client is idle (rehearsal.cpp).
#include <mutex>

#include "lcu/lcu.hpp"

namespace vostel::lcu {
namespace {

base::json phase_only(std::string phase) { return base::json{{"detail", nullptr}, {"phase", std::move(phase)}}; }

std::string champ_select_phase(const base::json& session) {
  if (session.is_object()) {
    auto timer = session.find("timer");
    if (timer != session.end() && timer->is_object()) {
      auto phase = timer->find("phase");
      if (phase != timer->end() && phase->is_string()) return phase->get<std::string>();
    }
  }
  return "UNKNOWN";
}

// The client-side half, blocking: one hop to the blocking pool covers the requests and the parse
// of a live-data body that can run to hundreds of kilobytes.
base::Result fetch_game_state_blocking(const LcuCreds& creds, const LcuSettings& settings) {
  auto lease = lend_lcu_client(settings.game_state_timeout, settings);
  if (!lease) return std::unexpected(lease.error());
  const base::HttpClient* client = &**lease;
  const std::string base_url = lcu_base_url(creds);
  const base::Headers auth{{"Authorization", lcu_auth_header(creds)}};

  auto flow = client->get(base_url + "/lol-gameflow/v1/gameflow-phase", auth);
  if (!flow) return std::unexpected(flow.error());
  if (flow->status != 200) return phase_only("Unknown");
  std::string phase = phase_text(flow->body);

  if (phase == "ChampSelect") {
    auto session = client->get(base_url + "/lol-champ-select/v1/session", auth);
    if (!session) return std::unexpected(session.error());
    return champ_select_state(std::move(phase), *session);
  }

  if (phase == "InProgress") {
    // The game's own API takes no credential; any failure just means no live data yet.
    auto live = client->get(settings.live_data_url);
    if (!live) return phase_only(std::move(phase));
    return live_game_state(std::move(phase), *live);
  }

  return phase_only(std::move(phase));
}

}  // namespace

base::Result champ_select_state(std::string phase, const base::HttpResponse& session) {
  if (session.status != 200) return phase_only(std::move(phase));
  auto data = session.json();
  if (!data) return std::unexpected(data.error());
  std::string sub = champ_select_phase(*data);
  return base::json{{"champ_select_phase", std::move(sub)}, {"data", std::move(*data)}, {"phase", phase}};
}

namespace {

// The game's data moves on about once a second while the page polls five times: a body the same as
// the last one has the same canonical text, which is kept instead of written again.
struct LastLiveBody {
  std::mutex mu;
  std::string body;
  base::json canonical;  // a canonical text value
};

std::optional<base::json> canonical_live_data(const std::string& body) {
  static auto* last = new LastLiveBody;  // lives until the process ends, like the tasks that use it
  {
    std::lock_guard l(last->mu);
    if (!last->body.empty() && last->body == body) return last->canonical;
  }
  auto text = base::canonical_from_text(body);
  if (!text) return std::nullopt;
  base::json value = base::canonical_text_value(std::move(*text));
  std::lock_guard l(last->mu);
  last->body = body;
  last->canonical = value;
  return value;
}

}  // namespace

base::json live_game_state(std::string phase, const base::HttpResponse& live) {
  if (live.status != 200) return phase_only(std::move(phase));
  // Nothing here reads into the live data: it goes to the answer as canonical text, without
  // building a tree of a body that runs to hundreds of kilobytes.
  base::json state = base::json::object();
  if (auto text = canonical_live_data(live.body)) {
    state["data"] = std::move(*text);
  } else {
    auto data = live.json();
    if (!data) return phase_only(std::move(phase));
    state["data"] = std::move(*data);
  }
  state["phase"] = std::move(phase);
  return state;
}

base::asio::awaitable<base::Result> fetch_game_state(const LcuCreds& creds, const LcuSettings& settings) {
  co_return co_await base::run_blocking_on(base::client_pool(), [&] { return fetch_game_state_blocking(creds, settings); });
}

base::asio::awaitable<base::Result> get_game_state_with(const LcuSettings& settings) {
  // Discovery and the client's requests in one hop; none: no client found.
  auto state = co_await base::run_blocking_on(base::client_pool(), [&]() -> std::optional<base::Result> {
    auto creds = settings.find();
    if (!creds) return std::nullopt;
    return fetch_game_state_blocking(*creds, settings);
  });
  if (!state) {
    if (auto rehearsal = co_await check_rehearsal(settings)) co_return std::move(*rehearsal);
    co_return std::unexpected(std::string("League client not running"));
  }
  if (*state && is_idle_phase((**state)["phase"].get_ref<const std::string&>())) {
    if (auto rehearsal = co_await check_rehearsal(settings)) co_return std::move(*rehearsal);
  }
  co_return std::move(*state);
}

base::asio::awaitable<base::Result> get_game_state(base::json) { return get_game_state_with(default_settings()); }

}  // namespace vostel::lcu
