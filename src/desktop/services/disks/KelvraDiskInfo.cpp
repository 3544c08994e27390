#include "KelvraDiskInfo.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

std::string& MountInfoPath() {
  static std::string path;
  return path;
}
std::string& LabelFolder() {
  static std::string path;
  return path;
}
std::string& BlkidCachePath() {
  static std::string path;
  return path;
}

// mountinfo and /dev/disk/by-label write a blank as \040 (octal) or \x20 (hex).
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
        octal(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the label of the volume on a device, or in a file that holds a volume image, from its
// superblock (libblkid). Needs read access to the device. False when the device could not be
// read at all; true with an empty label when it was read and the volume has none.
bool ProbeLabel(const std::string& device, std::string* label) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = false;
  struct stat st {};
  blkid_probe probe = nullptr;
  if (::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) probe = blkid_new_probe();
  if (probe != nullptr) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
      const int result = blkid_do_safeprobe(probe);  // 0 found, 1 nothing, -2 ambivalent
      read = result != -1;
      const char* value = nullptr;
      if (result == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 &&
          value != nullptr) {
        *label = value;
      }
    }
    blkid_free_probe(probe);
  }
  ::close(fd);
  return read;
}

// The label libblkid's cache remembers for the device (written whenever the administrator's
// tools probed it); "" when it holds none. Reads the cache file only: nothing is probed or
// written.
std::string CachedLabel(const std::string& device) {
  blkid_cache cache = nullptr;
  const std::string& cachePath = BlkidCachePath();
  if (blkid_get_cache(&cache, cachePath.empty() ? nullptr : cachePath.c_str()) != 0) return {};
  std::string label;
  if (blkid_dev dev = blkid_get_dev(cache, device.c_str(), BLKID_DEV_FIND)) {
    blkid_tag_iterate tags = blkid_tag_iterate_begin(dev);
    const char* type = nullptr;
    const char* value = nullptr;
    while (tags != nullptr && blkid_tag_next(tags, &type, &value) == 0) {
      if (std::string_view(type) == "LABEL") label = value;
    }
    blkid_tag_iterate_end(tags);
  }
  blkid_put_cache(cache);
  return label;
}

// The label of the device, from the links in /dev/disk/by-label; where that folder is missing
// (no udev, containers), from the device itself, or from libblkid's cache when the device
// cannot be read (not root). "" when it has none.
std::string LabelOf(const std::string& device) {
  struct stat deviceStat {};
  if (device.empty() || device.front() != '/' || ::stat(device.c_str(), &deviceStat) != 0) {
    return {};
  }
  const std::string folder = LabelFolder().empty() ? "/dev/disk/by-label" : LabelFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    std::string label;
    return ProbeLabel(device, &label) ? label : CachedLabel(device);
  }
  std::string label;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat linkStat {};
    if (::stat((folder + "/" + name).c_str(), &linkStat) == 0 &&
        linkStat.st_rdev == deviceStat.st_rdev && linkStat.st_ino == deviceStat.st_ino) {
      label = Unescape(name);
      break;
    }
  }
  ::closedir(dir);
  return label;
}

// The path itself when it exists, else its nearest existing parent folder.
std::string NearestExisting(std::string path) {
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

}  // namespace

std::vector<TMountEntry> ParseMountInfo(std::string_view text) {
  std::vector<TMountEntry> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    mounts.push_back({Unescape(fields[4]), Unescape(fields[dash + 1]), Unescape(fields[dash + 2])});
  }
  return mounts;
}

const TMountEntry* MountOf(const std::vector<TMountEntry>& mounts, const std::string& path) {
  const TMountEntry* best = nullptr;
  for (const TMountEntry& mount : mounts) {
    const std::string& point = mount.mountPoint;
    const bool holds = point == "/" ||
                       (path.compare(0, point.size(), point) == 0 &&
                        (path.size() == point.size() || path[point.size()] == '/'));
    if (holds && (best == nullptr || point.size() >= best->mountPoint.size())) best = &mount;
  }
  return best;
}

int64_t MaxFileSizeFor(std::string_view fileSystemName) {
  const std::string name = AsciiUpper(TrimBlanks(fileSystemName));
  if (name == "FAT32" || name == "VFAT") return 4294967295LL;
  if (name == "FAT" || name == "FAT16" || name == "FAT12" || name == "MSDOS") return 2147483647LL;
  return 0;
}

bool GetDiskInfo(const std::string& path, TDiskInfo& info) {
  info = TDiskInfo();
  if (path.empty()) return false;
  const std::string existing = NearestExisting(AbsolutePath(path));
  if (existing.empty()) return false;
  // Links are followed: the disk that takes the bytes is the one the link leads to.
  char* resolved = ::realpath(existing.c_str(), nullptr);
  const std::string real = resolved != nullptr ? resolved : existing;
  std::free(resolved);

  const std::vector<TMountEntry> mounts =
      ParseMountInfo(ReadText(MountInfoPath().empty() ? "/proc/self/mountinfo" : MountInfoPath()));
  if (const TMountEntry* mount = MountOf(mounts, real)) {
    info.root = mount->mountPoint;
    info.filesystem = mount->fsType;
    info.volumeLabel = LabelOf(mount->source);
  }
  struct statvfs st {};
  if (::statvfs(real.c_str(), &st) == 0) {
    info.spaceKnown = true;
    info.totalBytes = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
    info.freeBytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }
  info.isRemovable = IsRemovableDrive(real);
  info.maxFileBytes = MaxFileSizeFor(info.filesystem);
  return true;
}

void SetDiskInfoSourcesForTests(const std::string& mountInfoPath, const std::string& labelFolder,
                                const std::string& blkidCachePath) {
  MountInfoPath() = mountInfoPath;
  LabelFolder() = labelFolder;
  BlkidCachePath() = blkidCachePath;
}

}  // namespace kelvra
