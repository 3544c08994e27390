// The command object through its three interfaces, and the factory's rules.
#include "KelvraShellCommand.h"

#include <gtest/gtest.h>

#include <atomic>

#include "KelvraPrefs.h"
#include "KelvraShellTestFixture.h"

namespace kelvra::test {
namespace {

// A host's data object offering an item array.
class TFakeDataObject final : public IDataObject {
 public:
  explicit TFakeDataObject(std::vector<std::string> list) : paths(std::move(list)) {}
  HRESULT QueryInterface(const TGuid&, void**) override { return E_NOINTERFACE; }
  // The counts are constant because the object lives on the test's stack and must not be deleted
  // by a Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetItemArray(IShellItemArray** items) override {
    // An empty list plays a host that cannot give its items; the output is then left unwritten.
    if (paths.empty()) return E_FAIL;
    TComPtr<IShellItemArray> array = Items(paths);
    // The local pointer gives its reference back on return, so the caller, who gets a raw pointer,
    // needs one of its own.
    array->AddRef();
    *items = array.Get();
    return S_OK;
  }

 private:
  std::vector<std::string> paths;
};

class TFakeMenu final : public IShellMenu {
 public:
  bool InsertItem(uint32_t position, uint32_t id, const char* text, const char* iconRef) override {
    inserted.push_back({position, id, text, iconRef != nullptr ? iconRef : "<none>"});
    return accepts;
  }
  struct TItem {
    uint32_t position;
    uint32_t id;
    std::string text;
    std::string icon;
  };
  std::vector<TItem> inserted;
  bool accepts = true;
};

class ShellCommand : public ShellTest {
 protected:
  // The classic interfaces of a new command, initialised with the paths.
  TComPtr<IContextMenu> ClassicMenuFor(const std::vector<std::string>& paths, HRESULT expectInit = S_OK) {
    const TComPtr<IExplorerCommand> command = NewCommand();
    TComPtr<IShellExtInit> init;
    EXPECT_EQ(S_OK, command->QueryInterface(IID_IShellExtInit, init.PutVoid()));
    // The data object dies when this helper returns, and its constant counts cannot keep it alive,
    // so whatever the menu needs later has to be taken out during Initialize.
    TFakeDataObject data(paths);
    EXPECT_EQ(expectInit, init->Initialize(nullptr, &data, nullptr));
    TComPtr<IContextMenu> menu;
    // The menu is asked for through the second interface, so it must see the selection that
    // Initialize stored in the same object.
    EXPECT_EQ(S_OK, init->QueryInterface(IID_IContextMenu, menu.PutVoid()));
    return menu;
  }

  // Takes over the text: it is copied and then freed, so the caller must not use the pointer
  // again. Null becomes "<null>", which fails a comparison instead of crashing.
  static std::string TakeText(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    CoTaskMemFree(text);
    return copy;
  }
};

TEST_F(ShellCommand, TitleTipAndStateFollowTheSelection) {
  struct TCase {
    const char* label;
    std::vector<std::string> paths;
    const char* title;
    uint32_t state;
  };
  const TCase cases[] = {
      {"project", {"/d/p.kvc"}, "Open project with Kelvra", ECS_ENABLED},
      {"project and file", {"/d/p.kvc", "/d/x"}, "Split with Kelvra", ECS_ENABLED},
      {"pieces", {"/d/a.001", "/d/a.002", "/d/a.kvd"}, "Unite with Kelvra", ECS_ENABLED},
      {"only folders", {"/d/one/", "/d/two/"}, "Split with Kelvra", ECS_HIDDEN},
  };
  // One command answers for all rows, so a title or state kept from an earlier selection would
  // show in the next row.
  const TComPtr<IExplorerCommand> command = NewCommand();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TComPtr<IShellItemArray> items = Items(c.paths);
    char* text = nullptr;
    EXPECT_EQ(S_OK, command->GetTitle(items.Get(), &text));
    EXPECT_EQ(c.title, TakeText(text));
    // The table expects no 99, so a call that succeeds without writing the state is noticed.
    uint32_t state = 99;
    EXPECT_EQ(S_OK, command->GetState(items.Get(), 0, &state));
    EXPECT_EQ(c.state, state);
  }
  char* tip = nullptr;
  // Without items the tip falls back to the wording for splitting.
  EXPECT_EQ(S_OK, command->GetToolTip(nullptr, &tip));
  EXPECT_EQ("Open the selected files in Kelvra to split them into pieces.", TakeText(tip));
  char* icon = nullptr;
  EXPECT_EQ(S_OK, command->GetIcon(nullptr, &icon));
  EXPECT_EQ(MainProgram() + ",0", TakeText(icon));
  TGuid guid{};
  EXPECT_EQ(S_OK, command->GetCanonicalName(&guid));
  EXPECT_EQ(kShellCommandId, guid);
  uint32_t flags = 5;
  EXPECT_EQ(S_OK, command->GetFlags(&flags));
  EXPECT_EQ(ECF_DEFAULT, flags);
  // Any non-null value will do, as it is not dereferenced here; the last check shows that the
  // output is cleared even though the call is declined.
  IUnknown* enumerator = reinterpret_cast<IUnknown*>(&flags);
  EXPECT_EQ(E_NOTIMPL, command->EnumSubCommands(&enumerator));
  EXPECT_EQ(nullptr, enumerator);
}

