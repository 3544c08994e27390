// The dialog loop and the progress box over a fake window host: which events reach the callback
// and in which order, the results, refusals with their message, the component list's variables,
// which links are opened, and the progress box's ready and close flags.
#include "XrDialogs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;
using test::TTestContext;
using test::U;
using TKind = TXrDialogEvent::TKind;

// Must not be zero, because a Build that returns 0 means that no window was made.
constexpr std::int64_t kWindow = 0x777;

TXrDialogEvent Event(TKind kind, std::int64_t value = 0) {
  TXrDialogEvent event;
  event.kind = kind;
  event.value = value;
  return event;
}

// Builds nothing: each dialog gets the next script of events, pushed when it is built.
class TFakeHost final : public TXrDialogHost {
 public:
  bool Start() override { return hasDisplay; }
  std::int64_t Build(const TXrDialogDef& dialog, std::shared_ptr<TXrDialogChannel> newChannel) override {
    // The name is noted before the refusal, so an empty list proves that the caller gave up before
    // it asked for a window.
    built.push_back(ToUtf8(dialog.name));
    if (!canBuild) return 0;
    // Keeping the channel lets a test push more events after Build has returned, from a callback
    // or from the test itself.
    channel = newChannel;
    // The whole script is queued before the loop takes its first event. Event 0 still reaches the
    // callback first, so a test can prepare things there before the script is handled.
    for (const TXrDialogEvent& event : script) channel->events.Push(event);
    return kWindow;
  }
  void Destroy(std::int64_t dialog) override {
    std::lock_guard<std::mutex> lock(mutex);
    destroyed.push_back(dialog);
    changed.notify_all();
  }
  // The progress box destroys its window on its own thread.
  std::vector<std::int64_t> WaitDestroyed(std::size_t count) {
    // A count of zero is met at once, which turns the call into a snapshot of the list. The copy
    // is made under the lock, so the caller can read it while the other thread goes on.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return destroyed.size() >= count; });
    return destroyed;
  }
  bool AddComponent(const std::u16string& name, const std::u16string&, std::int64_t state) override {
    // The state is stored as it arrives, so the tests see what AddDlgComponent made of the
    // variable and the flag.
    components.emplace_back(ToUtf8(name), state);
    return true;
  }
  bool hasDisplay = true;
  bool canBuild = true;
  std::vector<TXrDialogEvent> script;
  std::shared_ptr<TXrDialogChannel> channel;
  std::vector<std::string> built;
  std::vector<std::int64_t> destroyed;
  std::vector<std::pair<std::string, std::int64_t>> components;
  std::mutex mutex;
  std::condition_variable changed;
};

struct TSeen {
  std::int64_t event;
  std::int64_t value;
  bool operator==(const TSeen&) const = default;
};

// The scripts depend on two numbers in this text: 7 is the button of dlgone and 41 the bar of
// dlgprogress.
constexpr char kDefinitions[] =
    "[dlgone]\n\n#XR.Dlg\n100\n100\nOne\n#XR.But\n1\n1\n1\n1\nOK\n7\nD\n#EndDlg\n"
    "[dlgprogress]\nC\n#XR.Dlg\n100\n100\nCopying\n#XR.Prog\n1\n1\n1\n1\n41\n#EndDlg\n";

class XrDialogLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The definitions are looked for in the folder this variable names, so it has to match the
    // place where the file is written below. The file is deleted once read, which is why every
    // test writes its own.
    t.Set("XRSFXPATH", dir.Path());
    t.Set("APPTITLE", "Demo App");
    WriteFile(dir / "xrdlg.dat", kDefinitions);
  }
  // Runs dlgone; the callback answers from the table (event, value) -> result.
  std::int64_t Run(std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> answers = {},
                   std::function<void(std::int64_t)> onEvent = {}) {
    return ShowDialogBox(t.context, u"dlgone", [&](std::int64_t event, std::int64_t dialog, std::int64_t value) {
      EXPECT_EQ(kWindow, dialog);
      seen.push_back({event, value});
      // Asks, without waiting, whether a window was already destroyed when this event came in.
      destroyedWhenSeen.push_back(!host.WaitDestroyed(0).empty());
      // Runs before the answer is looked up, so a hook can push events or try to open another
      // dialog while this one is still open.
      if (onEvent) onEvent(event);
      const auto found = answers.find({event, value});
      // An event without an entry is answered with 0, which keeps the dialog open.
      return found == answers.end() ? std::int64_t{0} : found->second;
    }, host);
  }
  // Declared before the context because members are built in this order and the context takes its
  // path.
  TScopedTempDir dir{};
  TTestContext t{dir.Path()};
  TFakeHost host;
  std::vector<TSeen> seen;
  std::vector<bool> destroyedWhenSeen;
};

