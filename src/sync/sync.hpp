// History sync: account link, past ranks, custom games and replays.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base.hpp"
#include "lcu/lcu.hpp"

namespace vostel::sync {

// ---- what a run reaches: the service's address, the wall clock and the sleeper ------------------

// Waits the given time; the program uses a timer on the run time, tests a virtual one.
using Sleeper = std::function<base::asio::awaitable<void>(std::chrono::seconds)>;

struct SyncSettings {
  std::string api_base;                 // the service's HTTP API base
  Sleeper sleep;                        // the replay waits
  const base::Clock* clock = nullptr;   // the wall clock of the 7-day window
  std::uint64_t replay_size_cap = 0;    // largest replay file that is read
  std::chrono::milliseconds link_timeout{0};
  lcu::LcuSettings lcu;                 // the game client's discovery and root certificate
};

// The build's service address, the run time's timers and the system clock.
SyncSettings default_settings();

// api_base + "/index.php?endpoint=" + name, then "&key=value" for each pair (values percent-encoded).
std::string service_endpoint(const SyncSettings& settings, std::string_view name,
                             const std::vector<std::pair<std::string, std::string>>& query = {});

// ---- candidate games --------------------------------------------------------------------------

inline constexpr std::int64_t RECENT_WINDOW_MS = 604'800'000;
inline constexpr std::int64_t SYNCED_QUEUE_IDS[] = {2400, 2401, 2403, 2405, 2410, 2450};

struct CandidateGame {
  std::uint64_t game_id = 0;
  std::string match_id;  // platformId + "_" + gameId
  bool operator==(const CandidateGame&) const = default;
};

// The history entries of a `get_match_history` answer (an array; anything else has none).
std::vector<CandidateGame> list_custom_candidates(const base::json& history, std::chrono::system_clock::time_point now);
std::vector<CandidateGame> list_replay_candidates(const base::json& history, std::chrono::system_clock::time_point now);
// An entry's queueId as the candidates read it: -1 when missing or not a signed 64-bit whole number.
std::int64_t entry_queue_id(const base::json& entry);

// ---- account link -----------------------------------------------------------------------------

base::asio::awaitable<base::Result> link_account(base::json args);
base::asio::awaitable<base::Result> link_account_with(base::json args, SyncSettings settings);
// The service's answer as the command's result: its JSON, or "AUTH_EXPIRED" for a 401 with a JSON body.
base::Result link_account_answer(const base::HttpResponse& resp);

// ---- past ranks -------------------------------------------------------------------------------

inline constexpr std::size_t RANK_PAST_MAX_ACCOUNTS = 20;

// The service's accounts, then each extra that is not empty and not already listed; the first 20.
std::vector<std::string> rank_past_work_list(const base::json& wanted_answer, const std::vector<std::string>& extra);

base::asio::awaitable<base::Result> rank_past_sync(base::json args);
base::asio::awaitable<base::Result> rank_past_sync_with(base::json args, SyncSettings settings);

// ---- custom games -----------------------------------------------------------------------------

// The text elements of an answer's `wanted` array; none when the answer has no such array.
std::vector<std::string> wanted_ids(const base::json& answer);
// Champion id (decimal text) -> alias, from the client's champion summary.
base::json champion_names(const base::json& summary);
// "[12,345]" percent-encoded: "%5B12%2C345%5D".
std::string encode_summoner_ids(const std::vector<std::uint64_t>& ids);
// Ids of players that lack a puuid; empty when the record needs no lookup.
std::vector<std::uint64_t> players_to_fill(const base::json& record);
// Copies puuid, gameName, tagLine and displayName from the lookup's entries into players lacking them.
void apply_summoners(base::json& record, const base::json& summoners);

base::asio::awaitable<std::expected<std::uint32_t, std::string>> sync_custom_games(std::string puuid,
                                                                                   SyncSettings settings);
base::asio::awaitable<base::Result> games_sync(base::json args);
base::asio::awaitable<base::Result> games_sync_with(base::json args, SyncSettings settings);

// ---- replays ----------------------------------------------------------------------------------

inline constexpr std::uint32_t REPLAYS_PER_RUN = 2;
inline constexpr std::chrono::seconds REPLAY_WAIT_STEP{3};
inline constexpr std::chrono::seconds REPLAY_WAIT_LIMIT{90};
inline constexpr std::uint64_t REPLAY_PART_SIZE = 4'194'304;
inline constexpr std::uint64_t REPLAY_SIZE_CAP = 1ull << 30;

// Whether a first reading of this state asks the client to download the replay.
bool wants_download(std::string_view first_state);
// The note word for a give-up in this state, if any.
std::optional<std::string> note_word(std::string_view state);

struct WaitOutcome {
  bool ready = false;
  std::string state;  // the last state read
  std::chrono::seconds waited{0};
};
// Waits until `state` is "watch", a later reading is terminal, or 90 s have passed.
base::asio::awaitable<WaitOutcome> wait_for_replay(std::string first_state,
                                                   std::function<base::asio::awaitable<std::string>()> read_state,
                                                   Sleeper sleep);

// "EUW1_123" -> "EUW1-123.rofl"; none unless the result is one safe file-name component.
std::optional<std::string> replay_file_name(std::string_view match_id);
// folder + "/" + name, without a second "/" and without one for an empty folder.
std::string replay_path(std::string_view folder, std::string_view name);

// A replay file opened, checked and hashed in one pass; the parts are later sent from the same open file.
struct ReplayFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::string sha256_hex;
  bool starts_riot = false;  // at least 4 bytes and begins with "RIOT"
  std::int64_t mtime_ns = 0;  // the modification time seen when it was opened
  ReplayFile() = default;
  ReplayFile(ReplayFile&& other) noexcept;
  ReplayFile& operator=(ReplayFile&& other) noexcept;
  ~ReplayFile();
  // A path that opens this very file again, whatever happens to its name meanwhile.
  std::filesystem::path reopen_path() const;
  // Whether the file's size or modification time differs from what was hashed.
  bool changed() const;
};
// Only a regular file of at most `size_cap` bytes is read; the error is the file system's text.
std::expected<ReplayFile, std::string> open_replay_file(const std::filesystem::path& path, std::uint64_t size_cap);

struct UploadPart {
  std::uint64_t number = 0;  // 1-based
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const UploadPart&) const = default;
};
std::vector<UploadPart> plan_parts(std::uint64_t size);

// Sends the file in parts to replay_put; true when every part was accepted. Logs its own lines.
base::asio::awaitable<bool> upload_replay(const base::HttpClient& client, const SyncSettings& settings,
                                          std::string authorization, std::string match_id, const ReplayFile& file);

base::asio::awaitable<std::expected<std::uint32_t, std::string>> sync_replays(std::string puuid, bool enabled,
                                                                              SyncSettings settings);
base::asio::awaitable<base::Result> replays_sync(base::json args);
base::asio::awaitable<base::Result> replays_sync_with(base::json args, SyncSettings settings);

}  // namespace vostel::sync
