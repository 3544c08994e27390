// The bridge's notifier calls reach the notifier's state machine and, through it, the desktop.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "KelvraDesktopNotifier.h"

namespace kelvra {
namespace {

// Records launcher updates, attention requests, sounds and balloons as text in one list, so that
// their order can be checked too. Each request succeeds, so the notifier never meets a refusal
// here.
class TFakeDesktop : public TNotifierDesktop {
 public:
  bool ConnectLauncher() override { return true; }
  bool HasWindow() override { return true; }
  uint32_t RootWindowId() override { return 1; }
  uint32_t WindowId() override { return 1; }
  bool WindowIsValid() override { return true; }
  bool UpdateLauncher(TTaskbarState state, int32_t value) override {
    calls.push_back(std::string("launcher ") + TaskbarStateName(state) + " " + std::to_string(value));
    return true;
  }
  bool RequestAttention() override {
    calls.push_back("attention");
    return true;
  }
  bool IsWindowActive() override { return active; }
  void PresentWindow() override {}
  bool PlaySound(bool success) override {
    calls.push_back(success ? "sound ok" : "sound error");
    return true;
  }
  // Both callbacks are dropped, so nothing ever happens to a balloon once it is shown.
  bool ShowBalloon(const std::string& title, const std::string& text, bool isError, bool,
                   std::function<void()>, std::function<void()>) override {
    calls.push_back(std::string(isError ? "error " : "info ") + title + " | " + text);
    return true;
  }
  void RemoveBalloon() override {}

  std::vector<std::string> calls;
  bool active = false;
};

class TNoTimers : public TNotifierTimers {
 public:
  // Ids count up from 1 and no callback is ever run, so only what the notifier does at once can
  // reach the desktop.
  uint64_t StartTimer(int64_t, std::function<void()>) override { return ++last; }
  void StopTimer(uint64_t) override {}
  uint64_t last = 0;
};

TEST(DesktopBridgeNotifier, CallsReachTheDesktop) {
  unsetenv("KELVRA_TEST_NOTIFY");
  TFakeDesktop desktop;
  TNoTimers timers;
  // Locals are destroyed in reverse order: the bridge goes first, then the notifier, and the fakes
  // they work with last.
  TKelvraNotifier notifier(desktop, timers);
  TDesktopBridgeNotifier bridgeNotifier(notifier);
  // The launcher counts in thousandths: 50 of 100 becomes 500.
  bridgeNotifier.SetProgress(50, 100);
  bridgeNotifier.SetProgress(50, 100);  // the same value touches the launcher once
  bridgeNotifier.SetPaused(true);
  // Pausing and failing change only the state; the launcher keeps the 500 it had reached.
  bridgeNotifier.Finish(false, false);
  EXPECT_TRUE(bridgeNotifier.Flash());
  bridgeNotifier.Sound(false);
  EXPECT_TRUE(bridgeNotifier.ShowBalloon("Split", "Failed", true));
  EXPECT_FALSE(bridgeNotifier.IsWindowActive());
  // The whole list is compared, so an extra call fails the test as well. It is checked before
  // Clear, whose own effect is therefore not in it.
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{"launcher normal 500", "launcher paused 500",
                                      "launcher error 500", "attention", "sound error",
                                      "error Split | Failed"}));
  EXPECT_TRUE(notifier.IsFinished());
  bridgeNotifier.Clear();
  EXPECT_EQ(notifier.LastState(), TTaskbarState::kClear);
}

}  // namespace
}  // namespace kelvra
