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
// A label of one line: a longer text is cut with an ellipsis at where (a path in the middle, so
// that the file name at its end stays in view).
GtkLabel* NewLineLabel(PangoEllipsizeMode where);
// A label that wraps its text on at most lines lines in all, its own line breaks included (a
// blank line left out); more is cut with an ellipsis at the end.
GtkLabel* NewLinesLabel(int lines);
// Shows text as it is, cut only by the label's own room; red for an error.
void SetLabelText(GtkLabel* label, const std::string& text, bool isError = false);
// What the label's tooltip shows now: its text when the label cuts it with an ellipsis, else ""
// (no tooltip).
std::string LabelTooltip(GtkLabel* label);
GtkButton* NewButton(const std::string& caption);
// An entry in which Enter presses its window's default button.
GtkEntry* NewEntry();
// A read-only memo in a scrolled window; *view receives the text view. Neither takes the keyboard
// focus: Tab passes it by (the wheel and the scroll bar still scroll it).
GtkWidget* NewMemo(GtkTextView** view);
void SetMemoText(GtkTextView* view, const std::string& text);
// Shows the window (raised) with the focus mark drawn from the start: GTK draws it only after the
// first key press, and a keyboard user must see which control Enter or Space will press before
// pressing either.
void PresentWithFocusMark(GtkWindow* window);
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
