// The page's benchmark key: ten timed discoveries and the program's own memory.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lcu/lcu.hpp"

namespace vostel::lcu {
namespace {

// Splits the span into whole seconds and leftover nanoseconds before turning it into a double, so
// 1.5 s becomes 1 s plus 500000000 ns, which is 1500.0 ms; a clock that went backwards counts as
// 0.
double elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  if (end < start) return 0.0;
  auto d = end - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0) * 1000.0;
}

}  // namespace

// The argument is ignored. Ten find_lcu calls are timed; the first may scan, and later ones may be
// served from the shared discovery record.
base::Result bench_lcu(const base::json&) {
  const auto& clock = base::system_clock();
  std::vector<double> times;
  times.reserve(10);
  for (int i = 0; i < 10; ++i) {
    auto start = clock.mono();
    (void)find_lcu();
    auto end = clock.mono();
    times.push_back(elapsed_ms(start, end));
  }
  // min starts at the largest double so the first time replaces it.
  double sum = 0.0, min = std::numeric_limits<double>::max(), max = 0.0;
  for (double t : times) {
    sum += t;
    min = std::fmin(min, t);
    max = std::fmax(max, t);
  }

  // A table of its own, so the cold figure does not depend on the discovery's record.
  base::ProcessTable table;
  table.refresh();
  std::string memory = "0.0";
  const auto pid = static_cast<std::int64_t>(::getpid());
  // Memory stays "0.0" when this process is missing from the table; otherwise bytes / 1048576 give
  // MiB, so 52428800 becomes "50.0".
  if (table.find(pid) != nullptr) {
    memory = fmt::format("{:.1f}", static_cast<double>(table.resident_bytes(pid).value_or(0)) / 1048576.0);
  }

  base::json times_ms = base::json::array();
  for (double t : times) times_ms.push_back(fmt::format("{:.2f}", t));
  return base::json{
      {"avg_ms", fmt::format("{:.2f}", sum / 10.0)},
      {"max_ms", fmt::format("{:.2f}", max)},
      {"min_ms", fmt::format("{:.2f}", min)},
      {"note", "First scan is cold (new System), subsequent use cache."},
      {"process_memory_mb", std::move(memory)},
      {"scans", 10},
      {"times_ms", std::move(times_ms)},
  };
}

}  // namespace vostel::lcu