TEST_F(ShellCommand, InvokeStartsTheActionOfTheSelection) {
  const TComPtr<IExplorerCommand> command = NewCommand();
  EXPECT_EQ(S_OK, command->Invoke(Items({"/d/a.001", "/d/a.002", "/d/a.kvd"}).Get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, command->Invoke(Items({"/d/folder/"}).Get(), nullptr));
  // One line only: the folder alone started nothing, and uniting passes just the first piece.
  EXPECT_EQ(FormatTestLogLine({MainProgram(), "--unite", "/d/a.001"}), TestLog());
}

TEST_F(ShellCommand, ClassicMenuInsertsOneEntry) {
  const TComPtr<IContextMenu> menu = ClassicMenuFor({"/d/p.kvc"});
  TFakeMenu host;
  // The free ids run from 100 to 99, an empty range.
  EXPECT_EQ(0, menu->QueryContextMenu(&host, 3, 100, 99, 0));              // no id free
  EXPECT_EQ(0, menu->QueryContextMenu(&host, 3, 100, 200, CMF_DEFAULTONLY));
  EXPECT_TRUE(host.inserted.empty());
  // The answer is the number of ids used. The entry gets the first id of the range, 100, at the
  // host's position 3.
  EXPECT_EQ(1, menu->QueryContextMenu(&host, 3, 100, 200, 0));
  ASSERT_EQ(1u, host.inserted.size());
  EXPECT_EQ(3u, host.inserted[0].position);
  EXPECT_EQ(100u, host.inserted[0].id);
  EXPECT_EQ("Open project with Kelvra", host.inserted[0].text);
  EXPECT_EQ("<none>", host.inserted[0].icon);  // no desktop program beside the library
  host.accepts = false;
  // First and last id are both 1, which is room enough for one entry, so the 0 comes from the
  // host's refusal; the same call gives 1 further down.
  EXPECT_EQ(0, menu->QueryContextMenu(&host, 0, 1, 1, 0));
  // Once the desktop program is there, the entry carries its icon.
  WriteFile(MainProgram(), "");
  host.accepts = true;
  // The refused entry was recorded as well and would spoil the count below.
  host.inserted.clear();
  EXPECT_EQ(1, menu->QueryContextMenu(&host, 0, 1, 1, 0));
  ASSERT_EQ(1u, host.inserted.size());
  EXPECT_EQ(MainProgram() + ",0", host.inserted[0].icon);
}

TEST_F(ShellCommand, SelectionOfFoldersOnlyOffersNothing) {
  // Initialize fails, yet the menu interface can still be fetched, and it must then offer nothing.
  const TComPtr<IContextMenu> menu = ClassicMenuFor({"/d/one/", "/d/two/"}, E_FAIL);
  TFakeMenu host;
  EXPECT_EQ(0, menu->QueryContextMenu(&host, 0, 1, 10, 0));
  EXPECT_TRUE(host.inserted.empty());

  const TComPtr<IExplorerCommand> command = NewCommand();
  TComPtr<IShellExtInit> init;
  ASSERT_EQ(S_OK, command->QueryInterface(IID_IShellExtInit, init.PutVoid()));
  // No data object and a data object without items both count as bad arguments, while the folders
  // above gave E_FAIL: there were items, but no file among them.
  EXPECT_EQ(E_INVALIDARG, init->Initialize(nullptr, nullptr, nullptr));
  TFakeDataObject empty({});
  EXPECT_EQ(E_INVALIDARG, init->Initialize(nullptr, &empty, nullptr));
}

TEST_F(ShellCommand, InvokeCommandVerbs) {
  struct TCase {
    const char* label;
    const char* verb;
    HRESULT result;
  };
  // A host may name the command by its verb, in either case, or by its offset from the first id.
  // With a single entry only offset 0 exists.
  const TCase cases[] = {
      {"verb in capitals", "KELVRA", S_OK},
      {"verb", "kelvra", S_OK},
      {"offset 0", CommandOffsetVerb(0), S_OK},
      {"offset 1", CommandOffsetVerb(1), E_FAIL},
      {"other verb", "open", E_FAIL},
  };
  const TComPtr<IContextMenu> menu = ClassicMenuFor({"/d/a.txt"});
  std::string expectedLog;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TCmInvokeCommandInfo info;
    info.verb = c.verb;
    EXPECT_EQ(c.result, menu->InvokeCommand(&info));
    // Only accepted rows add a line, so the comparison at the end also shows that refused verbs
    // start nothing.
    if (c.result == S_OK) expectedLog += FormatTestLogLine({MainProgram(), "/d/a.txt"});
  }
  EXPECT_EQ(expectedLog, TestLog());
}

