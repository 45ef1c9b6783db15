// The device-token file and the registration answer it is filled from.
#include "auth/auth.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  const auto bytes = fuzz::text(data, size);
  if (auto token = auth::token_from_device_file(bytes)) {
    // What was read must read back from the file the program would write for it.
    if (auth::token_from_device_file(auth::device_file_text(*token)) != token) __builtin_trap();
  }
  if (auto answer = base::parse_json(bytes)) {
    // A token handed out by the service is stored, and the next start must find it again.
    auto issued = auth::token_from_registration(*answer);
    if (issued && auth::token_from_device_file(auth::device_file_text(*issued)) != *issued) __builtin_trap();
  }
  return 0;
}
