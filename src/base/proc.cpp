#include "base/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

namespace vostel::base {
namespace {

// Reads a small /proc file relative to an open directory; none when it cannot be opened.
std::optional<std::string> read_at(int dir_fd, const char* rel) {
  int fd = ::openat(dir_fd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::int64_t> pid_of(const char* name) {
  std::int64_t pid = 0;
  const char* end = name + std::strlen(name);
  auto [p, ec] = std::from_chars(name, end, pid);
  if (ec != std::errc{} || p != end || pid <= 0) return std::nullopt;
  return pid;
}

std::string pid_path(std::int64_t pid, const char* file) { return std::to_string(pid) + "/" + file; }

// The kernel's short name of one process: one open, one read, one close. comm holds at most 15
// bytes and a line feed, so a single read of a small buffer sees all of it.
std::optional<std::string> read_comm(int dir_fd, std::int64_t pid) {
  char rel[32];
  auto [end, ec] = std::to_chars(rel, rel + 20, pid);
  std::memcpy(end, "/comm", 6);
  int fd = ::openat(dir_fd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof buf)) {  // not the kernel's comm (a test tree): read it whole
    ::close(fd);
    auto whole = read_at(dir_fd, rel);
    if (whole && !whole->empty() && whole->back() == '\n') whole->pop_back();
    return whole;
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  if (len && buf[len - 1] == '\n') --len;
  return std::string(buf, len);
}

void read_names(int dir_fd, const std::int64_t* pids, std::size_t count, std::vector<ProcessEntry>& out) {
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto comm = read_comm(dir_fd, pids[i])) out.push_back(ProcessEntry{pids[i], std::move(*comm)});
    // none: ended between the listing and the read
  }
}

// Reading names costs three system calls per process and dominates a scan; on a busy machine the
// reads are shared among a few threads so the scan that holds every caller of find_lcu stays short.
constexpr std::size_t kNamesPerThread = 160;
constexpr std::size_t kMaxThreads = 4;

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path root) : root_(std::move(root)) {}

void ProcessTable::refresh() {
  entries_.clear();
  DIR* dir = ::opendir(root_.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  std::vector<std::int64_t> pids;
  while (const dirent* e = ::readdir(dir)) {
    if (auto pid = pid_of(e->d_name)) pids.push_back(*pid);
  }
  const std::size_t threads = std::min(kMaxThreads, pids.size() / kNamesPerThread);
  if (threads <= 1) {
    read_names(dir_fd, pids.data(), pids.size(), entries_);
  } else {
    const std::size_t chunk = (pids.size() + threads - 1) / threads;
    std::vector<std::vector<ProcessEntry>> parts(threads - 1);
    std::vector<std::thread> workers;
    try {
      for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t from = std::min(pids.size(), t * chunk);
        const std::size_t count = std::min(chunk, pids.size() - from);
        workers.emplace_back(read_names, dir_fd, pids.data() + from, count, std::ref(parts[t - 1]));
      }
    } catch (const std::system_error&) {
      // No thread to be had: this thread reads what was not handed out.
      const std::size_t from = (workers.size() + 1) * chunk;
      if (from < pids.size()) read_names(dir_fd, pids.data() + from, pids.size() - from, entries_);
    }
    read_names(dir_fd, pids.data(), std::min(chunk, pids.size()), entries_);
    for (auto& w : workers) w.join();
    for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(entries_));
  }
  ::closedir(dir);
}

const ProcessEntry* ProcessTable::find(std::int64_t pid) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::vector<std::string>> ProcessTable::arguments(std::int64_t pid) const {
  int dir_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  auto raw = read_at(dir_fd, pid_path(pid, "cmdline").c_str());
  ::close(dir_fd);
  if (!raw) return std::nullopt;
  return split_arguments(*raw);
}

std::vector<std::string> split_arguments(std::string_view raw) {
  // Arguments are NUL-terminated; a process that rewrote its title may leave the last one open.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t nul = raw.find('\0', start);
    if (nul == std::string_view::npos) nul = raw.size();
    args.emplace_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return args;
}

std::optional<std::uint64_t> ProcessTable::resident_bytes(std::int64_t pid) const {
  int dir_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  auto statm = read_at(dir_fd, pid_path(pid, "statm").c_str());
  ::close(dir_fd);
  if (!statm) return std::nullopt;
  // statm: size resident shared ... (in pages)
  const char* p = statm->data();
  const char* end = p + statm->size();
  std::uint64_t size = 0, resident = 0;
  auto r1 = std::from_chars(p, end, size);
  if (r1.ec != std::errc{} || r1.ptr == end || *r1.ptr != ' ') return std::nullopt;
  auto r2 = std::from_chars(r1.ptr + 1, end, resident);
  if (r2.ec != std::errc{}) return std::nullopt;
  long page = ::sysconf(_SC_PAGESIZE);
  return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::uint64_t own_resident_bytes() {
  return ProcessTable{}.resident_bytes(static_cast<std::int64_t>(::getpid())).value_or(0);
}

}  // namespace vostel::base
