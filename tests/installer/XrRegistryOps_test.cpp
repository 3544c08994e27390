/*
 * Checks how registry path strings are parsed, what deleting keys, trees and values does to a
 * registry kept in files, and which result code comes back from calling a library's register or
 * unregister export. The fixture fills a store in a temporary folder with three values before each
 * deletion test, and the tests then look at the returned counts and at the keys that are left. The
 * register tests need no store: they load small test libraries and read a marker file to see which
 * export ran.
 */
#include "XrRegistryOps.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "KelvraTestSupport.h"

namespace kelvra::xr {
namespace {

using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;

// Root names match without regard to case, but the view prefixes do not. When WOW64_64KEY is
// followed by WOW64_32KEY the 32-bit view results. In the rows that fail, the root, subkey and
// view are fillers that the loop skips.
TEST(XrRegistryPath, ParseTable) {
  const struct {
    const char* path;
    bool ok;
    TRegistryRoot root;
    const char* subkey;
    bool is32;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\Software\\Demo", true, TRegistryRoot::kLocalMachine, "Software\\Demo", false},
      {"hkey_current_user\\Software\\Demo", true, TRegistryRoot::kCurrentUser, "Software\\Demo", false},
      {"WOW64_32KEY\\HKEY_LOCAL_MACHINE\\Software\\Demo", true, TRegistryRoot::kLocalMachine, "Software\\Demo", true},
      {"WOW64_64KEY\\HKEY_CLASSES_ROOT\\.txt", true, TRegistryRoot::kClassesRoot, ".txt", false},
      {"WOW64_64KEY\\WOW64_32KEY\\HKEY_USERS\\x", true, TRegistryRoot::kUsers, "x", true},
      {"HKEY_CURRENT_CONFIG", true, TRegistryRoot::kCurrentConfig, "", false},
      {"wow64_32key\\HKEY_LOCAL_MACHINE\\x", false, TRegistryRoot::kLocalMachine, "", false},  // prefix has case
      {"HKLM\\Software\\Demo", false, TRegistryRoot::kLocalMachine, "", false},
      {"", false, TRegistryRoot::kLocalMachine, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TXrRegistryPath parsed;
    ASSERT_EQ(c.ok, ParseRegistryPath(c.path, &parsed));
    if (!c.ok) continue;
    EXPECT_EQ(c.root, parsed.root);
    EXPECT_EQ(c.subkey, parsed.subkey);
    EXPECT_EQ(c.is32, parsed.is32BitView);
  }
}

class XrRegistryOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    TRegistryValue v;
    v.text = "1";
    // Writing one value deep down creates the keys above it too, so this gives Demo the subkey
    // Sub, which later keeps DeleteRegistryKey from removing it.
    ASSERT_TRUE(store.WriteValue(TRegistryRoot::kLocalMachine, "Software\\Demo\\Sub\\Leaf", "x", v, &err)) << err;
    ASSERT_TRUE(store.WriteValue(TRegistryRoot::kLocalMachine, "Software\\Demo", "", v, &err)) << err;
    // This is where the 32-bit view of Software\Demo lies. A path with the WOW64_32KEY prefix must
    // reach this key and leave the plain Software\Demo alone.
    ASSERT_TRUE(store.WriteValue(TRegistryRoot::kLocalMachine, "Software\\WOW6432Node\\Demo", "Name", v, &err)) << err;
  }
  bool Exists(const std::string& key) { return store.KeyExists(TRegistryRoot::kLocalMachine, key); }
  TScopedTempDir dir;
  // Built from dir, so dir has to be declared first.
  TRegistryFiles store{dir.Path()};
};

TEST_F(XrRegistryOpsTest, DeleteKeyLeavesAKeyWithSubkeys) {
  // The result is the number of keys deleted: 0 both for a key that still has subkeys and, at the
  // end, for one that is already gone.
  EXPECT_EQ(0, DeleteRegistryKey(store, "HKEY_LOCAL_MACHINE\\Software\\Demo"));
  EXPECT_TRUE(Exists("Software\\Demo"));
  EXPECT_EQ(1, DeleteRegistryKey(store, "HKEY_LOCAL_MACHINE\\Software\\Demo\\Sub\\Leaf"));
  EXPECT_FALSE(Exists("Software\\Demo\\Sub\\Leaf"));
  EXPECT_EQ(0, DeleteRegistryKey(store, "HKEY_LOCAL_MACHINE\\Software\\Demo\\Sub\\Leaf"));
}

TEST_F(XrRegistryOpsTest, DeleteTreeRemovesTheWholeKeyInItsView) {
  EXPECT_TRUE(DeleteRegistryTree(store, "WOW64_32KEY\\HKEY_LOCAL_MACHINE\\Software\\Demo"));
  EXPECT_FALSE(Exists("Software\\WOW6432Node\\Demo"));
  EXPECT_TRUE(Exists("Software\\Demo\\Sub\\Leaf"));
  EXPECT_TRUE(DeleteRegistryTree(store, "HKEY_LOCAL_MACHINE\\Software\\Demo"));
  EXPECT_FALSE(Exists("Software\\Demo"));
}

TEST_F(XrRegistryOpsTest, RootsAndUnknownRootsAreNeverTouched) {
  // Comparing the whole hive file shows that a refused deletion did not change anything, not even
  // keys the test does not name.
  const std::string before = ReadFile(store.HivePath(TRegistryRoot::kLocalMachine));
  EXPECT_FALSE(DeleteRegistryTree(store, "HKEY_LOCAL_MACHINE"));
  // A trailing backslash leaves an empty subkey, which counts as the root itself and is refused
  // like the line above.
  EXPECT_FALSE(DeleteRegistryTree(store, "HKEY_LOCAL_MACHINE\\"));
  EXPECT_FALSE(DeleteRegistryTree(store, "HKLM\\Software\\Demo"));
  EXPECT_EQ(0, DeleteRegistryKey(store, "HKLM\\Software\\Demo\\Sub\\Leaf"));
  EXPECT_EQ(0, DeleteRegistryValue(store, "HKLM\\Software\\Demo", ""));
  EXPECT_EQ(before, ReadFile(store.HivePath(TRegistryRoot::kLocalMachine)));
}

TEST_F(XrRegistryOpsTest, DeleteValueTakesTheDefaultValueForAnEmptyName) {
  EXPECT_EQ(1, DeleteRegistryValue(store, "HKEY_LOCAL_MACHINE\\Software\\Demo", ""));
  EXPECT_EQ(0, DeleteRegistryValue(store, "HKEY_LOCAL_MACHINE\\Software\\Demo", ""));
  // The value was written as "Name", so this also shows that value names match without case.
  EXPECT_EQ(1, DeleteRegistryValue(store, "WOW64_32KEY\\HKEY_LOCAL_MACHINE\\Software\\Demo", "name"));
}


TEST(XrRegisterServer, ResultCodes) {
  TScopedTempDir dir;
  // Set before the first call, since the test library finds its marker file through the
  // environment.
  setenv("XR_TEST_REGISTER_MARKER", (dir / "marker").c_str(), 1);
  // The export's own failure code is not examined.
  EXPECT_EQ(kRegisterDone, RegisterServer(std::string(XR_TEST_REGISTER_OK), 1, 3000));
  EXPECT_EQ(kRegisterDone, RegisterServer(std::string(XR_TEST_REGISTER_OK), 0, 3000));
  // One letter per call in order: R from the call with 1, which registers, and U from the call
  // with 0, which unregisters.
  EXPECT_EQ("RU", ReadFile(dir / "marker"));
  EXPECT_EQ(kRegisterNoExport, RegisterServer(std::string(XR_TEST_REGISTER_NONE), 1, 3000));
  EXPECT_EQ(kRegisterCannotLoad, RegisterServer(dir / "missing.so", 1, 3000));
  // This library has no export for unregistering, so the call returns at once and does not hang.
  EXPECT_EQ(kRegisterNoExport, RegisterServer(std::string(XR_TEST_REGISTER_HANGS), 0, 3000));
  unsetenv("XR_TEST_REGISTER_MARKER");
}

TEST(XrRegisterServer, ACallThatNeverEndsTimesOut) {
  // The last argument is the limit in milliseconds; 20 keeps the test short.
  EXPECT_EQ(kRegisterTimedOut, RegisterServer(std::string(XR_TEST_REGISTER_HANGS), 1, 20));
}

}  // namespace
}  // namespace kelvra::xr
