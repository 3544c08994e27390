/*
 * Ties the notifier to GTK: one class wraps the owner's window, the other runs one-shot timers on
 * the GLib main loop. The window pointer turns null when GTK destroys the window, and the methods
 * check for that. Each timer's record stays in a map until it fires, is stopped or its owner goes
 * away, because GLib holds a bare pointer to it.
 */
#include "KelvraNotifyGtk.h"

#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace kelvra {

namespace {

// Gives 0 for a null widget, one not yet realized (it has no GdkWindow) or a display other than
// X11.
uint32_t XidOf(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdkWindow = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  if (gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow)) {
    return static_cast<uint32_t>(gdk_x11_window_get_xid(gdkWindow));
  }
#else
  static_cast<void>(widget);
#endif
  return 0;
}

}  // namespace

TGtkNotifierWindow::TGtkNotifierWindow(GtkWindow* gtkWindow, std::function<void()> onActivated)
    : window(gtkWindow), activated(std::move(onActivated)) {
  if (window == nullptr) return;
  // GObject keeps the address of this field and writes null there, so the destructor must
  // unregister it while the window still lives.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  activeHandler = g_signal_connect(window, "notify::is-active", G_CALLBACK(ActiveChanged), this);
}

TGtkNotifierWindow::~TGtkNotifierWindow() {
  if (window == nullptr) return;
  g_signal_handler_disconnect(window, activeHandler);
  g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
}

void TGtkNotifierWindow::ActiveChanged(GObject* object, GParamSpec*, gpointer self) {
  auto* adapter = static_cast<TGtkNotifierWindow*>(self);
  GtkWindow* gtkWindow = GTK_WINDOW(object);
  if (!gtk_window_is_active(gtkWindow)) return;
  gtk_window_set_urgency_hint(gtkWindow, FALSE);
  // A copy, and adapter is not touched afterwards, so the handler may destroy the adapter.
  const std::function<void()> handler = adapter->activated;
  if (handler) handler();
}

uint32_t TGtkNotifierWindow::Id() { return XidOf(GTK_WIDGET(window)); }

uint32_t TGtkNotifierWindow::RootId() {
  if (window == nullptr) return 0;
  GtkWindow* root = window;
  while (gtk_window_get_transient_for(root) != nullptr) root = gtk_window_get_transient_for(root);
  return XidOf(GTK_WIDGET(root));
}

bool TGtkNotifierWindow::IsActive() {
  if (window == nullptr) return false;
  if (gtk_window_is_active(window)) return true;
  // A dialog of ours in front counts: the user is with us.
  GList* toplevels = gtk_window_list_toplevels();
  bool active = false;
  for (GList* item = toplevels; item != nullptr && !active; item = item->next) {
    GtkWindow* other = GTK_WINDOW(item->data);
    if (!gtk_window_is_active(other)) continue;
    // Walks up from the active window, so a dialog of a dialog of ours counts, but an unrelated
    // window of the program does not.
    for (GtkWindow* up = other; up != nullptr; up = gtk_window_get_transient_for(up)) {
      if (up == window) active = true;
    }
  }
  g_list_free(toplevels);
  return active;
}

bool TGtkNotifierWindow::RequestAttention() {
  if (window == nullptr) return false;
  gtk_window_set_urgency_hint(window, TRUE);
  return true;
}

void TGtkNotifierWindow::Present() {
  if (window == nullptr) return;
  gtk_window_present(window);
}

TGLibNotifierTimers::~TGLibNotifierTimers() {
  for (auto& [id, timer] : live) g_source_remove(timer->source);
}

gboolean TGLibNotifierTimers::Fire(gpointer data) {
  auto* timer = static_cast<TTimer*>(data);
  TGLibNotifierTimers* owner = timer->owner;
  // With the entry erased before the call, the callback can start a new timer, and stopping its
  // own id does nothing.
  std::function<void()> fire = std::move(timer->fire);
  owner->live.erase(timer->id);  // frees timer: everything needed was taken out first
  fire();
  return G_SOURCE_REMOVE;
}

uint64_t TGLibNotifierTimers::StartTimer(int64_t intervalMs, std::function<void()> fire) {
  auto timer = std::make_unique<TTimer>();
  timer->owner = this;
  timer->id = ++lastId;
  timer->fire = std::move(fire);
  // 0 or a negative interval becomes 1 ms; a larger one than G_MAXINT is cut to it.
  const guint interval = static_cast<guint>(std::clamp<int64_t>(intervalMs, 1, G_MAXINT));
  timer->source = g_timeout_add(interval, Fire, timer.get());
  const uint64_t id = timer->id;
  live.emplace(id, std::move(timer));
  return id;
}

void TGLibNotifierTimers::StopTimer(uint64_t id) {
  const auto it = live.find(id);
  if (it == live.end()) return;
  // The source goes first, since its data points into the entry erased next.
  g_source_remove(it->second->source);
  live.erase(it);
}

}  // namespace kelvra
