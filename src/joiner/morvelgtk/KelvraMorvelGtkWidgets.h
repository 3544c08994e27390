// The widget kinds both windows are made of, each made in one place so that the two windows look
// alike: labels (shown as text, never markup, with an error colour), buttons, entries, the log
// memo, and the header pane that draws a picture scaled once into a cached bitmap.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace kelvra {

// A label that wraps its text within the width its window gives it and never widens the window.
// Turned into a one-line label (the about box), it must ask for its text's width again:
// NoWrap().
GtkLabel* NewLabel(const std::string& text);
void NoWrap(GtkLabel* label);
// A label of one line: a longer text is cut with an ellipsis at where.
GtkLabel* NewLineLabel(PangoEllipsizeMode where);
// A label that wraps its text on at most lines lines in all, its own line breaks included; more
// is cut with an ellipsis at the end.
GtkLabel* NewLinesLabel(int lines);
// Shows text as it is; red for an error. whole, when not empty, is the text in full (text shows
// a path of it shortened).
void SetLabelText(GtkLabel* label, const std::string& text, bool isError = false,
                  const std::string& whole = std::string());
// What the label's tooltip shows now: the whole text given with its text, else its text when the
// label cuts it with an ellipsis, else "" (no tooltip).
std::string LabelTooltip(GtkLabel* label);
GtkButton* NewButton(const std::string& caption);
// An entry in which Enter presses its window's default button.
GtkEntry* NewEntry();
// A read-only memo in a scrolled window; *view receives the text view.
GtkWidget* NewMemo(GtkTextView** view);
void SetMemoText(GtkTextView* view, const std::string& text);
// Packs a widget into a box with the spacing every window uses.
void Pack(GtkWidget* box, GtkWidget* child, bool expand = false);

// The header pane: a picture drawn scaled to fit with its aspect ratio kept, centred on the
// background. The scaled bitmap is made once per size and dropped when the picture changes.
class THeaderPane {
 public:
  THeaderPane();
  ~THeaderPane();
  THeaderPane(const THeaderPane&) = delete;
  THeaderPane& operator=(const THeaderPane&) = delete;

  GtkWidget* Widget() const { return area; }
  // Takes a reference to picture (null: no picture, the pane hides). The pane's height becomes
  // HeaderPaneHeight(clientWidth, ..., maxHeight); returns it.
  int SetPicture(GdkPixbuf* picture, int clientWidth, int maxHeight);

 private:
  static gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer self);

  GtkWidget* area = nullptr;
  GdkPixbuf* picture = nullptr;
  GdkPixbuf* scaled = nullptr;
};

}  // namespace kelvra
