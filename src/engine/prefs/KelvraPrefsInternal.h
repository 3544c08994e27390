// Shared between the preferences module's sources only.
#pragma once

namespace kelvra::prefs_detail {

// Clears lock-given-up and restores the lock's timing and wait hook (test reset).
void ResetLockState();

}  // namespace kelvra::prefs_detail
