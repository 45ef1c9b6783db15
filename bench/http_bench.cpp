// Upload parts of 4 MiB to the fake server, from memory and streamed from a file, and small GETs
// over one kept-alive connection versus a new client each time. Prints times and ratios; never fails.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/base.hpp"
#include "fakes/http_server.hpp"
#include "fakes/support.hpp"

using namespace vostel;
using Clock = std::chrono::steady_clock;

namespace {

// Times two workloads against a fake local HTTP server through the program's HTTP client: a 4 MiB
// POST sent from a memory buffer against the same bytes read from a file slice, then small GETs on
// one reused client against a client made for each request. per_call_ms makes one untimed call and
// then averages the timed ones, returning -1 at the first failure. main prints each pair with its
// ratio and exits 0 whatever the figures.
template <class F>
double per_call_ms(int rounds, F&& f) {
  f();  // warm-up: connection and page cache
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!f()) {
      std::fprintf(stderr, "request failed\n");
      return -1;
    }
  }
  // This is wall time over the timed rounds only: 20 rounds taking 300 ms give 15 ms per call.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main() {
  constexpr std::uint64_t kPart = 4 * 1024 * 1024;
  test::TempDir dir;
  const std::string part(kPart, 'R');
  test::write_text(dir.path / "part.bin", part);
  test::FakeHttpServer server;
  server.route("POST", "/put", test::FakeResponse{.body = R"({"success":true})"});
  server.route("GET", "/small", test::FakeResponse{.body = "{}"});
  auto http = std::move(*base::HttpClient::make());

  base::HttpRequest memory{.method = "POST", .url = server.base_url() + "/put", .body = part};
  base::HttpRequest file{.method = "POST", .url = server.base_url() + "/put",
                         .file_body = base::FileSlice{dir.path / "part.bin", 0, kPart}};
  const double memory_ms = per_call_ms(20, [&] { return http.send(memory).has_value(); });
  // Clears what the server recorded between the two upload runs.
  server.clear_requests();
  const double file_ms = per_call_ms(20, [&] { return http.send(file).has_value(); });
  server.clear_requests();
  std::printf("4 MiB part from memory: %.2f ms; from a file slice: %.2f ms (ratio %.2f)\n", memory_ms, file_ms,
              file_ms / memory_ms);

  const double reuse_ms = per_call_ms(500, [&] { return http.get(server.base_url() + "/small").has_value(); });
  const double fresh_ms = per_call_ms(500, [&] {
    // Each GET here includes building a client; a failed make counts as a failed request and ends
    // this run with -1.
    auto once = base::HttpClient::make();
    return once && once->get(server.base_url() + "/small").has_value();
  });
  std::printf("small GET, kept-alive client: %.3f ms; new client each time: %.3f ms (ratio %.2f)\n", reuse_ms,
              fresh_ms, fresh_ms / reuse_ms);
  return 0;
}