TEST_F(XrDialogLoopTest, EnterAnsweredWithZeroKeepsTheDialogAndAControlEndsIt) {
  host.script = {Event(TKind::kEnter), Event(TKind::kControl, 8), Event(TKind::kControl, 7), Event(TKind::kEnter)};
  // Enter arrives as event 3 and control 8 as event 1; both get 0 and the loop goes on. Control 7
  // gets 5, which ends the dialog and comes back as the value of event 2. The last Enter is still
  // queued and is never delivered.
  EXPECT_EQ(5, Run({{{1, 7}, 5}}));
  EXPECT_EQ((std::vector<TSeen>{{0, 0}, {3, 0}, {1, 8}, {1, 7}, {2, 5}}), seen);
  EXPECT_EQ(std::vector<bool>(5, false), destroyedWhenSeen);  // event 2 still has its window
  EXPECT_EQ(std::vector<std::int64_t>{kWindow}, host.destroyed);
}

TEST_F(XrDialogLoopTest, TheCloseButtonEndsWithTwoWithoutAskingTheCallback) {
  host.script = {Event(TKind::kCloseButton), Event(TKind::kControl, 7)};
  EXPECT_EQ(2, Run({{{1, 7}, 5}}));
  // The result 2 is only announced through event 2, whose answer does not change it, and the click
  // on control 7 queued behind it is dropped.
  EXPECT_EQ((std::vector<TSeen>{{0, 0}, {2, 2}}), seen);
  host.script.clear();
  // Here the queue starts empty, and Enter is pushed while event 0 is handled. Answered with 3, it
  // ends the dialog just as a control would. The definition file is already gone, so this second
  // dialog uses the definitions kept in memory.
  EXPECT_EQ(3, Run({{{3, 0}, 3}}, [&](std::int64_t event) {
              if (event == 0) host.channel->events.Push(Event(TKind::kEnter));
            }));
}

TEST_F(XrDialogLoopTest, DialogsThatCannotBeBuiltGiveFourAndAMessage) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char16_t* name;
  } cases[] = {
      {"no header", [] {}, u"dlgnone"},
      {"no display", [&] { host.hasDisplay = false; }, u"dlgone"},
      {"no window", [&] { host.canBuild = false; }, u"dlgone"},
  };
  for (const auto& c : cases) {
    // The host and the context are shared by the cases, so the flags and messages of the previous
    // one are cleared before the next is arranged.
    host.hasDisplay = true;
    host.canBuild = true;
    t.messages.clear();
    c.arrange();
    EXPECT_EQ(4, ShowDialogBox(t.context, c.name, {}, host)) << c.what;
    ASSERT_EQ(1u, t.messages.size()) << c.what;
    EXPECT_EQ("Demo App", t.messages[0].caption);
    EXPECT_EQ("Dialog box not created: " + ToUtf8(c.name), t.messages[0].text);
  }
  EXPECT_FALSE(PathExists(dir / "xrdlg.dat"));  // read once, then deleted
}

TEST_F(XrDialogLoopTest, AMissingDefinitionFileIsNotBuilt) {
  std::remove((dir / "xrdlg.dat").c_str());
  EXPECT_EQ(4, ShowDialogBox(t.context, u"dlgone", {}, host));
  // Without definitions the call gives up before it reaches the host.
  EXPECT_TRUE(host.built.empty());
}

