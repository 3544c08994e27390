// The rich text view of the dialogs: a GTK text view that shows a rich text document, with web
// addresses and hyperlink fields as links that a click reports. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "XrRichText.h"

namespace kelvra::xr {

// Shows the document; web addresses and hyperlink fields get the tag "link".
void FillRichView(GtkTextView* view, const TXrRichDocument& document);

// The link under a point of the view's window (no link while text is selected): its field's
// target, or the address as written.
bool RichViewLinkAt(GtkTextView* view, double x, double y, std::string* target);

}  // namespace kelvra::xr
