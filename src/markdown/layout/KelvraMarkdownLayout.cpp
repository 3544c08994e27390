/*
 * Sizes and paints a parsed Markdown document in two passes that share their results through the
 * document itself. Measuring stores widths and heights in its words, items, rows and columns;
 * painting reads them back, walks the items from top to bottom and hands a running y from block to
 * block. Most text goes through Flow, which wraps words and passes them to DrawWord. Painting also
 * writes the positions of links, references, pictures and headings into the document. Measuring
 * therefore has to come first, and again after a change of text, style or scale, while scrolling
 * or a new canvas size needs painting alone.
 */
#include "KelvraMarkdownLayout.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kelvra {

namespace {

constexpr TColour kWhite = Rgb(255, 255, 255);

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t Round(double value) { return std::llround(value); }

// Straight quotes and both guillemets are in this set and in the closing one, since they can stand
// on either side of a word.
bool IsAbbreviationOpen(char16_t c) {
  return c == u'{' || c == u'[' || c == u'(' || c == u'<' || c == u'"' || c == u'\'' ||
         c == u'\u00AB' || c == u'\u00BB';
}
bool IsAbbreviationClose(char16_t c) {
  return c == u'.' || c == u':' || c == u',' || c == u';' || c == u'!' || c == u'?' ||
         c == u')' || c == u']' || c == u'}' || c == u'>' || c == u'"' || c == u'\'' ||
         c == u'\u00AB' || c == u'\u00BB';
}

class TPainter {
 public:
  TPainter(TMarkdownDocument& document, const TMarkdownStyle& viewerStyle, TMarkdownDpi scale,
           TMarkdownImages& pictures, TMarkdownSurface& target)
      : doc(document), style(viewerStyle), dpi(scale), images(pictures), surface(target),
        colours(viewerStyle.colours) {}

  void Measure();
  void Draw(int64_t canvasWidth, int64_t canvasHeight, TMarkdownScrollBar* bar,
            TMarkdownFrame& frame);

 private:
  void Font(int64_t code) {
    // Selecting is skipped when the font is already current, so every font change in this class
    // has to go through here; a direct SelectFont would leave currentFont stale and later text in
    // the wrong font.
    if (code != currentFont) {
      surface.SelectFont(code);
      currentFont = code;
    }
  }
  int64_t LineHeight(int64_t tallest) const {
    return Round(static_cast<double>(tallest) * static_cast<double>(style.LineFactor));
  }
  const TMarkdownImage* ImageOf(int64_t index) {
    // Words and items carry raw indexes, so the range is checked here. A non-null result therefore
    // also proves that the index is good for doc.Images, which callers rely on when they write to
    // the record.
    if (index < 0 || index >= static_cast<int64_t>(doc.Images.size())) return nullptr;
    return images.Get(doc.Images[static_cast<std::size_t>(index)], doc);
  }
  // Sizes each word; *width is their sum and *height the tallest.
  void MeasureWords(TWords& words, int64_t* width, int64_t* height);
  // A key word gets 10 scaled units for its box, 5 on each side of the text; DrawWord shifts the
  // text by the same 5. Text 30 wide thus takes 40 at a scale of one. The word's font must already
  // be selected.
  int64_t WordTextWidth(const Words_Structure& w, TU16View text) {
    const int64_t tw = surface.TextWidth(text);
    return w.Flag == kWordKey ? tw + dpi.X(10) : tw;
  }

  // Tests whether the band from top to top + height touches the canvas rows 0 to ch - 1. A band at
  // -20 with height 20 ends just above the canvas and is skipped; one with height 21 is painted.
  bool Visible(int64_t top, int64_t height) const { return top < ch && top + height > 0; }
  int64_t Flow(int64_t x, int64_t y, int64_t width, int64_t height, int64_t quote, TWords& words,
               int64_t cellWidth = 0, char16_t align = u'L');
  int64_t DrawWord(Words_Structure& w, TU16View text, int64_t textWidth, int64_t x, int64_t y,
                   int64_t height);
  void MarkAbbreviation(TU16View text, int64_t x, int64_t y);
  void QuoteBars(int64_t quote, int64_t top, int64_t height);
  std::u16string CutToWidth(TU16View text, int64_t maxWidth, int64_t* width);
  int64_t DrawList(Item_Structure& item, int64_t y);
  void DrawCheckBox(int64_t x, int64_t y, int64_t side, int64_t state);
  int64_t DrawTable(Item_Structure& item, int64_t y);
  int64_t DrawNote(Item_Structure& item, int64_t y);
  int64_t DrawImageItem(Item_Structure& item, int64_t y);
  int64_t DrawFootnotes(int64_t y);

