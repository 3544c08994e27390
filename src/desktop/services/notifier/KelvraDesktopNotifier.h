// The bridge's notifier on Linux: the bridge's calls handed to TKelvraNotifier, which keeps the
// launcher entry's state and timers and acts through its Linux desktop (launcher signal, urgency
// hint, libcanberra, libnotify). Borrows the notifier; it must outlive this object.
// Main thread only.
#pragma once

#include "KelvraBridgeHost.h"
#include "KelvraNotify.h"

namespace kelvra {

class TDesktopBridgeNotifier : public TBridgeNotifier {
 public:
  explicit TDesktopBridgeNotifier(TKelvraNotifier& target) : notifier(target) {}

  void SetProgress(int64_t done, int64_t total) override { notifier.SetProgress(done, total); }
  void SetPaused(bool paused) override { notifier.SetPaused(paused); }
  void ShowWaiting() override { notifier.ShowWaiting(); }
  void Finish(bool success, bool clear) override { notifier.Finish(success, clear); }
  void Clear() override { notifier.Clear(); }
  bool Flash() override { return notifier.Flash(); }
  void Sound(bool success) override { notifier.Sound(success); }
  bool ShowBalloon(const std::string& title, const std::string& text, bool isError) override {
    return notifier.ShowBalloon(title, text, isError);
  }
  bool IsWindowActive() override { return notifier.IsWindowActive(); }
  void WindowActivated() override { notifier.WindowActivated(); }

 private:
  TKelvraNotifier& notifier;
};

}  // namespace kelvra
