// The self-updater's pieces that need no GTK: the release manifest, minisign signatures and keys, and
// the atomic replacement of the program. The updater plugin strings them together; each reads outside
// bytes, so each stands on its own for the tests and the fuzz targets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"

namespace vostel::shell::update {

// ---- semantic versions ---------------------------------------------------------------------------

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // dot-separated pre-release identifiers; empty for a release
};
// "1.2.3", "1.2.3-rc.1", "1.2.3+build" (build metadata is ignored); no leading "v", no leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 in semantic-version precedence (a pre-release sorts below its release).
int compare_semver(const SemVer& a, const SemVer& b);

// ---- the manifest --------------------------------------------------------------------------------

struct UpdatePackage {
  std::string url;
  std::string signature;  // base64 of the .minisig file
  std::optional<std::uint64_t> size;
};

struct UpdateManifest {
  std::string version;  // a valid semantic version
  std::string notes;
  std::map<std::string, UpdatePackage, std::less<>> packages;  // "linux-x86_64" -> package
};

// The JSON manifest: {"version", "notes"?, "packages": {"<os>-<machine>": {"url", "signature", "size"?}}}.
// Unknown keys are ignored; a missing or wrong-typed field is an error that names it.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// "linux-" followed by the machine the program runs on (uname: x86_64, aarch64, ...).
std::string package_key();

struct Release {
  std::string version;
  std::string notes;
  UpdatePackage package;
};
// The manifest's release when it is strictly newer than `current` and has a package for `key`.
std::optional<Release> pick_release(const UpdateManifest& manifest, std::string_view current, std::string_view key);

// ---- minisign ------------------------------------------------------------------------------------

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the data; "Ed" (legacy): over the data itself
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature || trusted comment
};

// A public key as the two-line file minisign writes, or as the base64 of that file (the form the
// build takes), or as the key line alone.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// A .minisig file (four lines), or the base64 of one (the form the manifest carries).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);
// Key id, the signature over `data` and the global signature over the trusted comment; the error says
// which failed.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view data);

// Key ids print as minisign prints them: the 64-bit id in upper-case hex, without leading zeros.
std::string key_id_hex(const std::array<unsigned char, 8>& id);

// ---- installing ----------------------------------------------------------------------------------

// The running program's real path, read once (later reads of /proc/self/exe name a replaced file).
std::filesystem::path program_path();

// Replaces `target` with `bytes`: a temporary file in the same folder (mode 0755), which `verify` checks
// as written, then fsync and a rename over `target`. Any failure removes the temporary file and leaves
// `target` as it was. A folder the user cannot write: "cannot replace <target>: Permission denied".
using FileCheck = std::function<std::expected<void, std::string>(std::string_view written)>;
std::expected<void, std::string> install_program(const std::filesystem::path& target, std::string_view bytes,
                                                 const FileCheck& verify);

inline constexpr std::string_view kCannotReplace = "cannot replace ";
// Whether this user (by the effective ids) may write in `program`'s folder, as install_program must;
// the error is install_program's own, naming `program`.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& program);

// ---- fetching --------------------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

struct UpdaterConfig {
  std::string endpoint{};         // the manifest's address
  std::string pubkey{};           // base64 of the minisign public-key file; empty: no updates
  std::string current_version{};  // the running program's
  std::string package_key{};      // "linux-<machine>"
  std::filesystem::path program{};
  std::uint64_t max_bytes = kMaxPackageBytes;
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds package_timeout{15 * 60'000};
};

inline constexpr std::string_view kNoUpdateKey = "this build has no update key";

// Reads the manifest; none when it names no newer release for this machine. A program that cannot be
// replaced (check_replaceable) fails the check before anything is asked: no release is on offer to it.
std::expected<std::optional<Release>, std::string> check_release(const UpdaterConfig& config);

// Downloads the release's package (at most max_bytes), following redirects only to https, or also to
// http when the manifest's own address is http.
std::expected<std::string, std::string> download_package(const UpdaterConfig& config, const Release& release,
                                                         const base::DownloadEvents& events = {});

// Checks the package against the update key and puts it in place of config.program.
std::expected<void, std::string> install_package(const UpdaterConfig& config, const Release& release,
                                                 std::string_view package);

}  // namespace vostel::shell::update
