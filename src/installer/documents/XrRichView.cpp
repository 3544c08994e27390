/*
 * Shows a rich text document in a GTK text view and finds the link under a point. FillRichView
 * inserts the runs one by one and marks them with shared tags, taking those for font, colour and
 * paragraph layout from LookTag. The target of a hyperlink field is stored on the view under a key
 * made of the character offset where its run starts. RichViewLinkAt goes back to the start of the
 * link and looks up the same key, so the text must not change in between. Addresses written out in
 * the text have no stored target and are returned as they stand.
 */
#include "XrRichView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvra::xr {

namespace {

constexpr double kTwipsPerPoint = 20;

// The tag of a run's font, size, colour and paragraph layout, shared by the runs that look alike;
// null when the run has nothing of these. Sizes in points and twips are given in pixels at the
// display's resolution, as the dialog's own controls are.
GtkTextTag* LookTag(GtkTextBuffer* buffer, const TXrRichRun& run) {
  const bool hasParagraphLook = run.align != TXrRichAlign::kLeft || run.leftIndentTwips != 0 ||
                                run.rightIndentTwips != 0 || run.firstIndentTwips != 0;
  if (run.fontName.empty() && run.fontHalfPoints == 0 && !run.hasColour && !hasParagraphLook) return nullptr;
  char name[200];
  // The name spells out the properties that the tag sets, so runs that look alike find the same
  // tag. A property added to the tag has to be added to the name as well.
  std::snprintf(name, sizeof name, "look:%s:%d:%d:%06x:%d:%d:%d:%d", run.fontName.c_str(), run.fontHalfPoints,
                run.hasColour ? 1 : 0, static_cast<unsigned>(run.colour), static_cast<int>(run.align),
                run.leftIndentTwips, run.rightIndentTwips, run.firstIndentTwips);
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  if (GtkTextTag* known = gtk_text_tag_table_lookup(table, name)) return known;
  GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, name, nullptr);
  if (!run.fontName.empty()) g_object_set(tag, "family", run.fontName.c_str(), nullptr);
  // g_object_set reads a double here, so the division must be by 2.0: 25 half-points give 12.5
  // points.
  if (run.fontHalfPoints > 0) g_object_set(tag, "size-points", run.fontHalfPoints / 2.0, nullptr);
  if (run.hasColour) {
    GdkRGBA colour = {((run.colour >> 16) & 0xFF) / 255.0, ((run.colour >> 8) & 0xFF) / 255.0,
                      (run.colour & 0xFF) / 255.0, 1.0};
    g_object_set(tag, "foreground-rgba", &colour, nullptr);
  }
  if (hasParagraphLook) {
    // Indexed by TXrRichAlign, so the order must follow that enum.
    static constexpr GtkJustification kJustifications[] = {GTK_JUSTIFY_LEFT, GTK_JUSTIFY_CENTER, GTK_JUSTIFY_RIGHT,
                                                           GTK_JUSTIFY_FILL};
    GdkScreen* screen = gdk_screen_get_default();
    // Without a screen, or with no resolution set on it, 96 dpi is assumed.
    const double dpi = screen && gdk_screen_get_resolution(screen) > 0 ? gdk_screen_get_resolution(screen) : 96.0;
    // 720 twips are 36 points, which makes 48 pixels at 96 dpi. The result has to be a gint, since
    // g_object_set cannot convert its untyped arguments.
    const auto pixels = [dpi](int twips) { return static_cast<gint>(std::lround(twips / kTwipsPerPoint / 72.0 * dpi)); };
    // GTK margins cannot be negative and stop at 0. The indent may be, which lets the first line
    // hang out to the left.
    g_object_set(tag, "justification", kJustifications[static_cast<int>(run.align)], "left-margin",
                 std::max(pixels(run.leftIndentTwips), 0), "right-margin", std::max(pixels(run.rightIndentTwips), 0),
                 "indent", pixels(run.firstIndentTwips), nullptr);
  }
  return tag;
}

}  // namespace

