// minisign's public keys and signatures, checked with libsodium: the key id, the Ed25519 signature
// over the data (or over its BLAKE2b-512 hash for "ED" signatures), and the global signature that
// binds the trusted comment.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/plugins/update.hpp"

namespace vostel::shell::update {
namespace {

// The first and third lines of a minisign file start with these; the trusted comment is the text
// after kTrusted.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init runs once, on first use, and every later call returns the cached result.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Four base64 characters give at most three bytes; the extra 3 covers input whose length is not
  // a multiple of 4.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, a stray character or whitespace stops decoding early; end short of the
  // text's end rejects the whole text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a small text file; a trailing newline ends the last line, CR before LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A whole file given as one base64 line (how the build and the manifest carry them).
std::string unwrap_base64_file(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Text already in file form, with several lines or starting with the untrusted comment, is
  // returned as it is.
  if (text.find('\n') != std::string_view::npos || text.starts_with(kUntrusted)) return std::string(text);
  auto bytes = from_base64(text);
  if (!bytes) return std::string(text);
  std::string decoded(bytes->begin(), bytes->end());
  // A decoding that does not start like a minisign file is dropped and the original kept, so a
  // bare key line that happens to be valid base64 still passes through.
  return decoded.starts_with(kUntrusted) ? decoded : std::string(text);
}

}  // namespace

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number in upper-case hex, without leading zeros.
  std::uint64_t n = 0;
  // Byte 0 becomes the lowest byte: e.g. id bytes 01 00 00 00 00 00 00 00 give n = 1 and the text
  // "1".
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[static_cast<std::size_t>(i)];
  char out[17];
  std::snprintf(out, sizeof out, "%llX", static_cast<unsigned long long>(n));
  return out;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  const std::string file = unwrap_base64_file(text);
  auto lines = lines_of(file);
  std::string_view key_line;
  // A key file is either the key line alone or a comment and the key line; e.g. three lines are
  // refused.
  if (lines.size() == 1 && !lines[0].starts_with(kUntrusted)) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return std::unexpected("not a minisign public key: expected a comment line and a key line");
  }
  auto raw = from_base64(key_line);
  // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 public key, copied out
  // below.
  if (!raw || raw->size() != 42)
    return std::unexpected("not a minisign public key: the key line is not 42 bytes of base64");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("not a minisign public key: not an Ed25519 key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  const std::string file = unwrap_base64_file(text);
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("not a minisign signature: expected four lines with an untrusted and a trusted comment");
  auto raw = from_base64(lines[1]);
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74)
    return std::unexpected("not a minisign signature: the signature line is not 74 bytes of base64");
  MinisignSignature sig;
  // "ED" marks a signature over the data's hash, "Ed" one over the data itself.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return std::unexpected("not a minisign signature: unknown signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected("not a minisign signature: the global signature is not 64 bytes of base64");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view data) {
  if (!sodium_ready()) return std::unexpected("the signature library cannot start");
  // Checked first, so a mismatch is reported with both ids instead of as a signature that fails.
  if (sig.key_id != key.key_id)
    return std::unexpected("key id " + key_id_hex(sig.key_id) + " of the signature is not the update key's " +
                           key_id_hex(key.key_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // With no key and crypto_generichash_BYTES_MAX (64) bytes of output, this is the unkeyed
    // BLAKE2b-512 hash that an "ED" signature covers.
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.public_key.data());
  }
  if (rc != 0) return std::unexpected("signature does not verify");
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // altered comment fails here even after the data has verified.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return std::unexpected("trusted comment does not verify");
  return {};
}

}  // namespace vostel::shell::update
