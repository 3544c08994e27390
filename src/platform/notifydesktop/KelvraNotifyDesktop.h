// The notifier's desktop on Linux: the launcher entry's progress through the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus (docks and panels that
// show progress listen for it), notifications through org.freedesktop.Notifications (libnotify),
// sounds through libcanberra, and the window through TNotifierWindow (the GTK urgency hint).
// A missing bus, notification service or sound server makes the call answer false, nothing more.
// Notification texts are plain text: the body is escaped for a server that takes markup in it.
//
// The launcher entry is named by the application's desktop file id ("kelvra.desktop"); the
// launcher has no paused or error state, so those show the bar at their value.
//
// Borrows the window adapter (may be null: no window); it must outlive this object.
// Main thread only: notification clicks arrive through the GLib main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KelvraNotify.h"

namespace kelvra {

// The owner's window as the notifier needs it.
class TNotifierWindow {
 public:
  virtual ~TNotifierWindow() = default;
  virtual bool Exists() = 0;
  virtual uint32_t Id() = 0;      // 0 when the windowing system gives none
  virtual uint32_t RootId() = 0;  // the top-level window that carries the launcher entry
  virtual bool IsActive() = 0;
  // Sets the urgency hint; the window clears it when it becomes active.
  virtual bool RequestAttention() = 0;
  virtual void Present() = 0;
};

// The launcher signal's payload, kept apart so tests can read it without a bus.
struct TLauncherUpdate {
  std::string objectPath;  // "/com/canonical/unity/launcherentry/<hash of the uri>"
  std::string appUri;      // "application://<desktop file id>"
  bool progressVisible = false;
  bool hasProgress = false;
  double progress = 0;     // 0.0 to 1.0
};
TLauncherUpdate MakeLauncherUpdate(const std::string& desktopFileId, TTaskbarState state,
                                   int32_t valuePerMille);

class TLinuxNotifierDesktop : public TNotifierDesktop {
 public:
  // desktopFileId: "kelvra.desktop"; appName: the notifications' application name.
  TLinuxNotifierDesktop(std::string desktopFileId, std::string appName, TNotifierWindow* window);
  ~TLinuxNotifierDesktop() override;
  TLinuxNotifierDesktop(const TLinuxNotifierDesktop&) = delete;
  TLinuxNotifierDesktop& operator=(const TLinuxNotifierDesktop&) = delete;

  void SetWindow(TNotifierWindow* ownerWindow) { window = ownerWindow; }

  bool ConnectLauncher() override;
  bool HasWindow() override { return window != nullptr; }
  uint32_t RootWindowId() override { return window != nullptr ? window->RootId() : 0; }
  uint32_t WindowId() override { return window != nullptr ? window->Id() : 0; }
  bool WindowIsValid() override { return window != nullptr && window->Exists(); }
  bool UpdateLauncher(TTaskbarState state, int32_t valuePerMille) override;
  bool RequestAttention() override { return window != nullptr && window->RequestAttention(); }
  bool IsWindowActive() override { return window != nullptr && window->IsActive(); }
  void PresentWindow() override {
    if (window != nullptr) window->Present();
  }
  bool PlaySound(bool success) override;
  bool ShowBalloon(const std::string& title, const std::string& text, bool isError, bool replace,
                   std::function<void()> onClosed, std::function<void()> onClicked) override;
  void RemoveBalloon() override;

 private:
  struct TSystem;

  // Constant after construction.
  const std::string desktopId;
  const std::string applicationName;
  // Main thread only.
  TNotifierWindow* window;
  std::unique_ptr<TSystem> system;
};

}  // namespace kelvra
