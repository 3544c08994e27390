/*
 * Turns registry paths as the installer writes them into calls on the registry store, and runs a
 * library's registration export under a time limit. The delete functions parse the path first,
 * hand its root and StoreKey() to the store, and reduce the outcome to done or not done, dropping
 * the store's error text. RegisterServer works apart from them, sharing a TRegistrationCall with a
 * worker thread whose flag it polls.
 */
#include "XrRegistryOps.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "KelvraAscii.h"

namespace kelvra::xr {

namespace {

constexpr std::string_view kView64Prefix = "WOW64_64KEY\\";
constexpr std::string_view kView32Prefix = "WOW64_32KEY\\";
constexpr int kRegisterPollMs = 2;

std::string RemoveAll(std::string text, std::string_view what, bool* found) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
    *found = true;
  }
  return text;
}

// What the registration thread shares with its caller. Shared ownership: a thread that outlives
// its time-out keeps its half alive.
struct TRegistrationCall {
  using TExport = int (*)();  // extern "C" int DllRegisterServer(void)
  TExport entry = nullptr;
  std::atomic<bool> hasEnded{false};
};

// Keeps this library loaded for the rest of the process, so a registration call that is still
// running never returns into unloaded code.
void PinThisLibrary() {
  Dl_info info {};
  // The address of this very function leads to the library's own path; RTLD_NOLOAD then loads
  // nothing new and only adds RTLD_NODELETE to the loaded library.
  if (::dladdr(reinterpret_cast<void*>(&PinThisLibrary), &info) != 0 && info.dli_fname) {
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

bool ParseRegistryPath(std::string_view path, TXrRegistryPath* parsed) {
  bool has64 = false;
  bool has32 = false;
  std::string text = RemoveAll(std::string(path), kView64Prefix, &has64);
  text = RemoveAll(std::move(text), kView32Prefix, &has32);
  // WOW64_32KEY\HKEY_LOCAL_MACHINE\Software\App arrives here as HKEY_LOCAL_MACHINE\Software\App
  // and gives the subkey Software\App with the 32-bit view. Without a backslash the whole text is
  // the root name and the subkey is empty.
  const std::size_t slash = text.find('\\');
  TRegistryRoot root;
  // The result is written only after the root is known, so a failed parse leaves it as it was.
  if (!ParseRegistryRootName(AsciiUpper(text.substr(0, slash)), &root)) return false;
  parsed->root = root;
  parsed->subkey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  parsed->is32BitView = has32;
  return true;
}

std::int64_t DeleteRegistryValue(TRegistryFiles& registry, const std::string& keyPath,
                                 const std::string& valueName) {
  TXrRegistryPath path;
  if (!ParseRegistryPath(keyPath, &path)) return 0;
  std::string err;
  return registry.DeleteValue(path.root, path.StoreKey(), valueName, &err) == TRegistryOutcome::kDone ? 1 : 0;
}

std::int64_t DeleteRegistryKey(TRegistryFiles& registry, const std::string& keyPath) {
  TXrRegistryPath path;
  if (!ParseRegistryPath(keyPath, &path) || path.subkey.empty()) return 0;
  std::string err;
  return registry.DeleteKey(path.root, path.StoreKey(), &err) == TRegistryOutcome::kDone ? 1 : 0;
}

bool DeleteRegistryTree(TRegistryFiles& registry, const std::string& keyPath) {
  TXrRegistryPath path;
  // A subkey of nothing but backslashes counts as the root alone and is refused like an empty one.
  if (!ParseRegistryPath(keyPath, &path) || path.subkey.find_first_not_of('\\') == std::string::npos) {
    return false;
  }
  std::string err;
  return registry.DeleteTree(path.root, path.StoreKey(), &err) == TRegistryOutcome::kDone;
}

std::int64_t RegisterServer(const std::string& libraryPath, std::int64_t registerFlag,
                            std::int64_t timeoutMs) {
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return kRegisterCannotLoad;
  const char* exportName = registerFlag != 0 ? "DllRegisterServer" : "DllUnregisterServer";
  void* symbol = ::dlsym(library, exportName);
  if (symbol == nullptr) {
    ::dlclose(library);
    return kRegisterNoExport;
  }
  auto call = std::make_shared<TRegistrationCall>();
  call->entry = reinterpret_cast<TRegistrationCall::TExport>(symbol);
  std::thread worker([call] {
    call->entry();
    call->hasEnded.store(true, std::memory_order_release);
  });
  const auto start = std::chrono::steady_clock::now();
  while (!call->hasEnded.load(std::memory_order_acquire)) {
    // The flag is tested before the clock, so a zero time-out gives kRegisterTimedOut unless the
    // export has already ended.
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
      // Destroying a joinable std::thread ends the process, so the worker is detached here and
      // joined on the normal path.
      worker.detach();
      PinThisLibrary();
      return kRegisterTimedOut;  // the library stays loaded: its code may still be running
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRegisterPollMs));
  }
  worker.join();
  ::dlclose(library);
  return kRegisterDone;
}

}  // namespace kelvra::xr
