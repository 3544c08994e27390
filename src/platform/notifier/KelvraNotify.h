// TKelvraNotifier shows the state of a running job outside the program's window: progress and a
// paused state on the program's launcher entry, the window asking for attention while a job
// waits for an answer, and at the end of a job a finished state, a sound, the attention request
// and a desktop notification. The desktop program and the companion joiner both use it; each
// decides from the user's options which of these to call.
//
// This is the state machine alone: it keeps what the launcher last showed, clears a finished
// state 2000 ms after the user is back in the window, and takes a notification down after
// 60000 ms. What the desktop really does is behind TNotifierDesktop (launcher signal, urgency
// hint, sound, notifications) and the timers behind TNotifierTimers, so tests drive it with
// fakes and no display.
//
// Test hook KELVRA_TEST_NOTIFY, read once by the constructor: a log file path, optionally
// followed by ";" and "inactive" or "active" (any case, blanks trimmed), which make the window
// count as never or always active. Each action then appends one line to that file.
//
// Borrows the desktop and the timers: both must outlive the notifier. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelvra {

// What the launcher entry shows; the numbers are the ones the test log prints.
enum class TTaskbarState : int32_t { kClear = 0, kNormal = 1, kPaused = 2, kError = 3 };
// "clear", "normal", "paused", "error".
const char* TaskbarStateName(TTaskbarState state);

// The desktop the notifier acts on. Every call may fail quietly (no session bus, no
// notification service, no sound server): the result says whether the system accepted it.
class TNotifierDesktop {
 public:
  virtual ~TNotifierDesktop() = default;
  // Called once, on the first state change: prepares the launcher (connects to the session
  // bus). False leaves the launcher unused for the notifier's life.
  virtual bool ConnectLauncher() = 0;
  // Whether an owner window is set: without one there is no launcher state and no attention.
  virtual bool HasWindow() = 0;
  // For the test log: ids of the top-level window and the window (0 when unknown), and whether
  // the window still exists.
  virtual uint32_t RootWindowId() = 0;
  virtual uint32_t WindowId() = 0;
  virtual bool WindowIsValid() = 0;
  // Shows state on the launcher: the bar hidden for kClear; otherwise visible, with
  // valuePerMille (0 to 1000) when it is 0 or more, the previous value when it is -1.
  virtual bool UpdateLauncher(TTaskbarState state, int32_t valuePerMille) = 0;
  // Asks for attention until the window comes to the front (the urgency hint).
  virtual bool RequestAttention() = 0;
  // The window is the active one (it or a window it owns has the focus).
  virtual bool IsWindowActive() = 0;
  // Brings the window to the front (a click on the notification).
  virtual void PresentWindow() = 0;
  // The desktop's sound for a job that succeeded or failed.
  virtual bool PlaySound(bool success) = 0;
  // Shows a notification, or replaces the one shown (replace); onClosed runs when it goes away
  // by itself or is dismissed, onClicked when the user clicks it (both on the main thread, and
  // never after RemoveBalloon()).
  virtual bool ShowBalloon(const std::string& title, const std::string& text, bool isError,
                           bool replace, std::function<void()> onClosed,
                           std::function<void()> onClicked) = 0;
  // Takes the notification down.
  virtual void RemoveBalloon() = 0;
};

// One-shot timers on the owner's main loop.
class TNotifierTimers {
 public:
  virtual ~TNotifierTimers() = default;
  // fire runs once, intervalMs from now, on the main thread; returns a non-zero id.
  virtual uint64_t StartTimer(int64_t intervalMs, std::function<void()> fire) = 0;
  // A timer that has fired or is unknown is ignored.
  virtual void StopTimer(uint64_t id) = 0;
};

class TKelvraNotifier {
 public:
  static constexpr int64_t kClearDelayMs = 2000;
  static constexpr int64_t kBalloonLifeMs = 60000;

  // Reads the test hook from the environment.
  TKelvraNotifier(TNotifierDesktop& desktop, TNotifierTimers& timers);
  // Stops both timers and takes the notification down.
  ~TKelvraNotifier();
  TKelvraNotifier(const TKelvraNotifier&) = delete;
  TKelvraNotifier& operator=(const TKelvraNotifier&) = delete;

  // Ignored when total < 1. The bar at min(done, total) * 1000 / total, paused when paused.
  void SetProgress(int64_t done, int64_t total);
  void SetPaused(bool isPaused);
  // The job waits for an answer: the paused state at the last value.
  void ShowWaiting();
  // The end of a job: clear, or a full bar (success) or the error state at the last value,
  // cleared 2000 ms after the window is (or becomes) active.
  void Finish(bool success, bool clear);
  void Clear();
  // The owner's window became active.
  void WindowActivated();
  // Asks for attention; false without a window.
  bool Flash();
  void Sound(bool success);
  bool ShowBalloon(const std::string& title, const std::string& text, bool isError);
  bool IsWindowActive();

  // State, for the owner and tests.
  TTaskbarState LastState() const { return lastState; }
  int32_t LastValue() const { return lastValue; }
  bool IsFinished() const { return finished; }
  bool IsBalloonShown() const { return balloonShown; }

  // The hook's parts, parsed: path, and the forced activity ("" none, "active", "inactive").
  struct TTestHook {
    std::string logPath;
    bool forceActive = false;
    bool forceInactive = false;
  };
  static TTestHook ParseTestHook(const std::string& value);

 private:
  void SetState(TTaskbarState state, int32_t value);
  void StopClearTimer();
  void StartClearTimer();
  void ClearTimerFired();
  void RemoveBalloon();
  void LogLine(const std::string& line);

  // Borrowed; constant after construction.
  TNotifierDesktop& desktop;
  TNotifierTimers& timers;
  const TTestHook hook;

  // Main thread only.
  bool launcherTried = false;
  bool launcherConnected = false;
  TTaskbarState lastState = TTaskbarState::kClear;
  int32_t lastValue = -1;
  bool rootLogged = false;
  bool finished = false;
  bool paused = false;
  uint64_t clearTimer = 0;
  bool balloonShown = false;
  uint64_t balloonTimer = 0;
};

}  // namespace kelvra
