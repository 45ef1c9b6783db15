// The single-instance guard as a shell plugin: its set-up either makes this process the running
// instance or hands the launch over and ends the process with status 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/plugins/plugins.hpp"
#include "shell/plugins/single_instance.hpp"

namespace vostel::shell::plugins {
namespace {

SecondLaunch this_launch() {
  SecondLaunch self;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    self.args.push_back(base::lossy_utf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size())) self.cwd = base::lossy_utf8(cwd.c_str());
  return self;
}

}  // namespace

Plugin single_instance(SecondInstance on_second_instance) {
  Plugin p{.name = "single-instance", .setup = {}, .operations = {}};
  p.setup = [on_second_instance](App& app) -> Status {
    App handle = app;
    auto claim = claim_instance(this_launch(), [handle, on_second_instance](SecondLaunch launch) mutable {
      if (on_second_instance) on_second_instance(handle, std::move(launch.args), std::move(launch.cwd));
    });
    if (!claim) return std::unexpected("single instance: " + claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) {
      // The running instance has the launch; this one ends before showing anything.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    keep_instance_guard(std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim)));
    app.on_exit([] { release_single_instance(); });
    app.on_restart([] { release_single_instance(); });
    return {};
  };
  return p;
}

}  // namespace vostel::shell::plugins
