/*
 * Builds dialog definitions into GTK windows and lets callers reach them through integer handles
 * and window messages. Build creates the window, walks the tree of controls and enters each one in
 * the maps; signal handlers later look a handle up there and push an event on the dialog's
 * channel. Send goes the other way, turning a message into GTK calls while control events are held
 * back, except for a click. This state belongs to one object without a lock, so it must stay on
 * the UI thread; only the control registry has a mutex. Destroy clears the entries first and the
 * widgets last.
 */
#include "XrDialogWindows.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "KelvraMarkdownRegistry.h"
#include "XrRichView.h"
#include "XrText.h"
#include "XrWebView.h"

namespace kelvra::xr {

void TXrControlRegistry::Add(std::int64_t dialog, std::int64_t id, std::int64_t control) {
  std::lock_guard<std::mutex> lock(mutex);
  // A second control with the same id in the same dialog replaces the first, so a lookup finds the
  // one added last.
  controls[{dialog, id}] = control;
}

void TXrControlRegistry::RemoveDialog(std::int64_t dialog) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = controls.begin(); it != controls.end();) {
    // erase returns the element after the removed one; stepping on from the erased iterator would
    // be invalid.
    it = it->first.first == dialog ? controls.erase(it) : std::next(it);
  }
}

// Returns 0 for an unknown pair. No control has that handle, because numbering starts at
// kFirstHandle.
std::int64_t TXrControlRegistry::Find(std::int64_t dialog, std::int64_t id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = controls.find({dialog, id});
  return found == controls.end() ? 0 : found->second;
}

TXrControlRegistry& ControlRegistry() {
  static TXrControlRegistry* registry = new TXrControlRegistry();  // read by threads until exit
  return *registry;
}

// Send casts lParam to a pointer for these three: the text to set, the buffer to fill, and an
// array of four 32-bit values. The list must be kept in step with the casts there.
bool MessageCarriesPointer(std::uint32_t message) {
  return message == msg::kSetText || message == msg::kGetText || message == msg::kGetRect;
}

namespace {

// Handles count up from here and are not reused, so an old handle finds nothing in the maps
// instead of a newer control. It also leaves 0 free to mean none.
constexpr std::int64_t kFirstHandle = 0x10000;
constexpr int kStripImageWidth = 16;
constexpr double kHeadingPoints = 14;

// The order must match the column types given to gtk_list_store_new in MakeComponentList: image,
// text, text, number.
enum TListColumn { kColumnImage, kColumnName, kColumnDescription, kColumnState, kColumnCount };

// One window or control under its handle.
struct TControl {
  GtkWidget* outer = nullptr;  // what is placed (and destroyed with its window)
  GtkWidget* inner = nullptr;  // what holds the text or value
  TXrControlKind kind = TXrControlKind::kLabel;
  // The handle of the owning dialog. The entry of a window holds its own handle here, which is how
  // Send tells a window from a control.
  std::int64_t dialog = 0;
  std::int64_t id = 0;
  // Without an id a control still has a handle, but it is not in the control registry and Notify
  // passes it over.
  bool hasId = false;
  // Used by progress bars only. Send clamps the position whenever it or the range changes.
  int rangeMin = 0, rangeMax = 100, position = 0;
  // Buttons, check and option boxes answer with the text they were given, "&" markers and all,
  // not with the label GTK made of it.
  bool hasGivenText = false;
  // SetText must renew this along with the label, or TextOf would go on answering with the old
  // text.
  std::u16string givenText;
};

struct TDialog {
  GtkWidget* window = nullptr;
  // Shared with the caller, so the channel lives at least as long as the dialog's entry.
  std::shared_ptr<TXrDialogChannel> channel;
  // The handles of the controls, without the window's own; Destroy works through this list.
  std::vector<std::int64_t> controls;
};

// The lowest byte is red: 0xFF8000 has red 00, green 80 and blue FF and gives "#0080ff". The masks
// keep each part to two digits, so the 8 bytes hold "#", six digits and the terminator.
std::string CssColour(std::int64_t bgr) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(bgr & 0xFF),
                static_cast<unsigned>((bgr >> 8) & 0xFF), static_cast<unsigned>((bgr >> 16) & 0xFF));
  return text;
}

// The provider is added to this widget's own style context, so "*" does not reach its children.
// The image is switched off because a theme may paint a gradient over the colour. The context
// keeps its own reference, which allows the unref at the end.
void SetBackground(GtkWidget* widget, const std::string& colour) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "* { background-color: " + colour + "; background-image: none; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// A fixed layout that gives each child exactly the rectangle it was placed at (its position and
// its size request), whatever minimum size the widget or its theme would like, and asks for no
// more room than its own size request: the definition's geometry holds.
void ExactPreferredSize(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

// Takes the place of GtkFixed's own allocation, which would give a child at least its minimum
// size. It reads back the position and size request that Place stored.
void ExactSizeAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  const bool hasWindow = gtk_widget_get_has_window(widget);
  if (hasWindow && gtk_widget_get_realized(widget)) {
    gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y, allocation->width,
                           allocation->height);
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item; item = item->next) {
    GtkWidget* child = static_cast<GtkWidget*>(item->data);
    // Hidden children get no rectangle; the invisible first member of an option group is one of
    // them.
    if (!gtk_widget_get_visible(child)) continue;
    gint x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(widget), child, "x", &x, "y", &y, nullptr);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(child, &minimum, nullptr);  // GTK wants it asked before allocating
    gint width = -1, height = -1;
    gtk_widget_get_size_request(child, &width, &height);
    GtkAllocation rect;
    // A child's rectangle is relative to the nearest GDK window. With a window of its own the
    // layout starts at 0; without one its own origin is added. A child at x 10 in a layout
    // allocated at 30 gets 10 in the first case and 40 in the second.
    rect.x = x + (hasWindow ? 0 : allocation->x);
    rect.y = y + (hasWindow ? 0 : allocation->y);
    // A request of -1 means that none is set, and the child then gets its minimum size. Pictures
    // shown in their own size rely on this.
    rect.width = width >= 0 ? width : minimum.width;
    rect.height = height >= 0 ? height : minimum.height;
    gtk_widget_size_allocate(child, &rect);
  }
  g_list_free(children);
}

// The overrides go into the subclass's own class structure, so other GtkFixed widgets keep their
// behaviour.
void ExactFixedClassInit(gpointer klass, gpointer) {
  GtkWidgetClass* widget = static_cast<GtkWidgetClass*>(klass);
  widget->get_preferred_width = ExactPreferredSize;
  widget->get_preferred_height = ExactPreferredSize;
  widget->size_allocate = ExactSizeAllocate;
}

GtkWidget* NewExactFixed() {
  // The static registers the type on the first call only, since a type name can be registered just
  // once. The sizes are those of GtkFixed because the subclass adds no fields.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_FIXED, "KelvraXrExactFixed", sizeof(GtkFixedClass), ExactFixedClassInit, sizeof(GtkFixed),
      nullptr, static_cast<GTypeFlags>(0));
  return GTK_WIDGET(g_object_new(type, nullptr));
}

