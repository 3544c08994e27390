// The Self-Uniting window's behaviour through the companion run, with a recording view whose
// buttons are pressed by a script when the window waits for them.
#include "KelvraMorvelSfu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "KelvraMorvelTexts.h"
#include "KelvraSfuDesc.h"
#include "MorvelTestSupport.h"

namespace kelvra {
namespace {

using test::TIdleTimers;
using test::TRecordingDesktop;
using test::TScriptedDialogs;
using test::TSetFolder;

int64_t SizeOrZero(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

enum class TPress { kStart, kClose, kCloseBox };

class TFakeSfuView : public TSfuView {
 public:
  TFakeSfuView(TSfuViewEvents& viewEvents, TMorvelLoop& mainLoop)
      : events(viewEvents), loop(mainLoop) {}
  void SetCaption(const std::string& text) override { caption = text; }
  void SetTitle(const std::string& text) override { title = text; }
  void SetHeaderPicture(const std::string& path) override { header = path; }
  void SetLogText(const std::string& text) override { log = text; }
  void SetFileLine(const std::string& text) override { fileLine = text; }
  void SetPieceLine(const std::string&) override {}
  void SetPercent(const std::string&) override {}
  void SetDetail(const std::string&) override {}
  void SetStatus(const std::string& text, bool isError) override {
    status = text;
    statusIsError = isError;
  }
  void SetProgress(int32_t) override {}
  void SetDestination(const std::string& folder) override { destination = folder; }
  std::string Destination() override { return destination; }
  void EnableDestination(bool enabled) override {
    if (enabled) destinationEnabled = true;
  }
  void EnableStart(bool) override {}
  void EnableClose(bool) override {}
  void SetCloseCaption(const std::string& text) override { closeCaption = text; }
  void FocusStart() override {
    ++startWaits;
    Press(startPresses);
  }
  // Close is focused when a wait for it begins, and as Cancel when a join starts (no wait then).
  void FocusClose() override {
    if (closeCaption == "Cancel") {
      ++cancelFocuses;
      return;
    }
    ++closeWaits;
    visibleAtCloseWait = visible;
    Press(closePresses);
  }
  void SetVisible(bool isVisible) override { visible = isVisible; }
  void ShowAbout() override {}

  std::deque<TPress> startPresses;
  std::deque<TPress> closePresses{TPress::kClose, TPress::kClose};
  std::string caption, title, header, log, fileLine, status, closeCaption = "Close";
  std::string destination;
  bool statusIsError = false;
  bool visibleAtCloseWait = false;
  bool destinationEnabled = false;
  bool visible = false;
  int closeWaits = 0;
  int startWaits = 0;
  int cancelFocuses = 0;

 private:
  void Press(std::deque<TPress>& presses) {
    if (presses.empty()) {
      // Nobody would ever press: the test's script is short. End the wait instead of hanging.
      ADD_FAILURE() << "the window waits for a button the script does not press";
      loop.Terminate();
      return;
    }
    const TPress press = presses.front();
    presses.pop_front();
    loop.Defer(this, [this, press] {
      if (press == TPress::kStart) events.StartClicked();
      if (press == TPress::kClose) events.CloseClicked();
      if (press == TPress::kCloseBox) events.CloseRequested();
    });
  }
  TSfuViewEvents& events;
  TMorvelLoop& loop;
};

// Stands in for the desktop's opener. The opened application "runs" until the test releases it;
// waiting for it is bounded only so that a wait that blocks the main loop fails instead of hanging.
class TFakeOpener : public TFileOpener {
 public:
  class TProcess : public TOpenedProcess {
   public:
    explicit TProcess(TFakeOpener& owner) : opener(owner) {}
    void WaitForExit() override {
      std::unique_lock<std::mutex> guard(opener.lock);
      if (!opener.changed.wait_for(guard, std::chrono::seconds(30),
                                   [this] { return opener.released; })) {
        opener.waitTimedOut = true;
      }
    }

   private:
    TFakeOpener& opener;
  };

  bool Open(const std::string& path, const std::vector<std::string>&, const std::string&,
            std::unique_ptr<TOpenedProcess>* process, std::string*) override {
    opened.push_back(path);
    if (onOpen) onOpen();
    if (givesProcess) *process = std::make_unique<TProcess>(*this);
    return true;
  }
  // Any thread.
  void Release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }

  bool givesProcess = true;
  std::function<void()> onOpen;  // main thread, just before the run waits
  std::vector<std::string> opened;
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;     // guarded by lock
  bool waitTimedOut = false; // guarded by lock; read after the wait
};

class SfuTest : public ::testing::Test {
 protected:
  // Writes Morvel.ini beside the pieces, rebuilding into "out" beside the set folder.
  std::string WriteDescription(const TMorvelCompanionOptions& options) {
    TMorvelCompanionSet companionSet;
    companionSet.name = "data.bin";
    companionSet.title = "Holiday pictures";
    companionSet.size = 100000;
    companionSet.pieceCount = static_cast<uint32_t>(set.pieces.size());
    TMorvelPieceList pieces;
    for (std::size_t i = 0; i < set.pieces.size(); ++i) {
      const std::string& path = set.pieces[i];
      pieces.push_back({static_cast<uint32_t>(i + 1), path.substr(path.rfind('/') + 1),
                        SizeOrZero(path), 0});
    }
    const std::string ini = set.SetDir() + "/Morvel.ini";
    test::WriteFile(ini, BuildDescription(companionSet, options, pieces, "Morvel", "", ""));
    return ini;
  }
  TMorvelCompanionOptions Options() {
    TMorvelCompanionOptions options = DefaultCompanionOptions();
    options.destination = kSfuDestCustomFolder;
    options.customFolder = Output();
    options.welcome = "Welcome!";
    options.messageAtEnd = "Enjoy.";
    return options;
  }
  std::string Output() const { return set.dir / "out"; }
  TSfuEnvironment Environment() {
    return {loop, dialogs, desktop, timers,
            [this](TSfuViewEvents& events) -> std::unique_ptr<TSfuView> {
              ++viewsMade;
              if (!displayThere) return nullptr;
              auto made = std::make_unique<TFakeSfuView>(events, loop);
              made->startPresses = startPresses;
              if (closePresses) made->closePresses = *closePresses;
              view = made.get();
              return made;
            },
            [this](const std::string& text) { printed += text + "\n"; }, opener};
  }
  // The whole run as the program block does it.
  int32_t Run(const TMorvelCompanionOptions& options, bool neverAsk = false,
              bool windowless = false) {
    const std::string ini = WriteDescription(options);
    TSfuCompanionUI ui(Environment(), neverAsk, windowless, false);
    currentUi = &ui;
    const int32_t code = ui.FinishSelfUniting(RunCompanionFromIni(ini, ui, true, ui.Opener()));
    if (view != nullptr) {
      log = view->log;
      status = view->status;
      destinationEnabled = view->destinationEnabled;
      closeWaits = view->closeWaits;
      startWaits = view->startWaits;
      title = view->title;
      fileLine = view->fileLine;
      cancelFocuses = view->cancelFocuses;
      visibleAtCloseWait = view->visibleAtCloseWait;
      view = nullptr;
    }
    return code;
  }

