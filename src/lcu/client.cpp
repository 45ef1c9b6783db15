// Addressing the game client's API: base address, Basic credentials and the pinned-root client.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "auth/auth.hpp"
#include "lcu/lcu.hpp"
#include "vostel/config.hpp"

namespace vostel::lcu {

const LcuSettings& default_settings() {
  static const LcuSettings* settings = new LcuSettings{
      std::string(config::LCU_ROOT_CERT_PEM),
      std::string(config::LIVE_DATA_URL),
      auth::service_url("rehearsal_active"),
      [] { return find_lcu(); },
  };
  return *settings;
}

std::string lcu_base_url(const LcuCreds& creds) {
  // The developer override serves plain HTTP, whatever its form.
  const char* scheme = base::env_utf8("VOSTEL_MOCK_LCU") ? "http" : "https";
  return fmt::format("{}://127.0.0.1:{}", scheme, creds.port);
}

std::string lcu_auth_header(const LcuCreds& creds) { return "Basic " + base::base64_encode("riot:" + creds.token); }

std::expected<base::HttpClient, std::string> lcu_client(std::optional<std::chrono::milliseconds> timeout,
                                                        const LcuSettings& settings) {
  // The pinned-root mode refuses to build without a loadable root: no fallback to the system store.
  base::HttpOptions options;
  options.timeout = timeout;
  options.trust = base::Trust::PinnedRoot;
  options.pinned_root_pem = settings.root_cert_pem;
  return base::HttpClient::make(std::move(options));
}

namespace {

// Idle clients by time-out and root. A few per kind cover the polls that overlap.
constexpr std::size_t kKeptPerKind = 4;
struct KeptClients {
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<base::HttpClient>>, std::less<>> idle;
};
KeptClients& kept() {
  static auto* k = new KeptClients;  // lives until the process ends, like the tasks that lend from it
  return *k;
}

}  // namespace

LcuClientLease::LcuClientLease(std::unique_ptr<base::HttpClient> client, std::string key)
    : client_(std::move(client)), key_(std::move(key)) {}

LcuClientLease::~LcuClientLease() {
  if (!client_) return;
  auto& k = kept();
  std::lock_guard l(k.mu);
  auto& idle = k.idle[key_];
  if (idle.size() < kKeptPerKind) idle.push_back(std::move(client_));
}

std::expected<LcuClientLease, std::string> lend_lcu_client(std::chrono::milliseconds timeout,
                                                           const LcuSettings& settings) {
  std::string key = fmt::format("{}|{}", timeout.count(), settings.root_cert_pem);
  {
    auto& k = kept();
    std::lock_guard l(k.mu);
    if (auto it = k.idle.find(key); it != k.idle.end() && !it->second.empty()) {
      auto client = std::move(it->second.back());
      it->second.pop_back();
      return LcuClientLease(std::move(client), std::move(key));
    }
  }
  auto client = lcu_client(timeout, settings);
  if (!client) return std::unexpected(client.error());
  return LcuClientLease(std::make_unique<base::HttpClient>(std::move(*client)), std::move(key));
}

}  // namespace vostel::lcu
