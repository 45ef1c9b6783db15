// The self-updater for the page: "plugin:updater|check|download|download_and_install|install".
// Network and file work runs on the blocking pool; the answer comes back through the reply. A check
// that finds a release keeps it under a resource id the page hands back to download and install it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "shell/plugins/plugins.hpp"
#include "shell/plugins/update.hpp"
#include "store/store.hpp"

namespace vostel::shell::plugins {
namespace {

constexpr std::size_t kKeptReleases = 8;

struct Releases {
  std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::uint64_t, update::Release> found;
  std::map<std::uint64_t, std::string> downloaded;  // rid -> package bytes (download, then install)
};

Releases& releases() {
  static Releases r;
  return r;
}

update::UpdaterConfig config_of(const App& app) {
  const Context& ctx = app.context();
  return update::UpdaterConfig{.endpoint = ctx.updater_endpoint,
                               .pubkey = ctx.updater_pubkey,
                               .current_version = ctx.package.version,
                               .package_key = update::package_key(),
                               .program = update::program_path()};
}

struct Found {
  std::uint64_t rid;
  update::Release release;
};

// The release a check answered under the page's "rid".
std::expected<Found, std::string> release_of(const base::json& args, const char* op) {
  auto rid = base::arg_u64(args, op, "rid");
  if (!rid) return std::unexpected(rid.error());
  std::lock_guard lock(releases().mu);
  auto it = releases().found.find(*rid);
  if (it == releases().found.end()) return std::unexpected("no update with that id");
  return Found{*rid, it->second};
}

// Progress for the page's handler on the channel it gave: Started, Progress..., Finished. Pieces are
// summed up to 256 KiB per event, so a large package does not flood the page with calls.
struct Progress {
  App app;
  base::json channel;
  std::size_t pending = 0;
  void send(const char* event, base::json data) {
    app.emit("updater://download", {{"channel", channel}, {"event", event}, {"data", std::move(data)}});
  }
  void flush() {
    if (pending) send("Progress", {{"chunkLength", pending}});
    pending = 0;
  }
};

base::DownloadEvents progress_events(const std::shared_ptr<Progress>& progress) {
  return base::DownloadEvents{
      .started =
          [progress](std::optional<std::uint64_t> length) {
            base::json data = base::json::object();
            if (length) data["contentLength"] = *length;
            progress->pending = 0;
            progress->send("Started", std::move(data));
          },
      .received =
          [progress](std::size_t chunk) {
            progress->pending += chunk;
            if (progress->pending >= (256u << 10)) progress->flush();
          },
  };
}

// The whole package is here: the last piece, then Finished (verifying and installing follow).
void finished(Progress& progress) {
  progress.flush();
  progress.send("Finished", base::json::object());
}

// Installs and notes it in the log: the restart that follows is the page's call.
std::expected<void, std::string> install_logged(const update::UpdaterConfig& config, const update::Release& release,
                                                std::string_view package) {
  auto ok = update::install_package(config, release, package);
  store::log_line(ok ? "update installed: " + release.version : "update failed: " + ok.error());
  return ok;
}

template <class F>
void off_loop(F f) {
  boost::asio::post(base::blocking_pool(), std::move(f));
}

}  // namespace

Plugin updater() {
  Plugin p{.name = "updater", .setup = {}, .operations = {}};
  p.setup = [](App&) -> Status {
    // Read before anything can replace the file, so a restart finds the installed program by name.
    (void)update::program_path();
    return {};
  };
  p.operations["check"] = [](const CallContext& ctx, const base::json&, base::Reply reply) {
    off_loop([config = config_of(*ctx.app), reply] {
      auto found = update::check_release(config);
      if (!found) {
        // Every check fails the same way while the program cannot be replaced: the log says why once.
        static std::atomic<bool> said{false};
        if (found.error().starts_with(update::kCannotReplace) && !said.exchange(true))
          store::log_line("updates are off: " + found.error());
        return reply.err(found.error());
      }
      if (!*found) return reply.ok(nullptr);
      std::uint64_t rid;
      {
        std::lock_guard lock(releases().mu);
        rid = releases().next++;
        releases().found.emplace(rid, **found);
        // Only recent checks matter to the page; older ids are dropped so repeated checks stay bounded.
        while (releases().found.size() > kKeptReleases) {
          releases().downloaded.erase(releases().found.begin()->first);
          releases().found.erase(releases().found.begin());
        }
      }
      reply.ok({{"version", (*found)->version},
                {"currentVersion", config.current_version},
                {"date", nullptr},
                {"body", (*found)->notes},
                {"rid", rid}});
    });
  };
  p.operations["download_and_install"] = [](const CallContext& ctx, const base::json& args, base::Reply reply) {
    auto found = release_of(args, "plugin:updater|download_and_install");
    if (!found) return reply.err(found.error());
    const base::json channel = args.value("onEvent", base::json(nullptr));
    off_loop([config = config_of(*ctx.app), app = *ctx.app, release = found->release, channel, reply] {
      auto progress = std::make_shared<Progress>(Progress{.app = app, .channel = channel});
      auto package = update::download_package(config, release, progress_events(progress));
      if (!package) {
        store::log_line("update failed: " + package.error());
        return reply.err(package.error());
      }
      finished(*progress);
      auto ok = install_logged(config, release, *package);
      ok ? reply.ok(nullptr) : reply.err(ok.error());
    });
  };
  p.operations["download"] = [](const CallContext& ctx, const base::json& args, base::Reply reply) {
    auto found = release_of(args, "plugin:updater|download");
    if (!found) return reply.err(found.error());
    const base::json channel = args.value("onEvent", base::json(nullptr));
    off_loop(
        [config = config_of(*ctx.app), app = *ctx.app, release = found->release, channel, rid = found->rid, reply] {
          auto progress = std::make_shared<Progress>(Progress{.app = app, .channel = channel});
          auto package = update::download_package(config, release, progress_events(progress));
          if (!package) return reply.err(package.error());
          finished(*progress);
          {
            std::lock_guard lock(releases().mu);
            releases().downloaded[rid] = std::move(*package);
          }
          reply.ok(nullptr);
        });
  };
  p.operations["install"] = [](const CallContext& ctx, const base::json& args, base::Reply reply) {
    auto found = release_of(args, "plugin:updater|install");
    if (!found) return reply.err(found.error());
    off_loop([config = config_of(*ctx.app), release = found->release, rid = found->rid, reply] {
      std::string package;
      {
        std::lock_guard lock(releases().mu);
        auto it = releases().downloaded.find(rid);
        if (it == releases().downloaded.end()) return reply.err("the update has not been downloaded");
        package = std::move(it->second);
        releases().downloaded.erase(it);
      }
      auto ok = install_logged(config, release, package);
      ok ? reply.ok(nullptr) : reply.err(ok.error());
    });
  };
  return p;
}

}  // namespace vostel::shell::plugins
