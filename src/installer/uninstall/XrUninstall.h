// Uninstallation: the uninstaller's start (InitUninstall), its steps (PerformUninstall) and the
// installer's run of an earlier installation's uninstaller (UninstallPrevious).
//
// Run by the user, the uninstaller checks its log, has itself started again with administrator
// rights when the installation was made for all users, then starts a copy of itself from a
// private temporary folder and ends, so that its own file can be removed. The copy ("/u" and the
// installed uninstaller's path) reads the log and removes, step by step, what it names: nothing
// else. Files and folders are reached without following a symbolic link, except that the
// installation folder itself is resolved once when the log is opened, so an installation below a
// linked folder (a home folder reached through a link) is removed like any other. A shared
// library's count is released only together with its file.
//
// Exit codes of child programs reach a Linux parent as their low byte only: an uninstaller's
// 3010 ("restart needed") arrives as 194 and 1602 ("cancelled") as 66, so the outcome is judged
// on the low byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "XrContext.h"

namespace kelvra::xr {

constexpr char kUninstallCopyParameter[] = "/u";
constexpr char kElevatedParameter[] = "/XRELEVATED";
constexpr char kSilentParameter[] = "/S";
constexpr char kUninstallKeyPrefix[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kSharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr std::int64_t kUnregisterTimeoutMs = 3000;

// Results of InitUninstall.
constexpr std::int64_t kUninstallReady = 1;
constexpr std::int64_t kUninstallCopyStarted = 0;
constexpr std::int64_t kUninstallLogMissing = -1;
constexpr std::int64_t kUninstallCopyFailed = -2;
constexpr std::int64_t kUninstallCopyLogMissing = -3;
constexpr std::int64_t kUninstallLogInvalid = -4;
constexpr std::int64_t kUninstallLogOfOtherApp = -5;
constexpr std::int64_t kUninstallElevationHandled = -10;

std::int64_t InitUninstall(TXrContext& context);

// Called in step 0 for every file looked at: its path and whether it was deleted.
using TXrFileCallback = std::function<void(const std::string& path, bool wasDeleted)>;

// Steps 0 files, 1 folders, 2 registry keys, 3 registry values, 4 INI keys, 5 the uninstaller.
// -1 when no log is open for reading, else 0.
std::int64_t PerformUninstall(TXrContext& context, std::int64_t step, const TXrFileCallback& onFile);

// Finds, copies and runs the uninstaller of an earlier installation and puts the outcome ("0",
// "1", "2", "3", "3010", "4") into the variable named resultVariable.
void UninstallPrevious(TXrContext& context, std::u16string_view keyName, std::int64_t scope,
                       std::u16string_view defaultPath, std::int64_t showFlag,
                       std::u16string_view resultVariable);

}  // namespace kelvra::xr
