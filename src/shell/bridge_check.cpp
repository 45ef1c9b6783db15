// The checks every page call passes before anything runs, and the per-launch secret.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <mutex>
#include <fmt/format.h>

#include "shell/internal.hpp"

namespace vostel::shell {
namespace {
constexpr std::string_view kSecretPlaceholder = "__VOSTEL_BRIDGE_SECRET__";
}

std::string new_bridge_secret() {
  unsigned char bytes[16];
  // Without randomness the bridge cannot tell our script from anyone else's: fatal.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("unable to get random bytes for the page bridge\n", stderr);
    std::_Exit(1);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string page_interface_with_secret(std::string_view script, std::string_view secret) {
  std::string out(script);
  for (auto at = out.find(kSecretPlaceholder); at != std::string::npos;
       at = out.find(kSecretPlaceholder, at + secret.size()))
    out.replace(at, kSecretPlaceholder.size(), secret);
  return out;
}

bool is_own_page(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == '/';
}

namespace {

// Below this size a call's tree costs next to nothing: every call is read the ordinary way.
constexpr std::size_t kTextArgumentFrom = 16 * 1024;

std::optional<base::json> read_text_argument(std::string_view message,
                                             std::span<const TextArgument> text_arguments) {
  for (const auto& t : text_arguments) {
    const std::string_view path[] = {"args", t.member};
    bool found = false;
    auto doc = base::parse_json_with_text_at(message, path, &found);
    if (!doc) return std::nullopt;
    if (!found) return doc;
    auto cmd = doc->is_object() ? doc->find("cmd") : doc->end();
    if (cmd != doc->end() && cmd->is_string() && cmd->get_ref<const std::string&>() == t.command) return doc;
  }
  return std::nullopt;
}

// The call read with its text argument left as text where the call is large enough for it to matter.
// The command's name is only known once the call is read: a text argument found in a call of another
// command sends the call the ordinary way.
std::optional<base::json> read_with_text_argument(std::string_view message,
                                                  std::span<const TextArgument> text_arguments) {
  if (message.size() < kTextArgumentFrom || text_arguments.empty()) return std::nullopt;
  // The page sends the same large call again while the game's data stands still: the last one read
  // is kept, and the same text reads the same.
  struct Last {
    std::mutex mu;
    std::string arguments;  // the text arguments it was read with
    std::string message;
    base::json doc;
  };
  static auto* last = new Last;  // lives until the process ends
  std::string arguments;
  for (const auto& t : text_arguments) arguments += t.command + '\0' + t.member + '\0';
  {
    std::lock_guard l(last->mu);
    if (last->arguments == arguments && last->message == message) return last->doc;
  }
  auto doc = read_text_argument(message, text_arguments);
  if (doc) {
    std::lock_guard l(last->mu);
    last->arguments = std::move(arguments);
    last->message = message;
    last->doc = *doc;
  }
  return doc;
}


}  // namespace

std::expected<BridgeCall, std::string> check_bridge_message(std::string_view message, std::string_view secret,
                                                            std::string_view view_uri,
                                                            std::span<const TextArgument> text_arguments) {
  if (!is_own_page(view_uri)) return std::unexpected("calls are accepted only from the connector's own page");
  std::expected<base::json, std::string> doc;
  if (auto read = read_with_text_argument(message, text_arguments)) doc = std::move(*read);
  else doc = base::parse_json(message);
  if (!doc || !doc->is_object()) return std::unexpected("malformed call");
  auto s = doc->find("secret");
  // Compared in constant time: a page on another origin must learn nothing from the timing.
  if (s == doc->end() || !s->is_string() || secret.empty() || s->get_ref<const std::string&>().size() != secret.size() ||
      CRYPTO_memcmp(s->get_ref<const std::string&>().data(), secret.data(), secret.size()) != 0)
    return std::unexpected("call refused: not from the connector's page interface");
  auto cmd = doc->find("cmd");
  if (cmd == doc->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected("malformed call: no command name");
  BridgeCall call{cmd->get<std::string>(), base::json::object()};
  if (auto args = doc->find("args"); args != doc->end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected(fmt::format("invalid args for command `{}`: expected a map", call.cmd));
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace vostel::shell
