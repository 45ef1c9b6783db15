/*
 * Provides two Clock implementations. The first is a process-wide one that reads the real system
 * and steady clocks. The second is a ManualClock whose wall and monotonic times move only through
 * advance or set_wall. One mutex guards both times, so a reader never sees half of an update.
 */
#include "base/base.hpp"

namespace vostel::base {
namespace {

struct SystemClock final : Clock {
  std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point mono() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock* clock = new SystemClock;  // never destroyed: used by detached threads
  return *clock;
}

std::chrono::system_clock::time_point ManualClock::wall() const {
  std::lock_guard lock(mu_);
  return wall_;
}
std::chrono::steady_clock::time_point ManualClock::mono() const {
  std::lock_guard lock(mu_);
  return mono_;
}
void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  mono_ += d;
  // duration_cast truncates toward zero, so a step finer than the system clock's tick moves wall_
  // less than mono_.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}
void ManualClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

}  // namespace vostel::base
