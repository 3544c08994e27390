// Pieces shared by the file layer's sources and its tests, not by other modules: the fault-hook
// check that every system call of the layer goes through, the errno-carrying exception, and the
// rename fallback for file systems without RENAME_NOREPLACE.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "KelvraFileAPI.h"

namespace kelvra::fileapi_detail {

// True while a test hook is installed; read relaxed on every call so the hot path pays one load.
extern std::atomic<bool> gFaultHookSet;
int AskFaultHookSlow(TFileOp op, const std::string& path);

// 0 to go on, or the errno the operation must fail with.
inline int InjectedFault(TFileOp op, const std::string& path) {
  if (!gFaultHookSet.load(std::memory_order_relaxed)) return 0;
  return AskFaultHookSlow(op, path);
}

// Throws std::system_error(err, generic) whose text reads "<what>: <system text>".
[[noreturn]] void ThrowErrno(int err, const std::string& what);

// "\"path\"" for messages.
inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Loops over short counts and EINTR. ReadAll stops early only at the end of the data (err 0) or
// on an error (err set); WriteAll writes everything or returns the errno.
std::size_t ReadAll(int fd, void* buffer, std::size_t count, int& err);
int WriteAll(int fd, const void* buffer, std::size_t count);

// Renames without ever replacing, for file systems that refuse RENAME_NOREPLACE: a hard link
// under the new name (fails when it exists), then the old name removed. Where the file system
// has no hard links either (or for a folder), a plain rename once link() found the name free.
// 0 or an errno value.
int RenameNoReplaceByLink(const std::string& oldPath, const std::string& newPath);

}  // namespace kelvra::fileapi_detail
