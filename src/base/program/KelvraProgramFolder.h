// Where the running program lies. Programs find each other, their catalogues and their portable
// configuration beside themselves; inside a shared library (the file-manager integration) the
// library's own folder counts.
#pragma once

#include <string>

namespace kelvra {

// The folder of the running module with a trailing "/": the library's folder inside a shared
// library, else the program's (/proc/self/exe, links resolved); "" when unknown. Any thread.
std::string ProgramFolder();

// Tests: stands in for the program folder ("" returns to the real one).
void SetProgramFolderForTests(const std::string& folder);

}  // namespace kelvra
