// The user's settings: one small JSON file, "kelvra-pref.json", in the configuration folder,
// shared by the desktop program (which writes it), the command-line mode, the MCP server and the
// file-manager integration (which read it). This module decides the configuration and cache
// folders (with a portable mode beside the program), serialises every read and every
// read-modify-write across processes with the lock file "kelvra-pref.lock", reads and writes single
// keys under "TApplication"/"fmain", and turns the "options" key into TKelvraOptions.
//
// File shape: {"TApplication": {"fmain": {"<key>": "<string>", ...}, ...}, ...}. Only strings are
// written; members of other types are kept and ignored. The file is always replaced whole
// (temporary file in the same folder, flushed, renamed over the old one), so a reader never sees
// half a file. A file that does not parse is never overwritten: writers fail, readers get "".
//
// Threads: the module is meant to be called from one thread at a time per process; the
// process-wide state (portable decision, lock-given-up flag) is nevertheless safe on any thread.
#pragma once

#include "KelvraProgramFolder.h"  // ProgramFolder, SetProgramFolderForTests

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace kelvra {

// The eight options every program reads from the "options" key (the page keeps more keys there).
struct TKelvraOptions {
  std::string defaultProject;
  bool moveToRecycleBin = true;
  std::string language;
  std::string theme;
  bool soundWhenDone = false;
  bool notifyWhenDone = true;
  bool flashWhenDone = true;
  bool taskbarProgress = true;
};

// ---- Folders -------------------------------------------------------------------------------

// "kelvra-pref.json" lies in ProgramFolder(). Decided on the first call, kept for the process.
bool HasPortableMarker();
// KELVRA_CONFIG_DIR is not set and HasPortableMarker().
bool IsPortable();
// KELVRA_CONFIG_DIR; else ProgramFolder() when portable; else $APPDATA/VTN Software/Kelvra/;
// else $XDG_CONFIG_HOME/Kelvra/ (~/.config/Kelvra/). Always ends with "/"; never created here.
std::string ConfigFolder();
// The portable "cache" folder (created when missing; skipped when it cannot be); else
// $LOCALAPPDATA/VTN Software/Kelvra/; else $XDG_CACHE_HOME/Kelvra/ (~/.cache/Kelvra/).
std::string CacheFolder();
// ConfigFolder() + "kelvra-pref.json" and ConfigFolder() + "kelvra-pref.lock".
std::string PrefsFilePath();
std::string PrefsLockPath();

// ---- Lock ----------------------------------------------------------------------------------

// A held preferences lock (an flock on the lock file); destroying it releases the lock. Not
// reentrant: a second AcquirePrefsLock while this one lives waits like any other process.
class TPrefsLock {
 public:
  explicit TPrefsLock(int ownedFd) : fd(ownedFd) {}
  TPrefsLock(const TPrefsLock&) = delete;
  TPrefsLock& operator=(const TPrefsLock&) = delete;
  ~TPrefsLock();

 private:
  int fd;
};

// Takes the lock: up to 100 attempts 20 ms apart while another process holds it. nullptr means
// "carry on without the lock": at once when the lock file cannot be created (missing folder,
// read-only medium), or after the attempts ran out; after one such full failure every later call
// of the process makes a single attempt. A process that dies holding the lock releases it.
std::unique_ptr<TPrefsLock> AcquirePrefsLock();

// ---- Keys ----------------------------------------------------------------------------------

// The string under TApplication/fmain/key, read under the lock; "" when the file is missing,
// unreadable or damaged, or the member is missing or not a string. Never fails.
std::string GetPref(const std::string& key);

// Result of a write; err (when given) holds the reason of a failure: the file does not parse,
// "<path> does not hold a JSON object", or the system's reason for a failed read or write.
enum class TPrefWrite { Written, Differs, Failed };

// Sets the key to value under the lock. Nothing is written when the existing file does not parse
// or is not an object. Returns Written or Failed.
TPrefWrite SetPref(const std::string& key, const std::string& value, std::string* err = nullptr);
// Compare-and-set: writes only when the key's current string (empty when missing or not a
// string) equals expected byte for byte; otherwise returns Differs with current filled.
// current always receives the value found before the write (when the file could be read).
TPrefWrite SetPrefIfValue(const std::string& key, const std::string& value,
                          const std::string& expected, std::string& current,
                          std::string* err = nullptr);

// Whether the window's property storage may use the file: a missing file passes; a file that is
// empty but for white space is rewritten as "{}" and passes; otherwise it must parse as an
// object. Takes no lock: the caller holds it. Never throws.
bool CheckPrefsFile();

// ---- Options -------------------------------------------------------------------------------

void DefaultOptions(TKelvraOptions& opts);
// Defaults, overridden by the members of the "options" key that have the right type (texts
// trimmed). Damaged or missing options give the defaults. Never fails.
void LoadOptions(TKelvraOptions& opts);

// ---- Test seams ----------------------------------------------------------------------------

// Forgets the portable decision and the lock-given-up flag, and restores the lock timing.
void ResetPrefsStateForTests();
// Number of attempts and the pause between them (100 and 20 ms outside tests).
void SetPrefsLockTimingForTests(int attempts, int pauseMs);
// Called after each failed attempt that will be followed by another, with the attempt's number
// (1-based); lets a test release a held lock at a chosen moment. An empty hook removes it.
void SetPrefsLockWaitHookForTests(std::function<void(int attempt)> hook);

}  // namespace kelvra
