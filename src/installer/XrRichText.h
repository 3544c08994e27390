// A reader of the rich text that installers show in their licence and readme views: the subset
// of RTF that word processors write for plain documents. It keeps the text (paragraphs, line
// breaks, tabs, escaped and Unicode characters, Windows-1252 bytes), bold, italic and underline,
// and the targets of hyperlink fields; tables, pictures, fonts and colours are not shown.
//
// Bytes in, runs out; no toolkit. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

struct TXrRichRun {
  std::string text;  // UTF-8
  bool isBold = false;
  bool isItalic = false;
  bool isUnderlined = false;
  std::string link;  // the target of a hyperlink field, else ""
};

struct TXrRichDocument {
  std::vector<TXrRichRun> runs;
  std::string PlainText() const;
};

// Never fails: damaged input gives what could be read; input that is not RTF is shown as text.
TXrRichDocument ParseRtf(std::string_view bytes);

// The web and mail addresses in a text, as [begin, end) byte ranges: runs starting with
// "http://", "https://", "ftp://", "mailto:", "file:" or "www.", up to a blank, a control
// character or one of <>"; trailing ".,;:!?)" are not part of the address.
std::vector<std::pair<std::size_t, std::size_t>> FindAddresses(std::string_view text);

}  // namespace kelvra::xr