TEST_F(ShellCommand, GetCommandStringTable) {
  struct TCase {
    const char* label;
    uintptr_t id;
    uint32_t type;
    uint32_t size;
    HRESULT result;
    const char* text;  // what the buffer holds afterwards ("#" = untouched)
  };
  // The size includes the terminator: 4 leaves room for "kel", 1 for an empty string, and 0 is
  // refused because not even the terminator fits. The validate types answer without touching the
  // buffer.
  const TCase cases[] = {
      {"verb", 0, GCS_VERBA, 64, S_OK, "kelvra"},
      {"verb cut", 0, GCS_VERBA, 4, S_OK, "kel"},
      {"one byte: only the terminator", 0, GCS_VERBA, 1, S_OK, ""},
      {"help", 0, GCS_HELPTEXTA, 64, S_OK, "Open the selected files in Kelvra to split them into pieces."},
      {"validate", 0, GCS_VALIDATEA, 64, S_OK, "#"},
      {"validate wide", 0, GCS_VALIDATEW, 64, S_OK, "#"},
      {"type 3", 0, 3, 64, E_INVALIDARG, "#"},
      {"command id 1", 1, GCS_VERBA, 64, E_INVALIDARG, "#"},
      {"size 0", 0, GCS_VERBA, 0, E_INVALIDARG, "#"},
  };
  const TComPtr<IContextMenu> menu = ClassicMenuFor({"/d/a.txt"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Refilled for each row, so that an untouched buffer differs from an emptied one.
    char buffer[128] = "#";
    EXPECT_EQ(c.result, menu->GetCommandString(c.id, c.type, nullptr, buffer, c.size));
    EXPECT_STREQ(c.text, buffer);
  }
  EXPECT_EQ(E_INVALIDARG, menu->GetCommandString(0, GCS_VERBA, nullptr, nullptr, 10));

  char16_t wide[8] = u"#";
  // For the wide text the size counts UTF-16 units, not bytes: 3 holds "k", "e" and the
  // terminator.
  EXPECT_EQ(S_OK, menu->GetCommandString(0, GCS_VERBW, nullptr, reinterpret_cast<char*>(wide), 3));
  EXPECT_EQ(std::u16string(u"ke"), std::u16string(wide));
  EXPECT_EQ(S_OK, menu->GetCommandString(0, GCS_VERBW, nullptr, reinterpret_cast<char*>(wide), 1));
  EXPECT_EQ(std::u16string(), std::u16string(wide));
}

TEST_F(ShellCommand, CutHelpTextNeverEndsInHalfACharacter) {
  UseFixtureCatalogues();
  ASSERT_EQ(TPrefWrite::Written, SetPref("options", R"({"language":"fr"})"));
  const std::string help = "Ouvrir les fichiers choisis dans Kelvra pour les d\xC3\xA9";
  const std::size_t cut = help.size() - 1;  // the limit falls inside the "é"
  const TComPtr<IContextMenu> menu = ClassicMenuFor({"/d/a.txt"});
  char buffer[256];
  // The size is cut + 1, so cut bytes of text fit beside the terminator. The last of them would be
  // C3, the first half of "é"; it must go too, which makes the result two bytes shorter than help.
  EXPECT_EQ(S_OK, menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, buffer, static_cast<uint32_t>(cut + 1)));
  EXPECT_EQ(help.substr(0, help.size() - 2), std::string(buffer));
}

TEST_F(ShellCommand, FactoryRefusesAggregationAndOtherInterfaces) {
  TComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, GetShellClassObject(&kShellClassId, &IID_IClassFactory, factory.PutVoid()));
  // Counted once the factory exists, so from here on only commands can move the number.
  const int32_t live = LiveObjectCount();
  int dummy = 0;
  // Starts non-null so that the checks show a failed call clearing its output.
  void* object = &dummy;
  // A non-null outer object is enough to ask for aggregation; the factory merely lends its
  // address.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.Get());
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IExplorerCommand, &object));
  EXPECT_EQ(nullptr, object);
  object = &dummy;
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IShellItem, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(live, LiveObjectCount());  // the refused object was freed again
  // The command is released at the end of each round, so the count returns to live and reaches
  // live + 1 again instead of climbing.
  for (const TGuid& iid : {IID_IUnknown, IID_IExplorerCommand, IID_IShellExtInit, IID_IContextMenu}) {
    TComPtr<IUnknown> command;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, command.PutVoid()));
    EXPECT_EQ(live + 1, LiveObjectCount());
  }
  EXPECT_EQ(live, LiveObjectCount());
}

}  // namespace
}  // namespace kelvra::test