// Every control of a dialog window loses the theme's minimum sizes and most of its padding, so that
// it fits the rectangle of its definition; the window carries the class.
constexpr char kDialogClass[] = "kelvra-xr-dialog";
constexpr char kDialogCss[] =
    ".kelvra-xr-dialog button, .kelvra-xr-dialog entry, .kelvra-xr-dialog combobox button,"
    " .kelvra-xr-dialog combobox entry, .kelvra-xr-dialog combobox box, .kelvra-xr-dialog checkbutton,"
    " .kelvra-xr-dialog radiobutton, .kelvra-xr-dialog progressbar, .kelvra-xr-dialog progressbar trough,"
    " .kelvra-xr-dialog progressbar progress, .kelvra-xr-dialog scrolledwindow"
    " { min-width: 0; min-height: 0; }\n"
    ".kelvra-xr-dialog button, .kelvra-xr-dialog entry, .kelvra-xr-dialog combobox button"
    " { padding: 0 4px; }\n"
    ".kelvra-xr-dialog checkbutton, .kelvra-xr-dialog radiobutton { padding: 0; }\n"
    ".kelvra-xr-dialog combobox arrow { min-width: 12px; min-height: 12px; }\n"
    // The title bar that a dialog without system menu draws itself: as slim as a window manager's,
    // and no resize border around a window that is not resized.
    ".kelvra-xr-dialog.csd, .kelvra-xr-dialog.solid-csd { margin: 0; padding: 0; border: none; box-shadow: none;"
    " border-radius: 0; }\n"
    ".kelvra-xr-dialog decoration { margin: 0; padding: 0; border: none; box-shadow: none; border-radius: 0; }\n"
    ".kelvra-xr-dialog headerbar { min-height: 22px; padding: 0 6px; border-radius: 0; }\n";

void InstallDialogCss() {
  static bool isInstalled = false;
  GdkScreen* screen = gdk_screen_get_default();
  // Without a screen the flag stays false and a later call tries again. The rules apply to the
  // whole screen, which is why each selector starts with the dialog's class.
  if (isInstalled || !screen) return;
  isInstalled = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// A progress bar whose trough and bar fill the height of its rectangle, not the theme's thin line.
void SetProgressHeight(GtkWidget* bar, int height) {
  // The trough is 2 pixels and the bar 4 pixels lower than the rectangle: a height of 30 gives 28
  // and 26. The lower bound of 0 keeps very small heights from producing a negative length, which
  // CSS does not allow here.
  char rule[160];
  std::snprintf(rule, sizeof rule, "trough { min-height: %dpx; } progress { min-height: %dpx; }",
                std::max(height - 2, 0), std::max(height - 4, 0));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  // One step above the dialogs' common rules, which set the minimum height of the same two parts
  // to 0.
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(css);
}

// The GTK text of a button label: the shortcut's "&" becomes the mnemonic "_", other markers go.
std::string MnemonicLabel(std::u16string_view text, bool* hasShortcut) {
  *hasShortcut = ShortcutOf(text) != 0;
  // Underscores are doubled only when GTK will read the label as a mnemonic, because otherwise
  // both would be shown. "&Save_as" becomes "_Save__as". "A && B" has no shortcut and becomes "A &
  // B", and a single marker among several is dropped.
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'_') {
      out += *hasShortcut ? u"__" : u"_";
    } else if (text[i] == u'&') {
      if (*hasShortcut) out += u'_';
      else if (i + 1 < text.size() && text[i + 1] == u'&') out += text[++i];
    } else {
      out += text[i];
    }
  }
  return ToUtf8(out);
}

// Stands behind TXrDialogWindows::Instance and is at the same time the host of the Markdown
// viewers, which reach their window, their place in it and their events through the overrides
// below.
class TGtkDialogWindows final : public TXrDialogWindows, public TMarkdownRegistry::THost {
 public:
  std::int64_t Build(const TXrDialogDef& def, std::shared_ptr<TXrDialogChannel> channel) override;
  void Destroy(std::int64_t dialog) override;
  bool AddComponent(const std::u16string& name, const std::u16string& description,
                    std::int64_t state) override;
  std::int64_t Send(std::int64_t window, std::uint32_t message, std::uint64_t wParam,
                    std::int64_t lParam) override;
  bool PrepareHtml(const std::string& dataFolder) override;
  double Dpi() const override { return dpi; }
  std::string FontFamily() const override { return fontFamily; }
  double FontPoints() const override { return fontPoints; }

 private:
  // THost of the Markdown viewers.
  int64_t FreeControlNumber() override { return nextViewerNumber++; }
  // Not 0 only while Build is creating controls.
  int64_t CurrentWindow() override { return building; }
  GtkWidget* ExistingCanvas(int64_t) override { return nullptr; }
  bool AddCanvas(int64_t, int64_t, GtkWidget* canvas, int64_t x, int64_t y) override;
  bool WindowSize(int64_t window, int64_t* width, int64_t* height) override;
  void Post(int64_t window, int64_t number, TMarkdownPosted event) override;

  void MeasureDisplay();
  int Scale(std::int64_t units) const { return static_cast<int>(ScaleUnits(units, dpi)); }
  std::int64_t NewHandle() { return nextHandle++; }
  std::int64_t Enter(TControl control);
  void Place(GtkWidget* fixed, GtkWidget* widget, const TXrControlDef& def);
  void BuildControls(GtkWidget* fixed, const std::vector<TXrControlDef>& defs);
  void BuildControl(GtkWidget* fixed, const TXrControlDef& def, GtkWidget** radioGroup);
  GtkWidget* MakeLabel(const TXrControlDef& def, GtkWidget** inner);
  GtkWidget* MakeContainer(const TXrControlDef& def, GtkWidget** inner);
  GtkWidget* MakeImage(const TXrControlDef& def);
  GtkWidget* MakeComponentList(const TXrControlDef& def, GtkWidget** inner);
  GtkWidget* MakeRichView(const TXrControlDef& def, GtkWidget** inner);
  void MakeMarkdownView(GtkWidget* fixed, const TXrControlDef& def);
  GtkWidget* MakeHtmlView(const TXrControlDef& def, std::int64_t handle);
  static void OnOpenExternal(void* handle, const char* arguments);
  void Notify(std::int64_t handle);
  TXrDialogChannel* ChannelOf(std::int64_t dialog);

  std::int64_t SetText(TControl& control, std::u16string_view text);
  std::u16string TextOf(const TControl& control) const;
  std::int64_t ClientRect(std::int64_t handle, const TControl& control, std::int32_t* rect) const;

  static void OnClicked(GtkWidget*, gpointer handle);
  static void OnToggled(GtkToggleButton* button, gpointer handle);
  static void OnChanged(GtkWidget*, gpointer handle);
  static gboolean OnListRelease(GtkWidget* view, GdkEventButton* event, gpointer handle);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer dialog);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer dialog);
  static void OnDigitsInsert(GtkEditable* editable, gchar* text, gint length, gint*, gpointer);
  static gboolean OnRichRelease(GtkWidget* view, GdkEventButton* event, gpointer handle);

  bool isMeasured = false;
  double dpi = 96;
  std::string fontFamily = "Sans";
  double fontPoints = 9;
  std::int64_t nextHandle = kFirstHandle;
  std::int64_t nextViewerNumber = 1;
  std::int64_t building = 0;  // the dialog being built
  // The layout that AddCanvas puts a viewer's canvas in. MakeMarkdownView sets it before it asks
  // for the viewer, and Build clears it at the end.
  GtkWidget* buildingFixed = nullptr;
  // Takes the focus at the end of Build. When several controls carry "F", the last one built wins.
  GtkWidget* focusOnActivation = nullptr;
  std::map<std::int64_t, TControl> controls;  // every handle, the dialogs' windows too
  std::map<std::int64_t, TDialog> dialogs;
  // The list of the dialog built last, or 0. AddComponent is given no list and uses this one.
  std::int64_t componentList = 0;
  // Holds one reference to each image; the index is the state of the row. A state beyond the end
  // is shown without an image.
  std::vector<GdkPixbuf*> stateImages;
  bool isQuiet = false;  // changes made by the shim raise no control events
  // Set when the first dialog is destroyed; from then on a new dialog opens where the last one
  // stood.
  bool hasPosition = false;
  int lastX = 0, lastY = 0;
  std::unique_ptr<TMarkdownRegistry> viewers;
  std::map<std::int64_t, std::int64_t> viewerHandles;  // viewer number -> control handle
  // While this is null, HTML blocks are built as Markdown views.
  const TXrWebViewPlugin* webView = nullptr;
  std::string webViewData;
};

TGtkDialogWindows& Windows() {
  static TGtkDialogWindows* windows = new TGtkDialogWindows();  // lives with the UI thread
  return *windows;
}

