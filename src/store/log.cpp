#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/store.hpp"

namespace vostel::store {

void log_line(std::string_view message, const base::Clock& clock) noexcept {
  try {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    if (secs < 0) secs = 0;
    std::string line = fmt::format("[{}] ", secs);
    // Messages carry peers' text (error answers, file names): a CR or LF in it could forge a line.
    // The backslash is escaped too, so that a logged "\n" is never taken for an escaped line break.
    for (char c : message) {
      if (c == '\\') line += "\\\\";
      else if (c == '\n') line += "\\n";
      else if (c == '\r') line += "\\r";
      else line.push_back(c);
    }
    line.push_back('\n');
    auto path = app_dir() / "connector.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write per line: O_APPEND makes each write land whole at the end, so concurrent lines never mix.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
  }
}

void log_line(std::string_view message) noexcept { log_line(message, base::system_clock()); }

}  // namespace vostel::store
