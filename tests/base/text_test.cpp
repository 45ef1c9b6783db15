/*
 * Checks the base text helpers against fixed tables: which byte strings count as UTF-8, how lossy
 * conversion replaces bad bytes, how environment variables are read only when set and valid, and
 * what percent encoding and base64 produce.
 */
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "fakes/support.hpp"

namespace b = vostel::base;

TEST(Utf8, ValidityTable) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC3", false},               // truncated
      {"\xC0\xAF", false},           // overlong
      {"\xED\xA0\x80", false},       // surrogate
      {"\xF4\x90\x80\x80", false},   // above U+10FFFF
      {std::string("a\0b", 3), true},
  };
  // Printing the string through PrintToString keeps raw invalid bytes readable in a failure
  // message; the case with an embedded zero shows that length comes from the string, not a
  // terminator.
  for (const auto& [s, ok] : cases) EXPECT_EQ(b::valid_utf8(s), ok) << testing::PrintToString(s);
  // Each invalid run (the lone high byte, then the truncated lead at the end) becomes one
  // three-byte sequence, while valid bytes pass through unchanged.
  EXPECT_EQ(b::lossy_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Env, ReadsOnlyValidUtf8) {
  // Each ScopedEnv changes the same variable in turn: invalid bytes, then empty, then unset.
  vostel::test::ScopedEnv bad("VOSTEL_TEST_VAR", std::string("x\xFFy"));
  EXPECT_FALSE(b::env_utf8("VOSTEL_TEST_VAR"));
  // Set but not valid UTF-8: env_utf8 refuses while env_is_set still reports it set.
  EXPECT_TRUE(b::env_is_set("VOSTEL_TEST_VAR"));
  vostel::test::ScopedEnv good("VOSTEL_TEST_VAR", std::string(""));
  EXPECT_EQ(b::env_utf8("VOSTEL_TEST_VAR"), "");
  vostel::test::ScopedEnv unset("VOSTEL_TEST_VAR", std::nullopt);
  EXPECT_FALSE(b::env_utf8("VOSTEL_TEST_VAR"));
  EXPECT_FALSE(b::env_is_set("VOSTEL_TEST_VAR"));
}

TEST(Encoding, PercentAndBase64) {
  // Letters, digits and underscore pass through; the next case shows that spaces, reserved
  // characters and each UTF-8 byte become uppercase percent pairs.
  EXPECT_EQ(b::percent_encode("NA1_12345"), "NA1_12345");
  EXPECT_EQ(b::percent_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(b::base64_encode("riot:"), "cmlvdDo=");
  EXPECT_EQ(b::base64_encode("riot:abc"), "cmlvdDphYmM=");
  EXPECT_EQ(b::base64_encode(""), "");
}
