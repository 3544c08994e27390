// The GTK side of the notifier: the owner's GtkWindow as a TNotifierWindow (X11 ids, focus,
// urgency hint cleared when the window becomes active) and one-shot timers on the GLib main loop.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "KelvraNotify.h"
#include "KelvraNotifyDesktop.h"

namespace kelvra {

// Borrows the window: it holds a weak reference and answers "no window" once GTK destroyed it.
class TGtkNotifierWindow : public TNotifierWindow {
 public:
  // onActivated runs each time the window becomes active (owners route it to
  // TKelvraNotifier::WindowActivated()).
  TGtkNotifierWindow(GtkWindow* gtkWindow, std::function<void()> onActivated);
  ~TGtkNotifierWindow() override;
  TGtkNotifierWindow(const TGtkNotifierWindow&) = delete;
  TGtkNotifierWindow& operator=(const TGtkNotifierWindow&) = delete;

  bool Exists() override { return window != nullptr; }
  uint32_t Id() override;
  uint32_t RootId() override;
  bool IsActive() override;
  bool RequestAttention() override;
  void Present() override;

 private:
  static void ActiveChanged(GObject* object, GParamSpec* spec, gpointer self);

  GtkWindow* window;  // null once destroyed (weak pointer)
  gulong activeHandler = 0;
  std::function<void()> activated;
};

class TGLibNotifierTimers : public TNotifierTimers {
 public:
  TGLibNotifierTimers() = default;
  ~TGLibNotifierTimers() override;
  TGLibNotifierTimers(const TGLibNotifierTimers&) = delete;
  TGLibNotifierTimers& operator=(const TGLibNotifierTimers&) = delete;

  uint64_t StartTimer(int64_t intervalMs, std::function<void()> fire) override;
  void StopTimer(uint64_t id) override;

 private:
  struct TTimer {
    TGLibNotifierTimers* owner = nullptr;
    uint64_t id = 0;
    guint source = 0;
    std::function<void()> fire;
  };
  static gboolean Fire(gpointer data);

  uint64_t lastId = 0;
  std::map<uint64_t, std::unique_ptr<TTimer>> live;
};

}  // namespace kelvra
