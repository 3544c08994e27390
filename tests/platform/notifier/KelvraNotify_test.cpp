// The notifier's state machine against a recording desktop and hand-fired timers; the test hook's
// log is read back as the file it writes.
#include "KelvraNotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// Drives TKelvraNotifier without a real desktop or clock. This fake records what the notifier asks
// for and answers from fields that a test can change; TFakeTimers holds callbacks until a test
// fires them. A test builds a notifier on the fixture's two fakes, calls it as a running job
// would, then reads its last state and value, the recorded calls or the log file. The balloon
// callbacks are kept too, so a test can play the user's click. The log tests set
// KELVRA_TEST_NOTIFY before they build the notifier.
class TFakeDesktop : public TNotifierDesktop {
 public:
  bool ConnectLauncher() override {
    ++connects;
    return launcherThere;
  }
  bool HasWindow() override { return hasWindow; }
  uint32_t RootWindowId() override { return 0x1200001; }
  uint32_t WindowId() override { return 0x1200005; }
  bool WindowIsValid() override { return hasWindow; }
  bool UpdateLauncher(TTaskbarState state, int32_t value) override {
    updates.push_back(std::string(TaskbarStateName(state)) + " " + std::to_string(value));
    return true;
  }
  bool RequestAttention() override {
    ++attention;
    return false;  // the desktop may refuse; Flash still reports the request
  }
  bool IsWindowActive() override { return active; }
  void PresentWindow() override { ++presented; }
  bool PlaySound(bool) override { return false; }
  bool ShowBalloon(const std::string& title, const std::string&, bool, bool replace,
                   std::function<void()> closed, std::function<void()> clicked) override {
    balloons.push_back(title + (replace ? " (replaces)" : ""));
    onClosed = std::move(closed);
    onClicked = std::move(clicked);
    return balloonAccepted;
  }
  void RemoveBalloon() override { ++removed; }

  bool launcherThere = true;
  bool hasWindow = true;
  bool active = false;
  bool balloonAccepted = true;
  int connects = 0;
  int attention = 0;
  int presented = 0;
  int removed = 0;
  std::vector<std::string> updates;
  std::vector<std::string> balloons;
  std::function<void()> onClosed;
  std::function<void()> onClicked;
};

// Keeps timers in a map and never looks at a clock. Tests find a timer by its interval, since the
// ids stay inside the notifier.
class TFakeTimers : public TNotifierTimers {
 public:
  uint64_t StartTimer(int64_t intervalMs, std::function<void()> fire) override {
    // Ids start at 1 because the counter is raised first, so 0 is never handed out.
    timers[++lastId] = {intervalMs, std::move(fire)};
    return lastId;
  }
  // Erasing an unknown id does nothing, so stopping a timer that has already fired is harmless.
  void StopTimer(uint64_t id) override { timers.erase(id); }
  // Fires the running timer of that interval; false when none runs.
  bool FireTimerOf(int64_t intervalMs) {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.first == intervalMs) {
        // The callback is moved out and its entry erased before the call, because the callback may
        // start or stop timers and so change the map. Returning right after it avoids using the
        // erased iterator. If two timers share the interval, the one with the lower id fires and
        // the other stays.
        auto fire = std::move(it->second.second);
        timers.erase(it);
        fire();
        return true;
      }
    }
    return false;
  }
  bool Runs(int64_t intervalMs) const {
    for (const auto& [id, timer] : timers) {
      if (timer.first == intervalMs) return true;
    }
    return false;
  }

  uint64_t lastId = 0;
  std::map<uint64_t, std::pair<int64_t, std::function<void()>>> timers;
};

// Clears the hook variable before and after each test, so neither the caller's environment nor a
// log test can switch the hook on elsewhere. The notifiers are locals of the test bodies, so the
// fakes outlive them.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("KELVRA_TEST_NOTIFY"); }
  void TearDown() override { unsetenv("KELVRA_TEST_NOTIFY"); }

  std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TFakeDesktop desktop;
  TFakeTimers timers;
};

TEST_F(NotifierTest, ProgressIsPerMilleOfTheTotal) {
  struct TCase {
    int64_t done, total;
    int32_t value;
  };
  // The value is done * 1000 / total rounded down, so 2 of 3 gives 666, and it is held within 0 to
  // 1000. In the last row a plain done * 1000 would overflow int64_t.
  const TCase cases[] = {{1, 3, 333}, {2, 3, 666}, {-5, 10, 0}, {11, 10, 1000},
                         {INT64_MAX / 3, INT64_MAX, 333}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
    // A new notifier for each row keeps the value of the row before out of the result.
    TKelvraNotifier notifier(desktop, timers);
    notifier.SetProgress(c.done, c.total);
    EXPECT_EQ(notifier.LastState(), TTaskbarState::kNormal);
    EXPECT_EQ(notifier.LastValue(), c.value);
  }
  TKelvraNotifier notifier(desktop, timers);
  // A total of 0 would mean dividing by zero. The value stays at -1, which is what a notifier
  // holds before any progress.
  notifier.SetProgress(5, 0);  // no total: nothing happens
  EXPECT_EQ(notifier.LastValue(), -1);
}

