/*
 * Tests the writer of the desktop autostart entry and the enable and disable helpers built on it.
 * launch_argv reads a written entry back as a session would, so the first test can check that
 * awkward install paths come back as exactly the path followed by --quiet. The second test lists
 * paths and arguments the writer must refuse. The last two tests toggle an entry in a temporary
 * folder and check where default_autostart places it under XDG_CONFIG_HOME or under HOME.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "fakes/support.hpp"
#include "shell/plugins/autostart.hpp"

namespace vostel::shell {
namespace {

// Reads the Exec line back the way a session's autostart does: key-file string unescaping, field
// code %% → %, then the quoted-argument rules (which GLib's shell parser shares for double quotes).
std::vector<std::string> launch_argv(const std::string& entry_text) {
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  EXPECT_TRUE(g_key_file_load_from_data(kf, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, &err))
      << (err ? err->message : "");
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
  g_key_file_free(kf);
  if (!exec) {
    ADD_FAILURE() << "no Exec key";
    return {};
  }
  std::string line;
  for (const char* p = exec; *p; ++p) {
    line += *p;
    // Only the %% field code is undone: the second % is skipped, so "100%%" becomes "100%", and
    // any other % passes through unchanged.
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  g_free(exec);
  gint argc = 0;
  gchar** argv = nullptr;
  // GLib's shell parser stands in for the Exec quoting rules, so a path that was quoted wrongly
  // shows up either as a parse failure or as the wrong argument list.
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, &err)) {
    ADD_FAILURE() << "Exec does not parse: " << err->message << " in " << line;
    g_error_free(err);
    return {};
  }
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST(AutostartEntry, ExecLaunchesThePathWithExactlyQuiet) {
  // Each path stresses one escape: spaces, a double quote, shell expansions that must stay
  // literal, a backslash, a percent sign, shell separators and a literal &amp, a newline, and
  // non-ASCII UTF-8.
  const char* paths[] = {
      "/usr/bin/vostel-connector",
      "/opt/Vostel Connector/vostel connector",
      "/home/a/quote\"d/bin",
      "/home/a/$HOME/`id`/bin",
      "/home/a/back\\slash/bin",
      "/home/a/100%/bin",
      "/home/a/semi;colon&amp|pipe'tick/bin",
      "/home/a/new\nline/bin",
      "/home/ünïcødé/bin",
  };
  for (const char* path : paths) {
    auto text = autostart_entry_text({"", path, {"--quiet"}});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(launch_argv(*text), (std::vector<std::string>{path, "--quiet"})) << path;
  }
}

TEST(AutostartEntry, RefusesWhatAnEntryCannotHold) {
  // The writer must refuse a relative path, an empty path, bytes that are not valid UTF-8, and a
  // control character.
  for (std::string path : {"relative/bin", "", "/home/\xff\xfe/bin", "/home/a\x01/bin"})
    EXPECT_FALSE(autostart_entry_text({"", path, {"--quiet"}})) << path;
  // The same refusal applies to an argument as well as to the path.
  EXPECT_FALSE(autostart_entry_text({"", "/usr/bin/v", {"--\x7f\xff"}}));
}

TEST(Autostart, EnableDisableAndIsEnabled) {
  test::TempDir dir;
  Autostart a{dir.path / "autostart" / "vostel-connector.desktop", "/opt/vostel/vostel-connector", {"--quiet"}};
  EXPECT_FALSE(autostart_is_enabled(a));
  EXPECT_TRUE(autostart_disable(a)) << "disabling an absent entry is not an error";

  ASSERT_TRUE(autostart_enable(a));
  EXPECT_TRUE(autostart_is_enabled(a));
  // After the executable moves, enabling again must overwrite the existing entry rather than fail
  // because an entry is already there.
  a.executable = "/opt/moved/vostel-connector";
  ASSERT_TRUE(autostart_enable(a)) << "enabling again replaces the entry";
  EXPECT_EQ(launch_argv(test::read_text(a.entry)),
            (std::vector<std::string>{"/opt/moved/vostel-connector", "--quiet"}));

  ASSERT_TRUE(autostart_disable(a));
  EXPECT_FALSE(autostart_is_enabled(a));
}

TEST(Autostart, DefaultEntryFollowsXdgConfigHome) {
  test::TempDir dir;
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path.string());
    auto a = default_autostart({"--quiet"});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->entry, dir.path / "autostart" / "vostel-connector.desktop");
    EXPECT_TRUE(a->executable.is_absolute());
  }
  // With XDG_CONFIG_HOME unset, the entry falls back to HOME/.config.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", dir.path.string());
  auto a = default_autostart({"--quiet"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->entry, dir.path / ".config" / "autostart" / "vostel-connector.desktop");
}

}  // namespace
}  // namespace vostel::shell
