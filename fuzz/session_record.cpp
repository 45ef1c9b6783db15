// The saved sign-in record as load_session reads it; a record read back is written out the same way.
#include "fuzz/fuzz.hpp"
#include "store/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  auto session = store::parse_session_json(fuzz::text(data, size));
  if (session) {
    auto again = store::parse_session_json(store::session_file_text(*session));
    if (!again || *again != *session) __builtin_trap();
  }
  return 0;
}
