// Small helpers for tests: a temporary HOME, environment overrides, waiting for a condition.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vostel::test {

// A fresh temporary directory, removed with everything in it at the end of the scope.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Sets (or unsets, with none) an environment variable for the scope.
struct ScopedEnv {
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary HOME: the application directory lies under it.
struct TempHome {
  TempDir dir;
  ScopedEnv env{"HOME", dir.path.string()};
  std::filesystem::path app_dir() const { return dir.path / ".config" / "vostel-connector"; }
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Waits (real time) for what another thread, process or the window manager does in its own time: true
// once `pred` holds, false when `limit` (a bound for failing only) passes first.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return pred();
}

}  // namespace vostel::test
