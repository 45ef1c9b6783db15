// The updater's minisign readers: a public key and a signature file (plain or base64), then the check.
#include "fuzz/fuzz.hpp"
#include "shell/plugins/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel::shell::update;
  FuzzedDataProvider in(data, size);
  const bool key_first = in.ConsumeBool();
  const std::string text = in.ConsumeRemainingBytesAsString();
  if (key_first) {
    if (auto key = parse_minisign_key(text)) (void)key_id_hex(key->key_id);
    return 0;
  }
  auto sig = parse_minisign_signature(text);
  if (!sig) return 0;
  MinisignKey key;
  key.key_id = sig->key_id;  // the id matches, so the signatures themselves are checked
  // Random bytes never make a valid Ed25519 signature under the all-zero key.
  if (verify_minisign(key, *sig, "package bytes")) __builtin_trap();
  return 0;
}
