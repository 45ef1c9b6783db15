// The test build's dispatcher: a few commands the fixture pages use to report what they saw, then the
// program's own commands.
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/base.hpp"
#include "main/app.hpp"
#include "main/shell_handlers.hpp"

namespace vostel::app {
namespace {

// Joins name onto $HOME, or onto the current directory when HOME is unset, so the page calls and
// the test process read and write the same files.
std::filesystem::path home_file(const char* name) {
  auto home = base::env_utf8("HOME");
  return std::filesystem::path(home ? *home : ".") / name;
}

// Opens the file in append mode on every call, so each line lands after all earlier ones; the file
// is created if it does not exist.
void append_line(const char* file, const std::string& line) {
  std::ofstream out(home_file(file), std::ios::app);
  out << line << "\n";
}

// Nanoseconds on the monotonic clock. For example, 2 s and 5 ns give 2000000005, and the value
// does not jump when the wall clock is changed.
std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Both counters live for the whole process: ticks counts "tick" calls, and first_call_seen flips
// once.
std::atomic<std::uint64_t> ticks{0};
std::atomic<bool> first_call_seen{false};

}  // namespace

bool dispatch_page_call(std::string name, base::json args, base::Reply reply, std::string window_label) {
  // exchange returns the earlier value, so only the first call of any name writes first-call, even
  // when calls arrive on several threads.
  if (!first_call_seen.exchange(true)) append_line("first-call", std::to_string(monotonic_ns()));
  if (name == "report") {
    base::json line = args.value("line", base::json(nullptr));
    // The window label replaces any "window" member the page put in its line, so every report
    // names the window it came from.
    line["window"] = window_label;
    append_line("report.jsonl", base::to_canonical(line));
    reply.ok(nullptr);
    return true;
  }
  if (name == "echo") {
    reply.ok(args.value("value", base::json(nullptr)));
    return true;
  }
  if (name == "blob") {
    auto size = base::arg_u64(args, "blob", "size");
    if (!size) {
      reply.err(size.error());
      return true;
    }
    reply.ok(std::string(*size, 'x'));
    return true;
  }
  if (name == "echo_async") {
    auto size = base::arg_u64(args, "echo_async", "size");
    if (!size) {
      reply.err(size.error());
      return true;
    }
    // Answered from a worker thread of the run time, as the asynchronous commands are.
    base::asio::post(base::runtime(), [reply, n = *size] { reply.ok(std::string(n, 'x')); });
    return true;
  }
  if (name == "tick") {
    auto n = ++ticks;
    // Truncates before writing, so the file holds only the latest count, which the test reads as
    // one number.
    std::ofstream(home_file("ticks"), std::ios::trunc) << n << "\n";
    reply.ok(n);
    return true;
  }
  if (name == "flag") {
    auto flag = base::arg_text(args, "flag", "name");
    if (!flag) {
      reply.err(flag.error());
      return true;
    }
    // The page-supplied name is joined to the home directory as given, so the page and the test
    // agree on flag files by name alone.
    reply.ok(std::filesystem::exists(home_file(flag->c_str())));
    return true;
  }
  if (name == "touch") {
    auto flag = base::arg_text(args, "touch", "name");
    if (!flag) {
      reply.err(flag.error());
      return true;
    }
    std::ofstream(home_file(flag->c_str())) << "1";
    reply.ok(nullptr);
    return true;
  }
  if (name == "take_ops") {
    // The next batch of calls the test wrote ($HOME/ops.json, written whole by a rename), taken once.
    auto path = home_file("ops.json");
    auto text = base::read_file(path);
    if (!text) {
      reply.ok(nullptr);
      return true;
    }
    // The file is removed before it is parsed, so a batch is taken once even when it is not JSON.
    // A missing file answers null, which means no batch is waiting.
    std::filesystem::remove(path);
    auto batch = base::parse_json(*text);
    batch ? reply.ok(*batch) : reply.err("ops.json is not JSON");
    return true;
  }
  if (name == "target") {
    auto s = base::env_utf8("VOSTEL_TEST_TARGET");
    reply.ok(s ? *s : "");
    return true;
  }
  if (name == "scenario") {
    auto s = base::env_utf8("VOSTEL_TEST_SCENARIO");
    reply.ok(s ? *s : "");
    return true;
  }
  // Any other name goes to the program's own handlers, with every part of the call moved into the
  // Call.
  return invoke_handler(Call{std::move(name), std::move(args), std::move(reply), std::move(window_label)});
}

}  // namespace vostel::app
