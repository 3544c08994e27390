// Disk information from a mountinfo text, the label links or the volume itself, and statvfs; the
// file-size limits of the FAT file systems.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "KelvraDiskInfo.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// Five lines, of which four are well formed. Between the options and the lone "-" a line may carry
// any number of tags: one on the first line, none on the second, two on the third, so the type and
// the device have to be found from the "-" and not by a fixed column. /mnt/a and /mnt/ab begin
// alike for the sake of the MountOf test.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /mnt/a rw - tmpfs tmpfs rw\n"
    "31 22 8:17 / /mnt/my\\040stick rw,nosuid shared:7 master:2 - vfat /dev/null rw\n"
    "broken line\n"
    "32 22 0:26 / /mnt/ab rw - nfs server:/export rw\n";

TEST(ParseMountInfo, FieldsEscapesAndOptionalTags) {
  const std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  // "broken line" is dropped without spoiling its neighbours, so the nfs line after it lands at
  // index 3.
  ASSERT_EQ(mounts.size(), 4u);
  // The table writes a space inside a path as octal \040, since a bare space would end the field.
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
  // A mount point matches only at a folder boundary. /mnt/abc starts with the letters of both
  // /mnt/a and /mnt/ab, yet lies in neither and falls back to "/", while /mnt/ab/c goes to /mnt/ab
  // and not to the shorter /mnt/a.
  const TCase cases[] = {{"/", "/"},           {"/home/x", "/"},     {"/mnt/a", "/mnt/a"},
                         {"/mnt/a/b", "/mnt/a"}, {"/mnt/ab/c", "/mnt/ab"}, {"/mnt/abc", "/"},
                         {"/mnt/my stick/f", "/mnt/my stick"}};
  for (const TCase& c : cases) {
    const TMountEntry* mount = MountOf(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
  }
  // With no mounts there is not even a "/" to fall back on, so callers have to be ready for null.
  EXPECT_EQ(MountOf({}, "/x"), nullptr);
}

TEST(MaxFileSizeFor, FatLimits) {
  struct TCase {
    const char* name;
    int64_t limit;
  };
  // The larger limit is 2^32 - 1, one byte short of 4 GiB, and the smaller is 2^31 - 1, one byte
  // short of 2 GiB. Case and surrounding spaces do not count, as " fat32 " and "VFAT" show. The
  // name has to match as a whole: exFAT contains "FAT" but gets 0, the answer for names without a
  // FAT limit.
  const TCase cases[] = {{" fat32 ", 4294967295LL}, {"VFAT", 4294967295LL}, {"vfat", 4294967295LL},
                         {"msdos", 2147483647LL},   {"FAT16", 2147483647LL}, {"FAT12", 2147483647LL},
                         {"FAT", 2147483647LL},     {"exFAT", 0},            {"ext4", 0},
                         {"", 0}};
  for (const TCase& c : cases) EXPECT_EQ(MaxFileSizeFor(c.name), c.limit) << c.name;
}

class DiskInfoTest : public testing::Test {
 protected:
  // The sources are set through a free function and outlive the test that set them, so they are
  // put back here, which also happens when an ASSERT ended the test early. The member dir is
  // destroyed after this, so the sources stop pointing into the folder before it goes.
  void TearDown() override { SetDiskInfoSourcesForTests("", ""); }
  TScopedTempDir dir;
};

TEST_F(DiskInfoTest, MountFileSystemAndLabelOfAPathNotYetMade) {
  // The temporary folder is "mounted" as a FAT stick whose device is /dev/null.
  const std::string mountInfo = dir / "mountinfo";
  // Both mount points hold the tested path and the longer one has to win. The folder's path is
  // written unescaped, which works as long as it has no space in it.
  WriteFile(mountInfo, "1 0 0:1 / / rw - ext4 /dev/root rw\n"
                       "2 1 0:2 / " + dir.Path() + " rw - vfat /dev/null rw\n");
  mkdir((dir / "labels").c_str(), 0700);
  // The label is the name of the link whose target is the mount's device. Link names escape a
  // space as hex \x20, unlike the octal \040 of the mount table.
  ASSERT_EQ(symlink("/dev/null", (dir / "labels/MY\\x20STICK").c_str()), 0);
  SetDiskInfoSourcesForTests(mountInfo, dir / "labels");
  TDiskInfo info;
  // Neither the file nor its two parent folders exist. statvfs fails on a missing path, so the
  // space can be known only if a place that exists is asked instead.
  ASSERT_TRUE(GetDiskInfo(dir / "not/yet/made.bin", info));
  EXPECT_EQ(info.root, dir.Path());
  EXPECT_EQ(info.filesystem, "vfat");
  EXPECT_EQ(info.volumeLabel, "MY STICK");
  EXPECT_EQ(info.maxFileBytes, 4294967295LL);
  EXPECT_TRUE(info.spaceKnown);
  EXPECT_GT(info.totalBytes, 0);
  // The same info object is used again on purpose: spaceKnown was true a moment ago, so false
  // proves that a failed call clears old results.
  EXPECT_FALSE(GetDiskInfo("", info));
  EXPECT_FALSE(info.spaceKnown);
}

// A volume image made by the file system's own tool; "" for a file with no file system.
std::string MakeImage(const std::string& path, const std::string& mkfsOptions) {
  // 4 << 20 is 4194304 bytes, or 4 MiB, of zeros. Cases in a loop share one file name, and the
  // zeros keep a case without a file system from finding the label of the case before it.
  test::WriteFile(path, std::string(4u << 20, '\0'));
  if (!mkfsOptions.empty()) {
    // The sbin folders are added because an ordinary user's PATH may lack them. -F makes mkfs
    // accept a plain file, and 2>&1 brings its errors into the failure message. The options go in
    // unquoted because they are shell text with quotes of their own; only the path is quoted.
    const test::TCommandResult made = test::RunCommand(
        "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.ext4 -q -F " + mkfsOptions + " " +
        test::ShellQuote(path) + " 2>&1");
    // An ASSERT cannot be used in a function that returns a value, so after a failure the path is
    // still returned and the caller's checks run.
    EXPECT_EQ(made.exitCode, 0) << made.output;
  }
  return path;
}

// A mountinfo text with the folder "mounted" as ext4 from the given device.
std::string FakeMountInfo(const TScopedTempDir& dir, const std::string& device) {
  const std::string mountInfo = dir / "mountinfo";
  WriteFile(mountInfo, "1 0 0:1 / / rw - ext4 /dev/root rw\n"
                       "2 1 7:0 / " + dir.Path() + " rw - ext4 " + device + " rw\n");
  return mountInfo;
}

TEST_F(DiskInfoTest, WithoutTheLabelFolderTheVolumeItselfIsRead) {
  struct TCase {
    const char* label;
    const char* mkfsOptions;  // "": no file system at all
    const char* volumeLabel;
  };
  // The unlabelled volume needs some option, because empty options make MakeImage skip mkfs
  // altogether. A volume without a label and a file without a file system give the same empty
  // label.
  const TCase cases[] = {
      {"labelled", "-L 'KV LABEL'", "KV LABEL"},
      {"without a label", "-O ^has_journal", ""},
      {"no file system", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string image = MakeImage(dir / "volume.img", c.mkfsOptions);
    // Neither the label folder nor the cache exists, so a label can come only from the bytes of
    // the image.
    SetDiskInfoSourcesForTests(FakeMountInfo(dir, image), dir / "no-label-folder",
                               dir / "no-cache");
    TDiskInfo info;
    // A label that cannot be found is no failure: the call succeeds in all three cases.
    ASSERT_TRUE(GetDiskInfo(dir / "file.bin", info));
    EXPECT_EQ(info.root, dir.Path());
    EXPECT_EQ(info.volumeLabel, c.volumeLabel);
  }
}

TEST_F(DiskInfoTest, DeviceThatCannotBeReadTakesTheLabelFromTheCache) {
  // A user cannot open a disk; a socket cannot be opened even by root.
  const std::string device = dir / "device";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict "less than" leaves room for the ending zero, which
  // copy does not write but the zeroed address already holds.
  ASSERT_LT(device.size(), sizeof address.sun_path);
  device.copy(address.sun_path, device.size());
  // bind creates the socket file at the device path. Closing the socket leaves the file in place,
  // so the path still exists when the label is looked up.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  // The cache file in the form blkid writes it.
  WriteFile(dir / "blkid.tab", "<device DEVNO=\"0x0700\" TIME=\"1700000000.1\" "
                               "LABEL=\"CACHED LABEL\" TYPE=\"ext4\">" + device + "</device>\n"
                               "<device DEVNO=\"0x0701\" LABEL=\"OTHER\">/dev/other</device>\n");
  // The first cache entry fits the mount by its path and also by number, since 0x0700 is the 7:0
  // of the fake mount line. The second entry fits by neither, so its label must not be taken.
  SetDiskInfoSourcesForTests(FakeMountInfo(dir, device), dir / "no-label-folder", dir / "blkid.tab");
  TDiskInfo info;
  ASSERT_TRUE(GetDiskInfo(dir / "file.bin", info));
  EXPECT_EQ(info.volumeLabel, "CACHED LABEL");
}

// Frees what a loop mount took, in reverse order, whatever happened.
class TLoopMount {
 public:
  // Each string is set only once its step has succeeded, so a test that stops halfway undoes just
  // what was done. A device stays busy while mounted, hence umount comes before detaching.
  ~TLoopMount() {
    if (!mountPoint.empty()) test::RunCommand("umount " + test::ShellQuote(mountPoint));
    if (!device.empty()) test::RunCommand("losetup -d " + test::ShellQuote(device));
  }
  std::string device;
  std::string mountPoint;
};

TEST_F(DiskInfoTest, LoopMountedVolumeAnswersItsLabel) {
  const std::string image = MakeImage(dir / "volume.img", "-L 'KV LABEL'");
  TLoopMount loop;
  const test::TCommandResult attached = test::RunCommand(
      "PATH=\"$PATH:/usr/sbin:/sbin\" losetup --find --show " + test::ShellQuote(image) + " 2>/dev/null");
  if (attached.exitCode != 0 || attached.output.empty()) {
    GTEST_SKIP() << "losetup is refused here (needs root and loop devices)";
  }
  // losetup prints the device name and a line end, which is cut off here. The name is stored
  // before anything else can fail, so that a later skip or failed ASSERT still detaches the
  // device.
  loop.device = attached.output.substr(0, attached.output.find('\n'));
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
  if (test::RunCommand("mount " + test::ShellQuote(loop.device) + " " +
                       test::ShellQuote(mountPoint) + " 2>/dev/null").exitCode != 0) {
    GTEST_SKIP() << "mount is refused here";
  }
  // Set only after mount succeeded; otherwise the destructor would try to unmount a folder that
  // was never mounted.
  loop.mountPoint = mountPoint;
  // The real mount table; no label links, as in a container without udev.
  SetDiskInfoSourcesForTests("", dir / "no-label-folder", dir / "no-cache");
  TDiskInfo info;
  // new.bin does not exist; its folder is the mount point itself, so root has to be that folder
  // and not the file system around it.
  ASSERT_TRUE(GetDiskInfo(mountPoint + "/new.bin", info));
  EXPECT_EQ(info.root, mountPoint);
  EXPECT_EQ(info.filesystem, "ext4");
  EXPECT_EQ(info.volumeLabel, "KV LABEL");
  EXPECT_TRUE(info.spaceKnown);
}

}  // namespace
}  // namespace kelvra
