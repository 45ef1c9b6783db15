// What the sync targets share: a game-client read as the sync takes it (200 with JSON, else none),
// and a wall clock near the history's times.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "sync/sync.hpp"

namespace vostel::fuzz {

inline std::optional<base::json> client_read(FuzzedDataProvider& in) {
  auto r = answer(in);
  if (r.status != 200) return std::nullopt;
  auto parsed = r.json();
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

inline std::chrono::system_clock::time_point now(FuzzedDataProvider& in) {
  // Anywhere from 1970 to 2100: the system clock's range.
  return std::chrono::system_clock::time_point{
      std::chrono::milliseconds{in.ConsumeIntegralInRange<std::int64_t>(0, 4'102'444'800'000)}};
}

// The candidates of a history answer as the sync lists them (`list`), at a clock taken from the input.
template <class List>
std::optional<std::vector<sync::CandidateGame>> candidates(FuzzedDataProvider& in, List list) {
  const auto at = now(in);
  auto history = lcu::match_history_from_answer(answer(in));
  if (!history) return std::nullopt;
  return list(*history, at);
}

}  // namespace vostel::fuzz
