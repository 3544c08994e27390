// The command behind the file-manager entry: which action a selection asks for (split, unite,
// open a project), the entry's translated title and tip, and the start of the desktop program
// "Kelvra" beside the library with the selection on its command line, or in a shell list file
// when the line would be too long.
//
// The catalogue follows the desktop program's language choice: every title and tip first checks
// whether the preferences file changed (modification time to the nanosecond, size and inode) and
// then reloads the options and the catalogue from the "locale" folder beside the library.
//
// Any thread may call. Catalogue reloads are serialised by one lock; while it is held the
// preferences lock and then the translation lock are taken, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraLaunchList.h"
#include "KelvraShellCom.h"

namespace kelvra {

// File-system paths of the selected items, in selection order (bytes as the file system has
// them).
using TPathArray = std::vector<std::string>;

// The verb of the classic menu entry.
inline constexpr std::string_view kShellVerb = "kelvra";
// The desktop program beside the library.
inline constexpr std::string_view kMainProgramName = "Kelvra";
// A command line longer than this (UTF-16 units) goes through a list file.
inline constexpr std::size_t kMaxCommandLineUnits = 32000;
// The debug log in the temporary folder, written only when it already exists.
inline constexpr std::string_view kDebugLogName = "kelvrashell-debug.log";

// ---- Selection and action ------------------------------------------------------------------

// The items that have a file-system path, folders left out; empty for a null array or when the
// count cannot be read. Items that fail any query are skipped.
TPathArray PathsFromItems(IShellItemArray* items);

// None without paths; a project for one ".kvc" file (any case); unite when every path is a
// piece name; else split.
TLaunchAction Classify(const TPathArray& paths);
// ".kvd", or an extension of a dot and three or more decimal digits (".001", ".1234"); the
// extension is that of the last name component, compared without regard to ASCII case.
bool IsPieceName(std::string_view path);

// Translated title and tip of the entry for an action.
std::string ActionTitle(TLaunchAction action);
std::string ActionToolTip(TLaunchAction action);

// Reloads options and catalogue when the preferences file changed since the last call (the
// first call always loads).
void ReloadCatalogIfChanged();

// The library's own file and folder (trailing "/").
std::string LibraryFileName();
std::string LibraryFolder();

// ---- Launch --------------------------------------------------------------------------------

// The argument vector that starts exe for the action: exe "--unite" first path; exe "--open"
// first path; exe and every path. Requires: action is not laNone and paths is not empty.
std::vector<std::string> LaunchArguments(TLaunchAction action, const TPathArray& paths,
                                         const std::string& exe);
// Length in UTF-16 units of the Windows-style command line the arguments make: each argument
// between double quotes, separated by one blank. Decides when a list file is needed.
std::size_t CommandLineUnits(const std::vector<std::string>& argv);

// Starts the desktop program for the action. E_INVALIDARG for laNone or no path. With
// KELVRA_SHELL_TEST_LOG set and not empty, starts nothing and appends the argument vector to
// that file as one line (FormatTestLogLine). A missing program or an unwritable list file is
// shown to the user and gives E_FAIL; a failed start gives HResultFromErrno of the reason. A list
// file written for a start that then fails is removed. The program is not waited for.
HRESULT LaunchMain(TLaunchAction action, const TPathArray& paths);

// Writes the list file (new file only, never through a link, mode 0600) directly in
// GetTempFolder() when that is the user's runtime folder, else in a new folder of its own there
// (see KelvraLaunchList.h), and returns its path; "" and *err set when a path holds CR or LF or
// the file cannot be written (a partly written file and the folder made for it are removed).
std::string WriteListFile(const TPathArray& paths, std::string* err = nullptr);

// The test log's line for an argument vector: each argument quoted for a POSIX shell (left bare
// when it holds only letters, digits and "@%+=:,./-_", else between single quotes with each
// "'" written as '"'"'), separated by one blank, ended by LF. The shell, or python's
// shlex.split, gives the exact arguments back.
std::string FormatTestLogLine(const std::vector<std::string>& argv);

// ---- Debug log -----------------------------------------------------------------------------

// Appends "hh:nn:ss.zzz pid P tid T message" and CR LF to the debug log when that file already
// exists in the temporary folder as a regular file of the user; otherwise does nothing. Never
// creates the file, never follows a link, never fails.
void DebugLog(const std::string& message);
bool DebugLogEnabled();
// "2 file(s) | /a | /b".
std::string DescribeFiles(const TPathArray& paths);
// The host's environment on one debug log line (only when the log exists).
void LogContext();

// ---- Messages and test seams ---------------------------------------------------------------

// Shows an error to the user: on standard error and as a desktop notification when a session
// bus is there. Tests replace it.
void ShowShellMessage(const std::string& text);
void SetShellMessageSinkForTests(std::function<void(const std::string&)> sink);
// Tick count used in list file names (0 restores the monotonic clock).
void SetShellTickForTests(uint64_t tickMs);
// Forgets the remembered preferences state, so that the next title reloads the catalogue.
void ResetShellCatalogStateForTests();

}  // namespace kelvra
