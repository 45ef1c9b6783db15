/*
 * Unit tests for the shell's pure logic: the generated grant and its parser, how command names are
 * routed, how bridge messages are checked against the per-launch secret and the page origin, how
 * large text arguments are carried, how answers are serialised, how window-request arguments are
 * parsed, and how embedded page files are served. Most tests walk a table of cases and compare the
 * result, or the exact error text, with the expected one. ctx() gives every test one Context built
 * from the generated tables. Tests that need a broken Context copy it and change the copy.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/internal.hpp"

namespace vostel::shell {
namespace {

using base::json;

// A function-local static is built on first use with thread-safe initialisation, and every later
// call returns that same object.
const Context& ctx() {
  static const Context c = generated_context();
  return c;
}

// Window matching is exact. An empty label and "Main" are refused even though "main" is granted,
// and "other" gets nothing.
TEST(Grant, OpensExactlyTheListedOperationsToWindowMain) {
  struct Case {
    const char* window;
    const char* module;
    const char* op;
    bool allowed;
  } cases[] = {
      {"main", "window", "set_focus", true},
      {"main", "window", "request_user_attention", true},
      {"main", "window", "is_maximized", true},
      {"main", "app", "version", true},
      {"main", "event", "listen", true},
      {"main", "autostart", "enable", true},
      {"main", "global-shortcut", "unregister_all", true},
      {"main", "updater", "download_and_install", true},
      {"main", "process", "restart", true},
      {"main", "window", "start_dragging", false},  // no grant lets the page start a drag
      {"main", "window", "set_fullscreen", false},
      {"main", "window", "create", false},
      {"main", "single-instance", "focus", false},
      {"main", "fs", "read_file", false},
      {"main", "process", "exit", false},
      {"other", "window", "show", false},
      {"", "app", "version", false},
      {"Main", "app", "version", false},
  };
  // The streamed text names the failing window, module and operation.
  for (const auto& c : cases)
    EXPECT_EQ(ctx().grant.allows(c.window, c.module, c.op), c.allowed) << c.window << " " << c.module << "|" << c.op;

  // Each of the fourteen window actions that are granted by name must pass for "main".
  for (const char* action : {"close", "hide", "show", "maximize", "minimize", "unmaximize", "unminimize",
                             "toggle_maximize", "set_focus", "set_always_on_top", "set_skip_taskbar", "set_position",
                             "set_size", "request_user_attention"})
    EXPECT_TRUE(ctx().grant.allows("main", "window", action)) << action;
}

// The two sets are compared whole, so both a granted operation missing from the table and a table
// entry that is not granted make the test fail.
TEST(Grant, TheWholeGrantIsThePagesTableAndNothingMore) {
  // The page's permission table, module by module; plus the restart the page asks for after an update.
  const std::map<std::string, std::vector<std::string>> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title",
                  // the fourteen actions granted by name
                  "close", "hide", "show", "maximize", "minimize", "unmaximize", "unminimize", "toggle_maximize",
                  "set_focus", "set_always_on_top", "set_skip_taskbar", "set_position", "set_size",
                  "request_user_attention"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"global-shortcut", {"register", "unregister", "unregister_all", "is_registered"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  // process|restart is the one grant outside the page's table, so the expected set is the table
  // plus one entry.
  std::set<std::string> expected = {"process|restart"};
  std::size_t listed = 0;
  for (const auto& [module, ops] : table)
    for (const auto& op : ops) {
      expected.insert(module + "|" + op);
      ++listed;
    }
  // Counting the lists gives 8+4+5+22+8+1+12+4+42+3+4+4 = 117. The set then holds 118, which shows
  // no module|op pair is listed twice and restart is not among them.
  ASSERT_EQ(listed, 117u);
  ASSERT_EQ(expected.size(), 118u);
  std::set<std::string> granted;
  // grant.operations maps each "module|op" key to the labels of the windows allowed to use it.
  // Here every entry must be exactly {"main"}.
  for (const auto& [op, windows] : ctx().grant.operations) {
    granted.insert(op);
    EXPECT_EQ(windows, std::vector<std::string>{"main"}) << op;
  }
  EXPECT_EQ(granted, expected);
}

// Refused inputs include text that does not parse, a table with no "windows" member, and an
// operation list given as a string instead of an array. A grant with two windows allows its listed
// operations to either window, and nothing else.
TEST(Grant, RejectsMalformedTables) {
  EXPECT_FALSE(parse_grant("{"));
  EXPECT_FALSE(parse_grant(R"({"operations": {"app": ["version"]}})"));
  EXPECT_FALSE(parse_grant(R"({"windows": ["main"], "operations": {"app": "version"}})"));
  auto g = parse_grant(R"({"windows": ["a", "b"], "operations": {"m": ["x"]}})");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->allows("b", "m", "x"));
  EXPECT_FALSE(g->allows("b", "m", "y"));
}

// A command is an operation only in the exact form "plugin:module|op". A wrong case on "plugin"
// makes it an ordinary program command. An empty part, an extra bar, an upper-case module or a
// space makes it a malformed name.
TEST(Routing, SeparatesShellOperationsFromCommands) {
  struct Case {
    const char* cmd;
    std::optional<Route::Kind> kind;  // none: refused as malformed
    const char* module;
    const char* op;
  } cases[] = {
      {"get_session", Route::Program, "", ""},
      {"Plugin:window|show", Route::Program, "", ""},  // names are exact: a command the dispatcher will not know
      {"plugin:window|show", Route::ShellOperation, "window", "show"},
      {"plugin:global-shortcut|unregister_all", Route::ShellOperation, "global-shortcut", "unregister_all"},
      {"plugin:process|restart", Route::ShellOperation, "process", "restart"},
      {"__drag", Route::Drag, "", ""},
      {"plugin:window", std::nullopt, "", ""},
      {"plugin:|show", std::nullopt, "", ""},
      {"plugin:window|", std::nullopt, "", ""},
      {"plugin:window|show|x", std::nullopt, "", ""},
      {"plugin:Window|show", std::nullopt, "", ""},
      {"plugin:window|sh ow", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto r = route_command(c.cmd);
    // A case with no kind expects a refusal whose text quotes the whole command name.
    if (!c.kind) {
      ASSERT_FALSE(r) << c.cmd;
      EXPECT_EQ(r.error(), fmt::format("invalid shell operation name `{}`", c.cmd));
      continue;
    }
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ(r->kind, *c.kind) << c.cmd;
    EXPECT_EQ(r->operation.module, c.module) << c.cmd;
    EXPECT_EQ(r->operation.op, c.op) << c.cmd;
  }
  // The refusal text joins module and op with a dot and quotes the window label.
  EXPECT_EQ(refused_text("main", {"window", "start_dragging"}), "window.start_dragging not allowed on window \"main\"");
  EXPECT_EQ(not_found_text("nope"), "command nope not found");
}

TEST(Bridge, AcceptsOnlyCallsWithTheSecretFromOurOwnPage) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const std::string page = "vostel://app/index.html";
  const std::string refused = "call refused: not from the connector's page interface";
  const std::string off_page = "calls are accepted only from the connector's own page";
  struct Case {
    std::string message;
    std::string uri;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":{"a":1}})", page, ""},
      {R"({"secret":")" + secret + R"(","cmd":"get_session"})", page, ""},
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":null})", page, ""},
      {R"({"secret":"guessed","cmd":"get_session","args":{}})", page, refused},
      {R"({"secret":")" + secret.substr(0, 31) + R"(","cmd":"x","args":{}})", page, refused},
      {R"({"secret":")" + secret + R"(0","cmd":"x","args":{}})", page, refused},
      {R"({"cmd":"get_session","args":{}})", page, refused},
      {R"({"secret":12,"cmd":"get_session"})", page, refused},
      {R"({"secret":")" + secret + R"(","args":{}})", page, "malformed call: no command name"},
      {R"({"secret":")" + secret + R"(","cmd":"","args":{}})", page, "malformed call: no command name"},
      {R"({"secret":")" + secret + R"(","cmd":"x","args":[1]})", page,
       "invalid args for command `x`: expected a map"},
      {"not json", page, "malformed call"},
      {R"(["x"])", page, "malformed call"},
      // The same call while the view shows another origin.
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":{}})", "https://live.example.com/", off_page},
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":{}})", "vostel://app", off_page},
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":{}})", "vostel://appx/index.html", off_page},
      {R"({"secret":")" + secret + R"(","cmd":"get_session","args":{}})", "", off_page},
  };
  // Each call also as a large one (white space after it) where a text argument is declared: the same verdicts.
  const TextArgument text_argument[] = {{"get_session", "a"}};
  // Trailing spaces leave the JSON value unchanged, so only the message size and the declared text
  // argument differ between the two runs of a case.
  for (const auto& c : cases) {
    for (const bool large : {false, true}) {
      const std::string message = large ? c.message + std::string(20000, ' ') : c.message;
      // The large run passes the declared text argument, so a get_session call whose "a" member is
      // large may be read the other way; the verdict must not change.
      auto r = large ? check_bridge_message(message, secret, c.uri, text_argument)
                     : check_bridge_message(message, secret, c.uri);
      if (c.error.empty()) {
        ASSERT_TRUE(r) << c.message << " -> " << r.error();
        EXPECT_EQ(r->cmd, "get_session");
        // args is an object even when the message gave none or gave null.
        EXPECT_TRUE(r->args.is_object());
      } else {
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.error) << c.message;
      }
    }
  }
  // An empty secret (never set) accepts nothing.
  EXPECT_FALSE(check_bridge_message(R"({"secret":"","cmd":"x"})", "", page));
}

// Only a call whose command and member both match a declared TextArgument carries that member as
// canonical text. Here the declared pair is relay_send with message.
TEST(Bridge, ALargeTextArgumentArrivesAsItsCanonicalTextAndNothingElseDoes) {
  const std::string secret = new_bridge_secret();
  const std::string page = "vostel://app/index.html";
  const TextArgument text_arguments[] = {{"relay_send", "message"}};
  // A message the size of a game's live data, its keys out of order as the page writes them.
  std::string events;
  // Builds 400 events, with a comma before each one except the first. For i = 0 this gives
  // {"EventName":"Kill","EventID":0,"EventTime":0.5}, with keys that are not in sorted order.
  for (int i = 0; i < 400; ++i) events += fmt::format(R"({}{{"EventName":"Kill","EventID":{},"EventTime":{}.5}})", i ? "," : "", i, i);
  const std::string message = R"({"type":"session_update","data":{"phase":"InProgress","events":[)" + events + "]}}";
  // The expected text is the ordinary parse put into canonical form, with keys sorted.
  const std::string canonical = base::to_canonical(json::parse(message));
  auto call = [&](std::string_view cmd, std::string_view args) {
    return check_bridge_message(fmt::format(R"({{"secret":"{}","cmd":"{}","args":{}}})", secret, cmd, args), secret, page,
                                text_arguments);
  };

  auto r = call("relay_send", R"({"message":)" + message + "}");
  ASSERT_TRUE(r) << r.error();
  // canonical_text_of gives the carried text, or null when the member was read as an ordinary
  // tree.
  const auto* text = base::canonical_text_of(r->args["message"]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->begin(), text->end()), canonical);
  // When args is serialised, the carried text goes in unchanged and matches the canonical form of
  // the whole value.
  EXPECT_EQ(base::to_canonical(r->args), R"({"message":)" + canonical + "}");

  // A small call, another command's member of that name, another member: ordinary trees.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"relay_send", R"({"message":{"b":1,"a":2}})"},
           {"games_sync", R"({"message":)" + message + "}"},
           {"relay_send", R"({"other":)" + message + "}"},
       }) {
    // These three calls are a small message, another command's message member, and another member
    // name, so each arrives as the ordinary parsed tree.
    auto t = call(cmd, args);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->cmd, cmd);
    EXPECT_EQ(t->args, json::parse(args)) << cmd << " " << args.substr(0, 40);
  }
  // What the ordinary reading refuses stays refused: a broken message, a bad secret.
  EXPECT_EQ(call("relay_send", R"({"message":)" + message + ",}").error(), "malformed call");
  // A wrong secret is refused even when the call carries a declared text argument.
  EXPECT_FALSE(check_bridge_message(R"({"secret":"x","cmd":"relay_send","args":{"message":)" + message + "}}", secret,
                                    page, text_arguments));
}

TEST(Bridge, SecretIsFreshPerLaunchAndFilledIntoTheScript) {
  // Secrets are 32 characters long, and two calls give different values.
  auto a = new_bridge_secret(), b = new_bridge_secret();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  std::string script = page_interface_with_secret(ctx().page_interface_script, a);
  EXPECT_EQ(script.find("__VOSTEL_BRIDGE_SECRET__"), std::string::npos);
  // The placeholder is replaced by the secret inside single quotes.
  EXPECT_NE(script.find("'" + a + "'"), std::string::npos);
  // Text that merely equals the secret is not a placeholder, so it stays unchanged. Every
  // placeholder is replaced, so two give "k-k".
  EXPECT_EQ(page_interface_with_secret("x S y S", "S"), "x S y S");
  EXPECT_EQ(page_interface_with_secret("__VOSTEL_BRIDGE_SECRET__-__VOSTEL_BRIDGE_SECRET__", "k"), "k-k");
}

TEST(Bridge, AnswersAreOkOrErrObjects) {
  // Answers are canonical: {"b":1,"a":2} comes out with a before b. An error keeps its quotes,
  // escaped.
  EXPECT_EQ(bridge_answer_text(json{{"b", 1}, {"a", 2}}), R"({"ok":{"a":2,"b":1}})");
  EXPECT_EQ(bridge_answer_text(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(bridge_answer_text(std::unexpected(std::string("no \"session\""))), R"({"err":"no \"session\""})");
  // A large value carried as canonical text goes into the answer as it is, beside the other members.
  std::string events;
  // Builds "0,1,...,9999", large enough to be carried as canonical text.
  for (int i = 0; i < 10000; ++i) events += (i ? "," : "") + std::to_string(i);
  // The data member sorts before phase, so the carried text appears first in the answer,
  // unchanged.
  const json state{{"data", vostel::base::canonical_text_value(R"({"events":[)" + events + "]}")}, {"phase", "InProgress"}};
  EXPECT_EQ(bridge_answer_text(state), R"({"ok":{"data":{"events":[)" + events + R"(]},"phase":"InProgress"}})");
}

// Errors are matched by prefix, so each case names only the argument at fault and the command.
// Accepted: an integral double such as 10.0 and a null attention. Refused: 10.5, 1e12, a string
// number, a width of 0, a height of -1, a size given as an array, "yes" for a bool, an unknown
// attention level, a numeric label and array args.
TEST(WindowRequests, ReadTheirArgumentsStrictly) {
  struct Case {
    const char* op;
    json args;
    std::string error_start;  // empty: accepted
  } cases[] = {
      {"show", json::object(), ""},
      {"set_position", {{"label", "main"}, {"value", {{"x", 10}, {"y", -5}}}}, ""},
      {"set_position", {{"value", {{"x", 10.0}, {"y", 2}}}}, ""},
      {"set_position", {{"value", {{"x", 10.5}, {"y", 2}}}}, "invalid args `x` for command `plugin:window|set_position`"},
      {"set_position", {{"value", {{"x", "10"}, {"y", 2}}}}, "invalid args `x`"},
      {"set_position", {{"value", {{"x", 1}}}}, "invalid args `y`"},
      {"set_position", {{"value", {{"x", 1e12}, {"y", 0}}}}, "invalid args `x`"},
      {"set_position", json::object(), "invalid args `value` for command `plugin:window|set_position`"},
      {"set_size", {{"value", {{"width", 400}, {"height", 300}}}}, ""},
      {"set_size", {{"value", {{"width", 0}, {"height", 300}}}}, "invalid args `width`"},
      {"set_size", {{"value", {{"width", 400}, {"height", -1}}}}, "invalid args `height`"},
      {"set_size", {{"value", json::array({400, 300})}}, "invalid args `value`"},
      {"set_always_on_top", {{"value", true}}, ""},
      {"set_always_on_top", {{"value", "yes"}}, "invalid args `value` for command `plugin:window|set_always_on_top`"},
      {"set_skip_taskbar", json::object(), "invalid args `value`"},
      {"request_user_attention", {{"value", "critical"}}, ""},
      {"request_user_attention", {{"value", nullptr}}, ""},
      {"request_user_attention", {{"value", "loud"}}, "invalid args `value`"},
      {"show", {{"label", 3}}, "invalid args `label`"},
      {"show", json::array(), "invalid args for command `plugin:window|show`"},
  };
  // The label falls back to the window passed in, "main", when the args carry none.
  for (const auto& c : cases) {
    auto r = parse_window_request(c.op, c.args, "main");
    if (c.error_start.empty()) {
      EXPECT_TRUE(r) << c.op << " " << c.args << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.op << " " << c.args;
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    }
  }
  // A parsed set_position keeps negative coordinates, here x 10 and y -5.
  auto pos = parse_window_request("set_position", {{"value", {{"x", 10}, {"y", -5}}}}, "main");
  EXPECT_EQ(pos->position, (PhysicalPosition{10, -5}));
  EXPECT_EQ(pos->label, "main");
  EXPECT_EQ(parse_window_request("show", {{"label", "other"}}, "main")->label, "other");
  EXPECT_EQ(parse_window_request("request_user_attention", {{"value", "informational"}}, "main")->attention,
            Attention::Informational);
  // When value is absent, no attention level is parsed.
  EXPECT_EQ(parse_window_request("request_user_attention", json::object(), "main")->attention, std::nullopt);
}

// Paths must match an entry exactly and start with a slash. A relative name, the root, a trailing
// slash and ".." all serve nothing.
TEST(EmbeddedPage, ServesTheFilesDecompressedWithSettingsSubstituted) {
  auto html = embedded_file(ctx(), "/index.html");
  ASSERT_TRUE(html);
  // The build's API base replaces the @API_BASE@ placeholder inside the p element.
  EXPECT_NE(html->find(std::string("<p id=\"api\">") + VOSTEL_TEST_API_BASE + "</p>"), std::string::npos);
  EXPECT_EQ(html->find("@API_BASE@"), std::string::npos);
  auto css = embedded_file(ctx(), "/style.css");
  ASSERT_TRUE(css);
  EXPECT_NE(css->find("--fixture: served"), std::string::npos);
  for (const char* missing : {"/missing.html", "index.html", "/", "/index.html/", "/../index.html"})
    EXPECT_FALSE(embedded_file(ctx(), missing)) << missing;

  // A damaged entry serves nothing rather than garbage.
  Context damaged = ctx();
  // A size one byte off, or a compressed size cut in half, makes embedded_file give nothing at all
  // instead of partial or wrong content.
  for (auto& f : damaged.page_files) f.size += 1;
  EXPECT_FALSE(embedded_file(damaged, "/index.html"));
  Context truncated = ctx();
  for (auto& f : truncated.page_files) f.compressed_size /= 2;
  EXPECT_FALSE(embedded_file(truncated, "/index.html"));
}

}  // namespace
}  // namespace vostel::shell