void TGtkDialogWindows::MeasureDisplay() {
  // The measuring runs once, so later changes to the desktop's settings do not alter the scale of
  // dialogs.
  if (isMeasured) return;
  isMeasured = true;
  // The desktop's font resolution when its settings make it other than GTK's default of 96,
  // else the X screen's own (what "xrandr --dpi" or the X server's -dpi set).
  GtkSettings* settings = gtk_settings_get_default();
  gint xftDpi = -1;
  if (settings) g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
  GdkScreen* screen = gdk_screen_get_default();
  // The setting is in 1024ths of a dot per inch: 147456 means 144. Values of 0 or below count as
  // unset.
  if (xftDpi > 0 && xftDpi != 96 * 1024) {
    dpi = xftDpi / 1024.0;
  } else if (screen) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const int widthMm = gdk_screen_get_width_mm(screen);
    // Whole dots per inch, as the system reports them: the millimetres are rounded already, so
    // 144 dpi would otherwise come out as 143.86 and a dialog 480 units wide as 719 pixels.
    if (widthMm > 0) dpi = std::round(gdk_screen_get_width(screen) * 25.4 / widthMm);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gchar* fontName = nullptr;
  if (settings) g_object_get(settings, "gtk-font-name", &fontName, nullptr);
  if (fontName) {
    PangoFontDescription* font = pango_font_description_from_string(fontName);
    if (const char* family = pango_font_description_get_family(font)) fontFamily = family;
    const int size = pango_font_description_get_size(font);
    // Pango keeps sizes in units of PANGO_SCALE, so "Sans 10" is stored as 10240 and gives 10. A
    // font name without a size gives 0, and the default of 9 stays.
    if (size > 0) fontPoints = static_cast<double>(size) / PANGO_SCALE;
    pango_font_description_free(font);
    g_free(fontName);
  }
  // The viewers need the measured dpi, so they do not exist before this call. Build and
  // PrepareHtml both start with it, and Destroy touches the viewers only after it has found a
  // dialog that Build made.
  viewers = std::make_unique<TMarkdownRegistry>(*this, dpi);
}

// Records a control in three places: the registry for lookups by id, the dialog's list for
// Destroy, and the map for Send and the handlers. The dialog must already be in dialogs, because
// the index operator would otherwise create an entry without a window.
std::int64_t TGtkDialogWindows::Enter(TControl control) {
  const std::int64_t handle = NewHandle();
  if (control.hasId) ControlRegistry().Add(control.dialog, control.id, handle);
  dialogs[control.dialog].controls.push_back(handle);
  controls.emplace(handle, control);
  return handle;
}

void TGtkDialogWindows::Place(GtkWidget* fixed, GtkWidget* widget, const TXrControlDef& def) {
  // The size request is what ExactSizeAllocate later uses as the control's exact size, not just as
  // a lower limit.
  gtk_widget_set_size_request(widget, Scale(def.width), Scale(def.height));
  gtk_fixed_put(GTK_FIXED(fixed), widget, Scale(def.x), Scale(def.y));
}

// Returns null once the dialog is destroyed. Handlers must check, as they hold a number and not a
// pointer.
TXrDialogChannel* TGtkDialogWindows::ChannelOf(std::int64_t dialog) {
  const auto found = dialogs.find(dialog);
  return found == dialogs.end() ? nullptr : found->second.channel.get();
}

// A control was used: its dialog hears of it when the control is registered.
void TGtkDialogWindows::Notify(std::int64_t handle) {
  // Silent while Build sets controls up and while Send carries out any message but a click;
  // otherwise a program's own change would come back to it as if the user had made it.
  if (isQuiet) return;
  const auto found = controls.find(handle);
  if (found == controls.end() || !found->second.hasId) return;
  if (TXrDialogChannel* channel = ChannelOf(found->second.dialog)) {
    TXrDialogEvent event;
    event.kind = TXrDialogEvent::TKind::kControl;
    event.value = found->second.id;
    channel->events.Push(event);
  }
}

// The signal data is the handle itself in pointer form, so nothing has to be freed and a late
// signal cannot follow a dangling pointer.
void TGtkDialogWindows::OnClicked(GtkWidget*, gpointer handle) {
  Windows().Notify(reinterpret_cast<std::intptr_t>(handle));
}

void TGtkDialogWindows::OnToggled(GtkToggleButton* button, gpointer handle) {
  // An option box that loses its mark says nothing; the one that gets it does.
  if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(button)) return;
  Windows().Notify(reinterpret_cast<std::intptr_t>(handle));
}

void TGtkDialogWindows::OnChanged(GtkWidget*, gpointer handle) {
  Windows().Notify(reinterpret_cast<std::intptr_t>(handle));
}

gboolean TGtkDialogWindows::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer dialog) {
  // Runs on the window before GTK passes the key to the focused widget. TRUE ends the handling, so
  // a plain Enter becomes an event and does not press a button; with Alt or Control held the key
  // is left to GTK.
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  if (event->state & (GDK_MOD1_MASK | GDK_CONTROL_MASK)) return FALSE;
  TXrDialogChannel* channel = Windows().ChannelOf(reinterpret_cast<std::intptr_t>(dialog));
  if (!channel) return FALSE;
  if (channel->isProgressBox) return TRUE;  // no Enter key there: it never reaches a button either
  TXrDialogEvent enter;
  enter.kind = TXrDialogEvent::TKind::kEnter;
  channel->events.Push(enter);
  return TRUE;
}

// If this returned FALSE, GTK would destroy the window while the maps still point at its widgets.
gboolean TGtkDialogWindows::OnDelete(GtkWidget*, GdkEvent*, gpointer dialog) {
  if (TXrDialogChannel* channel = Windows().ChannelOf(reinterpret_cast<std::intptr_t>(dialog))) {
    TXrDialogEvent close;
    close.kind = TXrDialogEvent::TKind::kCloseButton;
    channel->events.Push(close);
  }
  return TRUE;  // the caller closes the window
}

// Refuses the insertion as a whole: pasting "12a" adds nothing, not "12". A negative length means
// that the text ends at its terminator. Checking bytes is enough, since no byte of a multi-byte
// UTF-8 character falls between "0" and "9".
void TGtkDialogWindows::OnDigitsInsert(GtkEditable* editable, gchar* text, gint length, gint*, gpointer) {
  const std::size_t count = length < 0 ? std::char_traits<char>::length(text) : static_cast<std::size_t>(length);
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(editable, "insert-text");
      gtk_widget_error_bell(GTK_WIDGET(editable));
      return;
    }
  }
}

gboolean TGtkDialogWindows::OnListRelease(GtkWidget* view, GdkEventButton* event, gpointer handle) {
  if (event->button != 1) return FALSE;
  GtkTreePath* path = nullptr;
  // A release below the last row finds no path and raises no event at all.
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x),
                                     static_cast<gint>(event->y), &path, nullptr, nullptr, nullptr)) {
    return FALSE;
  }
  TGtkDialogWindows& self = Windows();
  const std::int64_t list = reinterpret_cast<std::intptr_t>(handle);
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter row;
  if (gtk_tree_model_get_iter(model, &row, path)) {
    gint state = 0;
    gtk_tree_model_get(model, &row, kColumnState, &state, -1);
    // A click swaps states 0 and 1. A row in state 2 keeps its state and raises no toggle event,
    // but the list's control event below is still sent.
    if (state != 2) {
      state = state == 1 ? 0 : 1;
      GdkPixbuf* image = static_cast<std::size_t>(state) < self.stateImages.size() ? self.stateImages[static_cast<std::size_t>(state)] : nullptr;
      // State and image are set together, so the picture shown always belongs to the state in the
      // model.
      gtk_list_store_set(GTK_LIST_STORE(model), &row, kColumnState, state, kColumnImage, image, -1);
      const auto found = self.controls.find(list);
      if (found != self.controls.end()) {
        if (TXrDialogChannel* channel = self.ChannelOf(found->second.dialog)) {
          TXrDialogEvent toggled;
          toggled.kind = TXrDialogEvent::TKind::kComponentToggled;
          // The list is flat, so the first index of the path is the row number, counted from 0 in
          // the order of the AddComponent calls.
          toggled.item = gtk_tree_path_get_indices(path)[0];
          toggled.state = state;
          channel->events.Push(toggled);
        }
      }
    }
  }
  gtk_tree_path_free(path);
  // Pushed after the toggle event, once the row has its new state. FALSE then lets GTK go on with
  // its own handling of the release.
  self.Notify(list);
  return FALSE;
}

