// Past ranks: the service's list of wanted accounts, joined with the page's extra ones.
#include "fuzz/sync_support.hpp"

// Fuzzes the past-rank work list: up to 24 extra ids of up to 12 bytes each, then an answer whose
// body must be status 200 and parse as JSON. The joined list must hold at most
// RANK_PAST_MAX_ACCOUNTS entries, with none empty, and each entry is percent-encoded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  std::vector<std::string> extra;
  for (auto n = in.ConsumeIntegralInRange<int>(0, 24); n > 0; --n) extra.push_back(in.ConsumeRandomLengthString(12));
  auto answer = fuzz::answer(in, true);
  if (answer.status != 200) return 0;
  auto wanted = answer.json();
  if (!wanted) return 0;
  auto work = sync::rank_past_work_list(*wanted, extra);
  if (work.size() > sync::RANK_PAST_MAX_ACCOUNTS) __builtin_trap();
  for (const auto& puuid : work) {
    if (puuid.empty()) __builtin_trap();
    (void)base::percent_encode(puuid);
  }
  return 0;
}
