/*
 * GTK signals on the drawing area reach static handlers whose data pointer is the TMarkdownWidget;
 * the input handlers pass the event to the viewer and give the reaction it answers to Apply.
 * Drawing runs the other way: a TSurface draws into an image that the canvas keeps, its
 * destruction queues a GTK draw, and OnDraw copies the image to the screen. The shared timer and
 * the posted events hold plain widget pointers, so they look in LiveWidgets() before using one.
 */
#include "KelvraMarkdownGtk.h"

#include <cmath>
#include <set>

namespace kelvra {

namespace {

// Live widgets, for the shared timer and for posted events that may outlive their widget.
std::set<TMarkdownWidget*>& LiveWidgets() {
  // The constructor adds a widget and the destructor removes it, so a pointer not found in this
  // set must not be dereferenced.
  static std::set<TMarkdownWidget*> widgets;
  return widgets;
}
// GLib source ids are greater than zero, so 0 stands for "no timer running".
guint timerSource = 0;

// The desktop's colours, as the GTK theme names them.
TMarkdownSystemColours ThemeColours(GtkWidget* widget) {
  TMarkdownSystemColours colours;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  // A colour that the theme does not define stays empty instead of turning into black.
  const auto lookup = [style](const char* name) -> std::optional<TColour> {
    GdkRGBA rgba;
    if (!gtk_style_context_lookup_color(style, name, &rgba)) return std::nullopt;
    // GDK channels run from 0 to 1: 0.5 becomes 127.5 and rounds to 128.
    const auto channel = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    return Rgb(channel(rgba.red), channel(rgba.green), channel(rgba.blue));
  };
  colours.window = lookup("theme_base_color");
  colours.windowText = lookup("theme_text_color");
  colours.activeBorder = lookup("borders");
  colours.menu = lookup("theme_bg_color");
  colours.grayText = lookup("insensitive_fg_color");
  colours.buttonShadow = lookup("borders");
  colours.menuHighlight = lookup("theme_selected_bg_color");
  return colours;
}

}  // namespace

// The widget's own picture, drawn on by the viewer and painted by the "draw" handler.
class TMarkdownWidget::TCanvas final : public TMarkdownCanvas {
 public:
  TCanvas(GtkWidget* widget, int64_t canvasWidth, int64_t canvasHeight, double dpi)
      : area(widget), width(canvasWidth), height(canvasHeight), scale(dpi / 96.0) {}
  ~TCanvas() override {
    if (picture) cairo_surface_destroy(picture);
  }

  bool Exists() const override { return alive; }
  int64_t Width() const override { return width; }
  int64_t Height() const override { return height; }
  std::unique_ptr<TMarkdownSurface> OpenSurface() override;
  void SetFonts(const std::string& face, double sizePoints, double dpiY) override {
    fonts.SetFonts(face, sizePoints, dpiY);
  }

  // New size from the allocation (device pixels); true when it changed.
  bool Resize(int deviceWidth, int deviceHeight) {
    // The allocation is in device pixels, width and height are unscaled: at 144 dpi the scale is
    // 1.5, so 150 device pixels give 100. Allocations that round to the same unscaled size count
    // as unchanged and cause no redraw.
    const int64_t w = std::llround(deviceWidth / scale);
    const int64_t h = std::llround(deviceHeight / scale);
    if (w == width && h == height) return false;
    width = w;
    height = h;
    return true;
  }
  cairo_surface_t* Picture() const { return picture; }

  // Cleared by OnDestroy when GTK destroys the widget; from then on OpenSurface gives null.
  bool alive = true;

 private:
  class TSurface;
  GtkWidget* area;
  int64_t width, height;
  double scale;
  TMarkdownPangoFonts fonts;
  cairo_surface_t* picture = nullptr;
};

// One drawing pass over the canvas picture. It owns the cairo context, and its end queues the
// repaint, so the viewer needs no call of its own to show what it drew.
class TMarkdownWidget::TCanvas::TSurface final : public TMarkdownCairoSurface {
 public:
  TSurface(cairo_t* owned, TMarkdownPangoFonts& fontSet, GtkWidget* widget)
      : TMarkdownCairoSurface(owned, fontSet), context(owned), area(widget) {}
  ~TSurface() override {
    cairo_destroy(context);
    gtk_widget_queue_draw(area);
  }