gboolean TGtkDialogWindows::OnRichRelease(GtkWidget* view, GdkEventButton* event, gpointer handle) {
  std::string target;
  // RichViewLinkAt also refuses while text is selected, so a drag that happens to end on a link
  // does not open it.
  if (event->button != 1 || !RichViewLinkAt(GTK_TEXT_VIEW(view), event->x, event->y, &target)) return FALSE;
  TGtkDialogWindows& self = Windows();
  const auto found = self.controls.find(reinterpret_cast<std::intptr_t>(handle));
  if (found == self.controls.end()) return FALSE;
  if (TXrDialogChannel* channel = self.ChannelOf(found->second.dialog)) {
    TXrDialogEvent clicked;
    clicked.kind = TXrDialogEvent::TKind::kLink;
    clicked.link = ToUtf16(target);
    channel->events.Push(clicked);
  }
  self.Notify(found->first);  // a registered view tells its dialog, as for any of its events
  return FALSE;
}

// A label has no window of its own to paint on, so it sits in an event box, which is made visible
// only when "C" asks for a colour. The box is what gets placed, while the label is handed back as
// the part whose text can change.
GtkWidget* TGtkDialogWindows::MakeLabel(const TXrControlDef& def, GtkWidget** inner) {
  GtkWidget* label = gtk_label_new(ToUtf8(def.text).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  const TXrLabelStyle style = LabelStyleOf(def.letters);
  // The alignment moves the block of text within the rectangle, and the justification below
  // arranges wrapped lines among themselves. Both are needed for a text of several lines.
  const float xalign = style == TXrLabelStyle::kRight ? 1.0f : style == TXrLabelStyle::kCentred ? 0.5f : 0.0f;
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  gtk_label_set_justify(GTK_LABEL(label), style == TXrLabelStyle::kRight     ? GTK_JUSTIFY_RIGHT
                                          : style == TXrLabelStyle::kCentred ? GTK_JUSTIFY_CENTER
                                                                             : GTK_JUSTIFY_LEFT);
  PangoAttrList* attributes = pango_attr_list_new();
  if (def.Has(u"H")) {
    pango_attr_list_insert(attributes, pango_attr_family_new(fontFamily.c_str()));
    pango_attr_list_insert(attributes, pango_attr_size_new(static_cast<int>(kHeadingPoints * PANGO_SCALE)));
    // Pango takes 16 bits per colour part, and a factor of 257 stretches 0 to 255 exactly over 0
    // to 65535: 51 becomes 13107 and 153 becomes 39321.
    pango_attr_list_insert(attributes, pango_attr_foreground_new(0, 51 * 257, 153 * 257));
  }
  if (def.Has(u"B")) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  if (def.Has(u"D")) gtk_widget_set_sensitive(label, FALSE);
  *inner = label;

  GtkWidget* box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), def.Has(u"C"));
  if (def.Has(u"C")) SetBackground(box, CssColour(def.colour));
  if (style == TXrLabelStyle::kSunken) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(frame), label);
    gtk_container_add(GTK_CONTAINER(box), frame);
  } else {
    gtk_container_add(GTK_CONTAINER(box), label);
  }
  return box;
}

// The layout returned through inner is where the children go. BuildControl keeps it apart from the
// control's own inner widget, which becomes the outer box.
GtkWidget* TGtkDialogWindows::MakeContainer(const TXrControlDef& def, GtkWidget** inner) {
  GtkWidget* box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), def.Has(u"C"));
  if (def.Has(u"C")) SetBackground(box, CssColour(def.colour));
  GtkWidget* fixed = NewExactFixed();
  // Indexed by TXrBorder, so the entries must keep the order of that enumeration.
  static constexpr GtkShadowType kShadows[] = {GTK_SHADOW_NONE, GTK_SHADOW_IN, GTK_SHADOW_OUT,
                                               GTK_SHADOW_ETCHED_IN};
  const TXrBorder border = ContainerBorderOf(def.letters);
  if (border != TXrBorder::kNone) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), kShadows[static_cast<int>(border)]);
    gtk_container_add(GTK_CONTAINER(frame), fixed);
    gtk_container_add(GTK_CONTAINER(box), frame);
  } else {
    gtk_container_add(GTK_CONTAINER(box), fixed);
  }
  *inner = fixed;
  return box;
}

// Returns null when the file cannot be read as a picture; BuildControl then skips the block.
GtkWidget* TGtkDialogWindows::MakeImage(const TXrControlDef& def) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(ToUtf8(def.text).c_str(), &error);
  if (!picture) {
    g_clear_error(&error);
    return nullptr;
  }
  // Normally the picture is stretched to the rectangle, whatever its proportions. With "C" it
  // keeps its own size, scaled for the display: 100 pixels wide becomes 150 at 144 dpi.
  int width = Scale(def.width);
  int height = Scale(def.height);
  if (def.Has(u"C")) {
    width = static_cast<int>(ScaleUnits(gdk_pixbuf_get_width(picture), dpi));
    height = static_cast<int>(ScaleUnits(gdk_pixbuf_get_height(picture), dpi));
  }
  // Scaling needs at least one pixel each way, so a size of 0 is raised to 1. The result is a new
  // pixbuf, which is why the loaded one can be released right after.
  GdkPixbuf* shown = gdk_pixbuf_scale_simple(picture, std::max(width, 1), std::max(height, 1), GDK_INTERP_BILINEAR);
  g_object_unref(picture);
  GtkWidget* image = gtk_image_new_from_pixbuf(shown);
  g_object_unref(shown);
  if (!def.Has(u"B")) return image;
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(frame), image);
  return frame;
}

GtkWidget* TGtkDialogWindows::MakeComponentList(const TXrControlDef& def, GtkWidget** inner) {
  // There is one set of images, for the newest list. Rows of an earlier list hold references of
  // their own in their store, so they are not affected.
  for (GdkPixbuf* image : stateImages) g_object_unref(image);
  stateImages.clear();
  if (GdkPixbuf* strip = gdk_pixbuf_new_from_file(ToUtf8(def.text).c_str(), nullptr)) {
    const int height = gdk_pixbuf_get_height(strip);
    // Cuts the strip into pieces 16 pixels wide, and a narrower rest is ignored: strips 48 and 50
    // pixels wide both give three images, for states 0 to 2.
    for (int x = 0; x + kStripImageWidth <= gdk_pixbuf_get_width(strip); x += kStripImageWidth) {
      // The piece shares the strip's pixels and keeps a reference to the strip, so the strip can
      // be released after the loop.
      stateImages.push_back(gdk_pixbuf_new_subpixbuf(strip, x, 0, kStripImageWidth, height));
    }
    g_object_unref(strip);
  }
  GtkListStore* store = gtk_list_store_new(kColumnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view now holds the store, and the store goes away with it.
  g_object_unref(store);
  GtkTreeViewColumn* name = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(name, ToUtf8(def.items.size() > 0 ? def.items[0] : std::u16string()).c_str());
  GtkCellRenderer* image = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(name, image, FALSE);
  gtk_tree_view_column_add_attribute(name, image, "pixbuf", kColumnImage);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(name, text, TRUE);
  gtk_tree_view_column_add_attribute(name, text, "text", kColumnName);
  gtk_tree_view_column_set_sizing(name, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(name, Scale(200));
  gtk_tree_view_column_set_resizable(name, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), name);
  GtkTreeViewColumn* description = gtk_tree_view_column_new_with_attributes(
      ToUtf8(def.items.size() > 1 ? def.items[1] : std::u16string()).c_str(), gtk_cell_renderer_text_new(), "text",
      kColumnDescription, nullptr);
  gtk_tree_view_column_set_sizing(description, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(description, Scale(300));
  gtk_tree_view_column_set_resizable(description, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), description);
  *inner = view;
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  return scrolled;
}

GtkWidget* TGtkDialogWindows::MakeRichView(const TXrControlDef& def, GtkWidget** inner) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 4);
  if (def.Has(u"R")) {
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  }
  FillRichView(GTK_TEXT_VIEW(view), ParseRtf(def.documentBytes));
  *inner = view;
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  if (!def.Has(u"F")) return scrolled;
  // The view reaches 2 units beyond each edge of a borderless box, so its frame is not seen.
  GtkWidget* clip = NewExactFixed();
  // A layout normally draws on its parent's window, where the overhang would cover the neighbours.
  // A window of its own cuts the view off at the edge. This must be set before the widget is
  // realized.
  gtk_widget_set_has_window(clip, TRUE);
  // Two units more on each side make four in all: at 96 dpi a box 200 wide gets a view of 204
  // placed at -2, reaching from -2 to 202.
  gtk_widget_set_size_request(scrolled, Scale(def.width + 4), Scale(def.height + 4));
  gtk_fixed_put(GTK_FIXED(clip), scrolled, -Scale(2), -Scale(2));
  return clip;
}

