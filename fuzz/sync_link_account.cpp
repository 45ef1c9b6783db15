// The service's answer to link_account as the command returns it.
#include "fuzz/fuzz.hpp"
#include "sync/sync.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  auto result = sync::link_account_answer(fuzz::answer(in, true));
  if (result) (void)base::to_canonical(*result);
  return 0;
}
