// Game client access: discovery, status and game state, current player and history reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "base/proc.hpp"

namespace vostel::lcu {

struct LcuCreds {
  std::string token;
  std::uint16_t port = 0;
  bool operator==(const LcuCreds&) const = default;
};

// ---- discovery ----------------------------------------------------------------------------------

// The discovery cache: the last scan's answer, kept for short windows so that the page's frequent
// polls rarely walk the whole process list. Its mutex is held across a scan.
struct LcuDiscovery {
  LcuDiscovery() = default;
  // `proc_root` replaces /proc (tests lay out a folder the same way).
  explicit LcuDiscovery(std::filesystem::path proc_root) : processes(std::move(proc_root)) {}

  std::mutex mu;
  base::ProcessTable processes;
  std::optional<LcuCreds> cached;
  std::optional<std::chrono::steady_clock::time_point> found_at;
  std::optional<std::chrono::steady_clock::time_point> last_scan;
};

inline constexpr std::chrono::milliseconds kReuseWindow{800};
inline constexpr std::chrono::milliseconds kScanSpacing{200};

// The process-wide record (reading /proc) and the one behind `find_lcu()`.
LcuDiscovery& discovery();

std::optional<LcuCreds> find_lcu();
// The same against a given record and clock (used by tests and benchmarks).
std::optional<LcuCreds> find_lcu(LcuDiscovery& record, const base::Clock& clock);

// The port and password on a UX process's arguments (joined with spaces, then the flags' values).
std::optional<LcuCreds> creds_from_arguments(const std::vector<std::string>& args);
std::optional<std::string> arg_value(std::string_view command_line, std::string_view flag);
// An optional "+" and ASCII digits whose value fits in 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The "port:token" form of VOSTEL_MOCK_LCU; none when malformed.
std::optional<LcuCreds> parse_mock_lcu(std::string_view value);

std::string lcu_base_url(const LcuCreds& creds);
std::string lcu_auth_header(const LcuCreds& creds);

// ---- settings -------------------------------------------------------------------------------------

// Bounded time-outs where the behaviour sets none: a port that accepts and never answers must not
// hold many blocking threads while the page polls several times a second.
inline constexpr std::chrono::milliseconds kStatusProbeTimeout{500};
inline constexpr std::chrono::milliseconds kGameStateTimeout{500};
inline constexpr std::chrono::milliseconds kSummonerTimeout{2000};
inline constexpr std::chrono::milliseconds kHistoryTimeout{8000};
inline constexpr std::chrono::milliseconds kRehearsalTimeout{5000};

// What the game-client code takes from the build settings; tests pass their own record.
struct LcuSettings {
  std::string root_cert_pem;   // the game client's root certificate (PEM)
  std::string live_data_url;   // the game's live client data address
  std::string rehearsal_url;   // the service's rehearsal_active operation
  std::function<std::optional<LcuCreds>()> find;  // discovery; find_lcu by default
  std::chrono::milliseconds game_state_timeout = kGameStateTimeout;  // each request of a game-state poll
};
const LcuSettings& default_settings();

// A new client for the game client's API: pinned root, no host check, no proxy. Fails closed when
// the root certificate is missing.
std::expected<base::HttpClient, std::string> lcu_client(std::optional<std::chrono::milliseconds> timeout,
                                                        const LcuSettings& settings = default_settings());

// The same kind of client for the page's polls, lent from a few kept between calls: a new one on
// every poll would load the root and shake hands with the game again several times a second. The
// lease gives it back when it ends; one call uses it at a time.
class LcuClientLease {
 public:
  LcuClientLease(std::unique_ptr<base::HttpClient> client, std::string key);
  LcuClientLease(LcuClientLease&&) noexcept = default;
  LcuClientLease& operator=(LcuClientLease&&) noexcept = default;
  ~LcuClientLease();
  base::HttpClient& operator*() const { return *client_; }

 private:
  std::unique_ptr<base::HttpClient> client_;
  std::string key_;
};
std::expected<LcuClientLease, std::string> lend_lcu_client(std::chrono::milliseconds timeout,
                                                           const LcuSettings& settings);

// ---- status and game state -------------------------------------------------------------------------

// The gameflow phase body as phase text: outer white space, then outer double quotes removed.
std::string phase_text(std::string_view body);
bool is_idle_phase(std::string_view phase);

base::asio::awaitable<base::Result> get_lcu_status_with(const LcuSettings& settings);
base::asio::awaitable<base::Result> fetch_game_state(const LcuCreds& creds, const LcuSettings& settings);
base::asio::awaitable<std::optional<base::json>> check_rehearsal(const LcuSettings& settings);
base::asio::awaitable<base::Result> get_game_state_with(const LcuSettings& settings);
// The readers of the client's answers: the champ-select session's and the live data's state.
base::Result champ_select_state(std::string phase, const base::HttpResponse& session);
base::json live_game_state(std::string phase, const base::HttpResponse& live);

// ---- current player, history, probes ---------------------------------------------------------------

base::asio::awaitable<base::Result> fetch_current_summoner(const LcuCreds& creds, const LcuSettings& settings);
base::asio::awaitable<base::Result> get_current_summoner_with(const LcuSettings& settings);

// Reads used by the history sync.
base::asio::awaitable<std::expected<base::json, std::string>> get_match_history(
    const LcuCreds& creds, std::string puuid, std::uint64_t count, const LcuSettings& settings = default_settings());
base::asio::awaitable<std::expected<std::optional<base::json>, std::string>> get_replay_metadata(
    const LcuCreds& creds, std::uint64_t game_id, const LcuSettings& settings = default_settings());

// The readers of those answers: the current summoner (an object with a puuid), the player as the page
// gets it (with the chat answer's names), the history's games and the replay metadata.
base::Result summoner_from_answer(const base::HttpResponse& me);
base::Result current_player(const base::json& summoner, const base::HttpResponse& chat);
std::expected<base::json, std::string> match_history_from_answer(const base::HttpResponse& response);
std::expected<std::optional<base::json>, std::string> replay_metadata_from_answer(const base::HttpResponse& response);

std::string match_history_path(std::string_view puuid, std::uint64_t count);

// ---- commands ---------------------------------------------------------------------------------------

base::Result bench_lcu(const base::json& args);
base::asio::awaitable<base::Result> get_lcu_status(base::json args);
base::asio::awaitable<base::Result> get_game_state(base::json args);
base::asio::awaitable<base::Result> get_current_summoner(base::json args);
base::Result league_covers_us(const base::json& args);
base::Result game_viewport(const base::json& args);

}  // namespace vostel::lcu
