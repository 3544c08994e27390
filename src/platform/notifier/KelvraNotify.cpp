/*
 * Turns progress, pause and finish calls into launcher updates and passes attention requests,
 * sounds and balloons to the desktop, logging the outcomes when the test hook names a file.
 * Taskbar changes go through SetState, which drops repeats and keeps the last state and value for
 * the pause and finish calls to build on. After Finish without clear, the final state stays until
 * the window is active and a delay has run; new progress cancels that. A balloon is withdrawn by a
 * desktop callback, its own timer or the destructor, whichever comes first.
 */
#include "KelvraNotify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "KelvraAscii.h"

namespace kelvra {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string HookFromEnvironment() {
  const char* value = std::getenv("KELVRA_TEST_NOTIFY");
  return value != nullptr ? std::string(value) : std::string();
}

std::string Hex8(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

}  // namespace

const char* TaskbarStateName(TTaskbarState state) {
  switch (state) {
    case TTaskbarState::kClear: return "clear";
    case TTaskbarState::kNormal: return "normal";
    case TTaskbarState::kPaused: return "paused";
    case TTaskbarState::kError: return "error";
  }
  return "clear";
}

// Reads a path and an optional mode: "/tmp/n.log; inactive" gives logPath "/tmp/n.log" and
// forceInactive. Without a semicolon the whole text is the path, and an unknown mode sets neither
// flag.
TKelvraNotifier::TTestHook TKelvraNotifier::ParseTestHook(const std::string& value) {
  TTestHook hook;
  const std::string_view text(value);
  const std::size_t semicolon = text.find(';');
  hook.logPath = std::string(TrimBlanks(text.substr(0, semicolon)));
  if (semicolon != std::string_view::npos) {
    const std::string_view mode = TrimBlanks(text.substr(semicolon + 1));
    hook.forceInactive = EqualsNoCase(mode, "inactive");
    hook.forceActive = EqualsNoCase(mode, "active");
  }
  return hook;
}

TKelvraNotifier::TKelvraNotifier(TNotifierDesktop& desktopSide, TNotifierTimers& loopTimers)
    : desktop(desktopSide), timers(loopTimers), hook(ParseTestHook(HookFromEnvironment())) {}

// The callbacks of both timers hold this, so neither timer may outlive the object.
TKelvraNotifier::~TKelvraNotifier() {
  StopClearTimer();
  RemoveBalloon();
}

void TKelvraNotifier::LogLine(const std::string& line) {
  if (hook.logPath.empty()) return;
  // Appending keeps the earlier lines; "e" closes the descriptor in programs started by exec.
  std::FILE* file = std::fopen(hook.logPath.c_str(), "ae");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

void TKelvraNotifier::SetState(TTaskbarState state, int32_t value) {
  // One fixed value for the clear state lets a second clear count as a repeat.
  if (state == TTaskbarState::kClear) value = -1;
  if (state == lastState && value == lastValue) return;
  // The connection is tried once; after a failure, later changes are only remembered and logged
  // with result 0.
  if (!launcherTried) {
    launcherTried = true;
    launcherConnected = desktop.ConnectLauncher();
  }
  bool result = false;
  if (launcherConnected && desktop.HasWindow()) {
    if (!rootLogged) {
      rootLogged = true;
      LogLine("root " + Hex8(desktop.RootWindowId()) + " window " + Hex8(desktop.WindowId()) +
              " valid " + (desktop.WindowIsValid() ? "1" : "0"));
    }
    result = desktop.WindowIsValid();
    const bool valueShown = state != TTaskbarState::kClear && value >= 0;
    // A negative value means there is none to show, so without a state change nothing is sent.
    if (state != lastState || valueShown) {
      if (!desktop.UpdateLauncher(state, valueShown ? value : -1)) result = false;
    }
  }
  // Stored even when the launcher failed, so the same call made again is not retried.
  lastState = state;
  lastValue = value;
  if (state == TTaskbarState::kClear) {
    LogLine(std::string("taskbar clear ") + (result ? "1" : "0"));
  } else {
    LogLine(std::string("taskbar ") + TaskbarStateName(state) + " " + std::to_string(value) +
            " " + (result ? "1" : "0"));
  }
}

void TKelvraNotifier::SetProgress(int64_t done, int64_t total) {
  if (total < 1) return;
  StopClearTimer();
  finished = false;
  done = std::clamp<int64_t>(done, 0, total);
  // done * 1000 can pass the 64-bit range for the largest totals: whole part and remainder.
  const int64_t whole = done / total;
  const int64_t rest = done % total;
  // In thousandths: 3 of 8 gives 3 * 1000 / 8 = 375. In the second form total is larger than rest,
  // so total / 1000 cannot be zero.
  const int64_t restPerMille =
      rest <= INT64_MAX / 1000 ? rest * 1000 / total : rest / (total / 1000);
  const auto value = static_cast<int32_t>(whole * 1000 + restPerMille);
  SetState(paused ? TTaskbarState::kPaused : TTaskbarState::kNormal, value);
}

void TKelvraNotifier::SetPaused(bool isPaused) {
  paused = isPaused;
  if (isPaused) {
    // After a clear lastValue is -1, so the pause then shows at 0.
    SetState(TTaskbarState::kPaused, std::max(lastValue, 0));
  } else if (lastState == TTaskbarState::kPaused) {
    // Only a paused display goes back to normal; an error or cleared state is left as it is.
    SetState(TTaskbarState::kNormal, lastValue);
  }
}

// Leaves the paused flag alone, so the next SetProgress returns to the normal state unless
// SetPaused is in force.
void TKelvraNotifier::ShowWaiting() { SetState(TTaskbarState::kPaused, std::max(lastValue, 0)); }

void TKelvraNotifier::Finish(bool success, bool clear) {
  paused = false;
  if (clear) {
    Clear();
    return;
  }
  if (success) {
    SetState(TTaskbarState::kNormal, 1000);
  } else {
    // A failure keeps the bar where it stopped, or fills it when no progress was shown.
    SetState(TTaskbarState::kError, lastValue > 0 ? lastValue : 1000);
  }
  finished = true;
  StopClearTimer();
  // With an inactive window the delay starts later, in WindowActivated.
  if (IsWindowActive()) StartClearTimer();
}

void TKelvraNotifier::Clear() {
  StopClearTimer();
  finished = false;
  SetState(TTaskbarState::kClear, -1);
}

void TKelvraNotifier::WindowActivated() {
  // A running timer is not restarted, so repeated activations do not prolong the delay.
  if (finished && clearTimer == 0) StartClearTimer();
}

void TKelvraNotifier::StartClearTimer() {
  clearTimer = timers.StartTimer(kClearDelayMs, [this] { ClearTimerFired(); });
}

void TKelvraNotifier::StopClearTimer() {
  if (clearTimer == 0) return;
  timers.StopTimer(std::exchange(clearTimer, 0));
}

void TKelvraNotifier::ClearTimerFired() {
  // The timer has already fired; zeroing its id keeps Clear from stopping it again.
  clearTimer = 0;
  if (finished) Clear();
}

bool TKelvraNotifier::Flash() {
  bool result = false;
  if (desktop.HasWindow()) {
    desktop.RequestAttention();  // whatever the desktop answers, the request was made
    result = true;
  }
  LogLine(std::string("flash ") + (result ? "1" : "0"));
  return result;
}

void TKelvraNotifier::Sound(bool success) {
  const bool played = desktop.PlaySound(success);
  LogLine(std::string("sound ") + (success ? "ok" : "error") + " " + (played ? "1" : "0"));
}

bool TKelvraNotifier::ShowBalloon(const std::string& title, const std::string& text,
                                  bool isError) {
  const bool shown = desktop.ShowBalloon(
      title, text, isError, balloonShown, [this] { RemoveBalloon(); },
      [this] {
        RemoveBalloon();
        desktop.PresentWindow();
      });
  // A failed attempt leaves an earlier balloon and its timer untouched; a successful one starts
  // the lifetime afresh.
  if (shown) {
    balloonShown = true;
    if (balloonTimer != 0) timers.StopTimer(balloonTimer);
    balloonTimer = timers.StartTimer(kBalloonLifeMs, [this] {
      balloonTimer = 0;
      RemoveBalloon();
    });
  }
  LogLine(std::string("notify ") + (isError ? "error" : "info") + " " + (shown ? "1" : "0") + " " +
          title + " | " + text);
  return shown;
}

void TKelvraNotifier::RemoveBalloon() {
  if (!balloonShown) return;
  // Reset before the desktop is called, so a callback arriving from that call returns at once.
  balloonShown = false;
  if (balloonTimer != 0) timers.StopTimer(std::exchange(balloonTimer, 0));
  desktop.RemoveBalloon();
}

bool TKelvraNotifier::IsWindowActive() {
  if (hook.forceInactive) return false;
  if (hook.forceActive) return true;
  return desktop.HasWindow() && desktop.IsWindowActive();
}

}  // namespace kelvra
