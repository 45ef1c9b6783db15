/*
 * Tests credential discovery: parsing of the VOSTEL_MOCK_LCU override as port:token, how the
 * override changes the base URL scheme and skips the process scan, the auth header, flag
 * extraction from command lines, and the timing of find_lcu's scans over a FakeProcTree. Each test
 * sets or unsets the variable with ScopedEnv, so results do not depend on the environment the
 * tests run in. Timing checks move a ManualClock by hand instead of waiting.
 */
#include <gtest/gtest.h>

#include "lcu/lcu.hpp"
#include "lcu/support.hpp"

namespace vostel::lcu {
namespace {

using namespace std::chrono_literals;
using test::FakeProcTree;
using test::ScopedEnv;

// The exact stderr output expected when the override is set but cannot be parsed.
const std::string kWarning = "[lcu] VOSTEL_MOCK_LCU set but invalid format (expected port:token)\n";

TEST(MockOverride, ParsesPortAndToken) {
  struct Case {
    std::string value;
    std::optional<LcuCreds> want;
  };
  // Splitting happens at the first colon, so the token may contain colons or be empty. A leading
  // plus and leading zeros are accepted, and the port must lie in 0..65535. A lone sign, a minus,
  // letters, a leading space or a missing colon each give nullopt.
  const Case cases[] = {
      {"1234:secret", LcuCreds{"secret", 1234}},
      {"1234:", LcuCreds{"", 1234}},
      {"1234:a:b:", LcuCreds{"a:b:", 1234}},
      {"+80:t", LcuCreds{"t", 80}},
      {"0065535:t", LcuCreds{"t", 65535}},
      {"0:t", LcuCreds{"t", 0}},
      {"65536:t", std::nullopt},
      {":t", std::nullopt},
      {"+:t", std::nullopt},
      {"-1:t", std::nullopt},
      {"12a4:t", std::nullopt},
      {" 1234:t", std::nullopt},
      {"1234", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mock_lcu(c.value), c.want) << c.value;
}

TEST(MockOverride, ValidValueSkipsTheRecordInvalidWarnsAndScans) {
  FakeProcTree tree;
  tree.add(10, "LeagueClientUx", {"LeagueClientUx", "--app-port=4000", "--remoting-auth-token=found"});
  base::ManualClock clock;

  // Each unparsable value, including the empty string, prints the warning once and falls back to a
  // scan that finds pid 10 and sets last_scan.
  for (std::string bad : {"65536:t", "", "+:t", "-1:t", "12a:t", "no-colon"}) {
    LcuDiscovery record{tree.dir.path};
    ScopedEnv env("VOSTEL_MOCK_LCU", bad);
    testing::internal::CaptureStderr();
    auto found = find_lcu(record, clock);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning) << bad;
    EXPECT_EQ(found, (LcuCreds{"found", 4000})) << bad;
    EXPECT_TRUE(record.last_scan.has_value()) << bad;
  }

  // A valid override is returned directly, with no warning, no scan and nothing cached.
  LcuDiscovery record{tree.dir.path};
  ScopedEnv env("VOSTEL_MOCK_LCU", "1234:tok:en");
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_lcu(record, clock), (LcuCreds{"tok:en", 1234}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(record.last_scan.has_value());
  EXPECT_FALSE(record.cached.has_value());
}

// A value that is not UTF-8 gives neither credentials nor a warning. The scan still runs over the
// empty tree, and the base URL stays https, as when the variable is unset.
TEST(MockOverride, NonUtf8ValueIsIgnoredSilently) {
  FakeProcTree tree;
  LcuDiscovery record{tree.dir.path};
  base::ManualClock clock;
  ScopedEnv env("VOSTEL_MOCK_LCU", "1234:\xff");
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_lcu(record, clock), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(record.last_scan.has_value());
  EXPECT_EQ(lcu_base_url({"t", 1}), "https://127.0.0.1:1");
}

TEST(Address, BaseUrlFollowsTheOverrideAndAuthIsBasicRiot) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  // Any set value, even an empty or malformed one, switches the scheme to http; only an unset
  // variable keeps https. The port always comes from the credentials.
  const Case cases[] = {
      {std::nullopt, "https://127.0.0.1:51234"},
      {"1234:tok", "http://127.0.0.1:51234"},
      {"", "http://127.0.0.1:51234"},
      {"garbage", "http://127.0.0.1:51234"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VOSTEL_MOCK_LCU", c.env);
    EXPECT_EQ(lcu_base_url({"t", 51234}), c.want) << c.env.value_or("<unset>");
  }
  ScopedEnv unset("VOSTEL_MOCK_LCU", std::nullopt);
  EXPECT_EQ(lcu_base_url({"t", 7}), "https://127.0.0.1:7");
  EXPECT_EQ(lcu_auth_header({"abc", 1}), "Basic cmlvdDphYmM=");
  EXPECT_EQ(lcu_auth_header({"", 1}), "Basic cmlvdDo=");
}

TEST(ArgValue, FindsFlagValues) {
  struct Case {
    std::string line, flag;
    std::optional<std::string> want;
  };
  // A flag matches anywhere in the line, even inside a longer word. Its value ends at a space or a
  // quote, the first occurrence wins, and a flag without its '=' is not found.
  const Case cases[] = {
      {"LeagueClientUx --app-port=51234 --remoting-auth-token=abc", "--app-port=", "51234"},
      {"LeagueClientUx --app-port=51234 --remoting-auth-token=abc", "--remoting-auth-token=", "abc"},
      {"x \"--app-port=51234\" y", "--app-port=", "51234"},
      {"x --other--app-port=99/z", "--app-port=", "99/z"},
      {"x --app-port=", "--app-port=", ""},
      {"x --app-port= y", "--app-port=", ""},
      {"x --app-port=1 --app-port=2", "--app-port=", "1"},
      {"x --app-port", "--app-port=", std::nullopt},
      {"", "--app-port=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_value(c.line, c.flag), c.want) << c.line;
}

// Unsets the override so that find() always scans the tree, with one record and one clock shared
// by all calls in a test.
struct DiscoveryTest : testing::Test {
  ScopedEnv no_mock{"VOSTEL_MOCK_LCU", std::nullopt};
  FakeProcTree tree;
  LcuDiscovery record{tree.dir.path};
  base::ManualClock clock;
  std::optional<LcuCreds> find() { return find_lcu(record, clock); }
  void add_client(int pid = 50, std::string token = "tok") {
    tree.add(pid, "LeagueClientUx", {"/opt/LeagueClientUx", "--app-port=51234", "--remoting-auth-token=" + token});
  }
};

TEST_F(DiscoveryTest, NameMarkerIsCaseInsensitive) {
  struct Case {
    std::string name;
    bool found;
  };
  // The marker matches as a substring in any ASCII case; a shorter prefix, or a non-ASCII byte
  // inside the marker, does not match.
  const Case cases[] = {{"LeagueClientUx", true},  {"LEAGUECLIENTUX", true}, {"leagueClientUX.ex", true},
                        {"xLeagueClientUxR", true}, {"LeagueClient", false}, {"LeagueClientU", false},
                        {"RiotClientUx", false},    {"LeagueClient\xffUx", false}};
  for (const auto& c : cases) {
    FakeProcTree t;
    t.add(7, c.name, {"a", "--app-port=1", "--remoting-auth-token=t"});
    LcuDiscovery r{t.dir.path};
    EXPECT_EQ(find_lcu(r, clock).has_value(), c.found) << c.name;
  }
}

// Each candidate lacks a flag, has an empty or out-of-range port, or has the wrong process name.
// The one-second advance then gets past the 200 ms spacing between scans.
TEST_F(DiscoveryTest, SkipsCandidatesWithoutBothFlagsOrAValidPort) {
  tree.add(2, "LeagueClientUx", {"LeagueClientUx", "--remoting-auth-token=no-port"});
  tree.add(3, "LeagueClientUx", {"LeagueClientUx", "--app-port=1234"});
  tree.add(4, "LeagueClientUx", {"LeagueClientUx", "--remoting-auth-token=t", "--app-port="});
  tree.add(5, "LeagueClientUx", {"LeagueClientUx", "--app-port=70000", "--remoting-auth-token=t"});
  tree.add(6, "bash", {"bash", "--app-port=1", "--remoting-auth-token=not-the-client"});
  EXPECT_EQ(find(), std::nullopt);

  clock.advance(1s);
  // The port accepts a leading plus, and the token stops at the quote, giving "a".
  tree.add(9, "LeagueClientUx", {"LeagueClientUx", "--app-port=+51234", "--remoting-auth-token=a\"b"});
  EXPECT_EQ(find(), (LcuCreds{"a", 51234}));
}

// The client is found at start and reused without a scan until found_at + 800 ms. At that point a
// rescan sees the removed process and clears both cached and found_at.
TEST_F(DiscoveryTest, FoundClientIsReusedFor800ms) {
  add_client();
  const auto start = clock.mono();
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));
  EXPECT_EQ(record.found_at, start);
  EXPECT_EQ(record.last_scan, start);

  tree.remove(50);  // no scan happens inside the window, so the quit goes unnoticed
  clock.advance(100ms);
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));
  clock.advance(699ms);
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));

  clock.advance(1ms);  // 800 ms after found_at: scans, finds nothing, clears the answer
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_FALSE(record.cached.has_value());
  EXPECT_FALSE(record.found_at.has_value());
  EXPECT_EQ(record.last_scan, start + 800ms);
}

