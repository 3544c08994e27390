// What Linux knows of the disk that holds a path: the mount that holds it (from
// /proc/self/mountinfo), its size and the space left to this user (statvfs), its file system and
// label, whether the drive is removable (sysfs), and the largest file its file system takes.
// The label comes from /dev/disk/by-label; where udev made no such folder, from the volume's
// superblock when the device is readable, else from libblkid's cache.
// No GIO, no GTK: the bridge and the test hosts use it as it is.
//
// Stateless apart from the file system; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// What the system knows of the disk that holds a path.
struct TDiskInfo {
  bool spaceKnown = false;    // the sizes below could be read
  std::string root;           // the mount point
  std::string volumeLabel;
  std::string filesystem;
  bool isRemovable = false;
  int64_t totalBytes = 0;
  int64_t freeBytes = 0;      // available to this user
  int64_t maxFileBytes = 0;   // largest file the file system takes; 0 or less: no limit known
};

// One line of /proc/self/mountinfo, with its escapes (\040 and the like) undone.
struct TMountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;  // the device, or what the file system names instead
};

// The entries of a mountinfo text, in order; lines that do not have the format are skipped.
std::vector<TMountEntry> ParseMountInfo(std::string_view text);

// The entry whose mount point holds the absolute path: the longest mount point that is the path
// or one of its parent folders, the last one mounted when several are equal. Null when none.
const TMountEntry* MountOf(const std::vector<TMountEntry>& mounts, const std::string& path);

// The largest file a file system takes: "FAT32" and "VFAT" 4294967295; "FAT", "FAT16",
// "FAT12" and "MSDOS" 2147483647; 0 (no limit) for any other name. Blanks trimmed, any case.
int64_t MaxFileSizeFor(std::string_view fileSystemName);

// Fills info for the disk holding path (which need not exist yet: its nearest existing folder
// decides). False with an empty record for an empty or relative-only-unknown path; spaceKnown
// tells whether the sizes were read. The file system name is the kernel's ("vfat", "ext4"...).
bool GetDiskInfo(const std::string& path, TDiskInfo& info);

// Tests point the lookups at a fake tree: mountinfo file, the /dev/disk/by-label folder and
// libblkid's cache file ("" restores the real ones).
void SetDiskInfoSourcesForTests(const std::string& mountInfoPath, const std::string& labelFolder,
                                const std::string& blkidCachePath = "");

}  // namespace kelvra
