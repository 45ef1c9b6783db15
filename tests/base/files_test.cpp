/*
 * Checks write_private_atomic and read_file from base. Writes must give an owner-only 0600 file
 * whose content is replaced whole, leave nothing else in the folder, make a world-readable file
 * owner-only, fail when the folder is missing, and fail without touching a directory in the
 * target's place. Reads must report the system's error text with its errno, refuse anything but a
 * regular file without blocking, and hold an optional byte cap both against the reported size and
 * while reading.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "fakes/support.hpp"

namespace b = vostel::base;
using vostel::test::TempDir;

namespace {
// Keeps the special bits as well (07777), so a stray setuid, setgid or sticky bit would fail a
// 0600 check.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}
// Counts every entry in the folder, to prove that no temporary file was left behind.
std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
}  // namespace

TEST(PrivateAtomicWrite, CreatesOwnerOnlyAndReplacesWhole) {
  TempDir dir;
  auto f = dir.path / "device.json";
  ASSERT_TRUE(b::write_private_atomic(f, "first, longer content"));
  EXPECT_EQ(mode_of(f), 0600u);
  ASSERT_TRUE(b::write_private_atomic(f, "second"));
  EXPECT_EQ(*b::read_file(f), "second");
  EXPECT_EQ(entries(dir.path), 1u) << "no temporary file may be left behind";
}

TEST(PrivateAtomicWrite, ReplacingAWorldReadableFileLeavesItOwnerOnly) {
  TempDir dir;
  auto f = dir.path / "session.json";
  vostel::test::write_text(f, "old");
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(b::write_private_atomic(f, "new"));
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(*b::read_file(f), "new");
}

TEST(PrivateAtomicWrite, MissingFolderIsAnError) {
  TempDir dir;
  auto r = b::write_private_atomic(dir.path / "nope" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

TEST(PrivateAtomicWrite, ADirectoryInThePlaceIsAnErrorAndStaysIntact) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "session.json");
  EXPECT_FALSE(b::write_private_atomic(dir.path / "session.json", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "session.json"));
  EXPECT_EQ(entries(dir.path), 1u);
}

TEST(ReadFile, GivesTheSystemsText) {
  TempDir dir;
  auto r = b::read_file(dir.path / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  auto d = b::read_file(dir.path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Is a directory (os error 21)");
}

TEST(ReadFile, OnlyRegularFilesUnderTheCapAndNeverBlocks) {
  TempDir dir;
  // A FIFO nobody writes to would hold a blocking open for ever; /dev/zero would never end.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path / "zero");
  for (const char* name : {"fifo", "zero"}) {
    auto r = b::read_file(dir.path / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "not a regular file") << name;
  }
  vostel::test::write_text(dir.path / "eight", "12345678");
  // A cap equal to the size passes; one byte less fails with a message naming the cap.
  EXPECT_EQ(b::read_file(dir.path / "eight", 8).value(), "12345678");
  auto big = b::read_file(dir.path / "eight", 7);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "file larger than 7 bytes");
  // /proc files report no size: the cap holds while reading.
  EXPECT_TRUE(b::read_file("/proc/self/status").has_value());
  // These files report a size of 0, so only a cap checked while reading can refuse them at 16
  // bytes.
  EXPECT_FALSE(b::read_file("/proc/self/status", 16).has_value());
}
