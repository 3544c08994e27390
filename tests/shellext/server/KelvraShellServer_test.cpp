// The library's exports as a host sees them: class object, unload test, live-object and lock
// counts, and the system-wide registration under a test extension folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "KelvraShellHost.h"
#include "KelvraTestSupport.h"

namespace kelvra::test {
namespace {

// Loads a private copy of the library for each test, so the test decides which files lie beside
// it. The registration target is a folder under work, named through the environment, which keeps
// the real system folder out of play.
class ShellServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(KELVRA_SHELL_LIBRARY, install / kShellLibraryName);
    ::mkdir((work / "ext").c_str(), 0755);
    ::setenv("KELVRA_SHELL_SYSTEM_EXT_DIR", (work / "ext").c_str(), 1);
    std::string err;
    ASSERT_TRUE(library.Load(install / kShellLibraryName, &err)) << err;
    // The tests call these pointers directly, so a missing export has to stop the test here.
    ASSERT_NE(nullptr, library.getClassObject);
    ASSERT_NE(nullptr, library.canUnloadNow);
    ASSERT_NE(nullptr, library.registerServer);
    ASSERT_NE(nullptr, library.unregisterServer);
    ASSERT_NE(nullptr, library.registrationError);
  }
  void TearDown() override { ::unsetenv("KELVRA_SHELL_SYSTEM_EXT_DIR"); }

  // Returns a factory holding one reference. That reference counts as a live object, so the unload
  // tests must reset it before they expect S_OK.
  TComPtr<IClassFactory> Factory() {
    TComPtr<IClassFactory> factory;
    EXPECT_EQ(S_OK, library.getClassObject(&kShellClassId, &IID_IClassFactory, factory.PutVoid()));
    return factory;
  }

  // Each entry of the extension folder with what it holds (a link's target).
  std::vector<std::string> ExtensionFolder() const {
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir((work / "ext").c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        char target[4096] = "";
        // readlink adds no terminating zero, so the string is built from the returned length. It
        // gives -1 for an entry that is not a link, which is then listed as "(file)".
        const ssize_t n = ::readlink((work / "ext/" + name).c_str(), target, sizeof target - 1);
        entries.push_back(name + " -> " + (n >= 0 ? std::string(target, n) : std::string("(file)")));
      }
      ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Members are destroyed in reverse order, so library goes first, while the folder with its file
  // still exists.
  TScopedTempDir install;
  TScopedTempDir work;
  TShellLibrary library;
};

// A GUID from its registry text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"), read here on its
// own so that the identifiers below are checked against the texts callers use, not against
// the library's constants.
TGuid GuidFromText(const std::string& text) {
  TGuid g{};
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  // The last two groups are read byte by byte, as data4 stores them. For
  // "{852D6F20-938B-4B11-A843-D66661A1EC59}", d1 is 0x852D6F20, d2 0x938B, d3 0x4B11, and b holds
  // A8 43 D6 66 61 A1 EC 59. That makes 3 + 8 = 11 fields.
  const int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                            &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
  EXPECT_EQ(11, n) << text;
  g.data1 = d1;
  g.data2 = static_cast<uint16_t>(d2);
  g.data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(b[i]);
  return g;
}

// Callers store these texts outside the library, so changing either constant would break them. The
// canonical name is then used as a class id to show that the two are not interchangeable.
TEST_F(ShellServer, ClassIdAndCanonicalNameAreTheContractValues) {
  const TGuid classId = GuidFromText("{852D6F20-938B-4B11-A843-D66661A1EC59}");
  TComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, library.getClassObject(&classId, &IID_IClassFactory, factory.PutVoid()));
  TComPtr<IExplorerCommand> command;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IExplorerCommand, command.PutVoid()));
  TGuid name{};
  ASSERT_EQ(S_OK, command->GetCanonicalName(&name));
  EXPECT_EQ("{05833EBA-DA60-4F11-94F3-0D67915ED0E5}", GuidToString(name));
  // The canonical name is not a class this library serves.
  void* object = nullptr;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, library.getClassObject(&name, &IID_IClassFactory, &object));
}

// S_FALSE means that something still needs the library. The first half follows live objects, from
// the factory to a command that outlives it; the second half shows that a lock counts even when no
// object is alive.
TEST_F(ShellServer, UnloadWaitsForObjectsAndLocks) {
  EXPECT_EQ(S_OK, library.canUnloadNow());
  {
    TComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(S_FALSE, library.canUnloadNow());
    TComPtr<IExplorerCommand> command;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IExplorerCommand, command.PutVoid()));
    factory.Reset();
    EXPECT_EQ(S_FALSE, library.canUnloadNow());  // the command alone keeps the library
    command.Reset();
  }
  EXPECT_EQ(S_OK, library.canUnloadNow());

  TComPtr<IClassFactory> factory = Factory();
  EXPECT_EQ(S_OK, factory->LockServer(1));
  factory.Reset();
  EXPECT_EQ(S_FALSE, library.canUnloadNow());  // locked, no object alive
  // A different factory takes back the lock, so the count must belong to the library and not to
  // the factory that set it.
  factory = Factory();
  EXPECT_EQ(S_OK, factory->LockServer(0));
  factory.Reset();
  EXPECT_EQ(S_OK, library.canUnloadNow());
}

