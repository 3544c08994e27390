// The desktop opener against the real GIO, without a desktop: a private XDG data and
// configuration folder make a test application the default for text files. GIO reads those
// variables once, so this suite is its own program and sets them before GIO is loaded.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "KelvraCompanionOpen.h"
#include "KelvraCompanionRun.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TScopedTempDir;
using test::WriteFile;

class NullUI : public TMorvelCompanionUI {
 public:
  std::vector<std::string> errors, logs;
  void ShowSet(const TMorvelCompanion&) override {}
  bool AskDestination(const std::string&, const std::string&, std::string&) override {
    return true;
  }
  bool AskOverwrite(const std::string&) override { return true; }
  bool WaitForStart() override { return true; }
  void Error(const std::string& text) override { errors.push_back(text); }
  void Log(const std::string& text) override { logs.push_back(text); }
  void Done(const std::string&, const std::string&) override {}
  void WaitForClose() override {}
  int32_t RunUnite(const std::string&, const std::string&, bool, bool, bool&) override {
    return 0;
  }
};

TEST(CompanionGio, OpensWithTheDefaultApplicationAndWaits) {
  void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (gio == nullptr) GTEST_SKIP() << "GIO is not installed";

  TScopedTempDir dir;
  const std::string data = dir / "data";
  const std::string config = dir / "config";
  ASSERT_EQ(0, ::mkdir(data.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((data + "/applications").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(config.c_str(), 0755));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (data + ":/usr/share").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");

  // The application records its working folder and arguments, one per line.
  const std::string viewer = dir / "viewer.sh";
  const std::string record = dir / "record.txt";
  WriteFile(viewer, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                        record + "'\n");
  ASSERT_EQ(0, ::chmod(viewer.c_str(), 0755));
  WriteFile(data + "/applications/kelvra-test-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + viewer +
                " --first %f --last\nMimeType=text/plain;application/octet-stream;\n");
  WriteFile(config + "/mimeapps.list",
            "[Default Applications]\ntext/plain=kelvra-test-viewer.desktop\n"
            "application/octet-stream=kelvra-test-viewer.desktop\n");

  // A name that a shell would act on.
  const std::string folder = dir / "out put";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string file = folder + "/notes; $(touch pwned) 'x'.txt";
  WriteFile(file, std::string("plain text\n"));

  NullUI ui;
  TMorvelCompanionOptions options = DefaultCompanionOptions();
  options.openParams = "--mode \"read only\" '$HOME'";
  options.waitForEnd = true;
  options.deleteAfterRun = true;
  OpenAfterRun(file, options, ui);  // the desktop opener

  ASSERT_TRUE(ui.errors.empty()) << ui.errors.front();
  EXPECT_EQ(
      folder + "\n--first\n--mode\nread only\n$HOME\n" + file + "\n--last\n",
      ReadFile(record));
  EXPECT_FALSE(PathExists(file));  // waited for, then deleted
  EXPECT_FALSE(PathExists(folder + "/pwned"));
  EXPECT_FALSE(PathExists("pwned"));
  ASSERT_EQ(2u, ui.logs.size());
  EXPECT_EQ("Deleted notes; $(touch pwned) 'x'.txt", ui.logs[1]);
}

}  // namespace
}  // namespace kelvra
