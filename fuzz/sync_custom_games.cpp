// Custom games: the client's history, the service's wanted list, the champion summary, a game record
// and the summoner lookup that fills it.
#include <algorithm>

#include "fuzz/sync_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  const auto candidates = fuzz::candidates(in, sync::list_custom_candidates);
  if (!candidates) return 0;

  auto wanted_answer = fuzz::answer(in);
  if (auto parsed = wanted_answer.json()) (void)sync::wanted_ids(*parsed);

  base::json champions = base::json::object();
  if (auto summary = fuzz::client_read(in)) champions = sync::champion_names(*summary);
  auto record = fuzz::client_read(in);
  if (!record) return 0;
  if (auto missing = sync::players_to_fill(*record); !missing.empty()) {
    (void)sync::encode_summoner_ids(missing);
    if (auto summoners = fuzz::client_read(in)) sync::apply_summoners(*record, *summoners);
  }
  base::json body = base::json::object();
  body["champions"] = champions;
  body["game"] = std::move(*record);
  (void)base::to_canonical(body);
  return 0;
}
