// Helpers for the game-client tests: running a task to its end, and a fake /proc tree.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "base/base.hpp"
#include "fakes/support.hpp"

namespace vostel::test {

// Runs a task on the program's run time and waits for its result.
template <class T>
T run(base::asio::awaitable<T> task) {
  return base::asio::co_spawn(base::runtime(), std::move(task), base::asio::use_future).get();
}

// The HTTP client's own text for a body that is not JSON.
inline std::string decode_error(std::string body) {
  base::HttpResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r.json().error();
}

// A command's answer as one comparable text.
inline std::string shown(const base::Result& r) { return r ? base::to_canonical(*r) : "error: " + r.error(); }

// A folder laid out like /proc: <pid>/comm and <pid>/cmdline.
struct FakeProcTree {
  TempDir dir;
  void add(int pid, const std::string& name, const std::vector<std::string>& args) {
    auto p = dir.path / std::to_string(pid);
    std::filesystem::create_directories(p);
    write_text(p / "comm", name + "\n");
    std::string cmdline;
    for (const auto& a : args) cmdline += a + '\0';
    write_text(p / "cmdline", cmdline);
  }
  void remove(int pid) { std::filesystem::remove_all(dir.path / std::to_string(pid)); }
};

}  // namespace vostel::test
