// The call-back's form decoding and its user id.
#include "base/base.hpp"
#include "fuzz/fuzz.hpp"
#include "store/store.hpp"

// Fuzzes the call-back's form decoding: any input bytes must decode to valid UTF-8. parse_user_id
// then reads both the raw and the decoded text, and its results are ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  const auto bytes = fuzz::text(data, size);
  const std::string decoded = store::url_decode(bytes);
  if (!base::valid_utf8(decoded)) __builtin_trap();
  (void)store::parse_user_id(bytes);
  (void)store::parse_user_id(decoded);
  return 0;
}
