/*
 * Implements the test helpers: a directory made by mkdtemp and removed with its contents at scope
 * exit, an environment variable changed for a scope and then restored, and reading or writing a
 * whole file in binary mode.
 */
#include "fakes/support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vostel::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vostel-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in tmpl's own buffer, so path receives the name of the directory
  // that was actually created.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added first so that remove_all can enter and delete folders a test made
  // unreadable; errors go into ec so the destructor never throws.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The previous value is saved before anything changes, so the destructor can restore it, or
  // unset a variable that did not exist before.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vostel::test
