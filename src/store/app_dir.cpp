#include <system_error>

#include "store/store.hpp"

namespace vostel::store {

std::filesystem::path config_root() {
  auto home = base::env_utf8("HOME");
  if (!home) return ".";
  // A path join: "" gives ".config", "/home/x/" gives "/home/x/.config".
  return std::filesystem::path(*home) / ".config";
}

std::filesystem::path app_dir() {
  auto dir = config_root() / "vostel-connector";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // failures show up in the file operation that follows
  return dir;
}

}  // namespace vostel::store
