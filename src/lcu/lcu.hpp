// Game client access: discovery, status and game state, current player and history reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.hpp"

namespace vostel::lcu {

struct LcuCreds {
  std::string token;
  std::uint16_t port = 0;
  bool operator==(const LcuCreds&) const = default;
};

std::optional<LcuCreds> find_lcu();
std::optional<std::string> arg_value(std::string_view command_line, std::string_view flag);
std::string lcu_base_url(const LcuCreds& creds);
std::string lcu_auth_header(const LcuCreds& creds);
// A new client for the game client's API: pinned root, no host check, no proxy.
std::expected<base::HttpClient, std::string> lcu_client(std::optional<std::chrono::milliseconds> timeout);

// Reads used by the history sync.
base::asio::awaitable<std::expected<base::json, std::string>> get_match_history(const LcuCreds& creds,
                                                                                 std::string puuid,
                                                                                 std::uint64_t count);
base::asio::awaitable<std::expected<std::optional<base::json>, std::string>> get_replay_metadata(
    const LcuCreds& creds, std::uint64_t game_id);

}  // namespace vostel::lcu
