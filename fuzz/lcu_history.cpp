// The history sync's reads of the client: recent matches and replay metadata.
#include "fuzz/fuzz.hpp"
#include "lcu/lcu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  const bool history = in.ConsumeBool();
  auto answer = fuzz::answer(in, true);
  if (history) {
    auto games = lcu::match_history_from_answer(answer);
    if (games && !games->is_array()) __builtin_trap();
  } else {
    (void)lcu::replay_metadata_from_answer(answer);
  }
  return 0;
}
