// The current player: the summoner answer, then the chat answer's names.
#include "fuzz/fuzz.hpp"
#include "lcu/lcu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  auto me = fuzz::answer(in);
  auto chat = fuzz::answer(in, true);
  auto summoner = lcu::summoner_from_answer(me);
  if (!summoner) return 0;
  if (auto player = lcu::current_player(*summoner, chat)) (void)base::to_canonical(*player);
  return 0;
}
