// The Markdown viewer as a GTK 3 widget: a drawing area with a picture of its own that the
// viewer draws on, the canvas events forwarded to the viewer, and its reactions applied (hand
// cursor, plain-text tool tips, redraws). One GLib timeout of 100 ms, shared by every widget,
// drives the scroll bar's auto-repeat; it starts with the first widget and stops with
// StopMarkdownTimer().
//
// A click on a link posts two events to the host on the GLib main loop, in this order: the
// custom link event and then the control event. The host then reads Viewer().Link() and decides
// what to do with it; the widget itself never opens anything.
//
// Owns its viewer and a reference to its GTK widget; destroying the object disconnects every
// handler (the dialog's unbind). If GTK destroys the widget first, the viewer stops drawing.
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "KelvraMarkdownCairo.h"
#include "KelvraMarkdownViewer.h"

namespace kelvra {

enum class TMarkdownPosted {
  kLinkEvent,     // the custom event 65536
  kControlEvent,  // the control event the host acts on
};

class TMarkdownWidget {
 public:
  // width and height in unscaled pixels; dpi: the screen's dots per inch (96 unless the
  // desktop says otherwise). existingArea: a drawing area of the host to draw on (a reference
  // is taken), or null for a new one. Requires: gtk_init() was called.
  TMarkdownWidget(int64_t width, int64_t height, int64_t flags, double dpi = 96,
                  GtkWidget* existingArea = nullptr);
  ~TMarkdownWidget();
  TMarkdownWidget(const TMarkdownWidget&) = delete;
  TMarkdownWidget& operator=(const TMarkdownWidget&) = delete;

  // The drawing area, for the host to pack into its window.
  GtkWidget* Widget() const { return area; }
  // Operations (text, font, folder, attributes, link) go straight to the viewer.
  TMarkdownViewer& Viewer() { return *viewer; }
  const TMarkdownViewer& Viewer() const { return *viewer; }

  // Receives the events a link click posts.
  void SetEventHandler(std::function<void(TMarkdownPosted)> handler) { onEvent = std::move(handler); }
  // Called when the viewer asks for its popup menu, with the pointer's position.
  void SetMenuHandler(std::function<void(int64_t x, int64_t y)> handler) { onMenu = std::move(handler); }

  // Applies what the viewer answered to an event.
  void Apply(const TMarkdownReaction& reaction);

 private:
  class TCanvas;
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnTimer(gpointer);
  void Post(TMarkdownPosted event);

  GtkWidget* area = nullptr;
  std::unique_ptr<TCanvas> canvas;
  std::unique_ptr<TMarkdownViewer> viewer;
  TPixbufImageLoader loader;
  std::function<void(TMarkdownPosted)> onEvent;
  std::function<void(int64_t, int64_t)> onMenu;
  int64_t lastX = 0, lastY = 0;
  bool handCursor = false;
};

// Stops the shared timer; a widget made later starts it again.
void StopMarkdownTimer();
bool MarkdownTimerRunning();

}  // namespace kelvra