TEST_F(NotifierTest, UnchangedStateIsNotSentAgain) {
  TKelvraNotifier notifier(desktop, timers);
  notifier.SetProgress(50, 100);
  notifier.SetProgress(50, 100);
  notifier.SetProgress(60, 100);
  // Three calls give two updates: the repeated 500 is held back, and the single connection serves
  // both.
  EXPECT_EQ(desktop.updates, (std::vector<std::string>{"normal 500", "normal 600"}));
  EXPECT_EQ(desktop.connects, 1);
}

TEST_F(NotifierTest, PauseAndWaitKeepTheValue) {
  TKelvraNotifier notifier(desktop, timers);
  notifier.SetPaused(true);  // before any progress: paused at 0
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kPaused);
  EXPECT_EQ(notifier.LastValue(), 0);
  notifier.SetProgress(40, 100);  // progress while paused stays paused
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kPaused);
  notifier.SetPaused(false);
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kNormal);
  // The 40 of 100 reported during the pause was stored although the state stayed paused, so
  // resuming shows 400 at once.
  EXPECT_EQ(notifier.LastValue(), 400);
  // Waiting uses the paused state as well, but is entered without SetPaused.
  notifier.ShowWaiting();
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kPaused);
  EXPECT_EQ(notifier.LastValue(), 400);
}

TEST_F(NotifierTest, FinishShowsTheOutcome) {
  struct TCase {
    const char* label;
    int64_t progress;  // -1: none before the end
    bool success;
    TTaskbarState state;
    int32_t value;
  };
  // Success fills the bar whatever was reported before. A failure keeps the progress reached, 30
  // of 100 giving 300, but with none or zero it shows a full error bar, not one at 0.
  const TCase cases[] = {{"success", 30, true, TTaskbarState::kNormal, 1000},
                         {"failure midway", 30, false, TTaskbarState::kError, 300},
                         {"failure at once", -1, false, TTaskbarState::kError, 1000},
                         {"failure at zero", 0, false, TTaskbarState::kError, 1000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TKelvraNotifier notifier(desktop, timers);
    if (c.progress >= 0) notifier.SetProgress(c.progress, 100);
    notifier.Finish(c.success, false);
    EXPECT_EQ(notifier.LastState(), c.state);
    EXPECT_EQ(notifier.LastValue(), c.value);
    EXPECT_TRUE(notifier.IsFinished());
  }
}

TEST_F(NotifierTest, CancelledJobLeavesNothingOnTheLauncher) {
  TKelvraNotifier notifier(desktop, timers);
  notifier.SetProgress(30, 100);
  notifier.SetPaused(true);
  // The second argument marks the job as cancelled and outweighs the failed result: the launcher
  // is cleared instead of showing an error.
  notifier.Finish(false, true);
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kClear);
  EXPECT_EQ(notifier.LastValue(), -1);
  EXPECT_FALSE(notifier.IsFinished());
  // SetPaused(false) was never called, so a normal state here shows that Finish dropped the pause.
  notifier.SetProgress(10, 100);  // the pause ended with the job
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kNormal);
}

TEST_F(NotifierTest, FinishedStateClearsAfterTheUserIsBack) {
  TKelvraNotifier notifier(desktop, timers);
  notifier.SetProgress(30, 100);
  notifier.Finish(true, false);
  EXPECT_FALSE(timers.Runs(TKelvraNotifier::kClearDelayMs));  // window in the background
  desktop.active = true;
  // Changing the fake's active field notifies nobody, so the test has to report the activation
  // itself; that is what starts the clearing timer.
  notifier.WindowActivated();
  ASSERT_TRUE(timers.FireTimerOf(TKelvraNotifier::kClearDelayMs));
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kClear);
  EXPECT_FALSE(notifier.IsFinished());
}

TEST_F(NotifierTest, FinishWhileActiveClearsLaterUnlessANewJobStarts) {
  desktop.active = true;
  TKelvraNotifier notifier(desktop, timers);
  notifier.Finish(true, false);
  EXPECT_TRUE(timers.Runs(TKelvraNotifier::kClearDelayMs));
  // If the timer kept running, it would later wipe the new job's progress off the launcher.
  notifier.SetProgress(1, 100);  // the next job stops the clearing
  EXPECT_FALSE(timers.Runs(TKelvraNotifier::kClearDelayMs));
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kNormal);
}

TEST_F(NotifierTest, FlashNeedsAWindow) {
  TKelvraNotifier notifier(desktop, timers);
  EXPECT_TRUE(notifier.Flash());  // even though the desktop refused
  desktop.hasWindow = false;
  EXPECT_FALSE(notifier.Flash());
  // The count stays at 1: without a window the second Flash returns false before the desktop is
  // asked.
  EXPECT_EQ(desktop.attention, 1);
}