// The failed scan at 0 ms sets last_scan. Calls at 100 and 199 ms return nothing without scanning,
// and the scan at 200 ms finds the client added after the first one.
TEST_F(DiscoveryTest, AbsentClientIsScannedForAtMostEvery200ms) {
  EXPECT_EQ(find(), std::nullopt);
  add_client();
  clock.advance(100ms);
  EXPECT_EQ(find(), std::nullopt);  // within the spacing: no scan
  clock.advance(99ms);
  EXPECT_EQ(find(), std::nullopt);
  clock.advance(1ms);
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));
}

// Negative elapsed time counts as zero: after going back 5 s the cached answer is still served.
// Later, stepping back 1 s before the last scan keeps the spacing in force even though a new
// client exists.
TEST_F(DiscoveryTest, ClockGoingBackwardsCountsAsNoTimeElapsed) {
  add_client();
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));
  tree.remove(50);
  clock.advance(-5s);
  EXPECT_EQ(find(), (LcuCreds{"tok", 51234}));

  clock.advance(10s);
  EXPECT_EQ(find(), std::nullopt);
  add_client(51, "again");
  clock.advance(-1s);
  EXPECT_EQ(find(), std::nullopt);  // before last_scan: spacing holds
}

// 900 ms is past the 800 ms reuse window, so the rescan replaces the cached token with the new
// process's token.
TEST_F(DiscoveryTest, RescanAfterReuseWindowPicksUpANewClient) {
  add_client(50, "first");
  EXPECT_EQ(find(), (LcuCreds{"first", 51234}));
  tree.remove(50);
  add_client(60, "second");
  clock.advance(900ms);
  EXPECT_EQ(find(), (LcuCreds{"second", 51234}));
}

}  // namespace
}  // namespace vostel::lcu