TEST_F(XrDialogLoopTest, ASecondDialogInsideACallbackIsRefused) {
  host.script = {Event(TKind::kControl, 7)};
  // Starts at a value the call does not give, so a callback that never ran would show.
  std::int64_t nested = -1;
  EXPECT_EQ(1, Run({{{1, 7}, 1}}, [&](std::int64_t event) {
              if (event == 0) nested = ShowDialogBox(t.context, u"dlgone", {}, host);
            }));
  EXPECT_EQ(4, nested);
  EXPECT_EQ(1u, host.built.size());
  EXPECT_TRUE(t.messages.empty());  // the installer's mistake goes to the log, not to a box
}

TEST_F(XrDialogLoopTest, ComponentClicksSetTheirVariablesWithoutExpansion) {
  t.Set("COMP1", "0");
  t.Set("COMP2", "1");
  t.Set("FIXED", "1");
  TXrDialogEvent toggled = Event(TKind::kComponentToggled);
  // The item is the position in which the component was added: 0 is Program with COMP1, 1 is Help
  // with COMP2.
  toggled.item = 0;
  toggled.state = 1;
  TXrDialogEvent untoggled = toggled;
  untoggled.item = 1;
  untoggled.state = 0;
  host.script = {toggled, untoggled, Event(TKind::kControl, 7)};
  EXPECT_EQ(1, Run({{{1, 7}, 1}}, [&](std::int64_t event) {
              if (event != 0) return;
              // Components are added during event 0, when the window exists and the queued clicks
              // have not been handled yet. The title is expanded, but the variable keeps its
              // percent signs: expanded, "%COMP1%" would be "0" and name no variable to set.
              AddDlgComponent(t.context, u"Program %APPTITLE%", u"d", u"%COMP1%", 0, host);
              AddDlgComponent(t.context, u"Help", u"d", u"%COMP2%", 0, host);
              AddDlgComponent(t.context, u"Core", u"d", u"%FIXED%", 2, host);
            }));
  // The state comes from the variable, 0 for COMP1 and 1 for COMP2, unless the flag is 2: Core
  // gets 2 although FIXED holds 1.
  EXPECT_EQ((std::vector<std::pair<std::string, std::int64_t>>{{"Program Demo App", 0}, {"Help", 1}, {"Core", 2}}),
            host.components);
  EXPECT_EQ("1", t.Value("COMP1"));
  EXPECT_EQ("0", t.Value("COMP2"));
  EXPECT_TRUE(t.context.dialogComponents.empty());  // forgotten with the dialog
}

TEST_F(XrDialogLoopTest, LinksAreOpenedButHeadingLinksAreNot) {
  ::chmod(dir.Path().c_str(), 0755);
  // Like any opener, it takes its time: its output file exists a while before the line is in it.
  WriteFile(dir / "xdg-open", "#!/bin/sh\nexec >> " + (dir / "opened") +
                                  "\nsleep 0.3\nprintf '[%s]\\n' \"$@\"\n");
  ::chmod((dir / "xdg-open").c_str(), 0755);
  // Copied into a string, since the pointer from getenv may no longer be valid after setenv.
  const std::string savedPath = std::getenv("PATH");
  ::setenv("PATH", (dir.Path() + ":" + savedPath).c_str(), 1);
  TXrDialogEvent heading = Event(TKind::kLink);
  heading.link = u"HDG:install";
  TXrDialogEvent page = Event(TKind::kLink);
  page.link = u"https://example.org/notes";
  host.script = {heading, page, Event(TKind::kControl, 7)};
  EXPECT_EQ(1, Run({{{1, 7}, 1}}));
  ::setenv("PATH", savedPath.c_str(), 1);
  // The opener runs detached: wait until it has written a whole line, not until its file exists.
  const auto isLineWritten = [&] {
    return PathExists(dir / "opened") && ReadFile(dir / "opened").ends_with('\n');
  };
  // Gives up after 3000 waits of 10 ms, about 30 seconds, so an opener that never writes fails the
  // comparison below instead of hanging the test.
  for (int i = 0; i < 3000 && !isLineWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("[https://example.org/notes]\n", ReadFile(dir / "opened"));
  EXPECT_EQ((std::vector<TSeen>{{0, 0}, {1, 7}, {2, 1}}), seen);  // links raise no callback event here
}

class XrProgressBoxTest : public XrDialogLoopTest {
 protected:
  // Filled by the thread of the progress box and read by the test, hence the lock around each
  // access while the box runs.
  struct TRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TSeen> events;
    void Add(std::int64_t event, std::int64_t value) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({event, value});
      changed.notify_all();
    }
    void WaitForEnd() {
      std::unique_lock<std::mutex> lock(mutex);
      // Event 2 is the last one a box sends, so once it is there the list no longer changes and
      // can be compared without the lock.
      changed.wait(lock, [this] { return !events.empty() && events.back().event == 2; });
    }
  };
  TXrDialogCallback Recording(TRecord* record, std::int64_t answer) {
    // The callback keeps a plain pointer, so the record has to outlive the box; the tests call
    // WaitForEnd before theirs goes out of scope.
    return [record, answer](std::int64_t event, std::int64_t, std::int64_t value) {
      record->Add(event, value);
      return event == 1 ? answer : 0;
    };
  }
  void Close() {
    // The flag is set before the message is pushed, so the thread that takes the message finds the
    // request already made.
    host.channel->isCloseRequested = true;
    host.channel->events.Push(Event(TKind::kCloseMessage));
  }
};

