// A reader of the rich text that installers show in their licence and readme views: the subset
// of RTF that word processors write for plain documents. It keeps the text (paragraphs, line
// breaks, tabs, escaped and Unicode characters, Windows-1252 bytes), bold, italic and underline,
// font names and sizes, text colours, the alignment and indents of paragraphs, and the targets of
// hyperlink fields; tables and pictures are not shown.
//
// Bytes in, runs out; no toolkit. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

enum class TXrRichAlign { kLeft, kCentre, kRight, kJustified };

struct TXrRichRun {
  std::string text;  // UTF-8
  bool isBold = false;
  bool isItalic = false;
  bool isUnderlined = false;
  std::string link;  // the target of a hyperlink field, else ""
  std::string fontName;      // from the font table; "" for the view's own font
  int fontHalfPoints = 0;    // \fs; 0 for the view's own size
  bool hasColour = false;    // a colour from the colour table, not "auto"
  std::uint32_t colour = 0;  // 0xRRGGBB
  // Of the paragraph the run belongs to.
  TXrRichAlign align = TXrRichAlign::kLeft;
  int leftIndentTwips = 0;
  int rightIndentTwips = 0;
  int firstIndentTwips = 0;  // of the first line, from the left indent; may be negative

  // Whether two runs look alike (text and link aside).
  bool HasSameLook(const TXrRichRun& other) const;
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
