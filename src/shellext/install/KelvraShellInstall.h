// What registering the file-manager integration writes, and its removal.
//
// Per user (the "package"), under the data folder ($XDG_DATA_HOME, else ~/.local/share):
//   kelvra/kelvrashell-launch          link to the launcher beside the library
//   applications/kelvra-shell.desktop  desktop entry (Open With), runs the launcher with %F
//   kio/servicemenus/kelvra-shell.desktop   Dolphin service menu (executable, as Dolphin wants)
//   nemo/actions/kelvra-shell.nemo_action   Nemo action
//   nautilus/scripts/Kelvra            Nautilus script (executable)
//   kelvra/shell-registration          marker: every entry written and every folder created
// Every entry runs the launcher with the selected files as separate arguments. Removal deletes
// the entries the marker lists (only those of the names above), then the folders registration
// created when they are empty again, so the data folder is left as it was found. No cache of
// any desktop tool is written.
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

// Writes the per-user entries for the launcher in toolFolder (with a trailing "/").
bool RegisterForUser(const std::string& toolFolder, TInstallError* err);
// Removes them; true when nothing was registered.
bool UnregisterForUser(TInstallError* err);
bool UserRegistrationPresent();

// The Nautilus extension folder: KELVRA_SHELL_SYSTEM_EXT_DIR, else the one Nautilus was built
// with. No trailing "/".
std::string SystemExtensionFolder();
// Links the extension beside the library (libraryFolder, trailing "/") into that folder.
bool RegisterSystemExtension(const std::string& libraryFolder, TInstallError* err);
// Removes the link; true when it was not there.
bool UnregisterSystemExtension(TInstallError* err);
bool SystemExtensionPresent();

// Quoting for the places the entries are read by: an argument of a desktop entry's Exec key
// (double quotes, with the key-file escapes), and a word for a POSIX shell or GLib's argument
// parser (single quotes).
std::string DesktopExecArgument(const std::string& argument);
std::string ShellWord(const std::string& word);

}  // namespace kelvra
