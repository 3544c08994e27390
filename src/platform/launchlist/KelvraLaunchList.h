// What the file-manager integration and the desktop program agree on when one starts the other
// with files to work on: the launch actions, the options of the desktop program's command line,
// and the shell list file in which a long selection travels. The integration writes list files,
// the desktop program reads them and deletes those it recognises by folder and name.
//
// List file: UTF-8 bytes, one path per line, each line ended by CR LF; no byte order mark, no
// header. Its name is kShellListPrefix, the writer's process id as 8 uppercase hexadecimal
// digits, "-", a millisecond tick count as 16 uppercase hexadecimal digits and kShellListSuffix.
// It lies directly in GetTempFolder() when that is the user's runtime folder; in a shared
// temporary folder, where anyone may create names in advance, it lies in a folder of its own
// made there for it (mode 0700, named kShellListPrefix and six random characters), which the
// reader removes with the file. A path holding CR or LF cannot be carried.
//
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

// What a launch request asks for.
enum class TLaunchAction {
  laNone = 0,     // nothing to do
  laSplit = 1,    // split the listed files
  laUnite = 2,    // unite the set of the listed piece
  laProject = 3,  // open the listed project file
};

// Options of the desktop program's command line that carry a launch request; plain arguments
// are files to split.
inline constexpr std::string_view kLaunchOptionUnite = "--unite";
inline constexpr std::string_view kLaunchOptionOpen = "--open";
inline constexpr std::string_view kLaunchOptionFileList = "--file-list";

inline constexpr std::string_view kShellListPrefix = "kelvra-shell-";
inline constexpr std::string_view kShellListSuffix = ".txt";
inline constexpr std::string_view kShellListLineEnd = "\r\n";

// The user's temporary folder with a trailing "/": $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp
// (a variable counts only when it holds an absolute path).
std::string GetTempFolder();

// Whether GetTempFolder() is the user's own runtime folder ($XDG_RUNTIME_DIR), in which nobody
// else can create names.
bool TempFolderIsPrivate();

// The plain name of a list file written by process pid at the given tick.
std::string ShellListFileName(uint32_t pid, uint64_t tickMs);

// True when the path may be carried in a list file (it holds neither CR nor LF).
bool FitsShellListLine(std::string_view path);

}  // namespace kelvra
