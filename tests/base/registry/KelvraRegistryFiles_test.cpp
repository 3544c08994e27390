/*
 * Exercises a registry kept as JSON text on disk, with a file for each root, through
 * TRegistryFiles on a temporary folder. The fixture gives every test a new folder, store and error
 * string, so no test sees another's keys. Most checks write through the store and read back
 * through it. Others go round it: they hand the file to Python, plant broken text in it, or
 * compare its bytes before and after a refused write. Parallel writers, the 32-bit view of key
 * names and the parsing of root names have tests of their own.
 */
#include "KelvraRegistryFiles.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

class RegistryFilesTest : public ::testing::Test {
 protected:
  TRegistryValue Text(const std::string& text) {
    TRegistryValue v;
    v.text = text;
    return v;
  }
  // Must stay above store: members are built in the order they are declared, and store takes its
  // path from dir. They are destroyed in reverse, so the store goes before the folder object does.
  TScopedTempDir dir;
  TRegistryFiles store{dir.Path()};
  std::string err;
};

TEST_F(RegistryFilesTest, EveryTypeRoundTripsThroughAFileThatJsonToolAccepts) {
  std::vector<TRegistryValue> values(6);
  values[0] = Text("plain \xC3\xA9");
  values[1].type = TRegistryValueType::kExpandString;
  values[1].text = "%HOME%/x";
  values[2].type = TRegistryValueType::kMultiString;
  values[2].strings = {"a", "", "c"};
  values[3].type = TRegistryValueType::kDword;
  values[3].number = 0xFFFFFFFFu;
  values[4].type = TRegistryValueType::kQword;
  // The largest 64-bit value fits neither a signed 64-bit integer nor a double, which would round
  // it up to 2 to the power 64, so storing it through either would change it.
  values[4].number = 0xFFFFFFFFFFFFFFFFu;
  values[5].type = TRegistryValueType::kBinary;
  values[5].bytes = {0, 1, 0xAB, 0xFF};
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(store.WriteValue(TRegistryRoot::kLocalMachine, "Software\\Demo", "v" + std::to_string(i), values[i], &err)) << err;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    TRegistryValue back;
    ASSERT_EQ(TRegistryOutcome::kDone, store.ReadValue(TRegistryRoot::kLocalMachine, "software\\DEMO", "V" + std::to_string(i), &back, &err));
    EXPECT_EQ(values[i].type, back.type);
    // Fields the type has no use for are compared too: a DWORD must come back with its text,
    // strings and bytes as a new value has them.
    EXPECT_EQ(values[i].text, back.text);
    EXPECT_EQ(values[i].strings, back.strings);
    EXPECT_EQ(values[i].number, back.number);
    EXPECT_EQ(values[i].bytes, back.bytes);
  }
  const std::string hive = store.HivePath(TRegistryRoot::kLocalMachine);
  EXPECT_EQ(dir / "HKEY_LOCAL_MACHINE.json", hive);
  EXPECT_EQ(0, RunCommand("python3 -m json.tool " + ShellQuote(hive) + " > /dev/null").exitCode);
  // Python matches names by exact case, so this also shows that the file holds Software and Demo
  // as they were written, not as they were read. The bytes 0, 1, 0xAB and 0xFF are expected as two
  // lowercase hex digits each, and print adds the newline.
  const auto query = RunCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                "print(d[\"keys\"][\"Software\"][\"keys\"][\"Demo\"][\"values\"][\"v5\"][\"data\"])' " +
                                ShellQuote(hive));
  EXPECT_EQ("0001abff\n", query.output);
}

TEST_F(RegistryFilesTest, NamesKeepTheirCaseAndMatchWithoutIt) {
  ASSERT_TRUE(store.WriteValue(TRegistryRoot::kCurrentUser, "Software\\MixedCase", "Name", Text("1"), &err));
  ASSERT_TRUE(store.WriteValue(TRegistryRoot::kCurrentUser, "SOFTWARE\\mixedcase", "NAME", Text("2"), &err));
  std::vector<std::string> names;
  ASSERT_EQ(TRegistryOutcome::kDone, store.ListSubkeys(TRegistryRoot::kCurrentUser, "software", &names, &err));
  EXPECT_EQ(std::vector<std::string>{"MixedCase"}, names);
  std::string value;
  EXPECT_TRUE(store.ReadString(TRegistryHive::kCurrentUser, "Software\\MixedCase", "name", &value));
  EXPECT_EQ("2", value);
}

