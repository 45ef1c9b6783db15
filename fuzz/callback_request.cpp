// The browser's call-back request as the sign-in listener reads it (the bytes it received, as UTF-8).
#include "base/base.hpp"
#include "fuzz/fuzz.hpp"
#include "store/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  if (auto session = store::session_from_callback(base::lossy_utf8(fuzz::text(data, size)))) {
    // The record is saved as it came: it must read back the same.
    auto again = store::parse_session_json(store::session_file_text(*session));
    if (!again || *again != *session) __builtin_trap();
  }
  return 0;
}