  TSetFolder set;
  TPumpLoop loop;
  TScriptedDialogs dialogs;
  TRecordingDesktop desktop;
  TIdleTimers timers;
  TFakeOpener opener;
  bool displayThere = true;
  std::deque<TPress> startPresses{TPress::kStart};
  std::optional<std::deque<TPress>> closePresses;
  TFakeSfuView* view = nullptr;
  TSfuCompanionUI* currentUi = nullptr;
  int viewsMade = 0;
  std::string printed, log, status, title, fileLine;
  bool destinationEnabled = false;
  bool visibleAtCloseWait = false;
  int closeWaits = 0;
  int startWaits = 0;
  int cancelFocuses = 0;
};

TEST_F(SfuTest, StartJoinsIntoTheChosenFolder) {
  EXPECT_EQ(Run(Options()), 0);
  EXPECT_TRUE(set.SameAsSource(Output() + "/data.bin"));
  EXPECT_TRUE(destinationEnabled);
  EXPECT_EQ(title, "Holiday pictures");
  EXPECT_EQ(log.rfind("Welcome!", 0), 0u) << log;
  EXPECT_NE(log.find("Enjoy."), std::string::npos);
  EXPECT_EQ(status, "Restored and checked against the original: " + Output() + "/data.bin");
  EXPECT_EQ(closeWaits, 1);  // the final wait
  EXPECT_EQ(cancelFocuses, 1);  // Start went disabled under the focus: Cancel took it
}

TEST_F(SfuTest, AutoStartNeverAsksForTheDestination) {
  TMorvelCompanionOptions options = Options();
  options.autoStart = true;
  startPresses.clear();
  EXPECT_EQ(Run(options), 0);
  EXPECT_FALSE(destinationEnabled);
  EXPECT_EQ(startWaits, 0);
  EXPECT_TRUE(set.SameAsSource(Output() + "/data.bin"));
}

TEST_F(SfuTest, LockedDestinationStillWaitsForStart) {
  TMorvelCompanionOptions options = Options();
  options.lockDestination = true;
  startPresses = {TPress::kStart};
  EXPECT_EQ(Run(options), 0);
  EXPECT_FALSE(destinationEnabled);
  EXPECT_EQ(startWaits, 1);
  EXPECT_TRUE(set.SameAsSource(Output() + "/data.bin"));
}

TEST_F(SfuTest, ExistingOutputIsAskedAbout) {
  std::filesystem::create_directories(Output());
  test::WriteFile(Output() + "/data.bin", "keep me");
  dialogs.answers = {"Cancel"};
  EXPECT_EQ(Run(Options()), 4);
  EXPECT_EQ(test::ReadFile(Output() + "/data.bin"), "keep me");
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0], "The output file already exists: " + Output() + "/data.bin");
}

