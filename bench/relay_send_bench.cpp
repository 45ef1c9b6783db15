// relay_send of a ~100 KB game state at 10 Hz against a loopback relay, from the call's text as the page
// sends it through the bridge (checked, dispatched to the command, sent): latency from the call to the
// frame's arrival, CPU per message, both against the same pre-serialised frame written directly with
// Beast; then the time from a relay drop to live again. Prints figures; never fails on a time.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fakes/fake_relay.hpp"
#include "fakes/support.hpp"
#include "relay/relay.hpp"
#include "shell/shell.hpp"
#include "store/store.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vostel::base::json;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

json game_state(int seq) {
  json players = json::array();
  for (int p = 0; p < 10; ++p) {
    json items = json::array();
    for (int i = 0; i < 6; ++i) items.push_back({{"itemID", 3000 + i * 17 + p}, {"displayName", "Item name " + std::to_string(i)}, {"count", 1}, {"slot", i}});
    json runes = json::object();
    for (int r = 0; r < 6; ++r) runes["rune" + std::to_string(r)] = {{"id", 8000 + r}, {"displayName", "Rune " + std::to_string(r)}};
    json events = json::array();
    for (int e = 0; e < 70; ++e) events.push_back({{"EventID", e}, {"EventName", "ChampionKill"}, {"EventTime", 12.5 * e + p}, {"KillerName", "Player" + std::to_string(p)}, {"VictimName", "Player" + std::to_string((p + e) % 10)}, {"Assisters", json::array({"a", "b"})}});
    players.push_back({{"summonerName", "Player" + std::to_string(p)}, {"championName", "Champion" + std::to_string(p)}, {"level", 11 + p % 7}, {"scores", {{"kills", p}, {"deaths", 2}, {"assists", 7}, {"creepScore", 120 + p}, {"wardScore", 14.25}}}, {"items", items}, {"runes", runes}, {"recentEvents", events}, {"position", "MIDDLE"}, {"team", p < 5 ? "ORDER" : "CHAOS"}});
  }
  return {{"type", "game_state"}, {"sessionId", "bench-session"}, {"seq", seq}, {"data", {{"gameTime", 1234.5 + seq}, {"allPlayers", players}}}};
}

struct Figures {
  double p50_ms, p99_ms, cpu_ms;
};

Figures summarise(std::vector<double> lat_ms, double cpu_total, int n) {
  std::sort(lat_ms.begin(), lat_ms.end());
  auto at = [&](double q) { return lat_ms[std::min(lat_ms.size() - 1, static_cast<std::size_t>(q * lat_ms.size()))]; };
  return {at(0.50), at(0.99), cpu_total * 1000.0 / n};
}

// Waits for the relay to have received `count` Text frames; returns the arrival time of the last.
Clock::time_point arrival(const vostel::test::FakeRelay& relay, std::size_t count) {
  auto at = relay.wait_frame(1, count, 10s);
  if (!at) {
    std::printf("frame %zu never arrived\n", count);
    std::exit(1);
  }
  return *at;
}

}  // namespace