// Expects a new, empty buffer: a tag name can be created only once in a buffer, and the offsets
// count just the text inserted here.
void FillRichView(GtkTextView* view, const TXrRichDocument& document) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextTag* bold = gtk_text_buffer_create_tag(buffer, "bold", "weight", PANGO_WEIGHT_BOLD, nullptr);
  GtkTextTag* italic = gtk_text_buffer_create_tag(buffer, "italic", "style", PANGO_STYLE_ITALIC, nullptr);
  GtkTextTag* underline = gtk_text_buffer_create_tag(buffer, "underline", "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  GtkTextTag* link = gtk_text_buffer_create_tag(buffer, "link", "foreground", "#0645ad", "underline",
                                                PANGO_UNDERLINE_SINGLE, nullptr);
  std::string all;
  for (const TXrRichRun& run : document.runs) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    GtkTextTag* tags[4] = {run.isBold ? bold : nullptr, run.isItalic ? italic : nullptr,
                           run.isUnderlined ? underline : nullptr, nullptr};
    gtk_text_buffer_insert(buffer, &end, run.text.c_str(), static_cast<gint>(run.text.size()));
    // At this point all holds the runs before this one, so its length is where this run starts. It
    // is counted in characters, as GTK offsets are, and the iterator is fetched anew because
    // inserting text invalidates older ones.
    const gint startOffset = static_cast<gint>(g_utf8_strlen(all.c_str(), static_cast<gssize>(all.size())));
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, startOffset);
    gtk_text_buffer_get_end_iter(buffer, &end);
    for (GtkTextTag* tag : tags) {
      if (tag) gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
    }
    if (GtkTextTag* look = LookTag(buffer, run)) gtk_text_buffer_apply_tag(buffer, look, &start, &end);
    if (!run.link.empty()) {
      gtk_text_buffer_apply_tag(buffer, link, &start, &end);
      // The view owns this copy of the target and releases it with g_free.
      g_object_set_data_full(G_OBJECT(view), ("link:" + std::to_string(startOffset)).c_str(),
                             g_strdup(run.link.c_str()), g_free);
    }
    all += run.text;
  }
  // Links keep their look over the colours of the document.
  gtk_text_tag_set_priority(link, gtk_text_tag_table_get_size(gtk_text_buffer_get_tag_table(buffer)) - 1);
  for (const auto& [begin, end] : FindAddresses(all)) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, static_cast<gint>(g_utf8_pointer_to_offset(all.c_str(), all.c_str() + begin)));
    gtk_text_buffer_get_iter_at_offset(buffer, &to, static_cast<gint>(g_utf8_pointer_to_offset(all.c_str(), all.c_str() + end)));
    gtk_text_buffer_apply_tag(buffer, link, &from, &to);
  }
}

// Leaves target untouched when it returns false.
bool RichViewLinkAt(GtkTextView* view, double pointX, double pointY, std::string* target) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) return false;  // a selection
  gint x = 0, y = 0;
  // The point is relative to the widget; buffer coordinates also take the scroll position into
  // account.
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, static_cast<gint>(pointX),
                                        static_cast<gint>(pointY), &x, &y);
  GtkTextIter at;
  if (!gtk_text_view_get_iter_at_location(view, &at, x, y)) return false;
  GtkTextTag* link = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "link");
  if (!link || !gtk_text_iter_has_tag(&at, link)) return false;
  start = at;
  end = at;
  // On the first character of the link the iterator already stands at the toggle, and a step back
  // would land on an earlier one.
  if (!gtk_text_iter_starts_tag(&start, link)) gtk_text_iter_backward_to_tag_toggle(&start, link);
  gtk_text_iter_forward_to_tag_toggle(&end, link);
  // A stored target goes before the visible text, which for a field can be any words.
  const std::string fieldKey = "link:" + std::to_string(gtk_text_iter_get_offset(&start));
  if (const auto* fieldTarget = static_cast<const gchar*>(g_object_get_data(G_OBJECT(view), fieldKey.c_str()))) {
    *target = fieldTarget;
    return true;
  }
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  *target = text;
  g_free(text);
  return true;
}

}  // namespace kelvra::xr