TEST_F(SfuTest, ClosingWhileWaitingForStartWritesNothing) {
  startPresses = {TPress::kCloseBox};
  EXPECT_EQ(Run(Options()), 6);
  EXPECT_NE(log.find("Nothing was written."), std::string::npos) << log;
  EXPECT_EQ(closeWaits, 0);  // the program exits without another wait
  EXPECT_FALSE(test::PathExists(Output() + "/data.bin"));
}

TEST_F(SfuTest, AnErrorKeepsTheWindowEvenWithAutoClose) {
  TMorvelCompanionOptions options = Options();
  options.autoClose = true;
  options.autoStart = true;
  startPresses.clear();
  std::filesystem::remove(set.pieces[0]);
  EXPECT_EQ(Run(options), 3);
  EXPECT_EQ(closeWaits, 1);
  EXPECT_NE(status.find("The first piece is not next to the app"), std::string::npos);
}

TEST_F(SfuTest, CancelDuringTheJoinGivesSix) {
  TMorvelCompanionOptions options = Options();
  options.autoStart = true;
  startPresses.clear();
  std::filesystem::rename(set.pieces[1], set.dir / "away.bin");
  // The piece question is open when the user presses Close and confirms.
  dialogs.beforeAnswer = [this] {
    dialogs.beforeAnswer = nullptr;
    dialogs.answers.push_front("Stop");  // the cancel confirmation
    currentUi->CloseClicked();
  };
  EXPECT_EQ(Run(options), 6);
  EXPECT_FALSE(test::PathExists(Output() + "/data.bin"));
  EXPECT_EQ(status, "Unite cancelled");
}

TEST_F(SfuTest, WindowlessMakesNoWindow) {
  EXPECT_EQ(Run(Options(), true, true), 0);
  EXPECT_EQ(viewsMade, 0);
  EXPECT_TRUE(set.SameAsSource(Output() + "/data.bin"));
}