TEST_F(NotifierTest, BalloonIsReplacedAndTakenDownAfterAMinute) {
  TKelvraNotifier notifier(desktop, timers);
  EXPECT_TRUE(notifier.ShowBalloon("One", "text", false));
  EXPECT_TRUE(notifier.ShowBalloon("Two", "text", true));
  EXPECT_EQ(desktop.balloons, (std::vector<std::string>{"One", "Two (replaces)"}));
  // FireTimerOf removes one timer, so a leftover from the first balloon would still be found by
  // the next check.
  ASSERT_TRUE(timers.FireTimerOf(TKelvraNotifier::kBalloonLifeMs));
  EXPECT_FALSE(timers.Runs(TKelvraNotifier::kBalloonLifeMs));  // the first timer was replaced
  EXPECT_FALSE(notifier.IsBalloonShown());
  // One removal for two balloons: the replacement did not take the first one down separately, the
  // expired timer did.
  EXPECT_EQ(desktop.removed, 1);
}

TEST_F(NotifierTest, BalloonClickBringsTheWindowBack) {
  TKelvraNotifier notifier(desktop, timers);
  ASSERT_TRUE(notifier.ShowBalloon("Done", "text", false));
  // Plays the user's click through the callback that the notifier gave the desktop. It must
  // present the window, forget the balloon and stop its timer.
  desktop.onClicked();
  EXPECT_EQ(desktop.presented, 1);
  EXPECT_FALSE(notifier.IsBalloonShown());
  EXPECT_FALSE(timers.Runs(TKelvraNotifier::kBalloonLifeMs));
}

TEST_F(NotifierTest, RefusedBalloonStartsNoTimer) {
  desktop.balloonAccepted = false;
  TKelvraNotifier notifier(desktop, timers);
  EXPECT_FALSE(notifier.ShowBalloon("Done", "text", false));
  EXPECT_FALSE(timers.Runs(TKelvraNotifier::kBalloonLifeMs));
}

TEST_F(NotifierTest, TestHookParsing) {
  struct TCase {
    const char* value;
    const char* path;
    bool active, inactive;
  };
  // The value is a path, optionally followed by a semicolon and a mode. Blanks around both are
  // trimmed, the mode is matched without regard to case, and an unknown mode sets neither flag
  // while the path still counts.
  const TCase cases[] = {{" /tmp/log ", "/tmp/log", false, false},
                         {"/tmp/log; InActive ", "/tmp/log", false, true},
                         {"/tmp/log;ACTIVE", "/tmp/log", true, false},
                         {"/tmp/log;sometimes", "/tmp/log", false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    const TKelvraNotifier::TTestHook hook = TKelvraNotifier::ParseTestHook(c.value);
    EXPECT_EQ(hook.logPath, c.path);
    EXPECT_EQ(hook.forceActive, c.active);
    EXPECT_EQ(hook.forceInactive, c.inactive);
  }
}

TEST_F(NotifierTest, TestHookLogsEveryAction) {
  TScopedTempDir dir;
  const std::string log = dir.Path() + "/notify.log";
  setenv("KELVRA_TEST_NOTIFY", (log + ";active").c_str(), 1);
  {
    TKelvraNotifier notifier(desktop, timers);
    EXPECT_TRUE(notifier.IsWindowActive());  // forced, the desktop says otherwise
    notifier.SetProgress(1, 4);
    notifier.ShowWaiting();
    notifier.Flash();
    notifier.Sound(false);
    notifier.ShowBalloon("Unite failed", "piece 2", true);
    notifier.Finish(false, true);
  }
  // For taskbar, flash, sound and notify, a 0 or 1 reports the outcome: sound gives 0 because the
  // fake refuses it, while flash gives 1 although the desktop refused. Window ids are written as
  // eight hexadecimal digits. 1 of 4 gives 250, which waiting keeps, and a clear has no value.
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{
                               "root 01200001 window 01200005 valid 1",
                               "taskbar normal 250 1",
                               "taskbar paused 250 1",
                               "flash 1",
                               "sound error 0",
                               "notify error 1 Unite failed | piece 2",
                               "taskbar clear 1",
                           }));
}

TEST_F(NotifierTest, NoLauncherIsTriedOnceAndLoggedAsFailed) {
  TScopedTempDir dir;
  const std::string log = dir.Path() + "/notify.log";
  setenv("KELVRA_TEST_NOTIFY", log.c_str(), 1);
  desktop.launcherThere = false;
  TKelvraNotifier notifier(desktop, timers);
  notifier.SetProgress(1, 2);
  notifier.SetProgress(2, 2);
  // The failed connection is remembered, so the second update does not try again. Both updates are
  // still logged, with a closing 0, though none reaches the desktop.
  EXPECT_EQ(desktop.connects, 1);
  EXPECT_TRUE(desktop.updates.empty());
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{"taskbar normal 500 0", "taskbar normal 1000 0"}));
  EXPECT_EQ(notifier.LastValue(), 1000);  // remembered all the same
}

}  // namespace
}  // namespace kelvra