  TMarkdownDocument& doc;
  const TMarkdownStyle& style;
  const TMarkdownDpi dpi;
  TMarkdownImages& images;
  TMarkdownSurface& surface;
  const TMarkdownColours& colours;
  // Starts at a value no font request is expected to use, so the first Font call of a painter
  // reaches the surface whatever was selected there before.
  int64_t currentFont = -1;
  int64_t lh = 0;  // height of "X" in the text font
  // Scaled canvas size, left edge of the content and content width. Draw sets them; they are zero
  // while measuring.
  int64_t cw = 0, ch = 0, x0 = 0, W = 0;
  // Flow wraps at rightX, which DrawTable narrows to one cell at a time. scrollOffset is already
  // taken off each y, so adding it gives a position in the document.
  int64_t leftX = 0, rightX = 0, scrollOffset = 0;
};

// ---- Measuring --------------------------------------------------------------------------------

void TPainter::MeasureWords(TWords& words, int64_t* width, int64_t* height) {
  *width = 0;
  *height = 0;
  // Sizes are taken with each word's own font selected. A picture that does not load falls to the
  // else branch and is measured by its text, matching DrawWord, which then draws that text
  // instead.
  for (Words_Structure& w : words) {
    Font(w.Font);
    const TMarkdownImage* image = w.Flag == kWordImage ? ImageOf(w.Index) : nullptr;
    if (image) {
      w.Width = image->Width();
      w.Height = image->Height();
      Image_Structure& record = doc.Images[static_cast<std::size_t>(w.Index)];
      record.Width = w.Width;
      record.Height = w.Height;
    } else {
      w.Width = WordTextWidth(w, w.String);
      w.Height = surface.TextHeight(w.String);
    }
    *width += w.Width;
    *height = std::max(*height, w.Height);
  }
}

// Fills in the sizes that Draw depends on. Nothing here looks at the canvas size, so wrapping is
// left entirely to Flow; a stored width is that of the whole run on one line.
void TPainter::Measure() {
  Font(kFontText);
  lh = surface.TextHeight(u"X");
  int64_t width = 0;
  int64_t height = 0;
  for (Item_Structure& item : doc.Items) {
    MeasureWords(item.Words, &width, &height);
    item.Width = width;
    // The plain text height is the floor, so an item without words still takes a line: with lh 20
    // and a LineFactor of 1.5 it is 30 high.
    item.Height = LineHeight(std::max(lh, height));
    if (item.Type == kItemImage && item.Index >= 0) {
      if (const TMarkdownImage* image = ImageOf(item.Index)) {
        Image_Structure& record = doc.Images[static_cast<std::size_t>(item.Index)];
        record.Width = image->Width();
        record.Height = image->Height();
      }
    }
  }
  // A row or line without words keeps the height of an empty text line.
  for (List_Structure& list : doc.Lists) {
    for (ListRow_Structure& row : list.Rows) {
      MeasureWords(row.Words, &width, &height);
      row.Width = width;
      row.Height = LineHeight(row.Words.empty() ? lh : height);
    }
  }
  for (Note_Structure& note : doc.Notes) {
    // Starts with one plain line and then adds each body line; DrawNote adds its fixed padding to
    // this sum to get the height of the box.
    note.Height = lh;
    for (NoteLine_Structure& line : note.Lines) {
      MeasureWords(line.Words, &width, &height);
      line.Width = width;
      line.Height = LineHeight(line.Words.empty() ? lh : height);
      note.Height += line.Height;
    }
  }
  for (Table_Structure& table : doc.Tables) {
    // Sized afresh on each run, so widths from an earlier measuring do not linger. A negative
    // column count is taken as zero, which makes DrawTable skip the table.
    table.ColumnWidths.assign(static_cast<std::size_t>(std::max<int64_t>(table.Columns, 0)), 0);
    for (TableRow_Structure& row : table.Rows) {
      int64_t tallest = lh;
      for (auto& [column, cell] : row.Cells) {
        MeasureWords(cell.Words, &width, &height);
        cell.Width = width;
        tallest = std::max(tallest, height);
        // A cell past the declared columns still counts toward the row height but must not index
        // ColumnWidths. A spanning cell counts toward its first column alone.
        if (column < table.Columns) {
          int64_t& columnWidth = table.ColumnWidths[static_cast<std::size_t>(column)];
          columnWidth = std::max(columnWidth, cell.Width);
        }
      }
      row.Height = LineHeight(tallest);
    }
    table.Width = 0;
    for (int64_t& columnWidth : table.ColumnWidths) {
      // Padding for the cell text: Flow starts left-aligned text 5 in and cuts words wider than
      // the cell less 10. It is added after all rows are seen, so each column gets it once.
      columnWidth += dpi.X(10);
      table.Width += columnWidth;
    }
  }
  Font(kFontNote);
  // Footnotes use the height of the note font as their floor, and no line factor is applied to
  // them.
  const int64_t noteX = surface.TextHeight(u"X");
  for (auto& [label, footnote] : doc.Footnotes) {
    MeasureWords(footnote.Words, &width, &height);
    footnote.Width = width;
    footnote.Height = std::max(noteX, height);
  }
  for (TOC_Structure& entry : doc.Contents) {
    MeasureWords(entry.Words, &width, &height);
    entry.Width = width;
    // Contents entries have a fixed spacing in place of the style's line factor: a height of 20
    // becomes 26.
    entry.Height = Round(static_cast<double>(std::max(lh, height)) * 1.3);
  }
}

// ---- Words ------------------------------------------------------------------------------------

void TPainter::QuoteBars(int64_t quote, int64_t top, int64_t height) {
  // One bar stands for quote level 1 and two for level 2 or deeper, although Flow keeps indenting
  // the text by 10 for each level. The bars hang on leftX, not on the indented text.
  if (quote < 1 || !Visible(top, height)) return;
  surface.FillBox(leftX, top, dpi.X(5), height, colours.QuoteBar);
  if (quote >= 2) surface.FillBox(leftX + dpi.X(10), top, dpi.X(5), height, colours.QuoteBar);
}

std::u16string TPainter::CutToWidth(TU16View text, int64_t maxWidth, int64_t* width) {
  static constexpr char16_t kEllipsis[] = u"\u2026";
  // Cut points that keep every code point whole, shortest first.
  std::vector<std::size_t> cuts{0};
  // Each length that does not split a surrogate pair becomes a cut point. For a letter followed by
  // one pair, the size is 3 and the cuts are 0, 1 and 3.
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (WholeCodePointPrefix(text, i) == i) cuts.push_back(i);
  }
  // The ellipsis is measured together with the text, so a cut that passes has room for both. The
  // caller must have the word's font selected.
  const auto fits = [&](std::size_t length) {
    return surface.TextWidth(std::u16string(text.substr(0, length)) + kEllipsis) <= maxWidth;
  };
  // The longest beginning that, followed by the ellipsis, fits.
  std::size_t low = 0;
  std::size_t high = cuts.size() - 1;
  while (low < high) {
    // Rounding up keeps the search moving. With low 0 and high 1, mid is 1; rounding down would
    // give 0, and a fit there would leave low unchanged for ever.
    const std::size_t mid = (low + high + 1) / 2;
    if (fits(cuts[mid])) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // Cut 0 was never tested, so when nothing fits the result is the ellipsis alone, even if that is
  // wider than maxWidth.
  std::u16string cut = std::u16string(text.substr(0, cuts[low])) + kEllipsis;
  *width = surface.TextWidth(cut);
  return cut;
}

// Places the words from left to right, starting new lines at x, and returns the y below the last
// line; a list without words still takes one line height. width is the measured width of the run,
// and height is the step between lines. A positive cellWidth turns on alignment and cutting for
// table cells.
int64_t TPainter::Flow(int64_t x, int64_t y, int64_t width, int64_t height, int64_t quote,
                       TWords& words, int64_t cellWidth, char16_t align) {
  x += dpi.X(10) * quote;
  int64_t lineTop = y;
  // When the whole run fits, the checks for each word are skipped. A table cell without a span
  // passes its full column width while rightX lies 3 inside the cell, so it takes the checked
  // route.
  const bool oneLine = rightX >= x + width;
  // Adds up the words from this index that fit in the cell and shifts the line by its alignment.
  // With a cell of 100 and words of 30 and 40, the sum is 70: centred text starts 15 in,
  // right-aligned 25 and left-aligned 5, at a scale of one. Outside a table the shift is zero.
  const auto alignOffset = [&](std::size_t from) -> int64_t {
    if (cellWidth <= 0) return 0;
    int64_t sum = 0;
    for (std::size_t i = from; i < words.size() && sum + words[i].Width <= cellWidth; ++i) {
      sum += words[i].Width;
    }
    if (align == u'C') return (cellWidth - sum) / 2;
    if (align == u'R') return cellWidth - sum - dpi.X(5);
    return dpi.X(5);
  };
  const int64_t firstOffset = alignOffset(0);
  int64_t pen = x + firstOffset;
  for (std::size_t i = 0; i < words.size(); ++i) {
    Words_Structure& w = words[i];
    // Must come before the cutting and measuring below, and before DrawWord, which draws and
    // measures with the font that is current.
    Font(w.Font);
    TU16View text = w.String;
    int64_t textWidth = w.Width;
    std::u16string cut;
    if (!oneLine) {
      // A word too long for its cell is shortened instead of running into the next one: in a cell
      // of 100 the limit is 90 at a scale of one. Leading blanks are dropped first so they do not
      // use up that room. Pictures cannot be shortened this way.
      if (cellWidth > 0 && w.Flag != kWordImage && w.Width > cellWidth - dpi.X(10)) {
        pen -= firstOffset;
        cut = CutToWidth(TrimLeft(text), cellWidth - dpi.X(10), &textWidth);
        text = cut;
        pen += dpi.X(5);
      }
      if (pen + textWidth > rightX) {
        // The blank before a word would indent the new line, so it is dropped. The width is taken
        // again through WordTextWidth, which keeps the padding of a key word.
        const TU16View trimmed = TrimLeft(text);
        if (trimmed.size() != text.size() && w.Flag != kWordImage) {
          text = trimmed;
          textWidth = WordTextWidth(w, text);
        }
        pen = x;
        // The bars of the finished line are painted before y moves on, as they need the old
        // lineTop. The call after the loop does the same for the last line.
        QuoteBars(quote, lineTop, height);
        y += height;
        lineTop = y;
        // Alignment is worked out anew from the word that opens this line, so each line of a cell
        // is centred or right-aligned by its own words.
        pen += alignOffset(i);
      }
    }
    pen += DrawWord(w, text, textWidth, pen, y, height);
  }
  QuoteBars(quote, lineTop, height);
  return y + height;
}

// Paints one word and returns how far the pen moves. Positions for hit testing are stored even
// when the word is off the canvas, because only painting is skipped, not layout.
int64_t TPainter::DrawWord(Words_Structure& w, TU16View text, int64_t textWidth, int64_t x,
                           int64_t y, int64_t height) {
  const int64_t textHeight = w.Height;
  // Takes the taller of line and word, since a picture can reach beyond its line and still be
  // partly in view.
  const bool visible = Visible(y, std::max(height, textHeight));
  // An index outside the list leaves no hit. Positions are in canvas coordinates with scrolling
  // applied, so they hold only until the next draw at another offset.
  const auto setHit = [&](auto& list, int64_t hitWidth, int64_t hitHeight) {
    if (w.Index < 0 || w.Index >= static_cast<int64_t>(list.size())) return;
    auto& hit = list[static_cast<std::size_t>(w.Index)];
    hit.X = x;
    hit.Y = y;
    hit.Width = hitWidth;
    hit.Height = hitHeight;
  };
  const auto text_ = [&](int64_t tx, int64_t ty, TColour colour) {
    if (visible) surface.DrawText(tx, ty, text, colour);
  };
  switch (w.Flag) {
    case kWordCode:
      text_(x, y, colours.Code);
      break;
    case kWordFootnoteRef:
    case kWordGlossaryRef:
      text_(x, y, colours.FootnoteRef);
      if (w.Flag == kWordFootnoteRef) {
        setHit(doc.FootnoteRefs, textWidth, height);
      } else {
        setHit(doc.GlossaryRefs, textWidth, height);
      }
      break;
    case kWordMarked:
      // The background goes first, or it would cover the text.
      if (visible) surface.FillBox(x, y, textWidth, textHeight, colours.MarkBack);
      text_(x, y, colours.Front);
      break;
    case kWordImage:
      if (const TMarkdownImage* image = ImageOf(w.Index)) {
        if (Visible(y, image->Height())) surface.DrawImage(*image, x, y);
        setHit(doc.Images, image->Width(), image->Height());
        // Returns at once with the picture's width, as a loaded picture has no text to search for
        // abbreviations.
        return image->Width();
      }
      text_(x, y, colours.Front);  // the alternative text in place of the picture
      break;
    case kWordKey:
      if (visible) {
        surface.FillRoundBox(x, y, textWidth, textHeight, 4, colours.KeyBack);
        surface.OutlineRoundBox(x, y, textWidth, textHeight, 4, colours.Border);
        surface.DrawText(x + dpi.X(5), y, text, colours.KeyText);
      }
      // Leaves before the abbreviation step; textWidth already holds the box padding.
      return textWidth;
    case kWordKeyword:
      text_(x, y, colours.Keyword);
      break;
    case kWordLink:
    case kWordAutoLink: {
      const bool pressed = w.Index >= 0 && w.Index < static_cast<int64_t>(doc.Links.size()) &&
                           doc.Links[static_cast<std::size_t>(w.Index)].Pressed != 0;
      const TColour colour = pressed ? colours.LinkHover : colours.LinkText;
      text_(x, y, colour);
      // The underline sits on the lowest pixel row of the text itself, not of the line, so a
      // larger line factor does not move it away from the letters.
      if (visible) surface.FillBox(x, y + textHeight - 1, textWidth, 1, colour);
      setHit(doc.Links, textWidth, height);
      break;
    }
    case kWordStrike:
      text_(x, y, colours.Front);
      if (visible) surface.FillBox(x, y + (height + 1) / 2, textWidth, 1, colours.Front);
      break;
    case kWordSubscript:
      // Lines the text up with the bottom of the line and then 2 lower: text 14 high in a line of
      // 24 starts 12 down.
      text_(x, y + height - textHeight + dpi.Y(2), colours.Front);
      break;
    case kWordUnderline:
      text_(x, y, colours.Front);
      if (visible) surface.FillBox(x, y + textHeight - 1, textWidth, 1, colours.Front);
      break;
    case kWordContents:
      text_(x, y, colours.LinkText);
      break;
    default:
      text_(x, y, colours.Front);
      break;
  }
  if (!doc.Abbreviations.empty()) MarkAbbreviation(text, x, y);
  return textWidth;
}

// Looks for a known abbreviation inside a word, with surrounding blanks and punctuation removed.
// For " (HTML)," trimming leaves start at 1, the bracket moves it to 2, and the comma and closing
// bracket go as two runs, leaving "HTML". The map is searched for exactly that text.
void TPainter::MarkAbbreviation(TU16View text, int64_t x, int64_t y) {
  TU16View core = Trim(text);
  // The difference of the two pointers is the number of blanks trimmed in front; it works because
  // Trim gives a view into the same text.
  std::size_t start = static_cast<std::size_t>(core.data() - text.data());
  // A run is one mark repeated, and at most two runs go. A quote followed by two brackets is
  // removed whole, while a third kind of mark would stay and prevent a match.
  for (int run = 0; run < 2 && !core.empty() && IsAbbreviationOpen(core.front()); ++run) {
    const char16_t mark = core.front();
    while (!core.empty() && core.front() == mark) {
      core.remove_prefix(1);
      ++start;
    }
  }
  for (int run = 0; run < 2 && !core.empty() && IsAbbreviationClose(core.back()); ++run) {
    const char16_t mark = core.back();
    while (!core.empty() && core.back() == mark) core.remove_suffix(1);
  }
  if (core.empty() || doc.Abbreviations.find(std::u16string(core)) == doc.Abbreviations.end()) {
    return;
  }
  Hit_Structure hit;
  // The hit covers the abbreviation alone, so the width of the marks and blanks before it is added
  // to x.
  hit.X = x + (start > 0 ? surface.TextWidth(text.substr(0, start)) : 0);
  hit.Y = y;
  hit.Width = surface.TextWidth(core);
  hit.Height = surface.TextHeight(core);
  hit.Label = std::u16string(core);
  const int64_t lineY = hit.Y + hit.Height - 1;
  if (lineY < ch && lineY >= 0) {
    // Paints every second pixel for a dotted line: a width of 5 gives dots at 0, 2 and 4.
    for (int64_t dx = 0; dx < hit.Width; dx += 2) {
      surface.FillBox(hit.X + dx, lineY, 1, 1, colours.FootnoteRef);
    }
  }
  // Stored even when the dots are off the canvas; Draw empties the list at its start.
  doc.AbbreviationHits.push_back(std::move(hit));
}

// ---- Blocks -----------------------------------------------------------------------------------

void TPainter::DrawCheckBox(int64_t x, int64_t y, int64_t s, int64_t state) {
  if (s <= 0 || !Visible(y, s)) return;
  surface.FillBox(x, y, s, s, colours.Back);
  const TColour c = MixColours(colours.Front, colours.Back, 0.6);
  // State 1 gets a cross: two diagonals, each with a neighbouring stroke on both sides in a second
  // shade to thicken it. Other states leave the box empty.
  if (state == 1) {
    const TColour outer = MixColours(c, colours.Front, 0.5);
    surface.DrawLine(x + 1, y + 1, x + s - 2, y + s - 2, c);
    surface.DrawLine(x + s - 2, y + 1, x + 1, y + s - 2, c);
    surface.DrawLine(x + 2, y + 1, x + s - 1, y + s - 2, outer);
    surface.DrawLine(x, y + 1, x + s - 3, y + s - 2, outer);
    surface.DrawLine(x + s - 1, y + 1, x + 2, y + s - 2, outer);
    surface.DrawLine(x + s - 3, y + 1, x, y + s - 2, outer);
  }
  // Three frames, one inside the other, come after the cross and so lie over its ends. For a side
  // of 16 they measure 12, 14 and 16.
  surface.OutlineBox(x + 2, y + 2, s - 4, s - 4, MixColours(c, colours.Back, 0.05));
  surface.OutlineBox(x + 1, y + 1, s - 2, s - 2, MixColours(c, colours.Back, 0.25));
  surface.OutlineBox(x, y, s, s, c);
}

int64_t TPainter::DrawList(Item_Structure& item, int64_t y) {
  // An index that names no list leaves y as it was, so the item takes no room; tables and notes do
  // the same.
  if (item.Index < 0 || item.Index >= static_cast<int64_t>(doc.Lists.size())) return y;
  List_Structure& list = doc.Lists[static_cast<std::size_t>(item.Index)];
  // Flow gets quote level 0 for the rows, so the quote indent is added here. At level 1 the list
  // moves 5 to the right at a scale of one.
  const int64_t x = item.BlockQuote != 0 ? x0 + dpi.X(10) * item.BlockQuote - dpi.X(5) : x0;
  // Numbers are raised before use, so the counter begins one below the first number to show.
  std::vector<int64_t> counters(1, list.Start - 1);
  const int64_t indent = style.ListIndent;
  y += dpi.Y(3);
  // The words of the item itself form the line above the definitions.
  if (item.Type == kItemDefinitionList) y = Flow(x, y, item.Width, item.Height, 0, item.Words);
  for (ListRow_Structure& row : list.Rows) {
    const int64_t top = y;
    const int64_t level = std::max<int64_t>(row.Level, 0);
    int64_t pen = x;
    switch (item.Type) {
      case kItemOrderedList: {
        // A deeper level counts afresh under each item of the level above it.
        counters.resize(static_cast<std::size_t>(level) + 1, 0);
        // Resizing to level + 1 has just dropped the deeper counters and added new ones at zero.
        // Rows at levels 0, 1, 1, 0, 1 in a list starting at 1 are numbered 1, 1, 2, 2, 1.
        const int64_t number = ++counters[static_cast<std::size_t>(level)];
        const std::u16string label = Utf8ToUtf16(std::to_string(number)) + u". ";
        Font(kFontText);
        const int64_t labelWidth = surface.TextWidth(label);
        const int64_t labelX = x + labelWidth * level + indent;
        if (Visible(y, row.Height)) surface.DrawText(labelX, y, label, colours.Front);
        pen = labelX + labelWidth;
        break;
      }
      case kItemDefinitionList:
        pen += indent * level + indent;
        break;
      case kItemTaskList: {
        DrawCheckBox(x + indent, y + dpi.Y(1), row.Height - dpi.Y(2), row.State);
        Font(kFontText);
        const double step = static_cast<double>(surface.TextWidth(u" ") + row.Height);
        pen += Round(step * static_cast<double>(level + 1)) + indent;
        break;
      }
      case kItemGlossary:
        Font(kFontBold);
        if (Visible(y, row.Height)) surface.DrawText(pen, y, row.Label, colours.Front);
        // The label has a line of its own, and the explanation flows below it. top keeps the
        // earlier y, so quote bars cover both.
        y += surface.TextHeight(row.Label);
        pen += indent * level + indent;
        break;
      default: {
        static constexpr char16_t kBullet[] = u"\u2022 ";
        Font(kFontText);
        const int64_t bulletWidth = surface.TextWidth(kBullet);
        const int64_t bulletX = x + bulletWidth * level + indent;
        if (Visible(y, row.Height)) surface.DrawText(bulletX, y, kBullet, colours.Front);
        pen = bulletX + bulletWidth;
        break;
      }
    }
    // Wrapped lines start at pen again, which keeps them under the text and clear of the number,
    // box or bullet.
    y = Flow(pen, y, row.Width, row.Height, 0, row.Words);
    // Drawn once per row after Flow, since the full height is known only when wrapping is done.
    if (row.BlockQuote != 0) QuoteBars(row.BlockQuote, top, y - top);
  }
  return y + dpi.Y(3);
}

int64_t TPainter::DrawTable(Item_Structure& item, int64_t y) {
  if (item.Index < 0 || item.Index >= static_cast<int64_t>(doc.Tables.size())) return y;
  Table_Structure& table = doc.Tables[static_cast<std::size_t>(item.Index)];
  const int64_t columns = static_cast<int64_t>(table.ColumnWidths.size());
  if (columns == 0) return y;
  const int64_t x = x0 + dpi.X(10) * item.BlockQuote;
  const int64_t available = cw - dpi.X(style.MarginRight) - x;
  // A copy is narrowed, so the measured widths stay intact and a later draw on a wider canvas can
  // use them in full.
  std::vector<int64_t> widths = table.ColumnWidths;
  int64_t sum = 0;
  for (int64_t w : widths) sum += w;
  if (sum > available) {
    // Only the columns wider than the average give up width, each in proportion to its excess.
    const int64_t average = available / columns;
    int64_t excess = 0;
    for (int64_t w : widths) {
      if (w > average) excess += w - average;
    }
    // Widths of 50, 150 and 250 with 300 available are 150 too wide. The average is 100 and the
    // excess 50 + 150 = 200, so the second column loses 37.5, rounded to 38, and the third 112.5,
    // rounded to 113. The result is 50, 112 and 137.
    for (int64_t& w : widths) {
      if (w > average && excess > 0) {
        w -= Round(static_cast<double>(sum - available) * static_cast<double>(w - average) /
                   static_cast<double>(excess));
      }
      // Keeps a column at least one pixel wide even when the margins leave no room for the table.
      w = std::max<int64_t>(w, 1);
    }
  }
  std::vector<int64_t> starts(widths.size(), x);
  for (std::size_t c = 1; c < widths.size(); ++c) starts[c] = starts[c - 1] + widths[c - 1];
  // Each cell sets its own right edge for Flow, so the page's edge is kept and put back after the
  // last row.
  const int64_t savedRight = rightX;
  for (TableRow_Structure& row : table.Rows) {
    const int64_t top = y;
    int64_t bottom = top;
    struct TDrawnCell {
      int64_t x, width;
    };
    // The borders need the height of the tallest cell, so cells are collected here and outlined
    // when the whole row has been laid out.
    std::vector<TDrawnCell> drawn;
    for (int64_t column = 0; column < columns;) {
      const auto found = row.Cells.find(column);
      if (found == row.Cells.end()) {
        ++column;
        continue;
      }
      Cell_Structure& cell = found->second;
      // Limits the span to the columns that are left: at column 2 of 4 a span of 5 becomes 2, and
      // a span of 0 becomes 1. The lower bound also makes the loop advance.
      const int64_t span = std::clamp<int64_t>(cell.Span, 1, columns - column);
      const std::size_t c = static_cast<std::size_t>(column);
      int64_t cellWidth = 0;
      for (int64_t k = 0; k < span; ++k) cellWidth += widths[c + static_cast<std::size_t>(k)];
      const int64_t cellX = starts[c];
      // Filled before Flow runs, or the header colour would cover the text.
      if (row.Type == kTableHeaderRow && Visible(top, row.Height + dpi.X(6))) {
        surface.FillBox(cellX, top, cellWidth, row.Height + dpi.X(6), colours.TableHeader);
      }
      rightX = cellX + cellWidth - dpi.X(3);
      const auto align = table.Align.find(column);
      const int64_t end = Flow(cellX, top + dpi.X(3), widths[c], row.Height, 0, cell.Words,
                               cellWidth, align == table.Align.end() ? u'L' : align->second);
      bottom = std::max(bottom, end + dpi.X(3));
      drawn.push_back({cellX, cellWidth});
      column += span;
    }
    if (Visible(top, bottom - top + 1)) {
      for (const TDrawnCell& cell : drawn) {
        // The extra pixel makes neighbours share a border: a cell at 20 with width 50 ends on
        // pixel 70, where the next begins. Rows share their lines in the same way.
        surface.OutlineBox(cell.x, top, cell.width + 1, bottom - top + 1, colours.Front);
      }
    }
    y = bottom;
  }
  rightX = savedRight;
  return y;
}

// Paints a box with a coloured title band, a sign for the kind of note, the title and the body
// lines. The band's height follows from the title line, the box's from the sum made in Measure.
int64_t TPainter::DrawNote(Item_Structure& item, int64_t y) {
  if (item.Index < 0 || item.Index >= static_cast<int64_t>(doc.Notes.size())) return y;
  Note_Structure& note = doc.Notes[static_cast<std::size_t>(item.Index)];
  const int64_t h = item.Height;
  const TColour kindColour = NoteKindColour(note.Kind);
  const TColour band = MixColours(kindColour, kWhite, 0.3);
  if (Visible(y, note.Height + dpi.Y(20) + 1)) {
    surface.FillRoundBox(x0, y, W, h + dpi.Y(14), dpi.X(4), band);
    // The band was made 4 taller than needed so that its lower rounded corners fall in this strip
    // and are painted over. With h 20 the band runs to 34, the white starts at 30, and the visible
    // band ends straight.
    surface.FillBox(x0, y + h + dpi.Y(10), W, dpi.Y(8), kWhite);
    surface.OutlineRoundBox(x0, y, W, note.Height + dpi.Y(20), dpi.X(4), colours.Border);
    surface.FillBox(x0, y + h + dpi.Y(10), W, 1, colours.Border);
  }
  int64_t pen = x0 + dpi.Y(10);
  const int64_t b = h + dpi.Y(10);
  const auto half = [](int64_t v) { return Round(static_cast<double>(v) / 2.0); };
  // This kind has a sign that stands by itself; the others get a circle with a letter drawn into
  // it.
  const bool caution = note.Kind == u"caution";
  Font(kFontSymbol);
  const TU16View symbol = caution ? TU16View(u"\u26A0") : TU16View(u"\u26AA");
  const int64_t symbolWidth = surface.TextWidth(symbol);
  const int64_t symbolHeight = surface.TextHeight(symbol);
  const bool visible = Visible(y, b);
  const int64_t symbolY = y + half(b - symbolHeight);
  // Has to be taken while the symbol font is selected, before the switch to bold for the letter.
  const TInkBox circle = surface.InkBox(symbol);
  if (visible) surface.DrawText(pen, symbolY, symbol, kindColour);
  if (!caution) {
    // Kinds without a letter of their own, unknown ones included, show "i".
    const TU16View letter = note.Kind == u"question" ? TU16View(u"?")
                            : note.Kind == u"error"  ? TU16View(u"!")
                                                     : TU16View(u"i");
    Font(kFontBold);
    const int64_t letterWidth = surface.TextWidth(letter);
    const int64_t letterHeight = surface.TextHeight(letter);
    const TInkBox ink = surface.InkBox(letter);
    int64_t letterX = pen + half(symbolWidth - letterWidth);
    int64_t letterY = y + half(b - letterHeight) + dpi.Y(1);
    // Centring the line boxes puts the letter inside the circle when both come from fonts of
    // alike metrics; where the circle comes from another font (one that has the sign), its glyph
    // may sit higher or lower than the letter's, and then the glyphs are centred on each other.
    const int64_t circleLeft = pen + circle.x, circleTop = symbolY + circle.y;
    // Compares the inked areas, not the line boxes, because the blank space around a glyph differs
    // between fonts.
    const bool isInside = letterX + ink.x >= circleLeft && letterY + ink.y >= circleTop &&
                          letterX + ink.x + ink.width <= circleLeft + circle.width &&
                          letterY + ink.y + ink.height <= circleTop + circle.height;
    if (!isInside) {
      // Text is placed by its origin, so the offset of the ink is taken off again. With the circle
      // at 10 and 20 wide, and ink 4 wide at offset 1, letterX is 17: the ink starts at 18 with 8
      // free on both sides.
      letterX = circleLeft + half(circle.width - ink.width) - ink.x;
      letterY = circleTop + half(circle.height - ink.height) - ink.y;
    }
    if (visible) surface.DrawText(letterX, letterY, letter, kindColour);
  }
  pen += symbolWidth;
  Font(kFontBold);
  const int64_t titleY = y + half(b - surface.TextHeight(u"X"));
  y = Flow(pen + dpi.X(10), titleY, item.Width, item.Height, 0, item.Words) + dpi.Y(10);
  for (NoteLine_Structure& line : note.Lines) {
    y = Flow(x0 + dpi.X(10), y, W - dpi.X(30), line.Height, 0, line.Words);
  }
  return y + dpi.Y(5);
}

int64_t TPainter::DrawImageItem(Item_Structure& item, int64_t y) {
  const TMarkdownImage* image = ImageOf(item.Index);
  // Without a picture its words are centred in its place; without words either, the item takes no
  // height.
  if (!image) {
    if (!item.Words.empty()) {
      y = Flow(x0 + (W - item.Width) / 2, y, item.Width, item.Height, item.BlockQuote, item.Words);
    }
    return y;
  }
  Image_Structure& record = doc.Images[static_cast<std::size_t>(item.Index)];
  // A picture 200 wide in a content width of 600 starts 200 in. One wider than the content sticks
  // out evenly on both sides.
  const int64_t x = x0 + (W - image->Width()) / 2;
  const int64_t top = y + lh / 2;
  if (Visible(top, image->Height())) surface.DrawImage(*image, x, top);
  // The position is stored even when the picture is out of view, and it includes the scrolling.
  record.X = x;
  record.Y = top;
  record.Width = image->Width();
  record.Height = image->Height();
  y = top + image->Height();
  if (!item.Words.empty()) {
    // The caption is centred on the picture: 80 wide under a picture of 200, it starts 60 in from
    // the picture's left edge.
    y = Flow(x + (image->Width() - item.Width) / 2, y + lh / 4, item.Width, item.Height,
             item.BlockQuote, item.Words);
  }
  return y + lh / 2;
}

// Lists the footnotes below the document in the order of the references, one entry for each
// reference, after a short rule. A document without references gets neither rule nor space.
int64_t TPainter::DrawFootnotes(int64_t y) {
  if (doc.FootnoteRefs.empty()) return y;
  Font(kFontText);
  const int64_t h1 = surface.TextHeight(u"Abc");
  Font(kFontNote);
  const int64_t h2 = surface.TextHeight(u"Abc");
  // With heights of 20 and 14 the rule lies 17 down and the first footnote starts at 24.
  if (Visible(y + h1 / 2 + h2 / 2, 1)) surface.FillBox(leftX, y + h1 / 2 + h2 / 2, W / 3, 1, colours.Rule);
  y += h1 / 2 + h2;
  for (const Hit_Structure& reference : doc.FootnoteRefs) {
    Font(kFontSmallBold);
    const std::u16string label = reference.Label + u" ";
    const int64_t labelHeight = surface.TextHeight(label);
    if (Visible(y, labelHeight)) surface.DrawText(leftX, y, label, colours.FootnoteRef);
    // Measured while the label's font is still selected, as Flow changes it. Wrapped footnote
    // lines begin here too and so stay clear of the label.
    const int64_t labelEnd = leftX + surface.TextWidth(label);
    const auto footnote = doc.Footnotes.find(reference.Label);
    if (footnote == doc.Footnotes.end()) {
      y += labelHeight;  // a reference without a footnote still takes its own line
      continue;
    }
    y = Flow(labelEnd, y, footnote->second.Width, footnote->second.Height, 0,
             footnote->second.Words);
  }
  return y;
}

// Lays out and paints the whole document for one canvas size. Blocks out of view go through layout
// as well, because the total height, the heading positions and the hits depend on them.
void TPainter::Draw(int64_t canvasWidth, int64_t canvasHeight, TMarkdownScrollBar* bar,
                    TMarkdownFrame& frame) {
  cw = dpi.X(static_cast<double>(canvasWidth));
  ch = dpi.Y(static_cast<double>(canvasHeight));
  x0 = dpi.X(static_cast<double>(style.MarginLeft));
  int64_t y = dpi.Y(static_cast<double>(style.MarginTop));
  // Rules, notes and centred pictures go by W, while text wraps at rightX; a change to the margins
  // or to the bar's room has to consider both.
  W = cw - dpi.X(static_cast<double>(style.MarginLeft + style.MarginRight));
  const int64_t pageHeight = ch - dpi.Y(static_cast<double>(style.MarginTop + style.MarginBottom));
  leftX = x0;
  rightX = cw - dpi.X(static_cast<double>(style.MarginRight));
  // Draws append to this list, so without clearing it would grow with each repaint and keep
  // outdated positions.
  doc.AbbreviationHits.clear();
  scrollOffset = 0;
  if (bar) {
    // The bar is placed and given its page length before it is asked whether it shows and where it
    // stands. Its Maximum is set here only at the end, when the height is known.
    bar->Place(canvasWidth, canvasHeight);
    bar->bar.Minimum = 0;
    bar->bar.PageLength = pageHeight;
    if (bar->IsShowing()) {
      scrollOffset = bar->Pos();
      W -= dpi.X(18) + dpi.X(1);
      W -= dpi.X(18);
      rightX -= dpi.X(18);
    }
  }
  // From here on y is a canvas position and may be negative for content scrolled off the top.
  y -= scrollOffset;
  // Painted first over the full canvas, so that this colour remains in the corners the rounded
  // page leaves free.
  surface.FillBox(0, 0, cw, ch, colours.Outside);
  if (style.Radius > 0) {
    surface.FillRoundBox(0, 0, cw, ch, style.Radius, colours.Back);
  } else {
    surface.FillBox(0, 0, cw, ch, colours.Back);
  }
  Font(kFontText);
  // Measuring ran in a painter of its own, so its lh is not available and is taken again.
  lh = surface.TextHeight(u"X");
  for (Item_Structure& item : doc.Items) {
    switch (item.Type) {
      case kItemCodeBlock: {
        Font(kFontCode);
        y += lh / 4;
        if (item.Index >= 0 && item.Index < static_cast<int64_t>(doc.Codes.size())) {
          for (const std::u16string& line : doc.Codes[static_cast<std::size_t>(item.Index)].Lines) {
            // Code lines are drawn directly, not through Flow, so they are not wrapped and keep
            // their blanks.
            if (Visible(y, item.Height)) surface.DrawText(x0, y, line, colours.Code);
            y += item.Height;
          }
        }
        y += lh / 4;
        break;
      }
      case kItemHeading:
        // Stored as a position in the document, independent of scrolling: a heading at -50 on the
        // canvas with an offset of 400 is at 350.
        if (!item.ID.empty()) doc.HeadingPositions[item.ID] = y + scrollOffset;
        y = Flow(x0, y + lh / 4, item.Width, item.Height, item.BlockQuote, item.Words) + lh / 4;
        break;
      case kItemRule:
        if (Visible(y + lh / 2, 2)) surface.FillBox(x0, y + lh / 2, W, 2, colours.Rule);
        y += lh;
        break;
      case kItemDefinitionList:
      case kItemGlossary:
      case kItemOrderedList:
      case kItemTaskList:
      case kItemBulletList:
        y = DrawList(item, y);
        break;
      case kItemNote:
        y = DrawNote(item, y);
        break;
      case kItemTable:
        y = DrawTable(item, y);
        break;
      case kItemContents:
        for (TOC_Structure& entry : doc.Contents) {
          // Unlike heading positions, these are canvas coordinates and change with each scroll.
          entry.X = x0 + dpi.X(15) * entry.Level;
          entry.Y = y;
          y = Flow(entry.X, y, entry.Width, entry.Height, 0, entry.Words);
        }
        break;
      case kItemBlank:
        y += lh / 2;
        break;
      case kItemImage:
        y = DrawImageItem(item, y);
        break;
      default:
        y = Flow(x0, y, item.Width, item.Height, item.BlockQuote, item.Words);
        break;
    }
  }
  y = DrawFootnotes(y);
  // Adding the offset back makes the height the same at any scroll position: y 300 with an offset
  // of 500 and a margin of 20 gives 820.
  frame.DocHeight = y + scrollOffset + dpi.Y(static_cast<double>(style.MarginBottom));
  frame.LeftX = leftX;
  frame.RightX = rightX;
  frame.ScrollOffset = scrollOffset;
  if (bar) bar->bar.Maximum = frame.DocHeight;
  // Bit 2 of Flags turns the border off. It is painted after the content, so text or pictures
  // reaching the edge do not cover it.
  if ((style.Flags & 2) == 0) {
    if (style.Radius > 0) {
      surface.OutlineRoundBox(0, 0, cw, ch, style.Radius, colours.Border);
    } else {
      surface.OutlineBox(0, 0, cw, ch, colours.Border);
    }
  }
  // Comes last so that the bar lies over both content and border.
  if (bar) bar->Draw(surface, style.Radius);
}

}  // namespace

