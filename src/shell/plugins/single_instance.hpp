// Single instance: the first launch holds an owner-only Unix socket; a later launch hands its
// arguments and working directory to it and ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vostel::shell {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};
// Runs on a worker thread of the async run time.
using OnSecondLaunch = std::function<void(SecondLaunch)>;

struct InstanceOptions {
  std::filesystem::path dir;                  // where the endpoint lives; empty: instance_dir(kDefaultBundleId)
  uid_t peer_uid = static_cast<uid_t>(-1);    // the only user let in; -1: our own
  std::chrono::milliseconds wait{5000};       // how long a later launch waits for the running one
};

// $XDG_RUNTIME_DIR/<bundle id>, or /tmp/<bundle id>-<uid> without a runtime directory: named after
// the bundle identifier, so a test build never hands over to the installed program.
std::filesystem::path instance_dir(std::string_view bundle_id);
inline constexpr std::string_view kDefaultBundleId = "vostel-connector";

// The running instance's endpoint. Released (socket file removed, lock dropped) by release() or
// at destruction; fds are close-on-exec so a restarted program never inherits them.
class InstanceGuard {
 public:
  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  void release();
  std::filesystem::path socket_path() const;

 private:
  std::unique_ptr<Impl> impl_;
};

struct HandedOver {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// Becomes the running instance (taking over an endpoint left by a crash), or hands `self` to the
// instance already running.
std::expected<InstanceClaim, std::string> claim_instance(const SecondLaunch& self, OnSecondLaunch on_second,
                                                         InstanceOptions options = {});

// The process's guard, kept for the exit clean-up and for a restart into an update.
void keep_instance_guard(std::unique_ptr<InstanceGuard> guard);
void release_single_instance();

}  // namespace vostel::shell
