// The single-instance guard as a shell plugin. Before the display is opened it either makes this
// process the running instance or hands the launch over and ends the process with status 0, so a
// second launch needs no display. A guard that cannot be set up is logged and the program runs without.
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "shell/plugins/plugins.hpp"
#include "shell/plugins/single_instance.hpp"
#include "store/store.hpp"

namespace vostel::shell::plugins {
namespace {

SecondLaunch this_launch() {
  SecondLaunch self;
  auto all = base::read_file("/proc/self/cmdline").value_or("");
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

// Second launches that arrive between the claim and the application's set-up wait here for it.
struct LaunchRoute {
  SecondInstance on_second;
  std::mutex mu;
  std::optional<App> app;
  std::vector<SecondLaunch> early;
  bool guarded = false;

  void deliver(SecondLaunch launch) {
    std::unique_lock lock(mu);
    if (!app) {
      if (early.size() < 8) early.push_back(std::move(launch));  // a burst of launches shows the window once anyway
      return;
    }
    App handle = *app;
    lock.unlock();
    if (on_second) on_second(handle, std::move(launch.args), std::move(launch.cwd));
  }

  void attach(const App& application) {
    std::vector<SecondLaunch> waiting;
    {
      std::lock_guard lock(mu);
      app = application;
      waiting.swap(early);
    }
    // The callback runs on the run time's workers, as for any later launch.
    for (auto& launch : waiting) {
      boost::asio::post(base::runtime(), [this, l = std::move(launch)]() mutable { deliver(std::move(l)); });
    }
  }
};

}  // namespace

Plugin single_instance(SecondInstance on_second_instance) {
  // Lives as long as the guard, which lives until the process ends.
  auto* route = new LaunchRoute;
  route->on_second = std::move(on_second_instance);
  Plugin p{.name = "single-instance", .setup = {}, .operations = {}};
  p.before_display = [route](const Context& ctx) -> Status {
    InstanceOptions options;
    options.dir = instance_dir(ctx.package.identifier);
    auto claim = claim_instance(
        this_launch(), [route](SecondLaunch launch) { route->deliver(std::move(launch)); }, options);
    if (!claim) {
      // Better one program too many than none at all: run unguarded and say why.
      store::log_line("single instance: running without the guard: " + claim.error());
      return {};
    }
    if (std::holds_alternative<HandedOver>(*claim)) {
      // The running instance has the launch; this one ends before showing anything.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    keep_instance_guard(std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim)));
    route->guarded = true;
    return {};
  };
  p.setup = [route](App& app) -> Status {
    route->attach(app);
    if (route->guarded) {
      app.on_exit([] { release_single_instance(); });
      app.on_restart([] { release_single_instance(); });
    }
    return {};
  };
  return p;
}

}  // namespace vostel::shell::plugins
