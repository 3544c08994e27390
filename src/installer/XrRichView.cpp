/*
 * Fills a text view's buffer with styled runs and later tells which link lies under a point. Both
 * functions share the tag named "link" and the view's object data: a run's target is stored under
 * "link:" plus the character offset where the run begins, and the lookup rebuilds that key from
 * the start of the tagged range. A range with no stored target is an address found in the plain
 * text, and its own text becomes the target.
 */
#include "XrRichView.h"

namespace kelvra::xr {

void FillRichView(GtkTextView* view, const TXrRichDocument& document) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  // The tags are named, and a name can be taken once per tag table, so the buffer must not have
  // been filled by this function before.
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
    // Buffer offsets count characters while all holds UTF-8 bytes: after a run "é" (2 bytes) the
    // next run starts at offset 1. The count begins at 0, so the buffer must be empty at the first
    // run.
    const gint startOffset = static_cast<gint>(g_utf8_strlen(all.c_str(), static_cast<gssize>(all.size())));
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, startOffset);
    gtk_text_buffer_get_end_iter(buffer, &end);
    for (GtkTextTag* tag : tags) {
      if (tag) gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
    }
    if (!run.link.empty()) {
      gtk_text_buffer_apply_tag(buffer, link, &start, &end);
      g_object_set_data_full(G_OBJECT(view), ("link:" + std::to_string(startOffset)).c_str(),
                             g_strdup(run.link.c_str()), g_free);
    }
    all += run.text;
  }
  // The whole text is searched at once, so an address split over several runs is found too. begin
  // and end are byte positions and become character offsets here.
  for (const auto& [begin, end] : FindAddresses(all)) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, static_cast<gint>(g_utf8_pointer_to_offset(all.c_str(), all.c_str() + begin)));
    gtk_text_buffer_get_iter_at_offset(buffer, &to, static_cast<gint>(g_utf8_pointer_to_offset(all.c_str(), all.c_str() + end)));
    gtk_text_buffer_apply_tag(buffer, link, &from, &to);
  }
}

bool RichViewLinkAt(GtkTextView* view, double pointX, double pointY, std::string* target) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) return false;  // a selection
  gint x = 0, y = 0;
  // Buffer coordinates include the scrolling, so a link is also hit after the view has moved.
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, static_cast<gint>(pointX),
                                        static_cast<gint>(pointY), &x, &y);
  GtkTextIter at;
  if (!gtk_text_view_get_iter_at_location(view, &at, x, y)) return false;
  GtkTextTag* link = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "link");
  if (!link || !gtk_text_iter_has_tag(&at, link)) return false;
  start = at;
  end = at;
  // On the first character of the range a backward search would leave it for an earlier toggle,
  // and the key would no longer match.
  if (!gtk_text_iter_starts_tag(&start, link)) gtk_text_iter_backward_to_tag_toggle(&start, link);
  gtk_text_iter_forward_to_tag_toggle(&end, link);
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
