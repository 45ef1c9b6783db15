// A stand-in for xdg-open: writes the descriptors it was started with, one a line, to the file named
// by VOSTEL_RECORD_FDS (written whole, then renamed, so a reader never sees half a list).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* out = std::getenv("VOSTEL_RECORD_FDS");
  if (out == nullptr) return 1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  std::string list;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
    list += name + "\n";
  }
  ::closedir(dir);
  const std::string tmp = std::string(out) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "we");
  if (f == nullptr) return 1;
  std::fputs(list.c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 1;
}
