// Small helpers for tests: a temporary HOME, environment overrides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace vostel::test
