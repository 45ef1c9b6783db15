/*
 * Tests the session store. One part covers which texts parse_session_json accepts and the exact
 * error it returns for each rejection. Another covers the pretty-printed layout and 0600 mode that
 * save_session gives session.json. The rest covers how get_session, load_session and signout
 * answer for missing, broken or unusual files. Each test runs under its own TempHome, and the
 * tables compare exact error strings, so rewording a reader error breaks them.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/support.hpp"
#include "store/store.hpp"

namespace s = vostel::store;
using vostel::base::json;

TEST(SessionReader, Table) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // A record is accepted as an object with the four fields in any order, with unknown fields
  // ignored and whitespace around it allowed, or as a four-element array in field order. user_id
  // must be a JSON integer in i64 range, so 7.0 and 1e3 fail even though they are whole. Trailing
  // text is reported at byte 61, the second opening brace counted from one. For depth, the object
  // plus 510 brackets makes 511 levels and passes. The 512th extra bracket, at column 63 + 512 =
  // 575, reaches level 513 and is rejected.
  const Case cases[] = {
      {R"({"token":"t","user_id":7,"display_name":"D","username":"u"})", ""},
      {R"({"username":"u","display_name":"D","user_id":-7,"token":"t","extra":{"any":[1,2]}})", ""},
      {"\n {\"token\":\"t\",\"user_id\":7,\"display_name\":\"D\",\"username\":\"u\"}\n\t", ""},
      {R"(["t",7,"D","u"])", ""},
      {R"(["t",7,"D"])", "invalid length 3, expected struct Session with 4 elements"},
      {R"(["t",7,"D","u","x"])", "invalid length 5, expected struct Session with 4 elements"},
      {R"({"token":"t","token":"u","user_id":7,"display_name":"D","username":"u"})", "duplicate field `token`"},
      {R"({"display_name":"D"})", "missing field `token`"},
      {R"({"token":"t","display_name":"D","username":"u"})", "missing field `user_id`"},
      {R"({"token":"t","user_id":7,"username":"u"})", "missing field `display_name`"},
      {R"({"token":"t","user_id":"7","display_name":"D","username":"u"})", "invalid type: string, expected i64"},
      {R"({"token":"t","user_id":7.0,"display_name":"D","username":"u"})", "invalid type: floating point `7.0`, expected i64"},
      {R"({"token":"t","user_id":1e3,"display_name":"D","username":"u"})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"token":"t","user_id":9223372036854775808,"display_name":"D","username":"u"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"token":1,"user_id":7,"display_name":"D","username":"u"})", "invalid type: integer `1`, expected a string"},
      {R"({"token":null,"user_id":7,"display_name":"D","username":"u"})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct Session"},
      {"\"text\"", "invalid type: string, expected struct Session"},
      {R"({"token":"t","user_id":7,"display_name":"D","username":"u"} {})", "trailing characters at byte 61"},
      {"\xEF\xBB\xBF{\"token\":\"t\",\"user_id\":7,\"display_name\":\"D\",\"username\":\"u\"}",
       "parse error at line 1, column 1: a byte-order mark is not JSON"},
      // Depth: an unknown key's value is skipped whatever it holds, up to the reader's nesting limit.
      {R"({"token":"t","user_id":7,"display_name":"D","username":"u","x":)" + std::string(510, '[') +
           std::string(510, ']') + "}",
       ""},
      {R"({"token":"t","user_id":7,"display_name":"D","username":"u","x":)" + std::string(512, '[') +
           std::string(512, ']') + "}",
       "parse error at line 1, column 575: nested deeper than 512 levels"},
  };
  // Rejections use ASSERT_FALSE so that error() is only read when the result really holds an
  // error.
  for (const auto& c : cases) {
    auto r = s::parse_session_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // A negative id survives parsing whatever order the fields come in.
  EXPECT_EQ(s::parse_session_json(R"({"username":"u","display_name":"D","user_id":-7,"token":"t"})")->user_id, -7);
  // Empty and truncated text are errors rather than an empty record.
  EXPECT_FALSE(s::parse_session_json("").has_value());
  EXPECT_FALSE(s::parse_session_json("{\"token\":").has_value());
  // A number too large for any type is a bad record, not the end of the program.
  for (const char* text : {R"({"token":"t","user_id":1e999,"display_name":"D","username":"u"})", "-7e7777", "[1E400]"})
    EXPECT_FALSE(s::parse_session_json(text).has_value()) << text;
}

TEST(SessionFile, ExactLayoutAndRoundTrip) {
  vostel::test::TempHome home;
  // The quote, the tab and the control byte must be escaped on save, while the non-ASCII bytes
  // pass through unescaped.
  s::Session rec{"tok\"en", -7, "Zo\xC3\xAB\tX", "user\x01"};
  ASSERT_TRUE(s::save_session(rec));
  auto text = vostel::test::read_text(home.app_dir() / "session.json");
  // The layout uses a two-space indent, fixes the field order as token, user_id, display_name,
  // username, and has no trailing newline.
  EXPECT_EQ(text,
            "{\n  \"token\": \"tok\\\"en\",\n  \"user_id\": -7,\n  \"display_name\": \"Zo\xC3\xAB\\tX\",\n"
            "  \"username\": \"user\\u0001\"\n}");
  EXPECT_EQ(s::parse_session_json(text).value(), rec);
  // load_session reading back the same record shows that save and load agree on the file's path
  // under app_dir.
  EXPECT_EQ(s::load_session(), rec);
}

TEST(SessionFile, SaveLeavesOwnerOnlyEvenOverAWorldReadableFile) {
  vostel::test::TempHome home;
  std::filesystem::create_directories(home.app_dir());
  auto f = home.app_dir() / "session.json";
  vostel::test::write_text(f, "old");
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(s::save_session({"t", 1, "D", "u"}));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Masking with 0777 compares only the permission bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionCommands, AnswerTable) {
  enum class Setup { None, Valid, Empty, Null, Malformed, Directory, NotUtf8, EmptyToken, Fifo, DevZero, Bom };
  struct Case {
    Setup setup;
    std::optional<json> get;    // expected get_session value, or none for an error
    bool loads;                 // load_session gives a record
    bool signout_ok;            // signout answers null
    bool file_after_signout;    // session.json still there afterwards
  };
  const json summary = {{"display_name", "D"}, {"token", "t"}, {"user_id", 7}, {"username", "u"}};
  // get_session answers null when there is no file and the summary object when a record loads, and
  // an empty token still counts as a record. Any other file is an error for get_session, which
  // signout still removes. Only a directory in the file's place makes signout fail and leaves it
  // behind. For the FIFO and /dev/zero cases, reading must end in an error instead of blocking or
  // reading without end.
  const Case cases[] = {
      {Setup::None, json(nullptr), false, true, false},
      {Setup::Valid, summary, true, true, false},
      {Setup::Empty, std::nullopt, false, true, false},
      {Setup::Null, std::nullopt, false, true, false},
      {Setup::Malformed, std::nullopt, false, true, false},
      {Setup::Directory, std::nullopt, false, false, true},
      {Setup::NotUtf8, std::nullopt, false, true, false},
      {Setup::EmptyToken, json{{"display_name", "D"}, {"token", ""}, {"user_id", 7}, {"username", "u"}}, true, true,
       false},
      // Hostile stand-ins: an error, never a hang or a sign-in.
      {Setup::Fifo, std::nullopt, false, true, false},
      {Setup::DevZero, std::nullopt, false, true, false},
      {Setup::Bom, std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    // A fresh home per case keeps one setup's file out of the next case.
    vostel::test::TempHome home;
    std::filesystem::create_directories(home.app_dir());
    auto f = home.app_dir() / "session.json";
    switch (c.setup) {
      case Setup::None: break;
      case Setup::Valid: s::save_session({"t", 7, "D", "u"}); break;
      case Setup::Empty: vostel::test::write_text(f, ""); break;
      case Setup::Null: vostel::test::write_text(f, "null"); break;
      case Setup::Malformed: vostel::test::write_text(f, "{\"token\": \"t\""); break;
      case Setup::Directory: std::filesystem::create_directory(f); break;
      case Setup::NotUtf8:
        vostel::test::write_text(f, "{\"token\":\"\xFF\",\"user_id\":7,\"display_name\":\"D\",\"username\":\"u\"}");
        break;
      case Setup::EmptyToken: s::save_session({"", 7, "D", "u"}); break;
      case Setup::Fifo: ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); break;
      case Setup::DevZero: std::filesystem::create_symlink("/dev/zero", f); break;
      case Setup::Bom: vostel::test::write_text(f, "\xEF\xBB\xBF" + s::session_file_text({"t", 7, "D", "u"})); break;
    }
    const int id = static_cast<int>(c.setup);
    auto got = s::get_session(json::object());
    if (c.get) {
      ASSERT_TRUE(got.has_value()) << id << ": " << got.error();
      EXPECT_EQ(*got, *c.get) << id;
    } else {
      ASSERT_FALSE(got.has_value()) << id;
      EXPECT_FALSE(got.error().empty()) << id;
    }
    EXPECT_EQ(s::load_session().has_value(), c.loads) << id;
    auto out = s::signout(json::object());
    EXPECT_EQ(out.has_value(), c.signout_ok) << id;
    if (out) {
      EXPECT_EQ(*out, json(nullptr));
    }
    // symlink_status checks the link itself; exists on the path would follow the /dev/zero link,
    // whose target always exists.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(f)), c.file_after_signout) << id;
  }
}

TEST(SessionCommands, SignoutKeepsTheDeviceToken) {
  vostel::test::TempHome home;
  s::save_session({"t", 7, "D", "u"});
  vostel::test::write_text(home.app_dir() / "device.json", R"({"token":"dev"})");
  // signout deletes only session.json. device.json in the same directory stays, and get_session
  // then answers null as if no session had been saved.
  EXPECT_EQ(*s::signout(json::object()), json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(home.app_dir() / "device.json"));
  EXPECT_EQ(*s::get_session(json::object()), json(nullptr));
}