TEST_F(RegistryFilesTest, DeletesKeepRootsAndKeysWithSubkeys) {
  ASSERT_TRUE(store.WriteValue(TRegistryRoot::kLocalMachine, "A\\B\\C", "", Text("x"), &err));
  EXPECT_EQ(TRegistryOutcome::kHasSubkeys, store.DeleteKey(TRegistryRoot::kLocalMachine, "A\\B", &err));
  // An empty path and a lone backslash both stand for the root itself, which neither kind of
  // delete may remove; the answer is the one a missing key gets.
  EXPECT_EQ(TRegistryOutcome::kNotFound, store.DeleteKey(TRegistryRoot::kLocalMachine, "", &err));
  EXPECT_EQ(TRegistryOutcome::kNotFound, store.DeleteTree(TRegistryRoot::kLocalMachine, "\\", &err));
  EXPECT_EQ(TRegistryOutcome::kDone, store.DeleteTree(TRegistryRoot::kLocalMachine, "A\\B", &err));
  EXPECT_TRUE(store.KeyExists(TRegistryRoot::kLocalMachine, "A"));
  EXPECT_FALSE(store.KeyExists(TRegistryRoot::kLocalMachine, "A\\B"));
  EXPECT_EQ(TRegistryOutcome::kNotFound, store.DeleteValue(TRegistryRoot::kLocalMachine, "A", "missing", &err));
}

TEST_F(RegistryFilesTest, ReadingAnEmptyStoreCreatesNoHiveFile) {
  TRegistryValue v;
  EXPECT_EQ(TRegistryOutcome::kNotFound, store.ReadValue(TRegistryRoot::kUsers, "X", "", &v, &err));
  EXPECT_FALSE(PathExists(store.HivePath(TRegistryRoot::kUsers)));
}

TEST_F(RegistryFilesTest, DamagedHiveIsReportedAndNeverOverwritten) {
  const std::string hive = store.HivePath(TRegistryRoot::kLocalMachine);
  for (const char* damaged : {"{\"keys\": {", "[]", "{\"keys\": {\"A\": 5}, \"values\": {}}"}) {
    SCOPED_TRACE(damaged);
    WriteFile(hive, damaged);
    // Emptied on each pass, or the word "damaged" left by the pass before would satisfy the search
    // below.
    err.clear();
    EXPECT_FALSE(store.WriteValue(TRegistryRoot::kLocalMachine, "A\\B", "v", Text("x"), &err));
    EXPECT_NE(std::string::npos, err.find("damaged")) << err;
    EXPECT_FALSE(store.CreateKey(TRegistryRoot::kLocalMachine, "A\\B", &err));
    EXPECT_EQ(damaged, ReadFile(hive));
  }
}

// A hive nested without bound (hand-edited, or damaged) is refused like any damaged one, never
// read into a stack overflow, and never overwritten.
TEST_F(RegistryFilesTest, DeeplyNestedHiveIsDamagedNotACrash) {
  const std::string hive = store.HivePath(TRegistryRoot::kLocalMachine);
  std::string deep = "{\"keys\": {\"A\": ";
  // Each pass opens two objects, a key's and its values, and the closing loop ends both with a
  // member in between. The text is therefore balanced JSON about 200,000 levels deep, so its
  // syntax gives no ground for refusal.
  for (int i = 0; i < 100000; ++i) deep += "{\"keys\": {}, \"values\": {\"v\": ";
  deep += "0";
  for (int i = 0; i < 100000; ++i) deep += "}, \"after\": 1}";
  deep += "}, \"values\": {}}";
  WriteFile(hive, deep);
  TRegistryValue v;
  EXPECT_EQ(TRegistryOutcome::kFailed, store.ReadValue(TRegistryRoot::kLocalMachine, "A", "v", &v, &err));
  EXPECT_NE(std::string::npos, err.find("damaged")) << err;
  EXPECT_FALSE(store.WriteValue(TRegistryRoot::kLocalMachine, "A", "v", Text("x"), &err));
  EXPECT_EQ(deep, ReadFile(hive));
}

