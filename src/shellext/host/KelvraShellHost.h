// The host side of the component contract: loading libkelvrashell.so and reaching its command,
// and a selection made of plain paths to hand to it. Used by the launcher, the Nautilus
// extension, the registration tool and the tests, so that every host speaks to the library the
// same way.
//
// TShellLibrary is used from one thread at a time; item arrays may be shared across threads
// (they never change after construction).
#pragma once

#include <string>
#include <vector>

#include "KelvraShellCom.h"

namespace kelvra {

// One item of a host's selection.
struct TShellItemData {
  std::string path;         // file-system path; "" when the item has none
  bool isFolder = false;
};

// A new item array over the items (one reference, owned by the caller).
IShellItemArray* CreateShellItemArray(std::vector<TShellItemData> items);
// Items for paths as a user gave them: made absolute against the working folder (bytes kept
// as they are), folders marked by what the file system says now.
std::vector<TShellItemData> ShellItemsFromPaths(const std::vector<std::string>& paths);

// A loaded libkelvrashell.so and its exports; unloads it on destruction unless it says it
// cannot be unloaded yet.
class TShellLibrary {
 public:
  TShellLibrary() = default;
  TShellLibrary(const TShellLibrary&) = delete;
  TShellLibrary& operator=(const TShellLibrary&) = delete;
  ~TShellLibrary();

  // Loads the library at path (RTLD_NOW | RTLD_LOCAL). False with the loader's reason.
  bool Load(const std::string& path, std::string* err);

  // A new command object's IExplorerCommand, through the class factory.
  HRESULT CreateCommand(IExplorerCommand** command) const;

  TDllGetClassObject getClassObject = nullptr;
  TDllCanUnloadNow canUnloadNow = nullptr;
  TDllRegisterServer registerServer = nullptr;
  TDllUnregisterServer unregisterServer = nullptr;
  TKelvraShellRegistrationError registrationError = nullptr;

 private:
  void* handle = nullptr;
};

}  // namespace kelvra