void TGtkDialogWindows::MakeMarkdownView(GtkWidget* fixed, const TXrControlDef& def) {
  // AddCanvas refuses a canvas while this is null, so it must be set before the viewer is
  // requested.
  buildingFixed = fixed;
  // The position goes in as pixels, since AddCanvas uses it unchanged. The size goes in unscaled;
  // the registry was given the dpi when it was created.
  const std::int64_t number = viewers->MarkdownGadget(-1, Scale(def.x), Scale(def.y), def.width, def.height,
                                                      MarkdownFlagsOf(def.letters), building);
  // Without a viewer the block is left out and takes no handle.
  if (number == 0) return;
  viewers->SetMarkdownFont(number, fontFamily, std::round(fontPoints + static_cast<double>(def.fontOffset)));
  viewers->SetMarkdownFolder(number, ToUtf8(def.folder));
  viewers->SetMarkdownAttribute(number, 8, 1);
  viewers->SetMarkdownText(number, def.text, "");
  TControl control;
  control.outer = viewers->Find(number)->Widget();
  control.inner = control.outer;
  // HTML blocks that end up here for want of a web view are recorded as Markdown too.
  control.kind = TXrControlKind::kMarkdown;
  control.dialog = building;
  control.id = def.id;
  control.hasId = def.hasId;
  // Place is not called, because AddCanvas has already positioned the canvas. The map entry below
  // is what lets Post find the control from the viewer's number.
  const std::int64_t handle = Enter(control);
  viewerHandles[number] = handle;
  if (def.Has(u"F")) focusOnActivation = control.outer;
}

// Must come before the Build of a dialog with HTML blocks, since BuildControl decides by webView
// which kind of view to make. False means that such blocks will appear as Markdown.
bool TGtkDialogWindows::PrepareHtml(const std::string& dataFolder) {
  MeasureDisplay();
  webViewData = dataFolder;
  webView = WebViewPlugin(dataFolder);
  return webView != nullptr;
}

// The pointer is a control's handle, looked up like that of any signal. Only a link event is
// pushed here, without the control event that a click in a rich text view adds.
void TGtkDialogWindows::OnOpenExternal(void* handle, const char* arguments) {
  TGtkDialogWindows& self = Windows();
  const auto found = self.controls.find(reinterpret_cast<std::intptr_t>(handle));
  if (found == self.controls.end()) return;
  TXrDialogChannel* channel = self.ChannelOf(found->second.dialog);
  const std::string target = OpenExternalTarget(arguments);
  if (!channel || target.empty()) return;
  TXrDialogEvent open;
  open.kind = TXrDialogEvent::TKind::kLink;
  open.link = ToUtf16(target);
  channel->events.Push(open);
}

GtkWidget* TGtkDialogWindows::MakeHtmlView(const TXrControlDef& def, std::int64_t handle) {
  // GLib makes a URI only from an absolute path and returns null otherwise, which g_free accepts.
  // The slash added below ends the folder's name, so "docs" as a prefix does not also cover
  // "docs2".
  gchar* folderUri = g_filename_to_uri(ToUtf8(def.folder).c_str(), nullptr, nullptr);
  const std::string trustedPrefix = folderUri ? std::string(folderUri) + "/" : std::string("file:///");
  g_free(folderUri);
  // The handle is passed on before Enter has stored the control. Until that happens OnOpenExternal
  // finds nothing and returns.
  auto* web = static_cast<GtkWidget*>(webView->create(webViewData.c_str(), trustedPrefix.c_str(), OnOpenExternal,
                                                      reinterpret_cast<void*>(static_cast<std::intptr_t>(handle))));
  if (def.address.empty()) webView->loadHtml(web, ToUtf8(def.text).c_str(), trustedPrefix.c_str());
  else webView->loadUri(web, def.address.c_str());
  if (def.Has(u"F")) focusOnActivation = web;
  return web;
}

bool TGtkDialogWindows::AddCanvas(int64_t, int64_t, GtkWidget* canvas, int64_t x, int64_t y) {
  if (!buildingFixed) return false;
  gtk_fixed_put(GTK_FIXED(buildingFixed), canvas, static_cast<int>(x), static_cast<int>(y));
  return true;
}

bool TGtkDialogWindows::WindowSize(int64_t window, int64_t* width, int64_t* height) {
  const auto found = dialogs.find(window);
  if (found == dialogs.end()) return false;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(found->second.window), &w, &h);
  *width = w;
  *height = h;
  return true;
}

// Viewers know themselves by number, so the number is first turned into a control handle; one that
// is not in the map, as after Destroy, is ignored. A control event follows the normal path through
// Notify. Any other event is sent as a link, except to a progress box, which gets none.
void TGtkDialogWindows::Post(int64_t window, int64_t number, TMarkdownPosted event) {
  const auto handle = viewerHandles.find(number);
  if (handle == viewerHandles.end()) return;
  if (event == TMarkdownPosted::kControlEvent) {
    Notify(handle->second);
    return;
  }
  TXrDialogChannel* channel = ChannelOf(window);
  if (!channel || channel->isProgressBox) return;
  TXrDialogEvent clicked;
  clicked.kind = TXrDialogEvent::TKind::kLink;
  clicked.link = viewers->GetMarkdownLink(number);
  channel->events.Push(clicked);
}

