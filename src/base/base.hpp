// Plain helpers every module shares: canonical JSON, strict argument reading, the HTTP client,
// private atomic file writes, clock and sleeper, environment, the async run time and the reply handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http.hpp"

namespace vostel::base {

namespace asio = boost::asio;
using json = nlohmann::json;  // std::map keys: iteration is in ascending byte order

// A command's answer: a JSON value, or an error text the page compares by equality.
using Result = std::expected<json, std::string>;

// ---- JSON -------------------------------------------------------------------------------------

// Compact JSON with the keys of every object in ascending order; invalid UTF-8 in any string is
// replaced by U+FFFD. Never throws.
std::string to_canonical(const json& value) noexcept;
// The same text appended to `out` (a wrapper written around a large value without copying it again).
void append_canonical(std::string& out, const json& value) noexcept;

// Parses exactly one JSON value (white space around it allowed). Refused: a leading byte-order mark,
// nesting deeper than kJsonMaxDepth. The error names the position and the kind of fault, never the
// input's bytes; anything after the value is "trailing characters at byte N".
inline constexpr std::size_t kJsonMaxDepth = 512;
std::expected<json, std::string> parse_json(std::string_view text, const json::parser_callback_t& callback = nullptr);

// The canonical text of a JSON document, byte for byte what to_canonical(parse_json(text)) gives,
// without building the tree; none when the text is not JSON, and also in the rare cases the fast
// reader leaves to parse_json (which then gives the same text or the reader's error).
std::optional<std::string> canonical_from_text(std::string_view text);

// parse_json's fast reader alone: the same tree, or none where parse_json itself must decide.
std::optional<json> parse_json_fast(std::string_view text);

// parse_json's tree, except the value at `path` (member names from the root down), which is not built:
// it is carried as its canonical text (canonical_text_value), for a large value the program only passes
// on. `found` tells whether the path was there. None where parse_json itself must decide (the caller
// then takes parse_json, which refuses the same texts).
std::optional<json> parse_json_with_text_at(std::string_view text, std::span<const std::string_view> path,
                                            bool* found = nullptr);

// A value that is already canonical text, carried inside a tree: to_canonical copies it in as it is.
// Only to_canonical understands it; code that reads into the value must not be handed one.
json canonical_text_value(std::string text);
// The text of such a value; null for every other value.
const std::vector<std::uint8_t>* canonical_text_of(const json& value);

// A JSON string literal escaped the way the program's own files are written: \" \\ \b \t \n \f \r,
// \u00XX (lower-case hex) for other control characters, everything else as UTF-8.
std::string json_string_literal(std::string_view text);

// ---- strict argument reading for commands -----------------------------------------------------

std::expected<std::string, std::string> arg_text(const json& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> arg_bool(const json& args, std::string_view command, std::string_view key);
std::expected<std::uint64_t, std::string> arg_u64(const json& args, std::string_view command, std::string_view key);
std::expected<std::vector<std::string>, std::string> arg_text_list(const json& args, std::string_view command,
                                                                   std::string_view key);
std::expected<json, std::string> arg_any(const json& args, std::string_view command, std::string_view key);
// The same, taking the value out of arguments the caller no longer needs (no copy of a large value).
std::expected<json, std::string> arg_any(json&& args, std::string_view command, std::string_view key);

// ---- UTF-8 and environment --------------------------------------------------------------------

bool valid_utf8(std::string_view bytes) noexcept;
// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The variable's value when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_utf8(const char* name);
// Whether the variable is set at all (any bytes).
bool env_is_set(const char* name);

// Percent-encodes everything but the unreserved characters (RFC 3986).
std::string percent_encode(std::string_view text);
// One path segment: percent-encoded, and never the dot segment "." or "..".
std::string path_segment(std::string_view text);
std::string base64_encode(std::string_view bytes);

// ---- files ------------------------------------------------------------------------------------

// Reads a whole regular file of at most `max_size` bytes, without blocking on a FIFO or a device;
// the error is the system's display text, "not a regular file" or "file larger than N bytes".
inline constexpr std::size_t kMaxReadFile = 1 << 20;
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t max_size = kMaxReadFile);
// Writes a file owner-only (0600, also when it existed with another mode) and atomically: a temporary
// file in the same folder, fsync, rename. A failure leaves the old file as it was.
std::expected<void, std::string> write_private_atomic(const std::filesystem::path& path, std::string_view bytes);

// ---- time -------------------------------------------------------------------------------------

// Wall and monotonic time, injectable so tests can run long waits in virtual time.
struct Clock {
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall() const = 0;
  virtual std::chrono::steady_clock::time_point mono() const = 0;
};
const Clock& system_clock();

// A clock tests move by hand.
struct ManualClock final : Clock {
  std::chrono::system_clock::time_point wall() const override;
  std::chrono::steady_clock::time_point mono() const override;
  void advance(std::chrono::nanoseconds d);
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_{std::chrono::seconds{1'700'000'000}};
  std::chrono::steady_clock::time_point mono_{std::chrono::hours{1}};
};

// ---- async run time ---------------------------------------------------------------------------

// The process-wide run time: created on first use, run by a few worker threads, never destroyed
// (tasks still running at exit end with the process).
asio::io_context& runtime();
// Blocking work runs off the run time, on fixed sets of threads, so that one slow peer never delays
// another: the game client's reads have threads of their own, requests to the service have theirs
// (and a bounded backlog), and everything else (file reads, /proc scans, hashing) has the general pool.
asio::thread_pool& blocking_pool();
asio::thread_pool& client_pool();
asio::thread_pool& service_pool();

// A fixed number of places that may be held at once: a caller that finds none is turned away at once
// instead of queueing. A place is held while its `Held` lives.
class Places {
 public:
  class Held {
   public:
    Held(Held&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->taken_.fetch_sub(1);
    }

   private:
    friend class Places;
    explicit Held(Places* owner) : owner_(owner) {}
    Places* owner_;
  };

  explicit Places(std::size_t limit) : limit_(limit) {}
  std::optional<Held> take() {
    std::size_t n = taken_.load();
    do {
      if (n >= limit_) return std::nullopt;
    } while (!taken_.compare_exchange_weak(n, n + 1));
    return Held(this);
  }
  std::size_t taken() const { return taken_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

// Requests to the service that may be waiting or running at once; a request beyond that is refused
// at once instead of queueing behind a service that does not answer.
inline constexpr std::size_t kServiceBacklog = 32;
// The service backlog's places, each held while its request waits and runs.
Places& service_backlog();

namespace detail {
// Runs the boxed callable on `pool`, then resumes the awaiting coroutine on its own executor: one
// hand-over each way. (co_spawn onto the pool would add a third: a coroutine that finishes without
// suspending is completed through one more post, which wakes a second pool thread.)
template <class Fn, class R = std::invoke_result_t<Fn&>>
asio::awaitable<R> run_boxed_on(asio::thread_pool& pool, std::unique_ptr<Fn> boxed) {
  // What comes back: nothing or the result, and the exception when the callable threw.
  using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
  auto initiate = [&pool, raw = boxed.release()](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [handler = std::move(handler), work = std::move(work), fn = std::unique_ptr<Fn>(raw)]() mutable {
      std::exception_ptr error;
      Slot result;
      try {
        if constexpr (std::is_void_v<R>) (*fn)();
        else result.emplace((*fn)());
      } catch (...) {
        error = std::current_exception();
      }
      fn.reset();  // what the callable owns goes on the pool's thread, like the work it did
      auto resume_on = work.get_executor();
      asio::post(resume_on, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    });
  };
  Slot result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Slot)>(
      initiate, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}
}  // namespace detail

// Runs `f` on `pool`; the awaiting coroutine resumes on its own executor.
// GCC 12 destroys twice a temporary that has a destructor when it is an argument inside a co_await
// expression, so a temporary callable must be trivially destructible (capture by reference); a callable
// that owns something is passed as a named variable (it is copied).
template <class F>
auto run_blocking_on(asio::thread_pool& pool, F&& f) -> asio::awaitable<std::invoke_result_t<std::remove_cvref_t<F>&>> {
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                "pass a callable that owns something as a named variable");
  using Fn = std::remove_cvref_t<F>;
  return detail::run_boxed_on<Fn>(pool, std::make_unique<Fn>(std::forward<F>(f)));
}

// Runs `f` on the general blocking pool.
template <class F>
auto run_blocking(F&& f) -> asio::awaitable<std::invoke_result_t<std::remove_cvref_t<F>&>> {
  return run_blocking_on(blocking_pool(), std::forward<F>(f));
}

// ---- the reply handle -------------------------------------------------------------------------

// Answers one page call exactly once, from any thread. The deliver function decides where the answer
// goes (the shell hands it to the main thread). A reply dropped without an answer answers an error.
class Reply {
 public:
  using Deliver = std::function<void(Result)>;
  explicit Reply(Deliver deliver);
  Reply() = default;

  void answer(Result result) const;  // later answers are ignored
  void ok(json value) const { answer(Result{std::move(value)}); }
  void err(std::string text) const { answer(std::unexpected(std::move(text))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kDroppedReplyText = "the command ended without an answer";

}  // namespace vostel::base