TEST_F(XrProgressBoxTest, TheCallerGoesOnOnceEventZeroWasHandledAndOnlyTheCloseMessageEndsIt) {
  for (int round = 0; round < 2; ++round) {  // a second box in the same process works as well
    TRecord record;
    host.script = {Event(TKind::kCloseButton), Event(TKind::kEnter), Event(TKind::kControl, 41)};
    EXPECT_EQ(0, ShowProgressBox(t.context, Recording(&record, 0), host));
    {
      // The box may be adding its next event at this moment. Only the first entry is certain now,
      // so only that one is compared.
      std::lock_guard<std::mutex> lock(record.mutex);
      ASSERT_FALSE(record.events.empty());
      EXPECT_EQ((TSeen{0, 0}), record.events[0]);
    }
    Close();
    record.WaitForEnd();
    // The close button and Enter left no trace: neither reached the callback nor ended the box.
    // Control 41 was answered with 0, so the box stayed until Close, and its result is 0.
    EXPECT_EQ((std::vector<TSeen>{{0, 0}, {1, 41}, {2, 0}}), record.events);
    // The window is destroyed after event 2, so the test has to wait for it. Both rounds use the
    // same host, which makes the expected count 1 and then 2.
    EXPECT_EQ(static_cast<std::size_t>(round + 1), host.WaitDestroyed(round + 1).size());
  }
}

TEST_F(XrProgressBoxTest, AControlAnsweredWithAResultEndsTheBoxWithIt) {
  TRecord record;
  host.script = {Event(TKind::kControl, 41)};
  EXPECT_EQ(0, ShowProgressBox(t.context, Recording(&record, 5), host));
  record.WaitForEnd();
  // The answer 5 ends the box without a call to Close and is handed on as the value of event 2.
  EXPECT_EQ((std::vector<TSeen>{{0, 0}, {1, 41}, {2, 5}}), record.events);
  EXPECT_EQ(std::vector<std::int64_t>{kWindow}, host.WaitDestroyed(1));
}

TEST_F(XrProgressBoxTest, WithoutItsDefinitionNothingIsShownOrReported) {
  WriteFile(dir / "xrdlg.dat", "[dlgone]\n\n#XR.Dlg\n1\n1\nOne\n#EndDlg\n");
  TRecord record;
  // The return value is 0 here as well as for a box that was shown, so only the empty record and
  // the untouched host tell the two apart. Unlike ShowDialogBox, a missing definition brings no
  // message.
  EXPECT_EQ(0, ShowProgressBox(t.context, Recording(&record, 0), host));
  EXPECT_TRUE(record.events.empty());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_TRUE(host.built.empty());
}

}  // namespace
}  // namespace kelvra::xr