void TGtkDialogWindows::BuildControl(GtkWidget* fixed, const TXrControlDef& def, GtkWidget** radioGroup) {
  if (def.kind != TXrControlKind::kOption) *radioGroup = nullptr;  // a group is consecutive blocks
  if (def.kind == TXrControlKind::kMarkdown || (def.kind == TXrControlKind::kHtml && !webView)) {
    MakeMarkdownView(fixed, def);
    return;
  }
  TControl control;
  control.kind = def.kind;
  control.dialog = building;
  control.id = def.id;
  control.hasId = def.hasId;
  // The signals and the web view need the handle before the control is complete. Nothing between
  // here and Enter may call NewHandle, or they would report a different control; that is also why
  // a container's children are built after Enter.
  const std::int64_t handle = nextHandle;  // the handle Enter gives below
  gpointer data = reinterpret_cast<gpointer>(static_cast<std::intptr_t>(handle));
  GtkWidget* childFixed = nullptr;
  if (def.kind == TXrControlKind::kButton || def.kind == TXrControlKind::kCheck || def.kind == TXrControlKind::kOption) {
    control.hasGivenText = true;
    control.givenText = def.text;
  }
  switch (def.kind) {
    case TXrControlKind::kButton: {
      bool hasShortcut = false;
      const std::string label = MnemonicLabel(def.text, &hasShortcut);
      control.outer = hasShortcut ? gtk_button_new_with_mnemonic(label.c_str()) : gtk_button_new_with_label(label.c_str());
      if (def.Has(u"D")) {
        // GTK wants a widget to be allowed as default before it becomes the window's default. A
        // plain Enter still arrives as an event through OnKeyPress and does not press this button
        // by itself.
        gtk_widget_set_can_default(control.outer, TRUE);
        gtk_window_set_default(GTK_WINDOW(dialogs[building].window), control.outer);
      }
      if (def.Has(u"F")) focusOnActivation = control.outer;
      g_signal_connect(control.outer, "clicked", G_CALLBACK(OnClicked), data);
      break;
    }
    case TXrControlKind::kEdit: {
      control.outer = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(control.outer), 1);  // the definition's width holds
      gtk_entry_set_text(GTK_ENTRY(control.outer), ToUtf8(def.text).c_str());
      switch (EditStyleOf(def.letters)) {
        case TXrEditStyle::kPassword: gtk_entry_set_visibility(GTK_ENTRY(control.outer), FALSE); break;
        case TXrEditStyle::kReadOnly: gtk_editable_set_editable(GTK_EDITABLE(control.outer), FALSE); break;
        case TXrEditStyle::kDigits:
          gtk_entry_set_input_purpose(GTK_ENTRY(control.outer), GTK_INPUT_PURPOSE_DIGITS);
          // Connected after the definition's text has been set, so that text does not pass through
          // the digit check.
          g_signal_connect(control.outer, "insert-text", G_CALLBACK(OnDigitsInsert), nullptr);
          break;
        case TXrEditStyle::kPlain: break;
      }
      g_signal_connect(control.outer, "changed", G_CALLBACK(OnChanged), data);
      break;
    }
    case TXrControlKind::kCombo: {
      control.outer = def.Has(u"E") ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
      for (const std::u16string& item : def.items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control.outer), ToUtf8(item).c_str());
      }
      // SetText works on inner, which the other kinds get only after the switch. In a list without
      // an edit field, a selection that matches no item leaves nothing selected.
      control.inner = control.outer;
      if (!def.selection.empty()) SetText(control, def.selection);
      g_signal_connect(control.outer, "changed", G_CALLBACK(OnChanged), data);
      break;
    }
    case TXrControlKind::kCheck:
    case TXrControlKind::kOption: {
      // These two show no shortcut: the markers are taken out of the label, while givenText keeps
      // them.
      const std::string text = ToUtf8(WithoutMarkers(def.text));
      if (def.kind == TXrControlKind::kCheck) {
        control.outer = gtk_check_button_new_with_label(text.c_str());
      } else {
        if (!*radioGroup) {
          // Every option of a group may start clear: the group's first member is a hidden one.
          *radioGroup = gtk_radio_button_new(nullptr);
          // Build calls gtk_widget_show_all, which would otherwise reveal this button. It has no
          // handle and takes the mark that GTK gives to the first member of a group.
          gtk_widget_set_no_show_all(*radioGroup, TRUE);
          gtk_fixed_put(GTK_FIXED(fixed), *radioGroup, 0, 0);
        }
        control.outer = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(*radioGroup), text.c_str());
        if (def.Has(u"C")) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control.outer), TRUE);
      }
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(control.outer))) {
        // Alignment letters count for check boxes only. An option uses "C" for being marked at the
        // start, so its label stays on the left.
        const TXrTextAlign align = def.kind == TXrControlKind::kCheck ? CheckAlignOf(def.letters) : TXrTextAlign::kLeft;
        gtk_label_set_xalign(GTK_LABEL(label), align == TXrTextAlign::kRight ? 1.0f : align == TXrTextAlign::kCentre ? 0.5f : 0.0f);
        // The label must fill the width of the button, or its alignment would have no room to
        // show.
        gtk_widget_set_hexpand(label, TRUE);
      }
      g_signal_connect(control.outer, "toggled", G_CALLBACK(OnToggled), data);
      break;
    }
    case TXrControlKind::kProgress:
      control.outer = gtk_progress_bar_new();
      SetProgressHeight(control.outer, Scale(def.height));
      break;
    case TXrControlKind::kLabel:
      control.outer = MakeLabel(def, &control.inner);
      break;
    case TXrControlKind::kContainer:
      control.outer = MakeContainer(def, &childFixed);
      break;
    case TXrControlKind::kImage:
      control.outer = MakeImage(def);
      // Returning before Enter uses up no handle, so the next control simply gets this number.
      if (!control.outer) return;  // a picture that cannot be loaded is left out
      if (!def.tooltip.empty()) gtk_widget_set_tooltip_text(control.outer, ToUtf8(def.tooltip).c_str());
      break;
    case TXrControlKind::kComponentList:
      control.outer = MakeComponentList(def, &control.inner);
      g_signal_connect(control.inner, "button-release-event", G_CALLBACK(OnListRelease), data);
      componentList = handle;
      break;
    case TXrControlKind::kRich:
      control.outer = MakeRichView(def, &control.inner);
      g_signal_connect(control.inner, "button-release-event", G_CALLBACK(OnRichRelease), data);
      break;
    case TXrControlKind::kHtml:
      control.outer = MakeHtmlView(def, handle);
      break;
    case TXrControlKind::kMarkdown:
      return;
  }
  // For kinds made of a single widget, or whose wrapper holds nothing that messages could change,
  // both pointers are the same.
  if (!control.inner) control.inner = control.outer;
  Place(fixed, control.outer, def);
  // Undoes the size set by Place. The allocation then falls back to the picture's minimum size, so
  // it is not forced into the definition's rectangle.
  if (def.kind == TXrControlKind::kImage && def.Has(u"C")) gtk_widget_set_size_request(control.outer, -1, -1);
  Enter(control);
  // Children are placed relative to the container's own layout, but they are entered in the same
  // dialog and its list of handles.
  if (childFixed) BuildControls(childFixed, def.children);
}

void TGtkDialogWindows::BuildControls(GtkWidget* fixed, const std::vector<TXrControlDef>& defs) {
  // Starts empty for each container, so options inside one do not share a group with options
  // outside it.
  GtkWidget* radioGroup = nullptr;
  for (const TXrControlDef& def : defs) BuildControl(fixed, def, &radioGroup);
}

