// The self-updater's release manifest, and the release it picks from it for this machine.
#include "fuzz/fuzz.hpp"
#include "shell/plugins/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel::shell::update;
  auto manifest = parse_update_manifest(vostel::fuzz::text(data, size));
  if (!manifest) return 0;
  if (!parse_semver(manifest->version)) __builtin_trap();  // the reader promises a valid version
  if (auto release = pick_release(*manifest, "1.0.0", "linux-x86_64")) {
    auto picked = parse_semver(release->version);
    if (!picked || compare_semver(*picked, *parse_semver("1.0.0")) <= 0) __builtin_trap();
  }
  return 0;
}
