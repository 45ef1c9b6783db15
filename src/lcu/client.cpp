// Addressing the game client's API: base address, Basic credentials and the pinned-root client.
#include <fmt/format.h>

#include "lcu/lcu.hpp"
#include "vostel/config.hpp"

namespace vostel::lcu {

const LcuSettings& default_settings() {
  static const LcuSettings* settings = new LcuSettings{
      std::string(config::LCU_ROOT_CERT_PEM),
      std::string(config::LIVE_DATA_URL),
      fmt::format("{}/index.php?endpoint=rehearsal_active", config::API_BASE),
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

}  // namespace vostel::lcu
