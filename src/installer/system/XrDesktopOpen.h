// Opening documents and web addresses for the user: through xdg-open, started from an argument
// vector. An installer that runs as root (after pkexec or sudo) opens them in the account of the
// desktop user who asked for the elevation, never as root: the child drops to that user's ids
// and groups before it starts xdg-open.
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

struct TXrDesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

// The user behind an elevation: PKEXEC_UID, else SUDO_UID; false when neither names a user
// other than root.
bool FindDesktopUser(TXrDesktopUser* user);

// The target as it is opened: every double quote removed, blanks trimmed at both ends.
std::string CleanOpenTarget(std::u16string_view target);

// Starts xdg-open for the target (nothing for an empty one); as the desktop user when elevated
// and one is known. Returns the child's process id (the caller reaps it), or -1.
pid_t OpenForDesktopUser(std::u16string_view target, bool isElevated);

}  // namespace kelvra::xr