// Stores sizes in the document and paints nothing; run it before the first DrawMarkdown.
void MeasureMarkdown(TMarkdownDocument& document, const TMarkdownStyle& style, TMarkdownDpi dpi,
                     TMarkdownImages& images, TMarkdownSurface& surface) {
  TPainter(document, style, dpi, images, surface).Measure();
}

// Takes the sizes in the document as they are, without checking that they match this style and
// scale, and writes hits and positions back into it.
void DrawMarkdown(TMarkdownDocument& document, const TMarkdownStyle& style, TMarkdownDpi dpi,
                  TMarkdownImages& images, TMarkdownSurface& surface, int64_t canvasWidth,
                  int64_t canvasHeight, TMarkdownScrollBar* bar, TMarkdownFrame& frame) {
  TPainter(document, style, dpi, images, surface).Draw(canvasWidth, canvasHeight, bar, frame);
}

// Kinds are compared exactly, case included; anything else gets grey.
TColour NoteKindColour(TU16View kind) {
  if (kind == u"info") return Rgb(70, 130, 180);
  if (kind == u"question") return Rgb(154, 205, 50);
  if (kind == u"error") return Rgb(178, 34, 34);
  if (kind == u"caution") return Rgb(255, 140, 0);
  return Rgb(128, 128, 128);
}

}  // namespace kelvra
