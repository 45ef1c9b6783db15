/*
 * Checks the typed argument readers of base against JSON arguments. arg_u64 takes only
 * non-negative JSON integers up to the 64-bit maximum and refuses quoted numbers, fractions,
 * booleans, null and arrays; each reader refuses values of another type. Every error starts with a
 * prefix naming the key and the command, and a missing key gives the same message whether the
 * arguments are an empty object, null or an array.
 */
#include <gtest/gtest.h>

#include "base/base.hpp"

namespace b = vostel::base;
using b::json;

TEST(Args, UnsignedIntegerIsStrict) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},  {"30", true},  {"18446744073709551615", true}, {"-1", false}, {"1.5", false},
      {"\"30\"", false}, {"null", false}, {"true", false}, {"30.0", false}, {"[30]", false},
  };
  for (const auto& [text, ok] : cases) {
    // Each text is parsed as JSON and placed under the key "n".
    json args = {{"n", json::parse(text)}};
    auto v = b::arg_u64(args, "cmd", "n");
    EXPECT_EQ(v.has_value(), ok) << text;
    if (!ok) {
      // rfind at position 0 checks that the error starts with the prefix.
      EXPECT_EQ(v.error().rfind("invalid args `n` for command `cmd`: ", 0), 0u) << v.error();
    }
  }
  EXPECT_EQ(*b::arg_u64(json{{"n", 30}}, "c", "n"), 30u);
}

TEST(Args, EachTypeRefusesTheOthers) {
  json args = json::parse(R"({"s":"x","t":true,"l":["a","b"],"mixed":["a",1],"z":null,"o":{"k":1}})");
  EXPECT_EQ(*b::arg_text(args, "c", "s"), "x");
  EXPECT_FALSE(b::arg_text(args, "c", "t"));
  EXPECT_FALSE(b::arg_text(args, "c", "z"));
  EXPECT_EQ(*b::arg_bool(args, "c", "t"), true);
  EXPECT_FALSE(b::arg_bool(args, "c", "s"));
  EXPECT_EQ(*b::arg_text_list(args, "c", "l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(b::arg_text_list(args, "c", "mixed"));
  EXPECT_FALSE(b::arg_text_list(args, "c", "s"));
  EXPECT_EQ(*b::arg_any(args, "c", "z"), json(nullptr));
  EXPECT_EQ(*b::arg_any(args, "c", "o"), json({{"k", 1}}));
  // Arguments given away: the same answers, the value taken out rather than copied.
  EXPECT_EQ(*b::arg_any(json(args), "c", "o"), json({{"k", 1}}));
  const json empty = json::object();
  // A missing key gives the same error whether the arguments are a temporary or a const reference.
  EXPECT_EQ(b::arg_any(json::object(), "c", "o").error(), b::arg_any(empty, "c", "o").error());
  // An array has no keys, so asking it for "o" fails.
  EXPECT_FALSE(b::arg_any(json::array(), "c", "o"));
}

TEST(Args, MissingKeyNamesCommandAndKey) {
  for (const json& args : {json::object(), json(nullptr), json::array()}) {
    auto v = b::arg_bool(args, "set_close_hides", "on");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(),
              "invalid args `on` for command `set_close_hides`: command set_close_hides missing required key on");
  }
  auto wrong = b::arg_bool(json{{"on", "yes"}}, "set_close_hides", "on");
  // A present key of the wrong type gives a type mismatch after the same prefix.
  EXPECT_EQ(wrong.error(), "invalid args `on` for command `set_close_hides`: invalid type: string \"yes\", expected a boolean");
}
