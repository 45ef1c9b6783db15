/*
 * Checks the JSON helpers in base: to_canonical's compact writer with keys in byte order at every
 * depth, json_string_literal's escaping, and parse_json's error texts and depth limit. The faster
 * readers parse_json_fast and canonical_from_text are compared with through_tree, the
 * parse-then-write road, on thousands of documents from the seeded generator Gen and on fixed edge
 * cases. On valid text each may decline, but whatever it returns must match the tree road.
 * canonical_text_value lets a tree hold a value already in canonical text, which to_canonical
 * copies verbatim, and parse_json_with_text_at builds such a tree with the value at one object
 * path kept as text.
 */
#include <random>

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
  // Streaming the expected text names the failing case, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(to_canonical(c.value), c.expected) << c.expected;
}

TEST(CanonicalJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  // Both key and value hold bytes that are not valid UTF-8: a lone 0xFF, and a lead byte followed
  // by '(' instead of a continuation byte.
  json v = {{"k\xFF", std::string("a\xC3(b")}};
  std::string out;
  ASSERT_NO_THROW(out = to_canonical(v));
  // Each bad sequence becomes the same three-byte replacement while the '(' after it survives, so
  // only the broken bytes are replaced.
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
  // White space around a single value is allowed.
  EXPECT_TRUE(vostel::base::parse_json(" {\"a\":1} \n").has_value());
  auto bad = vostel::base::parse_json("{\"a\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos);
  // A second value after the first is refused, not ignored.
  EXPECT_FALSE(vostel::base::parse_json("{} {}").has_value());
}

TEST(ParseJson, ErrorsNameThePlaceAndKindButNeverTheInput) {
  const std::string secret = "tok-SECRET-123";
  // Every broken input contains the secret, so any message that quoted the input near the error
  // would expose it.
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
  // Trailing data is reported by position: in "{} x" the x is the fourth byte.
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
  // Exactly kJsonMaxDepth levels is still accepted, so the limit is inclusive.
  EXPECT_TRUE(vostel::base::parse_json(nested(vostel::base::kJsonMaxDepth, '[', ']')));
  // Brackets inside strings do not count; an escaped quote does not end the string.
  EXPECT_TRUE(vostel::base::parse_json("[\"\\\"" + std::string(1000, '[') + "\"]"));
  // One level too deep and far too deep fail with the same message, because the error names the
  // first bracket past the limit, column 513.
  for (std::size_t depth : {vostel::base::kJsonMaxDepth + 1, std::size_t{100000}}) {
    auto r = vostel::base::parse_json(nested(depth, '[', ']'));
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), "parse error at line 1, column 513: nested deeper than 512 levels");
  }
  std::string objects;
  // 600 objects, each opened by {"a":, so depth grows through object values as well as arrays.
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  objects += "1" + std::string(600, '}');
  EXPECT_FALSE(vostel::base::parse_json(objects));
}

// ---- text straight to canonical text, against the tree road it replaces --------------------------

