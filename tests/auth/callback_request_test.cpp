// Reading the sign-in call-back: the form decoding, the user id and the query of the request line.
#include <gtest/gtest.h>

#include "store/store.hpp"

namespace vostel::store {
namespace {

using namespace std::string_literals;

TEST(UrlDecode, DecodesAsTheSignInSiteEncodes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Ann+Lee", "Ann Lee"},
      {"Jos%C3%A9", "José"},
      {"A%2bB", "A+B"},
      {"%zz1", "1"},                 // not hexadecimal: "%" and the two characters are dropped
      {"100%", "100\0"s},            // both missing digits count as "0"
      {"x%7", "xp"},                 // one missing digit counts as "0": 0x70
      {"%+41", "\x04"s "1"},         // "+" and one digit: the byte of that digit
      {"%4+", ""},                   // digit then "+": neither form
      {"%C3", "\xEF\xBF\xBD"},       // a lone lead byte is not UTF-8
      {"%E2%82%AC%ff", "€\xEF\xBF\xBD"},
      {"plain-text_~.", "plain-text_~."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

TEST(ParseUserId, AcceptsOnlyASignedDecimalInRange) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> out;
  };
  const Case cases[] = {
      {"42", 42},
      {"-12", -12},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"%2D1", std::nullopt},  // never decoded
      {"12a", std::nullopt},
      {" 12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_user_id(c.in), c.out) << c.in;
}

TEST(SessionFromCallback, ReadsTheQueryOfTheRequestLine) {
  struct Case {
    std::string request;
    std::optional<Session> out;
  };
  const Case cases[] = {
      {"GET /?token=T&user_id=42&display_name=Ann+Lee&username=ann HTTP/1.1\r\nHost: x\r\n\r\n",
       Session{"T", 42, "Ann Lee", "ann"}},
      // The token is taken as it came, not decoded; a missing or bad id is 0, missing names are empty.
      {"GET /?token=a%2Bb+c HTTP/1.1", Session{"a%2Bb+c", 0, "", ""}},
      {"GET /?token=&user_id=x HTTP/1.1", Session{"", 0, "", ""}},
      {"GET /?token=1&token=2&user_id=-12 HTTP/1.1", Session{"2", -12, "", ""}},
      {"GET /?tok%65n=1 HTTP/1.1", std::nullopt},
      {"GET /?token=a=b&bare&=x&username=u HTTP/1.1", Session{"a=b", 0, "", "u"}},
      // Neither the method nor the path is looked at.
      {"POST /any/where?token=P HTTP/1.1\r\n\r\nbody", Session{"P", 0, "", ""}},
      // The query stops at a second "?".
      {"GET /?token=A?username=z HTTP/1.1", Session{"A", 0, "", ""}},
      {"GET /?username=z HTTP/1.1", std::nullopt},
      {"GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      // Split at every space: a doubled space leaves an empty target.
      {"GET  /?token=T HTTP/1.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_from_callback(c.request), c.out) << c.request;
}

}  // namespace
}  // namespace vostel::store
