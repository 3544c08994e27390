/*
 * Gives each shell-command test a known process state: folders, variables and language are pointed
 * at the fixture's own temporary folders before the test body runs, and the test hooks are undone
 * after it. Commands come out of the library's class factory and item arrays are built from plain
 * paths. What a command did is then read back from the captured messages, the launch log and the
 * temporary folder.
 */
#include "KelvraShellTestFixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>

#include "KelvraI18n.h"
#include "KelvraPrefs.h"
#include "KelvraShellCommand.h"
#include "KelvraShellExt.h"

namespace kelvra::test {

void ShellTest::SetUp() {
  SetProgramFolderForTests(library.Path());
  ::setenv("XDG_RUNTIME_DIR", temporary.Path().c_str(), 1);
  ::setenv("KELVRA_CONFIG_DIR", config.Path().c_str(), 1);
  ::setenv("KELVRA_SHELL_TEST_LOG", (work / "launch.log").c_str(), 1);
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("KELVRA_LANG");
  ::unsetenv("KELVRA_LOCALE_DIR");
  ResetPrefsStateForTests();
  ResetShellCatalogStateForTests();
  SetShellTickForTests(0);
  // The sink holds this fixture's address, so TearDown has to remove it before messages is
  // destroyed.
  SetShellMessageSinkForTests([this](const std::string& text) { messages.push_back(text); });
}

void ShellTest::TearDown() {
  SetShellMessageSinkForTests(nullptr);
  SetShellTickForTests(0);
  SetProgramFolderForTests("");
  SetLocaleFolderOverride("");
  LoadLanguage("en");
  ResetShellCatalogStateForTests();
  for (const char* name : {"XDG_RUNTIME_DIR", "KELVRA_CONFIG_DIR", "KELVRA_SHELL_TEST_LOG"}) {
    ::unsetenv(name);
  }
}

std::string ShellTest::TestLog() const {
  const std::string path = work / "launch.log";
  // ReadFile throws on a missing file, and a test that launched nothing has no log.
  return PathExists(path) ? ReadFile(path) : std::string();
}

void ShellTest::UseFixtureCatalogues() { SetProgramFolderForTests(FixturesDir() + "/shellext"); }

TComPtr<IExplorerCommand> ShellTest::NewCommand() const {
  TComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, GetShellClassObject(&kShellClassId, &IID_IClassFactory, factory.PutVoid()));
  TComPtr<IExplorerCommand> command;
  // EXPECT_EQ does not stop the test, so a failed factory call must not be dereferenced; the
  // caller then gets an empty pointer.
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IExplorerCommand, command.PutVoid()));
  }
  return command;
}

std::vector<std::string> ShellTest::TemporaryNames() const {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(temporary.Path().c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TComPtr<IShellItemArray> Items(const std::vector<std::string>& paths) {
  std::vector<TShellItemData> items;
  for (const std::string& path : paths) {
    TShellItemData item;
    // The emptiness test comes first because back() is undefined on "". "/d/x/" becomes the folder
    // "/d/x".
    item.isFolder = !path.empty() && path.back() == '/';
    item.path = item.isFolder ? path.substr(0, path.size() - 1) : path;
    items.push_back(item);
  }
  TComPtr<IShellItemArray> array;
  *array.Put() = CreateShellItemArray(std::move(items));
  return array;
}

}  // namespace kelvra::test
