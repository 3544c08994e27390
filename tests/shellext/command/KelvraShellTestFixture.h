// A fixture for the command's tests: the library's folder, the temporary folder, the
// configuration folder and the test log each in a folder of their own, messages captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraShellCom.h"
#include "KelvraShellHost.h"
#include "KelvraTestSupport.h"

namespace kelvra::test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The desktop program's path as the command starts it.
  std::string MainProgram() const { return library.Path() + "/Kelvra"; }
  // The test log's lines (each with its LF), "" when none.
  std::string TestLog() const;
  // The library folder serves catalogues from the committed fixtures.
  void UseFixtureCatalogues();
  // A new command object through the class factory.
  TComPtr<IExplorerCommand> NewCommand() const;
  // Names in the temporary folder.
  std::vector<std::string> TemporaryNames() const;

  TScopedTempDir library;    // stands in for the folder of libkelvrashell.so
  TScopedTempDir temporary;  // XDG_RUNTIME_DIR
  TScopedTempDir config;     // KELVRA_CONFIG_DIR
  TScopedTempDir work;       // test log and anything else
  std::vector<std::string> messages;
};

// An item array over the paths (a path "" makes an item without a file-system path); entries
// ending in "/" are folders.
TComPtr<IShellItemArray> Items(const std::vector<std::string>& paths);

}  // namespace kelvra::test
