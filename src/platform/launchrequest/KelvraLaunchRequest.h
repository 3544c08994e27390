// The desktop program's launch request: what its command line asks it to do when the file
// manager, a file association or the user starts it with files. The page fetches the request once
// after it has loaded ("window.takeLaunchRequest").
//
// The command line names one piece set to unite ("--unite <piece>"), one project file to open
// ("--open <file>", or a single plain argument ending in ".kvc"), or files to split, given as
// plain arguments and through a list file ("--file-list <file>", see KelvraLaunchList.h).
// Arguments that name nothing usable simply drop out; nothing here reports an error.
//
// A list file is read wherever it lies (the user named it), and is deleted after reading only
// when it is one the file manager integration wrote for this user: a regular file (not a link)
// owned by the user, named kShellListPrefix...kShellListSuffix (ASCII letters in any case),
// directly in the user's temporary folder or in a folder of its own there (see
// KelvraLaunchList.h), which is then removed too when it is left empty. Any other list file is
// left alone.
//
// Stateless apart from the file system; any thread may call.
#pragma once

#include <string>
#include <vector>

#include "KelvraLaunchList.h"

namespace kelvra {

struct TLaunchRequest {
  TLaunchAction action = TLaunchAction::laNone;
  std::vector<std::string> paths;  // absolute paths of existing files, in order, duplicates kept
};

// "none", "split", "unite", "project".
const char* LaunchActionName(TLaunchAction action);

// The request carried by the program's arguments (its own path excluded).
TLaunchRequest ParseLaunchRequest(const std::vector<std::string>& args);

// Appends the non-empty lines of a list file (split at every CR and every LF; a leading UTF-8
// byte order mark dropped). Nothing is appended when the file is not a regular file or cannot
// be read.
void ReadListFile(const std::string& path, std::vector<std::string>& lines);

// Whether the list file is one of ours that may be deleted after reading (see above).
bool IsShellListFile(const std::string& path);

// The path is not empty and names an existing entry that is not a folder (links followed).
bool IsExistingFile(const std::string& path);

}  // namespace kelvra
