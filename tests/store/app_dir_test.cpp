/*
 * Tests how config_root follows HOME and that app_dir creates its directory, parents included,
 * under a temporary home.
 */
#include <gtest/gtest.h>

#include "fakes/support.hpp"
#include "store/store.hpp"

using vostel::test::ScopedEnv;
namespace s = vostel::store;

TEST(ConfigRoot, FollowsHome) {
  // A trailing slash on HOME is dropped, an empty HOME gives a relative .config, and an unset HOME
  // or one that is not valid text falls back to the current directory.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/home/ana", "/home/ana/.config"},
      {"/home/ana/", "/home/ana/.config"},
      {"", ".config"},
      {std::nullopt, "."},
      {std::string("/home/\xFF"), "."},
  };
  for (const auto& [home, want] : cases) {
    ScopedEnv env("HOME", home);
    EXPECT_EQ(s::config_root().string(), want) << home.value_or("<unset>");
  }
}

TEST(AppDir, IsCreatedWithItsParents) {
  vostel::test::TempHome home;
  auto dir = s::app_dir();
  EXPECT_EQ(dir, home.app_dir());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}
