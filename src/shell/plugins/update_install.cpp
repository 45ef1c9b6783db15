// Putting a new program in place of the running one: written beside it, checked as written, flushed,
// then renamed over it, so the program file is always either the old one or the whole new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/plugins/update.hpp"

namespace vostel::shell::update {
namespace fs = std::filesystem;
namespace {

std::string failure(const fs::path& target, int err) {
  return std::string(kCannotReplace) + target.string() + ": " + std::strerror(err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

fs::path program_path() {
  static const fs::path path = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path();
    // Read after a replacement, the old image names itself deleted; the new file sits at the same path.
    static constexpr std::string_view kDeleted = " (deleted)";
    if (std::string s = exe.native(); s.ends_with(kDeleted)) exe = s.substr(0, s.size() - kDeleted.size());
    return exe;
  }();
  return path;
}

std::expected<void, std::string> check_replaceable(const fs::path& program) {
  if (program.empty()) return std::unexpected(std::string(kCannotReplace) + "the program: its own path is unknown");
  // Writing the temporary file beside the program and renaming it takes write and search rights there.
  if (::faccessat(AT_FDCWD, program.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::unexpected(failure(program, errno));
  return {};
}

std::expected<void, std::string> install_program(const fs::path& target, std::string_view bytes,
                                                 const FileCheck& verify) {
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(target, errno));
  const auto give_up = [&](std::string why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(why));
  };
  if (::fchmod(fd, 0755) != 0 || !write_all(fd, bytes)) return give_up(failure(target, errno));
  // What is checked is what the file holds, not what we meant to write.
  auto written = read_all(fd);
  if (!written) return give_up(failure(target, errno));
  if (auto ok = verify(*written); !ok) return give_up(ok.error());
  if (::fsync(fd) != 0) return give_up(failure(target, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(target, err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(target, err));
  }
  // The rename itself is durable only once the folder is flushed.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vostel::shell::update