 private:
  cairo_t* context;
  GtkWidget* area;
};

std::unique_ptr<TMarkdownSurface> TMarkdownWidget::TCanvas::OpenSurface() {
  if (!alive) return nullptr;
  // At least one pixel each way, so a canvas of size 0 still gets a usable picture.
  const int deviceWidth = static_cast<int>(std::max<int64_t>(1, std::llround(static_cast<double>(width) * scale)));
  const int deviceHeight = static_cast<int>(std::max<int64_t>(1, std::llround(static_cast<double>(height) * scale)));
  // The picture is kept between passes while its size holds, so earlier drawing stays in it; a new
  // size starts with a fresh image.
  if (!picture || cairo_image_surface_get_width(picture) != deviceWidth ||
      cairo_image_surface_get_height(picture) != deviceHeight) {
    if (picture) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, deviceWidth, deviceHeight);
  }
  // Cairo reports a failed creation through the status of the surface it returns, not through a
  // null pointer.
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) return nullptr;
  // The context takes its own reference to the picture.
  return std::make_unique<TSurface>(cairo_create(picture), fonts, area);
}

// ---- The widget ---------------------------------------------------------------------------------

TMarkdownWidget::TMarkdownWidget(int64_t width, int64_t height, int64_t flags, double dpi,
                                 GtkWidget* existingArea) {
  area = existingArea ? existingArea : gtk_drawing_area_new();
  // A new widget starts with a floating reference, which this takes over; for the host's widget it
  // adds one. Either way the destructor has exactly one reference to give back.
  g_object_ref_sink(area);
  gtk_widget_set_size_request(area, static_cast<int>(std::llround(static_cast<double>(width) * dpi / 96.0)),
                              static_cast<int>(std::llround(static_cast<double>(height) * dpi / 96.0)));
  // A drawing area gets no pointer, scroll or key events unless they are asked for.
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK |
                                  GDK_KEY_PRESS_MASK);
  if (flags & kMarkdownKeyboard) gtk_widget_set_can_focus(area, TRUE);
  canvas = std::make_unique<TCanvas>(area, width, height, dpi);
  // The canvas must exist first because the viewer draws on it. The theme colours are read once,
  // here.
  viewer = std::make_unique<TMarkdownViewer>(*canvas, flags, TMarkdownDpi{dpi, dpi}, &loader,
                                             ThemeColours(area));
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), this);
  g_signal_connect(area, "scroll-event", G_CALLBACK(OnScroll), this);
  if (flags & kMarkdownKeyboard) g_signal_connect(area, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(area, "destroy", G_CALLBACK(OnDestroy), this);
  LiveWidgets().insert(this);
  // The first widget starts the timer for all; later ones find it running.
  if (timerSource == 0) timerSource = g_timeout_add(100, OnTimer, nullptr);
}

// The handlers are disconnected before the reference goes, because the host's container may keep
// the GTK widget alive and its signals would then arrive with a dangling pointer.
TMarkdownWidget::~TMarkdownWidget() {
  LiveWidgets().erase(this);
  g_signal_handlers_disconnect_by_data(area, this);
  g_object_unref(area);
}

void StopMarkdownTimer() {
  if (timerSource != 0) g_source_remove(timerSource);
  timerSource = 0;
}

bool MarkdownTimerRunning() { return timerSource != 0; }

gboolean TMarkdownWidget::OnTimer(gpointer) {
  // A copy: applying a reaction may run host code that destroys widgets.
  const std::set<TMarkdownWidget*> widgets = LiveWidgets();
  for (TMarkdownWidget* widget : widgets) {
    // Looks in the current set, not the copy, so a widget destroyed by an earlier turn of this
    // loop is skipped.
    if (LiveWidgets().count(widget)) widget->Apply(widget->viewer->OnTimerTick());
  }
  return G_SOURCE_CONTINUE;
}

// The event runs later from the main loop, outside the current signal handler. Idle callbacks of
// equal priority run in the order they were added, which keeps the link event ahead of the control
// event. An event whose widget has gone by then, perhaps destroyed by the one before it, is
// dropped, and the unique_ptr frees its record in either case.
void TMarkdownWidget::Post(TMarkdownPosted event) {
  struct TPosted {
    TMarkdownWidget* widget;
    TMarkdownPosted event;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<TPosted> posted(static_cast<TPosted*>(data));
        if (LiveWidgets().count(posted->widget) && posted->widget->onEvent) {
          posted->widget->onEvent(posted->event);
        }
        return G_SOURCE_REMOVE;
      },
      new TPosted{this, event});
}

