// The desktop's services for the bridge, put together for the desktop program: GTK file dialogs,
// the GIO shell with icons from the icon theme, disks, the notifier (launcher entry, urgency
// hint, sound, notifications) and the light or dark setting followed live.
// Owns them all; borrows the window set with SetWindow(), which must outlive the services or be
// reset first. Threads: the main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "KelvraBridgeHost.h"
#include "KelvraDesktopGtk.h"
#include "KelvraDesktopNotifier.h"
#include "KelvraDesktopShell.h"
#include "KelvraDesktopTheme.h"
#include "KelvraNotify.h"
#include "KelvraNotifyDesktop.h"
#include "KelvraNotifyGtk.h"

namespace kelvra {

class TDesktopServices {
 public:
  TDesktopServices();
  TDesktopServices(const TDesktopServices&) = delete;
  TDesktopServices& operator=(const TDesktopServices&) = delete;

  // Parents the dialogs on window and gives the notifier its window.
  void SetWindow(GtkWindow* window);
  TBridgeServices Services() { return {dialogs, shell, disks, bridgeNotifier, theme}; }
  TLinuxTheme& Theme() { return theme; }

 private:
  TGtkDialogs dialogs;
  TLinuxShell shell;
  TLinuxDisks disks;
  TLinuxTheme theme;
  // The notifier's parts, in the order they are built.
  std::unique_ptr<TGtkNotifierWindow> notifierWindow;
  TGLibNotifierTimers timers;
  TLinuxNotifierDesktop notifierDesktop;
  TKelvraNotifier notifier;
  TDesktopBridgeNotifier bridgeNotifier;
};

}  // namespace kelvra
