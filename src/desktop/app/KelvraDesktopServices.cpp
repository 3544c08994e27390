#include "KelvraDesktopServices.h"

namespace kelvra {

TDesktopServices::TDesktopServices()
    : notifierDesktop("kelvra.desktop", "Kelvra", nullptr),
      notifier(notifierDesktop, timers),
      bridgeNotifier(notifier) {
  shell.SetIconRenderer(RenderThemedIconPng);
}

void TDesktopServices::SetWindow(GtkWindow* window) {
  dialogs.SetParent(window);
  // The window's activation reaches the notifier through the bridge, so the adapter only
  // clears the urgency hint.
  notifierWindow = std::make_unique<TGtkNotifierWindow>(window, nullptr);
  notifierDesktop.SetWindow(notifierWindow.get());
}

}  // namespace kelvra
