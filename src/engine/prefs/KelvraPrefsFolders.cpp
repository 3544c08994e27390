// Where the configuration and the cache live, with the portable mode: a "kelvra-pref.json"
// beside the program keeps everything in the program's folder (a program carried on a stick).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraPrefs.h"
#include "KelvraPrefsInternal.h"
#include "KelvraProgramFolder.h"

namespace kelvra {

namespace {

// Each folder is looked up again on every call, from the environment first and then from
// fallbacks; only the portable marker is remembered, in one mutex-guarded state shared by all
// threads. The file and lock paths both build on ConfigFolder, so the lock lies beside the file it
// protects.
constexpr char kPrefsFileName[] = "kelvra-pref.json";
constexpr char kLockFileName[] = "kelvra-pref.lock";
constexpr char kVendorFolder[] = "VTN Software";
constexpr char kProgramFolderName[] = "Kelvra";

enum class TMarker { Unknown, Absent, Present };

struct TFolderState {
  std::mutex mutex;
  TMarker marker = TMarker::Unknown;  // decided once per process
};

TFolderState& State() {
  static TFolderState state;
  return state;
}

// A variable that is unset or empty counts as not set.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The account database is asked only when HOME is unset or empty. The strings of entry point
  // into buffer, so pw_dir is copied into the result while buffer still lives.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// $<variable>/Kelvra/ when the variable holds an absolute path, else ~/<fallback>/Kelvra/
// (relative XDG paths are to be ignored).
std::string XdgFolder(const char* variable, const char* fallback) {
  std::string base = Env(variable);
  if (base.empty() || base.front() != '/') base = WithDelimiter(HomeFolder()) + fallback;
  return WithDelimiter(base) + kProgramFolderName + "/";
}

}  // namespace

bool HasPortableMarker() {
  TFolderState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.marker != TMarker::Unknown) return state.marker == TMarker::Present;
  }
  // The disk is probed without holding the mutex, so two threads may both get here.
  const std::string folder = ProgramFolder();
  const bool present = !folder.empty() && LongFileExists(folder + kPrefsFileName);
  std::lock_guard<std::mutex> guard(state.mutex);
  // The first thread to store its answer wins and the others return that one, so the decision
  // cannot change within a process even if the marker file appears later.
  if (state.marker == TMarker::Unknown) state.marker = present ? TMarker::Present : TMarker::Absent;
  return state.marker == TMarker::Present;
}

bool IsPortable() { return Env("KELVRA_CONFIG_DIR").empty() && HasPortableMarker(); }

std::string ConfigFolder() {
  const std::string configured = Env("KELVRA_CONFIG_DIR");
  if (!configured.empty()) return WithDelimiter(configured);
  // ProgramFolder is returned as it is, and PrefsFilePath appends the file name directly, so it
  // has to end with "/".
  if (HasPortableMarker()) return ProgramFolder();
  const std::string appData = Env("APPDATA");
  if (!appData.empty()) {
    return WithDelimiter(appData) + kVendorFolder + "/" + kProgramFolderName + "/";
  }
  return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string CacheFolder() {
  // With KELVRA_CONFIG_DIR set this is false, so the cache goes to the user's folder even when the
  // marker exists.
  if (IsPortable()) {
    const std::string cache = ProgramFolder() + "cache";
    // When the folder cannot be created, for example on a read-only stick, control falls through
    // to the user's folders below.
    if (LongDirectoryExists(cache) || LongForceDirectories(cache)) return cache + "/";
  }
  const std::string localAppData = Env("LOCALAPPDATA");
  if (!localAppData.empty()) {
    return WithDelimiter(localAppData) + kVendorFolder + "/" + kProgramFolderName + "/";
  }
  return XdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string PrefsFilePath() { return ConfigFolder() + kPrefsFileName; }
std::string PrefsLockPath() { return ConfigFolder() + kLockFileName; }

void ResetPrefsStateForTests() {
  {
    TFolderState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    // The next HasPortableMarker call probes the disk again.
    state.marker = TMarker::Unknown;
  }
  prefs_detail::ResetLockState();
}

}  // namespace kelvra
