/*
 * Builds the relay's authentication frame. auth_json sets an absent userId or deviceToken to JSON
 * null rather than leaving the key out. auth_message renders that object in canonical text, so the
 * key order is fixed regardless of insertion order.
 */
#include "relay/relay.hpp"

namespace vostel::relay {

base::json auth_json(const std::string& token, const std::optional<std::int64_t>& userId,
                     const std::optional<std::string>& deviceToken, const std::string& sessionCode) {
  base::json m = base::json::object();
  m["deviceToken"] = deviceToken ? base::json(*deviceToken) : base::json(nullptr);
  m["sessionCode"] = sessionCode;
  m["token"] = token;
  m["type"] = "auth";
  m["userId"] = userId ? base::json(*userId) : base::json(nullptr);
  return m;
}

std::string auth_message(const std::string& token, const std::optional<std::int64_t>& userId,
                         const std::optional<std::string>& deviceToken, const std::string& sessionCode) {
  return base::to_canonical(auth_json(token, userId, deviceToken, sessionCode));
}

}  // namespace vostel::relay
