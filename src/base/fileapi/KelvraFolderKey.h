// What a destination folder will be once it is made, so that two outputs that must not share a
// folder are compared by what the file system will do with their paths, not by how they are
// spelled. "out/real/x" and "out/link/x" (link -> real), or "out" and "sub/../out", are one
// folder even while none of them exists; a set written into one of them would empty or
// overwrite a set written into the other.
//
// A folder's key is the identity (device and inode) of the nearest folder on its path that
// exists, plus the components below it that do not exist yet, normalised as the folder maker
// will create them ("new/../x" is "x": "new" is made, then ".." leads back out of it). The
// components below compare as exact bytes, except on a file system that folds case (FAT, exFAT,
// or a folder with the case-folding attribute), where they compare without regard to ASCII case.
//
// Stateless; any thread. Touches the file system only to stat, statfs and read folder flags.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvra {

struct TFolderKey {
  bool isKnown = false;   // false when not even the root could be read: equal to nothing
  dev_t dev = 0;          // the nearest existing folder on the path
  ino_t ino = 0;
  std::string rest;       // the missing components below it, "/"-joined; "" when it exists
  bool foldsCase = false;  // the file system there treats names without regard to case
};

// The key of folder (relative paths start at the working folder; "" is the working folder).
TFolderKey FolderKeyOf(const std::string& folder);

// Whether two keys name one folder. Unknown keys equal nothing.
bool SameFolderKey(const TFolderKey& a, const TFolderKey& b);

// Whether two folder paths will name one folder (FolderKeyOf both, SameFolderKey).
bool IsSameFolder(const std::string& a, const std::string& b);

// A file name inside the folder of key, as the file system compares it: ASCII-lowered where it
// folds case, else unchanged.
std::string FolderNameKey(const TFolderKey& key, const std::string& name);

}  // namespace kelvra
