#include "KelvraMorvelGtkWidgets.h"

#include <algorithm>

#include "KelvraMorvelSfu.h"

namespace kelvra {

namespace {

constexpr int kSpacing = 4;
// Pango limits a label's lines per paragraph, and each "\n" starts a paragraph: a message and a
// path below it could take twice the lines of their box and push the controls above out of
// sight. A line separator breaks the line as well but keeps one paragraph, so the limit holds
// for the whole text.
constexpr char kLineBreak[] = "\n";
constexpr char kLineSeparator[] = "\u2028";

std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, start)) {
    result.append(text, start, found - start).append(to);
    start = found + from.size();
  }
  return result.append(text, start);
}

// The text for a label with a line limit: line breaks (LF, CR LF or CR) as line separators, a
// run of them as one. A CR would start a paragraph of its own, and Pango counts no empty line
// that two separators make against the limit; a box of three lines has no room for a blank line
// anyway.
std::string OnLimitedLines(const std::string& text) {
  std::string result;
  bool isAfterBreak = false;
  for (const char c : text) {
    const bool isBreak = c == '\n' || c == '\r';
    if (isBreak && !isAfterBreak) result += kLineSeparator;
    if (!isBreak) result += c;
    isAfterBreak = isBreak;
  }
  return result;
}

gboolean QueryTooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip* tooltip, gpointer) {
  const std::string text = LabelTooltip(GTK_LABEL(widget));
  if (text.empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, text.c_str());
  return TRUE;
}

}  // namespace

GtkLabel* NewLabel(const std::string& text) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // A wrapping label asks for the width of its whole text on one line, and a window that may not
  // be resized grows to what its children ask: a long message or path would widen it past the
  // screen. Asking for next to nothing, the label takes the width its window gives and wraps.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_widget_set_has_tooltip(label, TRUE);
  g_signal_connect(label, "query-tooltip", G_CALLBACK(QueryTooltip), nullptr);
  return GTK_LABEL(label);
}

GtkLabel* NewLineLabel(PangoEllipsizeMode where) {
  GtkLabel* label = NewLabel(std::string());
  gtk_label_set_line_wrap(label, FALSE);
  gtk_label_set_ellipsize(label, where);
  return label;
}

GtkLabel* NewLinesLabel(int lines) {
  GtkLabel* label = NewLabel(std::string());
  gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
  gtk_label_set_lines(label, lines);
  return label;
}

void NoWrap(GtkLabel* label) {
  gtk_label_set_line_wrap(label, FALSE);
  gtk_label_set_max_width_chars(label, -1);
}

void SetLabelText(GtkLabel* label, const std::string& text, bool isError) {
  const bool hasLineLimit = gtk_label_get_lines(label) > 0;
  gtk_label_set_text(label, (hasLineLimit ? OnLimitedLines(text) : text).c_str());
  PangoAttrList* attributes = pango_attr_list_new();
  if (isError) pango_attr_list_insert(attributes, pango_attr_foreground_new(0xC000, 0, 0));
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

std::string LabelTooltip(GtkLabel* label) {
  if (gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_NONE &&
      pango_layout_is_ellipsized(gtk_label_get_layout(label))) {
    return Replaced(gtk_label_get_text(label), kLineSeparator, kLineBreak);
  }
  return std::string();
}

GtkButton* NewButton(const std::string& caption) {
  GtkWidget* button = gtk_button_new_with_label(caption.c_str());
  gtk_widget_set_size_request(button, 96, -1);
  return GTK_BUTTON(button);
}

GtkEntry* NewEntry() {
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_hexpand(entry, TRUE);
  // Enter in a field presses the window's default button, as in any dialog; nothing happens while
  // that button is disabled.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  return GTK_ENTRY(entry);
}

GtkWidget* NewMemo(GtkTextView** view) {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), 4);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(text), 4);
  gtk_widget_set_can_focus(text, FALSE);
  // A scrolled window takes the focus itself when its child cannot, and shows no mark for it.
  gtk_widget_set_can_focus(scrolled, FALSE);
  gtk_container_add(GTK_CONTAINER(scrolled), text);
  *view = GTK_TEXT_VIEW(text);
  return scrolled;
}

void SetMemoText(GtkTextView* view, const std::string& text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<gint>(text.size()));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
  gtk_text_view_scroll_to_mark(view, gtk_text_buffer_get_insert(buffer), 0.0, FALSE, 0.0, 1.0);
}

void PresentWithFocusMark(GtkWindow* window) {
  gtk_window_present(window);
  // Mapping the window has just cleared the mark: set it now.
  gtk_window_set_focus_visible(window, TRUE);
}

void Pack(GtkWidget* box, GtkWidget* child, bool expand) {
  gtk_box_pack_start(GTK_BOX(box), child, expand ? TRUE : FALSE, expand ? TRUE : FALSE, 0);
  static_cast<void>(kSpacing);
}

THeaderPane::THeaderPane() {
  area = gtk_drawing_area_new();
  g_object_ref_sink(area);
  g_signal_connect(area, "draw", G_CALLBACK(Draw), this);
  gtk_widget_set_no_show_all(area, TRUE);
  gtk_widget_hide(area);
}

THeaderPane::~THeaderPane() {
  g_signal_handlers_disconnect_by_data(area, this);
  if (scaled != nullptr) g_object_unref(scaled);
  if (picture != nullptr) g_object_unref(picture);
  g_object_unref(area);
}

int THeaderPane::SetPicture(GdkPixbuf* newPicture, int clientWidth, int maxHeight) {
  if (scaled != nullptr) g_object_unref(scaled);
  scaled = nullptr;
  if (picture != nullptr) g_object_unref(picture);
  picture = newPicture != nullptr ? GDK_PIXBUF(g_object_ref(newPicture)) : nullptr;
  const int height = picture == nullptr
                         ? 0
                         : HeaderPaneHeight(clientWidth, gdk_pixbuf_get_width(picture),
                                            gdk_pixbuf_get_height(picture), maxHeight);
  if (height <= 0) {
    gtk_widget_hide(area);
    return 0;
  }
  gtk_widget_set_size_request(area, -1, height);
  gtk_widget_show(area);
  gtk_widget_queue_draw(area);
  return height;
}

gboolean THeaderPane::Draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* pane = static_cast<THeaderPane*>(self);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  if (pane->picture == nullptr || width <= 0 || height <= 0) return FALSE;
  const int pictureWidth = gdk_pixbuf_get_width(pane->picture);
  const int pictureHeight = gdk_pixbuf_get_height(pane->picture);
  const double scale = std::min(static_cast<double>(width) / pictureWidth,
                                static_cast<double>(height) / pictureHeight);
  const int drawWidth = std::max(1, static_cast<int>(pictureWidth * scale));
  const int drawHeight = std::max(1, static_cast<int>(pictureHeight * scale));
  if (pane->scaled == nullptr || gdk_pixbuf_get_width(pane->scaled) != drawWidth ||
      gdk_pixbuf_get_height(pane->scaled) != drawHeight) {
    if (pane->scaled != nullptr) g_object_unref(pane->scaled);
    pane->scaled =
        gdk_pixbuf_scale_simple(pane->picture, drawWidth, drawHeight, GDK_INTERP_BILINEAR);
  }
  if (pane->scaled == nullptr) return FALSE;
  gdk_cairo_set_source_pixbuf(cr, pane->scaled, (width - drawWidth) / 2.0,
                              (height - drawHeight) / 2.0);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace kelvra
