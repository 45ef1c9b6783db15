// A snapshot of the machine's processes read from /proc: names for every process, command-line
// arguments and memory only when asked for one process, so a scan stays cheap on busy machines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostel::base {

struct ProcessEntry {
  std::int64_t pid = 0;
  std::string name;  // the kernel's short name (comm), raw bytes, without the line feed
};

class ProcessTable {
 public:
  // `root` is the proc file system; tests point it at a folder laid out the same way
  // (<root>/<pid>/comm, <root>/<pid>/cmdline, <root>/<pid>/statm).
  explicit ProcessTable(std::filesystem::path root = "/proc");

  // Re-reads the list: processes that ended leave it, new ones join. The storage is reused.
  void refresh();
  const std::vector<ProcessEntry>& entries() const { return entries_; }
  const ProcessEntry* find(std::int64_t pid) const;

  // The process's arguments (argv), read now; none when it has ended or cannot be read.
  std::optional<std::vector<std::string>> arguments(std::int64_t pid) const;
  // Resident memory in bytes, read now; none when it has ended or cannot be read.
  std::optional<std::uint64_t> resident_bytes(std::int64_t pid) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<ProcessEntry> entries_;
};

// A cmdline file's bytes as arguments: NUL-terminated, the last one possibly left open.
std::vector<std::string> split_arguments(std::string_view raw);

// This program's own resident memory in bytes (0 when it cannot be read).
std::uint64_t own_resident_bytes();

}  // namespace vostel::base
