// KelvraShellRegister: installs, removes and reports the file-manager entry.
//
//   register [--classic]   per user (desktop entry, launcher, Dolphin, Nemo, Nautilus script,
//                          and the desktop entry cache refreshed);
//                          with --classic the system-wide Nautilus extension instead, through
//                          the library's DllRegisterServer (root needed)
//   unregister             removes both forms where present
//   status                 "package=yes|no classic=yes|no build=0"
//
// Exit codes: 0 success, 1 usage, 2 failure; a command of two steps exits with the larger code.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "KelvraProgramFolder.h"
#include "KelvraShellHost.h"
#include "KelvraShellInstall.h"

namespace {

using namespace kelvra;

// The values rise with severity because Run joins the results of two steps with std::max;
// renumbering them would let a success hide a failure.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr const char* kUsage =
    "Kelvra shell extension registration.\n"
    "Usage: KelvraShellRegister register [--classic] | unregister | status\n";
constexpr const char* kPackageName = "KelvraShell";

// An error that carries no errno still has to print as a failing code, so errorNumber 0 becomes
// E_FAIL instead of being converted.
HRESULT ResultOf(const TInstallError& error) {
  return error.errorNumber != 0 ? HResultFromErrno(error.errorNumber) : E_FAIL;
}

// Calls DllRegisterServer or DllUnregisterServer of the library beside the tool.
int CallLibraryExport(const std::string& toolFolder, const char* name) {
  const std::string libraryPath = toolFolder + kShellLibraryName;
  TShellLibrary library;
  std::string err;
  if (!library.Load(libraryPath, &err)) {
    std::fprintf(stderr, "Cannot load %s (error %s)\n", libraryPath.c_str(), err.c_str());
    return kExitFailure;
  }
  // Only the exact name DllRegisterServer selects registration; any other name takes the
  // unregister export.
  const bool registering = std::strcmp(name, "DllRegisterServer") == 0;
  const TDllRegisterServer call = registering ? library.registerServer : library.unregisterServer;
  // A missing export gets a failing code of its own, so it goes through the same report below as a
  // call that failed.
  const HRESULT code = call != nullptr ? call() : E_NOINTERFACE;
  if (Succeeded(code)) {
    std::printf("%s done\n", name);
    return kExitOk;
  }
  // Stays 0 when the library has no registrationError export; the permission branch is then
  // skipped and the empty reason ends as "unknown cause", unless the export itself was missing.
  int errorNumber = 0;
  const char* reason = library.registrationError != nullptr ? library.registrationError(&errorNumber) : "";
  std::string cause;
  if (errorNumber == EACCES || errorNumber == EPERM) {
    cause = "root needed";
  } else if (call == nullptr) {
    cause = "export missing";
  } else {
    cause = reason != nullptr && reason[0] != '\0' ? reason : "unknown cause";
  }
  std::fprintf(stderr, "%s failed: 0x%08X (%s)\n", name, static_cast<unsigned>(code), cause.c_str());
  if (errorNumber == EACCES || errorNumber == EPERM) {
    std::fprintf(stderr, "%s\n", reason);
  }
  return kExitFailure;
}

// The entries are in place whatever the cache: a refresh that failed is said, and is no failure.
void ReportCacheProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "The desktop entry cache was not refreshed: %s\n", problem.c_str());
}

int RegisterShellPackage(const std::string& toolFolder) {
  // Both files are checked before anything is written: the entries run the launcher, which in turn
  // loads the library, so registering without either would leave menu entries that cannot work.
  // The names are appended directly, so toolFolder must end with "/".
  for (const std::string& needed : {toolFolder + kLauncherName, toolFolder + kShellLibraryName}) {
    if (::access(needed.c_str(), F_OK) != 0) {
      std::fprintf(stderr, "Package not found: %s\n", needed.c_str());
      return kExitFailure;
    }
  }
  TInstallError error;
  std::string cacheProblem;
  if (!RegisterForUser(toolFolder, &error, &cacheProblem)) {
    std::fprintf(stderr, "Package registration failed: 0x%08X %s\n",
                 static_cast<unsigned>(ResultOf(error)), error.text.c_str());
    return kExitFailure;
  }
  std::printf("Package %s registered, external location %s\n", kPackageName, toolFolder.c_str());
  ReportCacheProblem(cacheProblem);
  return kExitOk;
}

int RemoveShellPackage() {
  // Nothing registered counts as success and prints nothing, so unregister can be repeated.
  if (!UserRegistrationPresent()) return kExitOk;
  TInstallError error;
  std::vector<std::string> kept;
  std::string cacheProblem;
  if (!UnregisterForUser(&kept, &error, &cacheProblem)) {
    std::fprintf(stderr, "Package removal failed: 0x%08X %s\n",
                 static_cast<unsigned>(ResultOf(error)), error.text.c_str());
    return kExitFailure;
  }
  std::printf("Package %s removed\n", kPackageName);
  // Files left in place are listed on stderr but do not change the exit code.
  for (const std::string& path : kept) {
    std::fprintf(stderr, "Left in place, not written by KelvraShellRegister: %s\n", path.c_str());
  }
  ReportCacheProblem(cacheProblem);
  return kExitOk;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return kExitUsage;
  }
  const std::string command = argv[1];
  // Only the argument right after the command is compared, and only register uses the result.
  const bool classic = argc > 2 && std::strcmp(argv[2], "--classic") == 0;
  const std::string toolFolder = ProgramFolder();
  if (command == "register") {
    // The classic form returns here and leaves a per-user registration as it is.
    if (classic) return CallLibraryExport(toolFolder, "DllRegisterServer");
    int code = RegisterShellPackage(toolFolder);
    // A per-user registration replaces the system-wide extension, so that one is removed if
    // present. With the entries written (0) but the link not removable without root (2), the exit
    // code is 2 although the per-user entries are in place.
    if (SystemExtensionPresent()) code = std::max(code, CallLibraryExport(toolFolder, "DllUnregisterServer"));
    return code;
  }
  if (command == "unregister") {
    int code = RemoveShellPackage();
    // Runs even when the first removal failed, so one form that cannot be removed does not keep
    // the other; 2 and then 0 still exits with 2.
    if (SystemExtensionPresent()) code = std::max(code, CallLibraryExport(toolFolder, "DllUnregisterServer"));
    return code;
  }
  if (command == "status") {
    // The exit code is 0 whatever is registered, so a caller has to read the line itself, for
    // example "package=yes classic=no build=0".
    std::printf("package=%s classic=%s build=%lu\n", UserRegistrationPresent() ? "yes" : "no",
                SystemExtensionPresent() ? "yes" : "no", 0ul);
    return kExitOk;
  }
  std::fputs(kUsage, stdout);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard exceptions, such as a failed allocation while building paths, end here with exit code
  // 2; uncaught they would terminate the process without one of the documented codes.
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s (0x%08X)\n", error.what(), static_cast<unsigned>(kelvra::E_FAIL));
    return kExitFailure;
  }
}
