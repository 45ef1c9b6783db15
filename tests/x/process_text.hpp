// Small helpers for the tests that drive the real program under X.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fakes/support.hpp"

namespace vostel::test {

// The temporary HOME that run-under-x gives the test.
inline std::filesystem::path home() { return std::filesystem::path(std::getenv("HOME")); }

// What a shell command prints (xwininfo, xprop, xdotool ...).
inline std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// How long the program may take to start its web view and have the page report: a bound for failing
// only, as every wait returns when the report comes. On a busy machine the web and network processes'
// start alone can take tens of seconds.
inline constexpr std::chrono::seconds kPageLimit{90};

}  // namespace vostel::test
