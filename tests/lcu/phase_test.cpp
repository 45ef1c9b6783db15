/*
 * Checks phase_text, which turns a gameflow body into phase text, and is_idle_phase, which decides
 * which phases count as idle.
 */
#include <gtest/gtest.h>

#include "lcu/lcu.hpp"

namespace vostel::lcu {
namespace {

TEST(PhaseText, TrimsWhiteSpaceThenQuotes) {
  struct Case {
    std::string body, want;
  };
  // White space at the ends, Unicode spaces included, goes first, then every quote at either end,
  // even an escaped one. Inner spaces and escape text stay, and invalid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"\"Lobby\"\n", "Lobby"},
      {"\"\" \r\n", ""},
      {"\"\"\"", ""},
      {"\" In Game \"", " In Game "},
      {" \t\u00A0\u3000\"ChampSelect\"\u2028\n", "ChampSelect"},
      {"\"\\u0041\\\"\"", "\\u0041\\"},
      {"Lobby", "Lobby"},
      {"\"a\xff\"", "a\uFFFD"},
      {"\xc2", "\uFFFD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phase_text(c.body), c.want) << c.body;
}

TEST(PhaseText, IdlePhasesAreExact) {
  // Only these four exact strings are idle; case and surrounding spaces matter.
  for (std::string p : {"", "Unknown", "None", "idle"}) EXPECT_TRUE(is_idle_phase(p)) << p;
  for (std::string p : {"none", "Idle", "Lobby", " None", "ChampSelect"}) EXPECT_FALSE(is_idle_phase(p)) << p;
}

}  // namespace
}  // namespace vostel::lcu
