/*
 * Picks from the game client's match history the recent games worth reporting. select reads each
 * element into an Entry, keeps it when the given type filter accepts it, when it was created
 * within RECENT_WINDOW_MS of now and when it has a non-zero gameId and a platformId, and yields a
 * CandidateGame whose match id is platform, underscore, game id. list_custom_candidates and
 * list_replay_candidates differ only in the filter they pass. Missing or wrongly typed fields fall
 * back to defaults instead of raising errors.
 */
#include <algorithm>
#include <limits>

#include "sync/sync.hpp"

namespace vostel::sync {
namespace {

using base::json;

// A JSON integer within the signed 64-bit range; fractions and larger numbers are not.
std::optional<std::int64_t> as_i64(const json& v) {
  // The reader counts unsigned values as integers too; excluding them here leaves signed values,
  // which fit by construction.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 2^63 and above give nullopt, and so does a float such as 3.0, which the reader does not
    // count as an integer.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Negative signed values give nullopt.
std::optional<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The pointer refers into entry and is valid only while entry lives; non-objects and absent keys
// give null.
const json* field(const json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// The defaults stand for absent fields; a game_id of 0 or an empty platform_id makes select drop
// the entry.
struct Entry {
  std::int64_t queue_id = -1;
  std::optional<std::string> game_type;
  std::int64_t game_creation = 0;
  std::uint64_t game_id = 0;
  std::string platform_id;
};

Entry read_entry(const json& e) {
  Entry out;
  out.queue_id = entry_queue_id(e);
  if (auto* v = field(e, "gameType"); v && v->is_string()) out.game_type = v->get<std::string>();
  // A present but non-integer or out-of-range value becomes 0, as if absent.
  if (auto* v = field(e, "gameCreation")) out.game_creation = as_i64(*v).value_or(0);
  if (auto* v = field(e, "gameId")) out.game_id = as_u64(*v).value_or(0);
  if (auto* v = field(e, "platformId"); v && v->is_string()) out.platform_id = v->get<std::string>();
  return out;
}

// Queue 0, type CUSTOM_GAME or any queue in SYNCED_QUEUE_IDS; replay_type is the same test without
// the list.
bool custom_type(const Entry& e) {
  return e.queue_id == 0 || e.game_type == "CUSTOM_GAME" ||
         std::ranges::find(SYNCED_QUEUE_IDS, e.queue_id) != std::end(SYNCED_QUEUE_IDS);
}

bool replay_type(const Entry& e) { return e.queue_id == 0 || e.game_type == "CUSTOM_GAME"; }

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // duration_cast truncates toward zero; a clock before the epoch counts as the epoch itself.
  return ms < 0 ? 0 : ms;
}

std::vector<CandidateGame> select(const json& history, std::chrono::system_clock::time_point now,
                                  bool (*type_filter)(const Entry&)) {
  std::vector<CandidateGame> out;
  if (!history.is_array()) return out;
  // Only entries strictly older than the cutoff are dropped, so a game created exactly
  // RECENT_WINDOW_MS ago is kept.
  const std::int64_t cutoff = millis_since_epoch(now) - RECENT_WINDOW_MS;
  for (const json& raw : history) {
    Entry e = read_entry(raw);
    if (!type_filter(e)) continue;
    if (e.game_creation < cutoff || e.game_id == 0 || e.platform_id.empty()) continue;
    // platformId "XX1" and gameId 123 give the match id "XX1_123".
    out.push_back({e.game_id, e.platform_id + "_" + std::to_string(e.game_id)});
  }
  return out;
}

}  // namespace

// Gives -1 when queueId is absent or is not a signed 64-bit integer; sync_custom_games also uses
// it to report queues.
std::int64_t entry_queue_id(const json& entry) {
  if (auto* v = field(entry, "queueId")) return as_i64(*v).value_or(-1);
  return -1;
}

std::vector<CandidateGame> list_custom_candidates(const json& history, std::chrono::system_clock::time_point now) {
  return select(history, now, &custom_type);
}

std::vector<CandidateGame> list_replay_candidates(const json& history, std::chrono::system_clock::time_point now) {
  return select(history, now, &replay_type);
}

}  // namespace vostel::sync