// Without a display the run goes on without a window; standard error says what happened, for a
// join that worked as for one that wrote nothing.
TEST_F(SfuTest, WithoutADisplayStandardErrorSaysWhatHappened) {
  struct TCase {
    const char* label;
    std::function<void()> prepare;
    int32_t code;
    std::vector<std::string> said;
    bool outputKept = false;  // the existing output is still what it was
  };
  const std::string output = Output() + "/data.bin";
  const TCase cases[] = {
      {"joined", [] {}, 0, {"no display", "Enjoy.", "Restored: " + output}},
      {"existing output kept",
       [&] {
         std::filesystem::create_directories(Output());
         test::WriteFile(output, "keep me");
       },
       4, {"no display", "Nothing was written."}, true},
      {"first piece missing", [&] { std::filesystem::remove(set.pieces[0]); }, 3,
       {"no display", "The first piece is not next to the app"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    displayThere = false;
    printed.clear();
    std::filesystem::remove_all(Output());
    c.prepare();
    EXPECT_EQ(Run(Options()), c.code);
    for (const std::string& text : c.said) {
      EXPECT_NE(printed.find(text), std::string::npos) << printed;
    }
    if (c.outputKept) {
      EXPECT_EQ(test::ReadFile(output), "keep me");
    }
  }
}

// With openAfter and waitForEnd the window goes while the opened application runs, and the main
// loop keeps running meanwhile (the window draws, or really goes); it comes back for the final
// wait, and the file is deleted only after the application ended.
TEST_F(SfuTest, WaitingForTheOpenedAppHidesTheWindowAndKeepsTheLoopRunning) {
  TMorvelCompanionOptions options = Options();
  options.autoStart = true;
  options.openAfter = true;
  options.waitForEnd = true;
  options.deleteAfterRun = true;
  startPresses.clear();
  std::optional<bool> visibleDuringWait;
  bool fileThereDuringWait = false;
  // The application ends when the loop turns while the run waits for it.
  opener.onOpen = [&] {
    loop.Defer(this, [&] {
      visibleDuringWait = view->visible;
      fileThereDuringWait = test::PathExists(Output() + "/data.bin");
      opener.Release();
    });
  };
  EXPECT_EQ(Run(options), 0);
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_FALSE(opener.waitTimedOut) << "the main loop stood still while the app ran";
  ASSERT_TRUE(visibleDuringWait.has_value()) << "the main loop stood still while the app ran";
  EXPECT_FALSE(*visibleDuringWait);
  EXPECT_TRUE(fileThereDuringWait);
  EXPECT_FALSE(test::PathExists(Output() + "/data.bin"));  // deleted after the app ended
  EXPECT_EQ(closeWaits, 1);
  EXPECT_TRUE(visibleAtCloseWait);
  EXPECT_NE(log.find("Deleted data.bin"), std::string::npos) << log;
}

// A long path goes to the window whole: the status line limits it to its own room.
TEST_F(SfuTest, LongPathsAreGivenWhole) {
  TMorvelCompanionOptions options = Options();
  options.customFolder = Output() + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  EXPECT_EQ(Run(options), 0);
  const std::string output = options.customFolder + "/data.bin";
  EXPECT_TRUE(set.SameAsSource(output));
  EXPECT_EQ(status, "Restored and checked against the original: " + output);
  EXPECT_EQ(fileLine, "File name: data.bin");
}

TEST(HeaderPane, HeightFollowsThePicture) {
  EXPECT_EQ(HeaderPaneHeight(520, 200, 100, 178), 178);
  EXPECT_EQ(HeaderPaneHeight(520, 100, 200, 536 / 3), 178);  // twice as high: a third
  EXPECT_EQ(HeaderPaneHeight(520, 520, 100, 178), 100);
  EXPECT_EQ(HeaderPaneHeight(560, 560, 100, 0), 100);
  EXPECT_EQ(HeaderPaneHeight(520, 0, 100, 178), 0);
}

}  // namespace
}  // namespace kelvra