std::int64_t TGtkDialogWindows::Build(const TXrDialogDef& def, std::shared_ptr<TXrDialogChannel> channel) {
  // Must come first, because Scale and the viewers depend on it.
  MeasureDisplay();
  const std::int64_t handle = NewHandle();
  TDialog& dialog = dialogs[handle];
  dialog.channel = std::move(channel);
  dialog.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(dialog.window);
  InstallDialogCss();
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog.window), kDialogClass);
  gtk_window_set_title(window, ToUtf8(def.title).c_str());
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_deletable(window, def.letters.find(u'C') == std::u16string::npos);
  if (def.letters.find(u'W') != std::u16string::npos) SetBackground(dialog.window, "#ffffff");
  // The first dialog is centred. Later ones open where the last destroyed one stood, so a sequence
  // of dialogs seems to stay in place.
  if (hasPosition) {
    gtk_window_move(window, lastX, lastY);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  GtkWidget* fixed = NewExactFixed();
  // The layout asks for no room by itself, so this request is what gives the window its size.
  gtk_widget_set_size_request(fixed, Scale(def.width), Scale(def.height));
  gtk_container_add(GTK_CONTAINER(dialog.window), fixed);
  TControl self;
  self.outer = dialog.window;
  self.inner = dialog.window;
  self.dialog = handle;
  // Stored directly and not through Enter: the handle is already taken, and the window must not
  // appear in its own list of controls. With this entry Send can address the window like any
  // control.
  controls.emplace(handle, self);

  gpointer data = reinterpret_cast<gpointer>(static_cast<std::intptr_t>(handle));
  g_signal_connect(dialog.window, "key-press-event", G_CALLBACK(OnKeyPress), data);
  g_signal_connect(dialog.window, "delete-event", G_CALLBACK(OnDelete), data);

  // The builders read these members instead of taking parameters, so they must be set before
  // BuildControls. Resetting the last two keeps focus and component list from pointing into an
  // earlier dialog.
  building = handle;
  focusOnActivation = nullptr;
  componentList = 0;
  isQuiet = true;  // setting up raises no events
  BuildControls(fixed, def.controls);
  isQuiet = false;
  building = 0;
  buildingFixed = nullptr;

  if (def.letters.find(u'C') != std::u16string::npos) {
    // A title bar without system menu. Window managers may keep their close button whatever the
    // window asks (some never take it away), so the window draws its own title bar, which has
    // none, and tells the manager that it may be moved, nothing else.
    GtkWidget* titleBar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(titleBar), ToUtf8(def.title).c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(titleBar), "default-decoration");  // compact
    gtk_window_set_titlebar(window, titleBar);
    // The window functions belong to the GDK window, which exists only once the widget is
    // realized. The title bar has to be in place before that, hence the order.
    gtk_widget_realize(dialog.window);
    GdkWindow* frame = gtk_widget_get_window(dialog.window);
    gdk_window_set_functions(frame, GDK_FUNC_MOVE);
  }
  gtk_widget_show_all(dialog.window);
  gtk_window_present(window);
  if (dialogs[handle].channel->isProgressBox) {
    // The progress box heeds no "F", yet its focus stands on a control from the start: the one
    // the first Tab would reach, so that the keyboard user sees where the keys go.
    gtk_window_set_focus(window, nullptr);
    gtk_widget_child_focus(dialog.window, GTK_DIR_TAB_FORWARD);
  } else if (focusOnActivation) {
    // Done after the window is shown, so that it overrides the focus GTK may have chosen by
    // itself.
    gtk_widget_grab_focus(focusOnActivation);
  }
  // GTK draws the focus indicator only after the first key press; a keyboard user must see from
  // the start which control Enter or Space will press.
  gtk_window_set_focus_visible(window, TRUE);
  return handle;
}

// Takes the entries out before destroying the widgets, so a signal raised during the destruction
// finds no control and no event is sent for it. An unknown handle, or one already destroyed, does
// nothing.
void TGtkDialogWindows::Destroy(std::int64_t handle) {
  const auto found = dialogs.find(handle);
  if (found == dialogs.end()) return;
  viewers->UnbindMarkdownEvents(handle);
  ControlRegistry().RemoveDialog(handle);
  for (std::int64_t control : found->second.controls) {
    controls.erase(control);
    // The map is keyed by viewer number, so the control has to be searched for among the values.
    for (auto it = viewerHandles.begin(); it != viewerHandles.end();) {
      it = it->second == control ? viewerHandles.erase(it) : std::next(it);
    }
    if (control == componentList) componentList = 0;
  }
  controls.erase(handle);
  // The position must be read while the window still exists; the next Build uses it.
  gtk_window_get_position(GTK_WINDOW(found->second.window), &lastX, &lastY);
  hasPosition = true;
  gtk_widget_destroy(found->second.window);
  dialogs.erase(found);
}

// Adds a row at the end of the list in the dialog built last. False when that dialog has no list
// or has been destroyed.
bool TGtkDialogWindows::AddComponent(const std::u16string& name, const std::u16string& description,
                                     std::int64_t state) {
  const auto found = controls.find(componentList);
  if (componentList == 0 || found == controls.end()) return false;
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(found->second.inner)));
  // A negative state turns into a very large index here and therefore gets no image. The state
  // itself is stored as given.
  GdkPixbuf* image = static_cast<std::size_t>(state) < stateImages.size() ? stateImages[static_cast<std::size_t>(state)] : nullptr;
  GtkTreeIter row;
  gtk_list_store_append(store, &row);
  gtk_list_store_set(store, &row, kColumnImage, image, kColumnName, ToUtf8(name).c_str(), kColumnDescription,
                     ToUtf8(description).c_str(), kColumnState, static_cast<gint>(state), -1);
  return true;
}

// The type of the inner widget decides what the text means. Returns 1 when it was set, and 0 when
// the widget has no text or a list has no such item.
std::int64_t TGtkDialogWindows::SetText(TControl& control, std::u16string_view text) {
  const std::string utf8 = ToUtf8(text);
  GtkWidget* widget = control.inner;
  if (GTK_IS_WINDOW(widget)) {
    gtk_window_set_title(GTK_WINDOW(widget), utf8.c_str());
    // A dialog that draws its own title bar shows the bar's title, so the window title alone would
    // not change what the user sees.
    if (GtkWidget* titleBar = gtk_window_get_titlebar(GTK_WINDOW(widget)); titleBar && GTK_IS_HEADER_BAR(titleBar)) {
      gtk_header_bar_set_title(GTK_HEADER_BAR(titleBar), utf8.c_str());
    }
  } else if (GTK_IS_LABEL(widget)) {
    gtk_label_set_text(GTK_LABEL(widget), utf8.c_str());
  } else if (GTK_IS_ENTRY(widget)) {
    gtk_entry_set_text(GTK_ENTRY(widget), utf8.c_str());
  } else if (GTK_IS_COMBO_BOX(widget)) {
    if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget))) {
      gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), utf8.c_str());
    } else {
      // A list without an edit field selects the item with that text.
      GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
      GtkTreeIter row;
      for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
        gchar* item = nullptr;
        gtk_tree_model_get(model, &row, 0, &item, -1);
        // Compared exactly, case included. The first equal item is selected, and without one the
        // old selection stays.
        const bool isSame = item && utf8 == item;
        g_free(item);
        if (isSame) {
          gtk_combo_box_set_active_iter(GTK_COMBO_BOX(widget), &row);
          return 1;
        }
      }
      return 0;
    }
  } else if (GTK_IS_BUTTON(widget)) {
    control.givenText = std::u16string(text);
    bool hasShortcut = false;
    const std::string label = MnemonicLabel(text, &hasShortcut);
    // MnemonicLabel doubles underscores only for a label with a shortcut, so this setting has to
    // change together with the label.
    gtk_button_set_use_underline(GTK_BUTTON(widget), hasShortcut);
    gtk_button_set_label(GTK_BUTTON(widget), label.c_str());
  } else if (GTK_IS_TEXT_VIEW(widget)) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), utf8.c_str(), -1);
  } else {
    return 0;
  }
  return 1;
}

std::u16string TGtkDialogWindows::TextOf(const TControl& control) const {
  // Comes before the widget tests, or a button would answer with "_Save" where it was given
  // "&Save".
  if (control.hasGivenText) return control.givenText;
  GtkWidget* widget = control.inner;
  std::string text;
  if (GTK_IS_WINDOW(widget)) {
    if (const char* title = gtk_window_get_title(GTK_WINDOW(widget))) text = title;
  } else if (GTK_IS_LABEL(widget)) {
    text = gtk_label_get_text(GTK_LABEL(widget));
  } else if (GTK_IS_ENTRY(widget)) {
    text = gtk_entry_get_text(GTK_ENTRY(widget));
  } else if (GTK_IS_COMBO_BOX_TEXT(widget)) {
    // Null when nothing is selected, which leaves the text empty.
    if (gchar* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget))) {
      text = active;
      g_free(active);
    }
  } else if (GTK_IS_BUTTON(widget)) {
    if (const char* label = gtk_button_get_label(GTK_BUTTON(widget))) text = label;
  } else if (GTK_IS_TEXT_VIEW(widget)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* all = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    text = all;
    g_free(all);
  }
  return ToUtf16(text);
}

