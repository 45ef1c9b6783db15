// The page bridge's check of one message: origin, secret, command name and argument map; and the
// reading of a large call with its message left as text, which must read exactly what the ordinary
// reading reads.
#include "fuzz/fuzz.hpp"
#include "shell/internal.hpp"
#include "shell/shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  static const std::string secret(32, 'a');
  FuzzedDataProvider in(data, size);
  // Mostly the connector's own page, sometimes any address the web view may report.
  const std::string uri = in.ConsumeBool() ? std::string("vostel://app/index.html") : in.ConsumeRandomLengthString(64);
  const std::string message = in.ConsumeRemainingBytesAsString();
  auto call = shell::check_bridge_message(message, secret, uri);
  if (call && (call->cmd.empty() || !call->args.is_object() || !shell::is_own_page(uri))) __builtin_trap();

  static constexpr std::string_view kPath[] = {"args", "message"};
  auto ordinary = base::parse_json(message);
  if (auto with_text = base::parse_json_with_text_at(message, kPath)) {
    if (!ordinary || base::to_canonical(*with_text) != base::to_canonical(*ordinary)) __builtin_trap();
  }
  return 0;
}