namespace {

// What the program wrote before the direct road: parse into nlohmann's tree, then the canonical writer.
std::optional<std::string> through_tree(std::string_view text) {
  auto tree = vostel::base::parse_json(text);
  if (!tree) return std::nullopt;
  return to_canonical(*tree);
}

// Random documents in the game's shapes, written with keys out of order, repeated keys, every number
// form and the escapes a reader must decode.
struct Gen {
  std::mt19937 rng;
  // Uniform in 0..n-1; each call passes the size of its table, so those counts must change along
  // with the tables.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string key() {
    static const char* keys[] = {"championName", "items", "EventID", "a", "B", "_", "\xC3\xA9t\xC3\xA9", "a\\u0000b",
                                 "\\ud83d\\ude00", "", "level", "Level", "riotId", "scores", "z", "\\\"q"};
    return std::string("\"") + keys[pick(16)] + "\"";
  }
  std::string number() {
    // Integers at and past the signed and unsigned 64-bit limits, minus zero in both forms,
    // exponents in both cases, and values at the ends of double range.
    static const char* numbers[] = {"0", "-0", "7", "-12", "1.0", "1.5", "-0.0", "1e5", "1E-3", "2.5e+10",
                                    "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                    "-9223372036854775809", "123456789012345678901234567890", "0.1", "100.25",
                                    "1.7976931348623157e308", "5e-324", "3.14159265358979323846", "1e21", "1e-7"};
    return numbers[pick(22)];
  }
  std::string string() {
    static const char* parts[] = {"plain", " ", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u0001", "\\u001f",
                                  "\\u007f", "\xE2\x9C\x93", "\\ud83d\\ude00", "\\b\\f\\r", "\x7f", "GeneratedTip_Item"};
    std::string s = "\"";
    // Zero to three parts, so the empty string occurs too.
    for (int i = pick(4); i > 0; --i) s += parts[pick(16)];
    return s + "\"";
  }
  std::string value(int depth) {
    // Past depth 3 only scalars are drawn (cases 0 to 3), which ends the recursion; otherwise
    // objects get two of seven picks and arrays one.
    switch (depth > 3 ? pick(4) : pick(7)) {
      case 0: return number();
      case 1: return string();
      case 2: return pick(2) ? "true" : "false";
      case 3: return "null";
      case 4: case 5: {
        std::string s = "{";
        // i > 1 puts a comma between members and none after the last; key() draws with
        // replacement, so keys can repeat in one object.
        for (int i = pick(6); i > 0; --i) s += key() + (pick(2) ? ":" : " : ") + value(depth + 1) + (i > 1 ? "," : "");
        return s + "}";
      }
      default: {
        // The varied white space ("[ ", ",\n", " : ") checks that readers skip it wherever JSON
        // allows.
        std::string s = "[ ";
        for (int i = pick(5); i > 0; --i) s += value(depth + 1) + (i > 1 ? ",\n" : "");
        return s + "]";
      }
    }
  }
};

}  // namespace

// Same shape, same types (an unsigned stays unsigned: the argument readers tell them apart), same values.
static bool same_tree(const json& a, const json& b) {
  // type() tells signed from unsigned integers and integers from floats, which canonical text may
  // hide: 7 read as unsigned by one reader and as signed by the other prints the same.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Members are paired in iteration order, so both trees must hold the same keys in the same
    // order.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_tree(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  // Scalars of equal type compare by their canonical text.
  return to_canonical(a) == to_canonical(b);
}

TEST(ParseJsonFast, BuildsTheTreeNlohmannBuildsForRandomGameShapedDocuments) {
  Gen gen{std::mt19937(1214)};
  int fast = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = gen.value(0);
    auto tree = vostel::base::parse_json_fast(text);
    // parse_json_fast may decline a document; declines are allowed, but they are counted.
    if (!tree) continue;
    ++fast;
    // json::parse gives the reference tree; Gen writes only valid JSON, so it does not throw here.
    ASSERT_TRUE(same_tree(*tree, json::parse(text))) << text;
  }
  // More than 1900 of 2000 means the fast reader declines fewer than 5%.
  EXPECT_GT(fast, 1900);
}

TEST(CanonicalFromText, GivesTheTreeRoadsBytesForRandomGameShapedDocuments) {
  Gen gen{std::mt19937(20261214)};
  int direct = 0;
  for (int i = 0; i < 3000; ++i) {
    // i % 3 == 0 adds leading white space and even i a trailing tab: i = 0 gets both, i = 1
    // neither, i = 2 only the tab.
    const std::string text = (i % 3 ? "" : " \n") + gen.value(0) + (i % 2 ? "" : "\t");
    auto want = through_tree(text);
    // The tree road must accept every generated text, so a decline by the direct road is never the
    // refusal of an invalid input.
    ASSERT_TRUE(want) << text;
    auto got = vostel::base::canonical_from_text(text);
    if (!got) continue;  // left to the tree road: allowed, and counted below
    ++direct;
    ASSERT_EQ(*got, *want) << text;
  }
  EXPECT_GT(direct, 2900);  // the direct road takes nearly all of them
}

