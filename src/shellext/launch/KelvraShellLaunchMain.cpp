// kelvrashell-launch: what the file managers run for the entry. Every argument is one selected
// file (no options, so a name beginning with "-" is a file like any other); relative names are
// taken against the working folder. The selection goes to the command of libkelvrashell.so
// beside this program exactly as a file manager's own menu would hand it: GetState, then Invoke.
//
// Exit codes: 0 the desktop program was started (or the test log written), 1 nothing to do
// (no argument, or only folders), 2 failure.
#include <cstdio>
#include <string>
#include <vector>

#include "KelvraProgramFolder.h"
#include "KelvraShellHost.h"

int main(int argc, char** argv) {
  using namespace kelvra;
  const std::vector<std::string> paths(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (paths.empty()) {
    std::fputs("Usage: kelvrashell-launch FILE...\n", stderr);
    return 1;
  }
  const std::string libraryPath = ProgramFolder() + kShellLibraryName;
  TShellLibrary library;
  std::string err;
  if (!library.Load(libraryPath, &err)) {
    std::fprintf(stderr, "kelvrashell-launch: cannot load %s (%s)\n", libraryPath.c_str(), err.c_str());
    return 2;
  }
  TComPtr<IExplorerCommand> command;
  HRESULT hr = library.CreateCommand(command.Put());
  if (Failed(hr)) {
    std::fprintf(stderr, "kelvrashell-launch: no command in %s (0x%s)\n", libraryPath.c_str(),
                 HResultHex(hr).c_str());
    return 2;
  }
  TComPtr<IShellItemArray> items;
  *items.Put() = CreateShellItemArray(ShellItemsFromPaths(paths));
  uint32_t state = ECS_HIDDEN;
  hr = command->GetState(items.Get(), 1, &state);
  if (Failed(hr) || state == ECS_HIDDEN) {
    std::fputs("kelvrashell-launch: no file to split, unite or open among the arguments\n", stderr);
    return 1;
  }
  hr = command->Invoke(items.Get(), nullptr);
  if (Failed(hr)) {
    std::fprintf(stderr, "kelvrashell-launch: Kelvra was not started (0x%s)\n", HResultHex(hr).c_str());
    return 2;
  }
  return 0;
}
