// Registry paths as the installer writes them, the exports that delete keys and values, and the
// call of a library's registration export with a time-out.
//
// A path is an optional view prefix ("WOW64_64KEY\" or "WOW64_32KEY\", found anywhere and
// removed; the 32-bit view wins when both occur), a root name compared in upper case
// (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG; no
// abbreviations), a backslash and the subkey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "KelvraRegistryFiles.h"

namespace kelvra::xr {

struct TXrRegistryPath {
  TRegistryRoot root = TRegistryRoot::kLocalMachine;
  std::string subkey;          // as written, without the view prefix
  bool is32BitView = false;
  // The subkey where the store keeps it in the chosen view.
  std::string StoreKey() const { return RegistryKeyInView(root, subkey, is32BitView); }
};

// False for a path whose root is none of the five names: such a path touches no key.
bool ParseRegistryPath(std::string_view path, TXrRegistryPath* parsed);

// 1 when the value (an empty name: the default value) was deleted, else 0.
std::int64_t DeleteRegistryValue(TRegistryFiles& registry, const std::string& keyPath,
                                 const std::string& valueName);
// 1 when the key, which must have no subkeys, was deleted, else 0.
std::int64_t DeleteRegistryKey(TRegistryFiles& registry, const std::string& keyPath);
// Deletes the key with every subkey, in the view the path names. A root alone is never deleted.
// True when the key was deleted.
bool DeleteRegistryTree(TRegistryFiles& registry, const std::string& keyPath);

// Result codes of RegisterServer.
constexpr std::int64_t kRegisterDone = 1;
constexpr std::int64_t kRegisterCannotLoad = -1;
constexpr std::int64_t kRegisterNoExport = -2;
constexpr std::int64_t kRegisterTimedOut = -3;

// Loads the library and runs its "DllRegisterServer" (registerFlag other than 0) or
// "DllUnregisterServer" export on a thread of its own, polled every 2 ms until it ends or timeoutMs
// have passed. The export's own result is not examined. A call that outlives its time-out is left
// running; its library and this one then stay loaded for the rest of the process.
std::int64_t RegisterServer(const std::string& libraryPath, std::int64_t registerFlag,
                            std::int64_t timeoutMs);

}  // namespace kelvra::xr
