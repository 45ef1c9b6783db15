// Discovery: a process's cmdline bytes as the process table splits them, read for the port and password;
// the developer override's "port:token" form too.
#include "base/proc.hpp"
#include "fuzz/fuzz.hpp"
#include "lcu/lcu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  const auto bytes = fuzz::text(data, size);
  if (auto creds = lcu::creds_from_arguments(base::split_arguments(bytes))) {
    (void)lcu::lcu_base_url(*creds);
    (void)lcu::lcu_auth_header(*creds);
  }
  (void)lcu::parse_mock_lcu(bytes);
  return 0;
}
