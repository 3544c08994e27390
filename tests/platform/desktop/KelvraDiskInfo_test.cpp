// Disk information from a mountinfo text, the label links and statvfs; the file-size limits of
// the FAT file systems.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "KelvraDiskInfo.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// Checks how mount lines are parsed, how a path is matched to its mount, which size limit follows
// from a file system's name, and how these come together in GetDiskInfo. The first two tests share
// this text. The fixture's test writes its own mount text and label link, points the disk code at
// them through SetDiskInfoSourcesForTests, and then asks about a path below the mount.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /mnt/a rw - tmpfs tmpfs rw\n"
    "31 22 8:17 / /mnt/my\\040stick rw,nosuid shared:7 master:2 - vfat /dev/null rw\n"
    "broken line\n"
    "32 22 0:26 / /mnt/ab rw - nfs server:/export rw\n";

TEST(ParseMountInfo, FieldsEscapesAndOptionalTags) {
  const std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  // Five lines give four entries: the broken one is dropped, so index 3 is the nfs line after it.
  ASSERT_EQ(mounts.size(), 4u);
  // The octal escape \040 becomes a space. This line has two optional tags, so type and source
  // must be located by the lone dash, not by a fixed column.
  EXPECT_EQ(mounts[2].mountPoint, "/mnt/my stick");
  EXPECT_EQ(mounts[2].fsType, "vfat");
  EXPECT_EQ(mounts[2].source, "/dev/null");
  EXPECT_EQ(mounts[3].source, "server:/export");
}

TEST(MountOf, LongestMountPointThatHoldsThePath) {
  const std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  struct TCase {
    const char* path;
    const char* mountPoint;
  };
  // /mnt/abc starts with the text of /mnt/a and /mnt/ab yet belongs to /, because a mount point
  // must match whole path components.
  const TCase cases[] = {{"/", "/"},           {"/home/x", "/"},     {"/mnt/a", "/mnt/a"},
                         {"/mnt/a/b", "/mnt/a"}, {"/mnt/ab/c", "/mnt/ab"}, {"/mnt/abc", "/"},
                         {"/mnt/my stick/f", "/mnt/my stick"}};
  for (const TCase& c : cases) {
    const TMountEntry* mount = MountOf(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
  }
  EXPECT_EQ(MountOf({}, "/x"), nullptr);
}

TEST(MaxFileSizeFor, FatLimits) {
  struct TCase {
    const char* name;
    int64_t limit;
  };
  const TCase cases[] = {{" fat32 ", 4294967295LL}, {"VFAT", 4294967295LL}, {"vfat", 4294967295LL},
                         {"msdos", 2147483647LL},   {"FAT16", 2147483647LL}, {"FAT12", 2147483647LL},
                         {"FAT", 2147483647LL},     {"exFAT", 0},            {"ext4", 0},
                         {"", 0}};
  for (const TCase& c : cases) EXPECT_EQ(MaxFileSizeFor(c.name), c.limit) << c.name;
}

class DiskInfoTest : public testing::Test {
 protected:
  // The sources are set through a free function and would outlast this fixture, so they are
  // replaced while dir still exists.
  void TearDown() override { SetDiskInfoSourcesForTests("", ""); }
  TScopedTempDir dir;
};

TEST_F(DiskInfoTest, MountFileSystemAndLabelOfAPathNotYetMade) {
  // The temporary folder is "mounted" as a FAT stick whose device is /dev/null.
  const std::string mountInfo = dir / "mountinfo";
  WriteFile(mountInfo, "1 0 0:1 / / rw - ext4 /dev/root rw\n"
                       "2 1 0:2 / " + dir.Path() + " rw - vfat /dev/null rw\n");
  mkdir((dir / "labels").c_str(), 0700);
  // The label's space is escaped as hexadecimal \x20 here, not in octal as in mount text. The
  // link's target equals the mount's source, which ties the label to the mount.
  ASSERT_EQ(symlink("/dev/null", (dir / "labels/MY\\x20STICK").c_str()), 0);
  SetDiskInfoSourcesForTests(mountInfo, dir / "labels");
  TDiskInfo info;
  ASSERT_TRUE(GetDiskInfo(dir / "not/yet/made.bin", info));
  EXPECT_EQ(info.root, dir.Path());
  EXPECT_EQ(info.filesystem, "vfat");
  EXPECT_EQ(info.volumeLabel, "MY STICK");
  EXPECT_EQ(info.maxFileBytes, 4294967295LL);
  EXPECT_TRUE(info.spaceKnown);
  EXPECT_GT(info.totalBytes, 0);
  // info is still filled from the call above, so the failing call itself has to reset spaceKnown.
  EXPECT_FALSE(GetDiskInfo("", info));
  EXPECT_FALSE(info.spaceKnown);
}

}  // namespace
}  // namespace kelvra
