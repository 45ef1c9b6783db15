/*
 * Parses shortcut text such as "Ctrl+Shift+F5" into a modifier mask and one X keysym, and derives
 * a numeric id from that pair. Tokens are split on '+', trimmed of spaces and tabs, lower-cased,
 * and matched first as a modifier name, then as a key name. Modifiers may repeat but must come
 * before the single key. shortcut_id hashes the parsed result, so texts naming the same
 * combination, like "ctrl+a" and "Control+KeyA", get the same id.
 */
#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <fmt/format.h>

#include "shell/plugins/global_shortcut.hpp"

namespace vostel::shell {
namespace {

// Lower-cases byte by byte. The cast to unsigned char keeps bytes above 0x7f from reaching tolower
// as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Several spellings map to one mask bit, so "cmd+command" sets kSuper only once. The combined
// command-or-control names resolve to kControl.
std::optional<unsigned> modifier(const std::string& name) {
  static const std::array<std::pair<std::string_view, unsigned>, 14> kMods = {{
      {"commandorcontrol", kControl}, {"cmdorctrl", kControl}, {"commandorctrl", kControl},
      {"cmdorcontrol", kControl},     {"control", kControl},   {"ctrl", kControl},
      {"shift", kShift},              {"alt", kAlt},           {"option", kAlt},
      {"super", kSuper},              {"meta", kSuper},        {"command", kSuper},
      {"cmd", kSuper},                {"win", kSuper},
  }};
  for (auto [n, m] : kMods)
    if (n == name) return m;
  return std::nullopt;
}

std::optional<std::uint32_t> named_key(const std::string& name) {
  static const std::array<std::pair<std::string_view, std::uint32_t>, 48> kKeys = {{
      {"space", XK_space},         {"enter", XK_Return},          {"return", XK_Return},
      {"escape", XK_Escape},       {"esc", XK_Escape},            {"tab", XK_Tab},
      {"backspace", XK_BackSpace}, {"delete", XK_Delete},         {"del", XK_Delete},
      {"insert", XK_Insert},       {"home", XK_Home},             {"end", XK_End},
      {"pageup", XK_Prior},        {"pagedown", XK_Next},         {"up", XK_Up},
      {"arrowup", XK_Up},          {"down", XK_Down},             {"arrowdown", XK_Down},
      {"left", XK_Left},           {"arrowleft", XK_Left},        {"right", XK_Right},
      {"arrowright", XK_Right},    {"plus", XK_plus},             {"minus", XK_minus},
      {"equal", XK_equal},         {"comma", XK_comma},           {"period", XK_period},
      {"slash", XK_slash},         {"backslash", XK_backslash},   {"semicolon", XK_semicolon},
      {"quote", XK_apostrophe},    {"backquote", XK_grave},       {"bracketleft", XK_bracketleft},
      {"bracketright", XK_bracketright}, {"printscreen", XK_Print}, {"scrolllock", XK_Scroll_Lock},
      {"pause", XK_Pause},         {"numpadadd", XK_KP_Add},      {"numpadsubtract", XK_KP_Subtract},
      {"numpadmultiply", XK_KP_Multiply}, {"numpaddivide", XK_KP_Divide}, {"numpaddecimal", XK_KP_Decimal},
      {"numpadenter", XK_KP_Enter}, {"audiovolumeup", 0x1008ff13}, {"audiovolumedown", 0x1008ff11},
      {"audiovolumemute", 0x1008ff12}, {"mediaplaypause", 0x1008ff14}, {"mediastop", 0x1008ff15},
  }};
  for (auto [n, k] : kKeys)
    if (n == name) return k;
  // Accepts one or two digits right after the prefix, with no leading zero, within [lo, hi]. "f12"
  // gives 12, while "f", "f012", "f05" and "f25" give nothing.
  auto number_after = [&](std::string_view prefix, int lo, int hi) -> std::optional<int> {
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2) return std::nullopt;
    int n = 0;
    for (char c : std::string_view(name).substr(prefix.size())) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (name[prefix.size()] == '0' && name.size() > prefix.size() + 1) return std::nullopt;
    if (n < lo || n > hi) return std::nullopt;
    return n;
  };
  // Function-key keysyms are contiguous, so "f5" becomes XK_F1 + 4.
  if (auto f = number_after("f", 1, 24)) return XK_F1 + static_cast<std::uint32_t>(*f - 1);
  if (auto d = number_after("numpad", 0, 9)) return XK_KP_0 + static_cast<std::uint32_t>(*d);
  if (auto d = number_after("digit", 0, 9)) return XK_0 + static_cast<std::uint32_t>(*d);
  // "keya" to "keyz" map onto the contiguous lower-case letter keysyms; for example, "keyc" is
  // XK_a + 2.
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z')
    return XK_a + static_cast<std::uint32_t>(name[3] - 'a');
  // One printable ASCII character: its keysym is its code (letters in lower case).
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) return static_cast<std::uint32_t>(name[0]);
  return std::nullopt;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::optional<std::uint32_t> key;
  std::string_view rest = text;
  for (;;) {
    auto plus = rest.find('+');
    // When no '+' is left, substr(0, npos) takes the whole remaining text as the last token.
    std::string_view token = trim(rest.substr(0, plus));
    // "Ctrl++" names the plus key itself.
    if (token.empty() && plus == 0 && rest.size() == 1) token = "+", plus = std::string_view::npos;
    // An empty token from a leading, trailing or doubled '+' is rejected, so "Ctrl+" and "+A"
    // fail. Only a lone '+' at the end is treated as the plus key.
    if (token.empty()) return std::unexpected(fmt::format("\"{}\" is not a valid shortcut", text));
    std::string name = lower(token);
    if (auto m = modifier(name)) {
      // A modifier after the key is refused, so "A+Ctrl" fails even though both names are known.
      if (key) return std::unexpected(fmt::format("\"{}\" is not a valid shortcut: the key must come last", text));
      a.modifiers |= *m;
    } else if (auto k = named_key(name)) {
      if (key) return std::unexpected(fmt::format("\"{}\" is not a valid shortcut: more than one key", text));
      key = *k;
    } else {
      return std::unexpected(fmt::format("unknown key \"{}\" in shortcut \"{}\"", token, text));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Modifiers alone, such as "Ctrl+Shift", do not make a shortcut.
  if (!key) return std::unexpected(fmt::format("\"{}\" is not a valid shortcut: no key", text));
  a.keysym = *key;
  return a;
}

// Each value is fed in as four bytes, lowest byte first, so the id depends only on the mask and
// the keysym, not on how the text spelled them.
std::uint32_t shortcut_id(const Accelerator& a) {
  // FNV-1a over the modifiers and the keysym.
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 16777619u;
    }
  };
  mix(a.modifiers);
  mix(a.keysym);
  return h;
}

}  // namespace vostel::shell