int main() {
  vostel::test::TempHome home;
  vostel::test::TempDir certs;
  vostel::test::ScopedEnv cert_file("SSL_CERT_FILE", vostel::test::shared_ca().write_root(certs.path).string());
  constexpr int kMessages = 300;  // 30 s at 10 Hz: enough samples for a p99 that is not just the second-worst
  const auto period = 100ms;  // 10 Hz

  std::vector<json> states;
  std::vector<std::string> frames;
  std::vector<std::string> calls;  // the bridge's text of each relay_send call
  const std::string secret = vostel::shell::new_bridge_secret();
  const vostel::shell::TextArgument text_arguments[] = {{"relay_send", "message"}};
  for (int i = 0; i < kMessages; ++i) {
    const json s = game_state(i);
    frames.push_back(vostel::base::to_canonical(s));
    if (states.size() < 20) states.push_back(s);  // the trees, for the serialising figures
    // The page writes its own members in its own order; the game's data inside is in the order the
    // program handed it over (canonical).
    calls.push_back(R"({"secret":")" + secret + R"(","cmd":"relay_send","args":{"message":{"type":)" +
                    s["type"].dump() + R"(,"sessionId":)" + s["sessionId"].dump() + R"(,"seq":)" + s["seq"].dump() +
                    R"(,"data":)" + s["data"].dump() + "}}}");
  }
  std::printf("message size: %zu bytes\n", frames[0].size());
  {
    const auto t = Clock::now();
    std::size_t total = 0;
    for (const json& s : states) total += vostel::base::to_canonical(s).size();
    std::printf("serialising alone: %.3f ms/message (%zu)\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t).count() / static_cast<double>(states.size()),
                total);
  }

  {
    // The bridge's part: reading the call with its message left as canonical text.
    const double c0 = cpu_seconds();
    std::size_t total = 0;
    for (const auto& text : calls) {
      auto call = vostel::shell::check_bridge_message(text, secret, "vostel://app/index.html", text_arguments);
      total += call ? call->args.size() : 0;
    }
    std::printf("reading the call: %.3f ms/message (%zu)\n", (cpu_seconds() - c0) * 1000.0 / kMessages, total);
  }

  {
    // What freeing a message costs (the command owns its arguments and frees them after the send).
    std::vector<json> copies(states.begin(), states.begin() + 20);
    const auto t = Clock::now();
    copies.clear();
    std::printf("freeing the message: %.3f ms/message\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t).count() / 20);
  }

  {
    auto on_runtime = [&]() -> asio::awaitable<double> {
      const auto t = Clock::now();
      std::size_t total = 0;
      for (int i = 0; i < 20; ++i) total += vostel::base::to_canonical(states[i]).size();
      co_return std::chrono::duration<double, std::milli>(Clock::now() - t).count() / 20 + static_cast<double>(total) * 0;
    };
    std::printf("serialising on the run time: %.3f ms/message\n",
                asio::co_spawn(vostel::base::runtime(), on_runtime(), asio::use_future).get());
  }

  // ---- the program's path: relay_send_message on the live connection ----
  vostel::test::FakeRelay relay;
  vostel::relay::RelayTiming timing;  // the real times
  const std::uint16_t port = relay.port();
  vostel::relay::set_target_for_testing(
      {"localhost", port,
       [port](const std::string&, std::uint16_t) -> vostel::relay::Resolved {
         return std::vector<asio::ip::tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), port}};
       }},
      timing);
  (void)vostel::store::save_session({"bench-token", 1, "Bench", "bench"});
  auto run = [](auto aw) { return asio::co_spawn(vostel::base::runtime(), std::move(aw), asio::use_future).get(); };
  const auto connect_started = Clock::now();
  run(vostel::relay::relay_connect(json{{"sessionCode", ""}}));
  auto live = [&] { return run(vostel::relay::relay_status(json::object())).value() == true; };
  while (!live()) std::this_thread::sleep_for(1ms);
  const double first_connect_ms = std::chrono::duration<double, std::milli>(Clock::now() - connect_started).count();

  std::vector<double> lat, done_lat;
  double cpu0 = cpu_seconds();
  for (int i = 0; i < kMessages; ++i) {
    const auto t0 = Clock::now();
    auto call = vostel::shell::check_bridge_message(calls[i], secret, "vostel://app/index.html", text_arguments);
    if (!call || call->cmd != "relay_send") {
      std::printf("call refused: %s\n", call ? call->cmd.c_str() : call.error().c_str());
      return 1;
    }
    auto sent = run(vostel::relay::relay_send(std::move(call->args)));
    if (!sent) {
      std::printf("send failed: %s\n", sent.error().c_str());
      return 1;
    }
    done_lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    lat.push_back(std::chrono::duration<double, std::milli>(arrival(relay, i + 2) - t0).count());
    std::this_thread::sleep_until(t0 + period);
  }
  const Figures ours = summarise(lat, cpu_seconds() - cpu0, kMessages);
  const Figures done = summarise(done_lat, 0, kMessages);

  // The fixed cost of the path, with a message of a few bytes.
  std::vector<double> small_lat;
  cpu0 = cpu_seconds();
  for (int i = 0; i < kMessages; ++i) {
    const auto t0 = Clock::now();
    (void)run(vostel::relay::relay_send_message(json(i)));
    small_lat.push_back(std::chrono::duration<double, std::milli>(arrival(relay, kMessages + 2 + i) - t0).count());
    std::this_thread::sleep_until(t0 + 10ms);
  }
  const Figures small = summarise(small_lat, cpu_seconds() - cpu0, kMessages);

  // ---- the baseline: the same frames written directly with Beast ----
  vostel::test::FakeRelay direct_relay;
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws(io, tls);
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  SSL_set1_host(ws.next_layer().native_handle(), "localhost");
  beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), direct_relay.port()});
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake("localhost", "/ws");
  ws.text(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(128 * 1024);  // as the program sets it
  std::vector<double> base_lat;
  cpu0 = cpu_seconds();
  for (int i = 0; i < kMessages; ++i) {
    const auto t0 = Clock::now();
    ws.write(asio::buffer(frames[i]));
    base_lat.push_back(std::chrono::duration<double, std::milli>(arrival(direct_relay, i + 1) - t0).count());
    std::this_thread::sleep_until(t0 + period);
  }
  const Figures base = summarise(base_lat, cpu_seconds() - cpu0, kMessages);

  std::printf("relay_send      p50 %.3f ms  p99 %.3f ms  cpu %.3f ms/message\n", ours.p50_ms, ours.p99_ms, ours.cpu_ms);
  std::printf("direct Beast    p50 %.3f ms  p99 %.3f ms  cpu %.3f ms/message\n", base.p50_ms, base.p99_ms, base.cpu_ms);
  std::printf("ratio           p50 %.2fx  p99 %.2fx  cpu %.2fx   (targets: p99 <= 2 ms, ratio <= 1.5x)\n",
              ours.p50_ms / base.p50_ms, ours.p99_ms / base.p99_ms, ours.cpu_ms / base.cpu_ms);
  std::printf("send completed  p50 %.3f ms  p99 %.3f ms  (call to the end of the write)\n", done.p50_ms, done.p99_ms);
  std::printf("tiny message    p50 %.3f ms  p99 %.3f ms  cpu %.3f ms/message  (fixed cost of the async path)\n",
              small.p50_ms, small.p99_ms, small.cpu_ms);
  std::printf("(cpu includes the fake relay's receiving side, in both rows)\n");

  // ---- drop to live again, with the real 3 s retry ----
  const int upgrades = relay.upgrades();
  const auto dropped = Clock::now();
  relay.drop();
  while (live()) std::this_thread::sleep_for(1ms);
  while (!live() || relay.upgrades() <= upgrades) std::this_thread::sleep_for(1ms);
  const double back_ms = std::chrono::duration<double, std::milli>(Clock::now() - dropped).count();
  std::printf("drop to live    %.1f ms   (target: <= 3000 ms + one handshake; first connect took %.1f ms)\n", back_ms,
              first_connect_ms);

  run(vostel::relay::relay_disconnect(json::object()));
  while (run(vostel::relay::loop_running())) std::this_thread::sleep_for(1ms);
  return 0;
}
