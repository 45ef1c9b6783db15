// get_game_state's shaping of the client's answers: the phase, the champ-select session and the live data.
#include "fuzz/fuzz.hpp"
#include "lcu/lcu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  std::string phase = lcu::phase_text(in.ConsumeRandomLengthString());
  (void)lcu::is_idle_phase(phase);
  const bool champ_select = in.ConsumeBool();
  auto answer = fuzz::answer(in, true);
  if (champ_select) {
    if (auto state = lcu::champ_select_state(phase, answer)) (void)base::to_canonical(*state);
  } else {
    (void)base::to_canonical(lcu::live_game_state(phase, answer));
    // The live data's fast path must give exactly what the full reader and writer give.
    if (auto fast = base::canonical_from_text(answer.body)) {
      auto tree = base::parse_json(answer.body);
      if (!tree || base::to_canonical(*tree) != *fast) __builtin_trap();
    }
  }
  return 0;
}