// Keys are made only as deep as a hive can be read back: the deepest allowed key, with the
// deepest kind of value, reads back and the hive takes further writes; one level more is
// refused and leaves the hive as it was.
TEST_F(RegistryFilesTest, KeysDeeperThanAHiveCanHoldAreRefused) {
  const auto keyOf = [](int parts) {
    std::string key = "K";
    for (int i = 1; i < parts; ++i) key += "\\K";
    return key;
  };
  TRegistryValue multi;
  multi.type = TRegistryValueType::kMultiString;
  multi.strings = {"a", "b"};
  // The hive's own object and its keys map are levels 1 and 2. Key part n then has its object at
  // level 2n + 1, its values at 2n + 2, a value at 2n + 3 and that value's array of strings at 2n
  // + 4. For 126 parts this is 256, the deepest ParseJsonText accepts; for 127 it would be 258.
  const std::string deepest = keyOf(126);
  ASSERT_TRUE(store.WriteValue(TRegistryRoot::kCurrentUser, deepest, "m", multi, &err)) << err;
  TRegistryValue back;
  ASSERT_EQ(TRegistryOutcome::kDone, store.ReadValue(TRegistryRoot::kCurrentUser, deepest, "m", &back, &err)) << err;
  EXPECT_EQ(multi.strings, back.strings);
  ASSERT_TRUE(store.WriteValue(TRegistryRoot::kCurrentUser, "Other", "v", Text("x"), &err)) << err;

  const std::string hive = store.HivePath(TRegistryRoot::kCurrentUser);
  const std::string before = ReadFile(hive);
  const std::string tooDeep = keyOf(127);
  err.clear();
  EXPECT_FALSE(store.WriteValue(TRegistryRoot::kCurrentUser, tooDeep, "m", multi, &err));
  EXPECT_EQ("key nested deeper than 126 levels: " + tooDeep, err);
  EXPECT_FALSE(store.CreateKey(TRegistryRoot::kCurrentUser, tooDeep, &err));
  EXPECT_EQ(before, ReadFile(hive));
  EXPECT_TRUE(store.WriteValue(TRegistryRoot::kCurrentUser, "Other", "w", Text("y"), &err)) << err;
}

TEST_F(RegistryFilesTest, ThirtyTwoBitViewLivesUnderWow6432Node) {
  // The 32-bit name goes after Software for the local machine and in front of the key for the
  // classes root. The key stays as given for System, for the current user, outside the 32-bit
  // view, and when it already names WOW6432Node, which must not be added twice.
  const struct { TRegistryRoot root; const char* key; bool is32; const char* inView; } cases[] = {
      {TRegistryRoot::kLocalMachine, "Software\\Demo", true, "Software\\WOW6432Node\\Demo"},
      {TRegistryRoot::kLocalMachine, "SOFTWARE\\Demo", false, "SOFTWARE\\Demo"},
      {TRegistryRoot::kLocalMachine, "System\\Demo", true, "System\\Demo"},
      {TRegistryRoot::kLocalMachine, "Software\\WOW6432Node\\Demo", true, "Software\\WOW6432Node\\Demo"},
      {TRegistryRoot::kClassesRoot, "CLSID\\{x}", true, "WOW6432Node\\CLSID\\{x}"},
      {TRegistryRoot::kCurrentUser, "Software\\Demo", true, "Software\\Demo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.inView, RegistryKeyInView(c.root, c.key, c.is32)) << c.key;
}

TEST_F(RegistryFilesTest, WritersInParallelLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      TRegistryFiles own(dir.Path());  // its own descriptors, as another process would have
      // The fixture's err cannot serve here: four threads would write to one string at once.
      std::string ownErr;
      for (int i = 0; i < kValuesEach; ++i) {
        TRegistryValue v;
        v.type = TRegistryValueType::kDword;
        v.number = static_cast<std::uint64_t>(i);
        // The result is not checked here; a failed write shows up as a missing value when all 100
        // names, w0-0 to w3-24, are read back after the join.
        own.WriteValue(TRegistryRoot::kLocalMachine, "Shared", "w" + std::to_string(w) + "-" + std::to_string(i), v, &ownErr);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      TRegistryValue v;
      ASSERT_EQ(TRegistryOutcome::kDone, store.ReadValue(TRegistryRoot::kLocalMachine, "Shared",
                                                         "w" + std::to_string(w) + "-" + std::to_string(i), &v, &err));
    }
  }
}

TEST(RegistryRootNames, FullNamesOnly) {
  TRegistryRoot root;
  EXPECT_TRUE(ParseRegistryRootName("hkey_local_machine", &root));
  EXPECT_EQ(TRegistryRoot::kLocalMachine, root);
  EXPECT_FALSE(ParseRegistryRootName("HKLM", &root));
  EXPECT_FALSE(ParseRegistryRootName("", &root));
}

}  // namespace
}  // namespace kelvra