// Fills left, top, right and bottom relative to the dialog's content: a control at 10, 20 that is
// 100 wide and 30 high gives 10, 20, 110, 50. Returns 0 and writes nothing when there is no target
// or the widget is not on the screen.
std::int64_t TGtkDialogWindows::ClientRect(std::int64_t handle, const TControl& control, std::int32_t* rect) const {
  const auto dialog = dialogs.find(control.dialog);
  if (!rect || dialog == dialogs.end()) return 0;
  // The window's child is the layout with the controls, so a title bar is not counted. For the
  // dialog's own handle the rectangle starts at 0, 0.
  GtkWidget* client = gtk_bin_get_child(GTK_BIN(dialog->second.window));
  GtkWidget* widget = handle == control.dialog ? client : control.outer;
  gint x = 0, y = 0;
  if (!widget || !gtk_widget_get_mapped(widget)) return 0;
  if (widget != client && !gtk_widget_translate_coordinates(widget, client, 0, 0, &x, &y)) return 0;
  rect[0] = x;
  rect[1] = y;
  rect[2] = x + gtk_widget_get_allocated_width(widget);
  rect[3] = y + gtk_widget_get_allocated_height(widget);
  return 1;
}

std::int64_t TGtkDialogWindows::Send(std::int64_t window, std::uint32_t message, std::uint64_t wParam,
                                     std::int64_t lParam) {
  const auto found = controls.find(window);
  // An unknown or outdated handle gives 0, whatever the message.
  if (found == controls.end()) return 0;
  TControl& control = found->second;
  GtkWidget* widget = control.inner;
  // The former value is put back at the end, so a call made during an outer silence does not end
  // it.
  const bool wasQuiet = isQuiet;
  isQuiet = message != msg::kClick;  // only a click acts as the user would
  std::int64_t result = 0;
  switch (message) {
    case msg::kSetText:
      result = SetText(control, TextArg(reinterpret_cast<const char16_t*>(lParam)));
      break;
    case msg::kGetText: {
      const std::u16string text = TextOf(control);
      // wParam counts 16-bit units but CopyToBuffer is given bytes: 64 becomes 128. The limit
      // keeps the doubling from overflowing for very large values.
      const std::int64_t bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(wParam, INT64_MAX / 4) * 2);
      result = static_cast<std::int64_t>(CopyToBuffer(text, reinterpret_cast<char16_t*>(lParam), bytes));
      break;
    }
    case msg::kGetTextLength:
      // Counted in 16-bit units of the text, without a terminator.
      result = static_cast<std::int64_t>(TextOf(control).size());
      break;
    case msg::kEnable:
      // Read before the change, since the answer is the earlier state: 1 when the control was
      // disabled, 0 when it was enabled.
      result = gtk_widget_get_sensitive(control.outer) ? 0 : 1;
      gtk_widget_set_sensitive(control.outer, wParam != 0);
      break;
    case msg::kClose:
      // True only for the handle of a window. The message acts like the close button: it pushes an
      // event and leaves the window open.
      if (window == control.dialog) {
        if (TXrDialogChannel* channel = ChannelOf(window)) {
          TXrDialogEvent close;
          close.kind = TXrDialogEvent::TKind::kCloseButton;
          channel->events.Push(close);
        }
      }
      break;
    case msg::kCloseProgressBox:
      if (window == control.dialog) {
        TXrDialogChannel* channel = ChannelOf(window);
        if (channel && channel->isProgressBox) {
          // Set before the event is pushed, so a reader woken by the event already finds the
          // request recorded.
          channel->isCloseRequested = true;
          TXrDialogEvent close;
          close.kind = TXrDialogEvent::TKind::kCloseMessage;
          channel->events.Push(close);
        }
      }
      break;
    case msg::kGetCheck:
      if (GTK_IS_TOGGLE_BUTTON(widget)) result = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? 1 : 0;
      break;
    case msg::kSetCheck:
      // Only the value 1 sets the mark; any other clears it.
      if (GTK_IS_TOGGLE_BUTTON(widget)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), wParam == 1);
      break;
    case msg::kClick:
      // Emits the same signal as a press by the user, so check and option boxes change their state
      // too. As isQuiet is off for this message, the dialog gets its event.
      if (GTK_IS_BUTTON(widget)) gtk_button_clicked(GTK_BUTTON(widget));
      break;
    case msg::kComboGetCount:
      if (GTK_IS_COMBO_BOX(widget)) result = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(widget)), nullptr);
      else result = -1;
      break;
    case msg::kComboGetSelection:
      result = GTK_IS_COMBO_BOX(widget) ? gtk_combo_box_get_active(GTK_COMBO_BOX(widget)) : -1;
      break;
    case msg::kComboSetSelection:
      if (GTK_IS_COMBO_BOX(widget)) {
        const std::int64_t index = static_cast<std::int64_t>(wParam);
        const std::int64_t count = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(widget)), nullptr);
        const bool isValid = index >= 0 && index < count;
        // An index outside the list, such as -1, clears the selection, and the answer is then -1.
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget), isValid ? static_cast<gint>(index) : -1);
        result = isValid ? index : -1;
      }
      break;
    case msg::kProgressSetRange:
    case msg::kProgressSetRange32:
      if (GTK_IS_PROGRESS_BAR(widget)) {
        // The answer is the old range, the lower end in the low 16 bits and the upper end above
        // it: 0 to 100 gives 0x640000.
        result = (control.rangeMin & 0xFFFF) | (static_cast<std::int64_t>(control.rangeMax & 0xFFFF) << 16);
        if (message == msg::kProgressSetRange) {
          // The short form packs both ends into lParam, so 0x00C80000 means 0 to 200. The other
          // form has a full signed 32-bit value in each parameter.
          control.rangeMin = static_cast<int>(lParam & 0xFFFF);
          control.rangeMax = static_cast<int>((lParam >> 16) & 0xFFFF);
        } else {
          control.rangeMin = static_cast<int>(static_cast<std::int32_t>(wParam));
          control.rangeMax = static_cast<int>(static_cast<std::int32_t>(lParam));
        }
        // Brings the position into the new range: 80 becomes 50 when the range shrinks to 0 to 50.
        // std::clamp needs an upper limit no lower than the lower one, hence the inner max.
        control.position = std::clamp(control.position, control.rangeMin, std::max(control.rangeMin, control.rangeMax));
      }
      // Goes on to redraw the bar for the new range. The check of the message below keeps the old
      // range as the answer and prevents wParam from being taken for a position.
      [[fallthrough]];
    case msg::kProgressSetPosition:
      if (GTK_IS_PROGRESS_BAR(widget)) {
        if (message == msg::kProgressSetPosition) {
          result = control.position;
          control.position = std::clamp(static_cast<int>(static_cast<std::int32_t>(wParam)), control.rangeMin,
                                        std::max(control.rangeMin, control.rangeMax));
        }
        // Position 50 in a range of 0 to 200 shows as 0.25. An empty or reversed range shows an
        // empty bar and avoids a division by zero.
        const int span = control.rangeMax - control.rangeMin;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget),
                                      span > 0 ? static_cast<double>(control.position - control.rangeMin) / span : 0.0);
      }
      break;
    case msg::kProgressGetPosition:
      if (GTK_IS_PROGRESS_BAR(widget)) result = control.position;
      break;
    case msg::kGetRect:
      result = ClientRect(window, control, reinterpret_cast<std::int32_t*>(lParam));
      break;
    case msg::kQueryUiState:
      // The answer is about the whole window, whichever of its controls was asked. A set bit means
      // hidden, so 0 says that both focus indicator and shortcuts are visible.
      if (const auto owner = controls.find(control.dialog); owner != controls.end()) {
        GtkWindow* dialogWindow = GTK_WINDOW(owner->second.outer);
        result = (gtk_window_get_focus_visible(dialogWindow) ? 0 : msg::kUiStateHideFocus) |
                 (gtk_window_get_mnemonics_visible(dialogWindow) ? 0 : msg::kUiStateHideAccel);
      }
      break;
    default:
      break;
  }
  isQuiet = wasQuiet;
  return result;
}

}  // namespace

TXrDialogWindows& TXrDialogWindows::Instance() { return Windows(); }

}  // namespace kelvra::xr
