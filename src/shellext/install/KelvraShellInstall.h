// What registering the file-manager integration writes, and its removal.
//
// Per user (the "package"), under the data folder ($XDG_DATA_HOME, else ~/.local/share):
//   kelvra/kelvrashell-launch          link to the launcher beside the library
//   applications/kelvra-shell.desktop  desktop entry (Open With, for Kelvra's own file types
//                                      only: never a generic type, which would make it the
//                                      handler of every unknown file), runs the launcher with %F
//   kio/servicemenus/kelvra-shell.desktop   Dolphin service menu (executable, as Dolphin wants)
//   nemo/actions/kelvra-shell.nemo_action   Nemo action
//   nautilus/scripts/Kelvra            Nautilus script (executable)
//   kelvra/shell-registration          marker: every entry written and every folder created
// Every entry runs the launcher with the selected files as separate arguments; the context-menu
// entries reach every file. When Kelvra is removed and the entries stay, the link dangles: the
// desktop entry (TryExec) and the Nemo action (Dependencies) then no longer show, the Nautilus
// script says so and fails with 2, and Dolphin reports the missing program itself. Each file written
// carries a line saying registration wrote it; the launcher is a link to a file of its name.
// Registration replaces only what it wrote and refuses when anything else holds one of these
// names. Removal deletes the entries the marker lists (only those of the names above, and only
// while they hold what registration wrote), then the folders registration created when they are
// empty again, so the data folder is left as it was found.
//
// GLib finds the programs that open a type only through the desktop entry cache of each
// applications folder (mimeinfo.cache, made by update-desktop-database), so registering and
// removing refresh the cache of applications/ (the tool found on PATH; when it is not installed
// nothing is refreshed, which is no failure). A cache registration made where none was, and that
// lists nothing once the entry is gone, goes with the removal too.
//
// System-wide (the "classic" registration, root needed): a link named
// libkelvrashell-nautilus.so in Nautilus's extension folder (KELVRA_SHELL_SYSTEM_EXT_DIR when
// set) to the Nautilus extension beside the library.
//
// Files are replaced whole (temporary name in the same folder, then rename), so registering
// twice leaves exactly the same files. Stateless; one registration at a time per user.
#pragma once

#include <string>
#include <vector>

namespace kelvra {

inline constexpr const char* kLauncherName = "kelvrashell-launch";
inline constexpr const char* kNautilusExtensionName = "libkelvrashell-nautilus.so";

// Why a step failed: the text names the path and the system's reason; errorNumber is the errno
// behind it (0 when none).
struct TInstallError {
  std::string text;
  int errorNumber = 0;
};

// One entry to write: a file with its bytes and mode, or a symbolic link to target.
struct TInstallEntry {
  std::string path;
  std::string content;  // file bytes, or the link's target
  unsigned mode = 0644;
  bool isLink = false;
};

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; "" when neither is known. No trailing "/".
std::string UserDataFolder();

// The per-user entries for a launcher at launcherPath, under dataFolder (marker excluded).
std::vector<TInstallEntry> UserRegistrationEntries(const std::string& dataFolder,
                                                   const std::string& launcherPath);
std::string UserRegistrationMarker(const std::string& dataFolder);

// Writes the per-user entries for the launcher in toolFolder (with a trailing "/"). Refuses, and
// writes nothing, when a name it would write holds something registration did not write. A cache
// refresh that fails does not fail the registration (the entries are in place): *cacheProblem
// (may be null) then says why, else it is cleared.
bool RegisterForUser(const std::string& toolFolder, TInstallError* err, std::string* cacheProblem);
// Removes them; true when nothing was registered. An entry's name that holds a file registration
// did not write (the user's own) is left as it is and named in keptPaths (may be null).
// cacheProblem as for RegisterForUser.
bool UnregisterForUser(std::vector<std::string>* keptPaths, TInstallError* err,
                       std::string* cacheProblem);

// Refreshes the desktop entry cache of a folder of desktop entries: update-desktop-database -q,
// found on PATH, started from an argument vector. True when refreshed, or when the tool is not
// installed; false with *problem when it could not be started or failed.
bool RefreshDesktopEntryCache(const std::string& folder, std::string* problem);
bool UserRegistrationPresent();

// The Nautilus extension folder: KELVRA_SHELL_SYSTEM_EXT_DIR, else the one Nautilus was built
// with. No trailing "/".
std::string SystemExtensionFolder();
// Links the extension beside the library (libraryFolder, trailing "/") into that folder; refuses
// when something else than such a link holds its name there.
bool RegisterSystemExtension(const std::string& libraryFolder, TInstallError* err);
// Removes the link; true when it was not there (or something else holds its name, left as it is).
bool UnregisterSystemExtension(TInstallError* err);
bool SystemExtensionPresent();

// Quoting for the places the entries are read by: an argument of a desktop entry's Exec key
// (double quotes, with the key-file escapes), and a word for a POSIX shell or GLib's argument
// parser (single quotes).
std::string DesktopExecArgument(const std::string& argument);
std::string ShellWord(const std::string& word);

}  // namespace kelvra
