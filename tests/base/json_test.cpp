#include <gtest/gtest.h>

#include "base/base.hpp"

using vostel::base::json;
using vostel::base::json_string_literal;
using vostel::base::to_canonical;

TEST(CanonicalJson, WritesCompactWithKeysAscendingAtEveryDepth) {
  struct Case {
    json value;
    std::string expected;
  };
  const Case cases[] = {
      {json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})"), R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})"},
      // Byte order: upper case before lower case, a prefix before its extensions.
      {json::parse(R"({"ab":1,"a":2,"B":3,"a_b":4})"), R"({"B":3,"a":2,"a_b":4,"ab":1})"},
      {json::parse(R"({"n":1,"f":1.5,"g":1.0,"neg":-7,"big":18446744073709551615})"),
       R"({"big":18446744073709551615,"f":1.5,"g":1.0,"n":1,"neg":-7})"},
      {json("quote\" backslash\\ tab\t nl\n ctl\x01"), R"("quote\" backslash\\ tab\t nl\n ctl\u0001")"},
      {json("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {json::array(), "[]"},
      {json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_canonical(c.value), c.expected) << c.expected;
}

TEST(CanonicalJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  json v = {{"k\xFF", std::string("a\xC3(b")}};
  std::string out;
  ASSERT_NO_THROW(out = to_canonical(v));
  EXPECT_EQ(out, "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\"}");
}

TEST(JsonStringLiteral, EscapesLikeTheProgramsFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
      {"Zo\xC3\xAB \xE2\x9C\x93", "\"Zo\xC3\xAB \xE2\x9C\x93\""},
      {"/", R"("/")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_string_literal(in), want);
}

TEST(ParseJson, ReportsTheReadersMessage) {
  EXPECT_TRUE(vostel::base::parse_json(" {\"a\":1} \n").has_value());
  auto bad = vostel::base::parse_json("{\"a\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos);
  EXPECT_FALSE(vostel::base::parse_json("{} {}").has_value());
}

TEST(ParseJson, ErrorsNameThePlaceAndKindButNeverTheInput) {
  const std::string secret = "tok-SECRET-123";
  const std::string cases[] = {
      "{\"token\":\"" + secret,           // a string cut short
      "{\"token\":" + secret + "}",       // an invalid literal
      "[\"" + secret + "\"] " + secret,   // trailing garbage
      "{\"token\":\"" + secret + "\x01\"}",  // a control character inside a string
      "{\"token\":1e999" + secret + "}",
  };
  for (const auto& text : cases) {
    auto r = vostel::base::parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(vostel::base::parse_json("{\"a\":\n tru}").error(),
            "parse error at line 2, column 5: syntax error while parsing value - invalid literal");
  EXPECT_EQ(vostel::base::parse_json("{} x").error(), "trailing characters at byte 4");
}

TEST(ParseJson, ByteOrderMarkIsNotWhiteSpace) {
  auto r = vostel::base::parse_json("\xEF\xBB\xBF{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "parse error at line 1, column 1: a byte-order mark is not JSON");
}

TEST(ParseJson, NestingHasALimit) {
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(vostel::base::parse_json(nested(vostel::base::kJsonMaxDepth, '[', ']')));
  // Brackets inside strings do not count; an escaped quote does not end the string.
  EXPECT_TRUE(vostel::base::parse_json("[\"\\\"" + std::string(1000, '[') + "\"]"));
  for (std::size_t depth : {vostel::base::kJsonMaxDepth + 1, std::size_t{100000}}) {
    auto r = vostel::base::parse_json(nested(depth, '[', ']'));
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), "parse error at line 1, column 513: nested deeper than 512 levels");
  }
  std::string objects;
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  objects += "1" + std::string(600, '}');
  EXPECT_FALSE(vostel::base::parse_json(objects));
}