TEST(CanonicalFromText, RefusesWhatTheTreeRoadRefuses) {
  // Each must be refused by all three readers: empty input, trailing commas, leading zeros, bare
  // signs and dots, bad escapes, lone surrogates, invalid UTF-8, raw control bytes, numbers out of
  // double range, comments and single quotes. The NUL case is built with length 6 so its zero byte
  // is kept.
  const std::string cases[] = {
      "", " ", "{", "{\"a\":1,}", "[1,]", "01", "1.", "-", "+1", "{\"a\" 1}", "{} {}", "[1] x", "nul", "NaN",
      "1e400", "-1e400", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\xFF\"", "\"\xC3(\"", "\"\xED\xA0\x80\"",
      "\"tab\there\"", "\"nl\nhere\"", std::string("[\"a\0\"]", 6), "\xEF\xBB", "'a'",
      "{\"a\":1 \"b\":2}", "[\"\\x\"]", "/*c*/1", "[1]//",
  };
  for (const auto& text : cases) {
    // Each text is first checked against the reference road, so a row that was valid JSON would
    // fail here instead of passing silently.
    EXPECT_FALSE(through_tree(text)) << "tree road accepts " << text;
    EXPECT_FALSE(vostel::base::canonical_from_text(text)) << text;
    EXPECT_FALSE(vostel::base::parse_json_fast(text)) << text;
  }
}

TEST(CanonicalFromText, ReadsTheEdgesTheTreeRoadReads) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"k":1,"k":2,"a":{"k":3,"j":4,"k":5}})", R"({"a":{"j":4,"k":5},"k":2})"},  // the last repeated key wins
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1E2", "100.0"},
      {"[18446744073709551616]", "[1.8446744073709552e+19]"},
      {R"(["\u00e9\ud83d\ude00\u0000\/"])", "[\"\xC3\xA9\xF0\x9F\x98\x80\\u0000/\"]"},
      {"{\"\xC3\xA9\":1,\"z\":2,\"\xC3\xA0\":3}", "{\"z\":2,\"\xC3\xA0\":3,\"\xC3\xA9\":1}"},  // bytes, not letters
      // Integers of 18 digits are copied, longer ones read as numbers.
      {"[123456789012345678,-123456789012345678,1234567890123456789,-0,0,-7]",
       "[123456789012345678,-123456789012345678,1234567890123456789,0,0,-7]"},
  };
  for (const auto& [text, want] : cases) {
    // The expected text is checked against the tree road first, so each row records what that road
    // does, and the direct road must match it.
    ASSERT_EQ(through_tree(text), want) << text;
    EXPECT_EQ(vostel::base::canonical_from_text(text), want) << text;
  }
}

TEST(CanonicalJson, CopiesTextAlreadyCanonicalInAsItIs) {
  json state = {{"phase", "InProgress"}, {"data", vostel::base::canonical_text_value(R"({"a":[1,2.5],"b":"\u00e9"})")}};
  EXPECT_EQ(to_canonical(state), R"({"data":{"a":[1,2.5],"b":"\u00e9"},"phase":"InProgress"})");
  // Works as an array element too, and for a scalar text.
  EXPECT_EQ(to_canonical(json::array({vostel::base::canonical_text_value("null"), 1})), "[null,1]");
  // An ordinary binary value is not mistaken for such text.
  EXPECT_EQ(vostel::base::canonical_text_of(json::binary({1, 2})), nullptr);
}

TEST(CanonicalJson, TheDirectRoadRefusesWhatParseJsonRefuses) {
  // A byte-order mark and nesting past the limit are parse_json's errors; the direct road leaves them to it.
  const std::string deep = std::string(vostel::base::kJsonMaxDepth + 1, '[') + std::string(vostel::base::kJsonMaxDepth + 1, ']');
  const std::string deep_objects = [] {
    std::string s;
    // i runs from 0 to kJsonMaxDepth inclusive, opening kJsonMaxDepth + 1 objects.
    for (std::size_t i = 0; i <= vostel::base::kJsonMaxDepth; ++i) s += "{\"a\":";
    return s + "1" + std::string(vostel::base::kJsonMaxDepth + 1, '}');
  }();
  for (const std::string& text : {std::string("\xEF\xBB\xBF{}"), deep, deep_objects}) {
    EXPECT_FALSE(vostel::base::canonical_from_text(text).has_value());
    EXPECT_FALSE(vostel::base::parse_json(text).has_value());
  }
  const std::string limit = std::string(vostel::base::kJsonMaxDepth, '[') + std::string(vostel::base::kJsonMaxDepth, ']');
  // At exactly the limit the text is accepted, and it comes back unchanged because it has no white
  // space or keys to reorder.
  EXPECT_EQ(vostel::base::canonical_from_text(limit), limit);
}

// ---- a tree with one value left as its canonical text ---------------------------------------------

