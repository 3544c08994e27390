// The documents of a dialog's views, read on the caller's thread before the dialog is built
// (their texts are expanded, and the variable store belongs to that thread): Markdown texts,
// HTML pages shown as Markdown, rich text files, and the style sheet that HTML pages may link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "XrContext.h"
#include "XrDialogDefinition.h"

namespace kelvra::xr {

// The text of a document file in the encoding its byte order mark announces (UTF-8 without one),
// each line followed by LF.
std::u16string DecodeDocument(std::string_view bytes);

// The path of a document in the selected language: when the file is missing or empty, the
// selected language's name (SELLANG) in the path is replaced by the default one's (XRDEFLANGNAME),
// without regard to case.
std::string LocalisedDocumentPath(const TXrContext& context, const std::string& path);

// Fills the views' documents: a Markdown view (or an HTML view shown as one: ".html" becomes
// ".md") gets its expanded text, "File not found" for a file that cannot be read; a rich text view
// gets its file's bytes; all get the folder of the installer's files. When isHtmlShown, an HTML
// page file is read, expanded and written beside itself as "_ev_" + its name (UTF-8 with byte
// order mark), and the view gets that copy's file URI (the page's own when it cannot be written);
// other HTML content is the page's expanded text.
void PrepareDocuments(const TXrContext& context, std::vector<TXrControlDef>* controls, bool isHtmlShown = false);

// "xrstyle_rt.css": the system font for the installer's HTML pages, UTF-8 with byte order mark.
std::string StyleSheetBytes(const std::string& fontFamily, double fontPoints);

}  // namespace kelvra::xr
