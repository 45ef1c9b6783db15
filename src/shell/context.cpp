// The build-time context: identity, window main, the grant, the embedded page and the page interface.
#include <cstdio>
#include <cstdlib>

#include "shell/generated_sources.hpp"
#include "shell/internal.hpp"
#include "vostel/config.hpp"
#include "vostel/release.hpp"

namespace vostel::shell {

Context generated_context() {
  Context ctx;
  ctx.package = PackageInfo{
      .product_name = std::string(config::PRODUCT_NAME),
      .version = std::string(config::VERSION),
      .package_name = std::string(config::PACKAGE_NAME),
      .description = std::string(config::DESCRIPTION),
      .identifier = std::string(config::BUNDLE_ID),
  };
  ctx.window = WindowConfig{};
  ctx.window.title = std::string(config::PRODUCT_NAME);
  auto grant = parse_grant(generated::kGrantJson);
  if (!grant) {
    // The table is compiled in; a broken one is a build fault, not something to run without.
    std::fprintf(stderr, "%s\n", grant.error().c_str());
    std::_Exit(1);
  }
  ctx.grant = std::move(*grant);
  ctx.page_files = embedded_page_table();
  ctx.page_interface_script = generated::kPageInterfaceJs;
  ctx.updater_endpoint = std::string(config::UPDATE_ENDPOINT);
  ctx.updater_pubkey = std::string(config::UPDATE_PUBKEY);
  ctx.window_icon = window_icon_rgba();
  return ctx;
}

}  // namespace vostel::shell