TEST(ParseJsonWithTextAt, TheValueAtThePathIsItsCanonicalTextAndTheRestTheTree) {
  Gen gen{std::mt19937(1512)};
  const std::string_view path[] = {"args", "message"};
  int direct = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string value = gen.value(0);
    // message sits between b and a inside args, with spaces around the args colon, so the path is
    // found among unordered, spaced members; the other values start deeper in Gen so they stay
    // small.
    const std::string text = R"({"cmd":"x", "args" : {"b":)" + gen.value(2) + R"(,"message":)" + value + R"(,"a":[1]},"z":)" +
                             gen.value(1) + "}";
    bool found = false;
    // found reports whether the path was met; a nullopt tree means the function declined and
    // parse_json would be used instead.
    auto tree = vostel::base::parse_json_with_text_at(text, path, &found);
    if (!tree) continue;  // left to parse_json
    ++direct;
    ASSERT_TRUE(found);
    const auto* got = vostel::base::canonical_text_of((*tree)["args"]["message"]);
    ASSERT_NE(got, nullptr) << text;
    // The held text must equal the value's canonical form on its own.
    ASSERT_EQ(std::string(got->begin(), got->end()), through_tree(value)) << text;
    // Writing the whole tree must copy that text into place and give the same bytes as the tree
    // road.
    ASSERT_EQ(to_canonical(*tree), through_tree(text)) << text;
  }
  EXPECT_GT(direct, 1400);
}

TEST(ParseJsonWithTextAt, OnlyThatPathAndOnlyWhatParseJsonReads) {
  const std::string_view path[] = {"args", "message"};
  // Only a chain of object members from the root matches, and of repeated message keys the last is
  // held; an array on the way, the keys in the other order, another member in between, or a root
  // array all leave found false.
  struct Case {
    std::string text;
    bool found;
    std::string canonical;  // of the whole
  } cases[] = {
      {R"({"args":{"message":"hi"}})", true, R"({"args":{"message":"hi"}})"},
      {R"({"args":{"message":1,"message":{"b":1,"a":2}}})", true, R"({"args":{"message":{"a":2,"b":1}}})"},
      {R"({"args":[{"message":{"b":1,"a":2}}]})", false, R"({"args":[{"message":{"a":2,"b":1}}]})"},
      {R"({"message":{"args":1},"x":{"args":{"message":2}}})", false, R"({"message":{"args":1},"x":{"args":{"message":2}}})"},
      {R"({"args":{"other":{"message":1}}})", false, R"({"args":{"other":{"message":1}}})"},
      {R"([{"args":{"message":1}}])", false, R"([{"args":{"message":1}}])"},
  };
  for (const auto& c : cases) {
    // found starts at the opposite of the expected value, so the check proves the function writes
    // it either way.
    bool found = !c.found;
    auto tree = vostel::base::parse_json_with_text_at(c.text, path, &found);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(to_canonical(*tree), c.canonical) << c.text;
    if (!c.found) {
      // With no match, the tree must equal the plain parse type for type.
      EXPECT_TRUE(same_tree(*tree, json::parse(c.text))) << c.text;
    }
  }
  // Refused, inside the text or around it.
  for (const std::string text : {R"({"args":{"message":[1,]}})", R"({"args":{"message":"\ud800"}})",
                                 "{\"args\":{\"message\":\"\xFF\"}}", R"({"args":{"message":1},})",
                                 "\xEF\xBB\xBF{\"args\":{\"message\":1}}"})
    EXPECT_FALSE(vostel::base::parse_json_with_text_at(text, path)) << text;
  // The depth limit counts the containers around the text too.
  const auto nested = [](std::size_t inner) {
    // Wraps inner nested arrays in the two objects of the path.
    return R"({"args":{"message":)" + std::string(inner, '[') + std::string(inner, ']') + "}}";
  };
  // The two enclosing objects count: kJsonMaxDepth - 2 inner arrays plus args and its parent make
  // exactly kJsonMaxDepth levels and are accepted, while one more inner level is refused.
  EXPECT_TRUE(vostel::base::parse_json_with_text_at(nested(vostel::base::kJsonMaxDepth - 2), path));
  EXPECT_FALSE(vostel::base::parse_json_with_text_at(nested(vostel::base::kJsonMaxDepth - 1), path));
  // parse_json draws the same line for that text.
  EXPECT_FALSE(vostel::base::parse_json(nested(vostel::base::kJsonMaxDepth - 1)));
}