TEST_F(ShellServer, ClassObjectRules) {
  TGuid otherClass = kShellClassId;
  // Flips the lowest bit of the last byte, 0x59 to 0x58, so a comparison that ignored the end of
  // the id would wrongly accept it.
  otherClass.data4[7] ^= 1;
  int dummy = 0;
  // Starts as a non-null pointer, so finding nullptr afterwards proves that the failing call
  // cleared it. It is set again before each further refusal.
  void* object = &dummy;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, library.getClassObject(&otherClass, &IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);
  object = &dummy;
  EXPECT_EQ(E_NOINTERFACE, library.getClassObject(&kShellClassId, &IID_IExplorerCommand, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(S_OK, library.canUnloadNow());  // the refused factory was freed again
  TComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, library.getClassObject(&kShellClassId, &IID_IUnknown, unknown.PutVoid()));
  unknown.Reset();

  TComPtr<IClassFactory> factory = Factory();
  object = &dummy;
  // Any non-null outer object asks for aggregation; the factory merely serves as one here.
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()), IID_IUnknown, &object));
  EXPECT_EQ(nullptr, object);
  factory.Reset();
  EXPECT_EQ(S_OK, library.canUnloadNow());
}

// Follows one selection through the whole command: a lone .kvc gives the open title, and Invoke
// must then log the matching --open launch.
TEST_F(ShellServer, CommandThroughTheExports) {
  ::setenv("KELVRA_SHELL_TEST_LOG", (work / "launch.log").c_str(), 1);
  TComPtr<IExplorerCommand> command;
  ASSERT_EQ(S_OK, library.CreateCommand(command.Put()));
  TComPtr<IShellItemArray> items;
  *items.Put() = CreateShellItemArray({{"/d/p.kvc", false}});
  char* title = nullptr;
  ASSERT_EQ(S_OK, command->GetTitle(items.Get(), &title));
  EXPECT_STREQ("Open project with Kelvra", title);
  // The command allocates the title and the caller frees it with the COM allocator.
  CoTaskMemFree(title);
  EXPECT_EQ(S_OK, command->Invoke(items.Get(), nullptr));
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  EXPECT_EQ(install / "Kelvra --open /d/p.kvc\n", ReadFile(work / "launch.log"));
}

TEST_F(ShellServer, RegisterTwiceGivesTheSameLinkAndUnregisterRemovesIt) {
  // Plain text is enough, because registration only links to the file and this test never loads
  // it.
  WriteFile(install / "libkelvrashell-nautilus.so", "extension");
  EXPECT_EQ(S_OK, library.registerServer());
  const std::vector<std::string> once = ExtensionFolder();
  EXPECT_EQ((std::vector<std::string>{"libkelvrashell-nautilus.so -> " + install / "libkelvrashell-nautilus.so"}), once);
  EXPECT_EQ(S_OK, library.registerServer());
  // symlink fails when the name already exists, so a second registration has to cope with the
  // first one's link and still end with exactly one.
  EXPECT_EQ(once, ExtensionFolder());

  EXPECT_EQ(S_OK, library.unregisterServer());
  EXPECT_TRUE(ExtensionFolder().empty());
  EXPECT_EQ(S_OK, library.unregisterServer());  // nothing registered: still success
}

TEST_F(ShellServer, RegistrationFailuresNameTheirCause) {
  // No extension beside the library.
  EXPECT_EQ(SELFREG_E_CLASS, library.registerServer());
  int error = 0;
  std::string reason = library.registrationError(&error);
  // Both failures in this test report ENOENT, so the reason text has to tell them apart: here it
  // names the extension, below it names the missing folder.
  EXPECT_EQ(ENOENT, error);
  EXPECT_NE(std::string::npos, reason.find("Nautilus extension")) << reason;
  // A refused registration must leave no link behind.
  EXPECT_TRUE(ExtensionFolder().empty());

  // No extension folder.
  WriteFile(install / "libkelvrashell-nautilus.so", "extension");
  ::setenv("KELVRA_SHELL_SYSTEM_EXT_DIR", (work / "missing").c_str(), 1);
  // The extension file now exists, which leaves the missing folder as the only cause.
  EXPECT_EQ(SELFREG_E_CLASS, library.registerServer());
  reason = library.registrationError(&error);
  EXPECT_EQ(ENOENT, error);
  EXPECT_NE(std::string::npos, reason.find(work / "missing")) << reason;

  // A success clears the reason.
  ::setenv("KELVRA_SHELL_SYSTEM_EXT_DIR", (work / "ext").c_str(), 1);
  EXPECT_EQ(S_OK, library.registerServer());
  // The error number is reset together with the text, so the ENOENT left in error by the earlier
  // call must become 0.
  EXPECT_STREQ("", library.registrationError(&error));
  EXPECT_EQ(0, error);
}

}  // namespace
}  // namespace kelvra::test