void TMarkdownWidget::Apply(const TMarkdownReaction& reaction) {
  if (reaction.redraw) viewer->Redraw();
  // There is no window before the widget is realized; the cursor is then left alone and handCursor
  // keeps its value, so a later reaction can still set it.
  GdkWindow* window = gtk_widget_get_window(area);
  if (window && reaction.cursor != TMarkdownCursor::kUnchanged) {
    const bool hand = reaction.cursor == TMarkdownCursor::kHand;
    // Pointer motion is frequent, so the cursor is touched only when it changes between hand and
    // default.
    if (hand != handCursor) {
      GdkCursor* cursor =
          hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
      // A null cursor makes the window use its parent's. The window holds its own reference to the
      // cursor, so ours is released below.
      gdk_window_set_cursor(window, cursor);
      if (cursor) g_object_unref(cursor);
      handCursor = hand;
    }
  }
  if (reaction.setToolTip) {
    // Plain text: a document's words are never read as markup.
    gtk_widget_set_tooltip_text(area, Utf16ToUtf8(reaction.toolTip).c_str());
  } else if (reaction.clearToolTip) {
    gtk_widget_set_has_tooltip(area, FALSE);
  }
  if (reaction.postLinkEvents) {
    Post(TMarkdownPosted::kLinkEvent);
    Post(TMarkdownPosted::kControlEvent);
  }
  // Comes last, after the rest of the reaction has been applied. The position is the one stored by
  // the latest motion or button press.
  if (reaction.showMenu && onMenu) onMenu(lastX, lastY);
}

gboolean TMarkdownWidget::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  // The first draw can come before anything was drawn. That redraw queues another draw, but it
  // finds the picture and does not repeat this.
  if (!self->canvas->Picture()) self->viewer->Redraw();
  if (cairo_surface_t* picture = self->canvas->Picture()) {
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

void TMarkdownWidget::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  // Without a real change of size there is no new layout.
  if (self->canvas->Resize(allocation->width, allocation->height)) {
    self->Apply(self->viewer->OnResize());
  }
}

gboolean TMarkdownWidget::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  // Stored before Apply, which hands this position to the menu handler.
  self->lastX = std::llround(event->x);
  self->lastY = std::llround(event->y);
  self->Apply(self->viewer->OnMouseMove(self->lastX, self->lastY));
  return TRUE;
}

gboolean TMarkdownWidget::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  // GTK sends an extra GDK_2BUTTON_PRESS after the two plain presses of a double click; taking it
  // too would count a third press.
  if (event->type != GDK_BUTTON_PRESS) return TRUE;  // double clicks are two presses already
  if (gtk_widget_get_can_focus(widget)) gtk_widget_grab_focus(widget);
  self->lastX = std::llround(event->x);
  self->lastY = std::llround(event->y);
  if (event->button == GDK_BUTTON_PRIMARY) {
    self->Apply(self->viewer->OnLeftDown(self->lastX, self->lastY));
  } else if (event->button == GDK_BUTTON_SECONDARY) {
    self->Apply(self->viewer->OnRightClick());
  }
  return TRUE;
}

gboolean TMarkdownWidget::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) {
    self->Apply(self->viewer->OnLeftUp(std::llround(event->x), std::llround(event->y)));
  }
  return TRUE;
}

gboolean TMarkdownWidget::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  int64_t delta = 0;
  if (event->direction == GDK_SCROLL_UP) {
    delta = 1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    delta = -1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    // delta_y grows downwards while the viewer gets positive steps for up, so the sign is turned:
    // 1.0 gives -1.
    delta = -std::llround(event->delta_y);
  }
  if (delta != 0) self->Apply(self->viewer->OnWheel(delta));
  return TRUE;
}

gboolean TMarkdownWidget::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<TMarkdownWidget*>(data);
  TMarkdownKey key = TMarkdownKey::kOther;
  switch (event->keyval) {
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: key = TMarkdownKey::kPageUp; break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: key = TMarkdownKey::kPageDown; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: key = TMarkdownKey::kUp; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: key = TMarkdownKey::kDown; break;
    // FALSE lets GTK go on with the key, so Tab, for one, can still move the focus.
    default: return FALSE;
  }
  self->Apply(self->viewer->OnKeyDown(key));
  return TRUE;
}

// The TMarkdownWidget may outlive this signal, and its reference keeps the area's memory valid;
// only drawing has to stop.
void TMarkdownWidget::OnDestroy(GtkWidget*, gpointer data) {
  static_cast<TMarkdownWidget*>(data)->canvas->alive = false;
}

}  // namespace kelvra
