// The release manifest and the version order that decides whether it names a release for us.
#include <sys/utsname.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "shell/plugins/update.hpp"

namespace vostel::shell::update {
namespace {

// Empty text is not digits, so an empty version part or identifier fails here.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // Leading zeros are refused ("01"), but "0" alone is kept.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports an overflow, so a part past 2^64-1 such as "18446744073709551616" yields
  // none instead of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  for (std::size_t start = 0;;) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos)
      return false;
    if (numeric_rule && all_digits(part) && !numeric(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Equal-length digit strings compare the same as text, so "9" < "10" by length and "12" < "19"
    // by text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::expected<std::string, std::string> text_field(const nlohmann::json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("update manifest: ") + where + " has no \"" + key + "\"");
  if (!it->is_string())
    return std::unexpected(std::string("update manifest: ") + where + " \"" + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first, so a '-' inside it ("1.0.0+a-b") is not taken for a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  // The first '-' starts the pre-release and later dashes belong to it: "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  // Fewer than two dots fails here ("1.2"). A third dot ends up inside patch ("3.4"), which
  // numeric refuses.
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = numeric(text.substr(0, d1));
  auto minor = numeric(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = numeric(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release outranks its own pre-releases: "1.0.0" against "1.0.0-rc.1" gives 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view x = a.pre, y = b.pre;
  for (;;) {
    auto dx = x.find('.'), dy = y.find('.');
    if (int c = compare_identifier(x.substr(0, dx), y.substr(0, dy)); c != 0) return c;
    if (dx == std::string_view::npos || dy == std::string_view::npos)
      return dx == dy ? 0 : (dx == std::string_view::npos ? -1 : 1);  // fewer identifiers sort first
    x = x.substr(dx + 1);
    y = y.substr(dy + 1);
  }
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return std::unexpected("update manifest is not JSON: " + doc.error());
  if (!doc->is_object()) return std::unexpected("update manifest is not a JSON object");
  UpdateManifest m;
  auto version = text_field(*doc, "version", "the manifest");
  if (!version) return std::unexpected(version.error());
  if (!parse_semver(*version))
    return std::unexpected("update manifest: version \"" + base::lossy_utf8(*version) + "\" is not a semantic version");
  m.version = std::move(*version);
  // A "notes" of null counts as absent and leaves the notes empty.
  if (auto notes = doc->find("notes"); notes != doc->end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected("update manifest: the manifest \"notes\" is not a text");
    m.notes = notes->get<std::string>();
  }
  auto packages = doc->find("packages");
  if (packages == doc->end()) return std::unexpected("update manifest: the manifest has no \"packages\"");
  if (!packages->is_object()) return std::unexpected("update manifest: the manifest \"packages\" is not an object");
  for (const auto& [key, entry] : packages->items()) {
    const std::string where = "package \"" + base::lossy_utf8(key) + "\"";
    if (!entry.is_object()) return std::unexpected("update manifest: " + where + " is not an object");
    UpdatePackage p;
    auto url = text_field(entry, "url", where.c_str());
    if (!url) return std::unexpected(url.error());
    auto sig = text_field(entry, "signature", where.c_str());
    if (!sig) return std::unexpected(sig.error());
    p.url = std::move(*url);
    p.signature = std::move(*sig);
    if (auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
      // Negative numbers and fractional numbers such as 5.5 are refused; null counts as absent.
      if (!size->is_number_unsigned())
        return std::unexpected("update manifest: " + where + " \"size\" is not a byte count");
      p.size = size->get<std::uint64_t>();
    }
    // The key is kept as written, and pick_release matches it exactly against package_key, so
    // "Linux-x86_64" would never be picked.
    m.packages.emplace(key, std::move(p));
  }
  return m;
}

std::string package_key() {
  utsname u{};
  // When uname fails, the key "linux-unknown" is used, and a manifest then needs a package under
  // that key to offer anything.
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

std::optional<Release> pick_release(const UpdateManifest& manifest, std::string_view current, std::string_view key) {
  auto offered = parse_semver(manifest.version);
  auto running = parse_semver(current);
  // Either version failing to parse means no release. Equal precedence is not newer, and build
  // metadata does not count, so "1.0.0+b" against "1.0.0" offers nothing.
  if (!offered || !running || compare_semver(*offered, *running) <= 0) return std::nullopt;
  auto it = manifest.packages.find(key);
  if (it == manifest.packages.end()) return std::nullopt;
  // The version is passed on exactly as the manifest wrote it, build metadata included.
  return Release{manifest.version, manifest.notes, it->second};
}

}  // namespace vostel::shell::update
