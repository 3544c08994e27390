// The document of one Markdown viewer: the blocks that the block parser makes from the text, the
// words of each block, and the side collections that lists, tables, notes, code blocks, images,
// links, footnotes, glossary terms and abbreviations need. Measuring fills the sizes, drawing the
// hit areas and positions. Plain records that copy freely; no toolkit, no state outside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvra {

// Font codes of a viewer's font set.
enum : int64_t {
  kFontText = 1,
  kFontBold = 2,
  kFontItalic = 3,
  kFontBoldItalic = 4,
  kFontCode = 5,
  kFontSmallBold = 6,      // superscript, subscript, footnote references
  kFontNote = 7,           // footnote texts: 7 regular, 8 bold, 9 italic, 10 bold italic
  kFontHeading6 = 12,      // 12..17: headings of level 6 down to level 1
  kFontHeading1 = 17,
  kFontSymbol = 18,        // note symbols
};

// Word kinds (the Flag of a word): how it is drawn.
enum : int64_t {
  kWordHeading = 0,
  kWordStrong = 4,
  kWordStrongEmphasis = 5,
  kWordCode = 6,
  kWordFootnoteRef = 10,
  kWordGlossaryRef = 11,
  kWordMarked = 13,
  kWordImage = 17,
  kWordEmphasis = 18,
  kWordKey = 19,
  kWordKeyword = 20,
  kWordLink = 22,
  kWordStrike = 25,
  kWordSubscript = 26,
  kWordSuperscript = 27,
  kWordPlain = 31,
  kWordUnderline = 32,
  kWordAutoLink = 34,
  kWordContents = 37,
};

// Row types of the first parsing pass.
enum : int64_t {
  kRowParagraph = 0,
  kRowIndentedCode = 3,
  kRowFencedCode = 6,
  kRowFenceOpen = 7,
  kRowDefinition = 8,
  kRowHeading = 12,
  kRowNoteLine = 14,
  kRowNoteOpen = 15,
  kRowRule = 16,
  kRowImage = 17,
  kRowOrdered = 23,
  kRowBlank = 24,
  kRowTable = 28,
  kRowTask = 30,
  kRowBullet = 33,
  kRowGlossaryPlaceholder = 35,
  kRowKeywordPlaceholder = 36,
  kRowContentsPlaceholder = 37,
};

// Item types of the document.
enum : int64_t {
  kItemIndentedCode = 3,
  kItemCodeBlock = 6,
  kItemDefinitionList = 8,
  kItemGlossary = 11,
  kItemHeading = 12,
  kItemNote = 14,
  kItemRule = 16,
  kItemImage = 17,
  kItemOrderedList = 23,
  kItemBlank = 24,
  kItemTable = 28,
  kItemTaskList = 30,
  kItemParagraph = 31,
  kItemBulletList = 33,
  kItemGlossaryPlaceholder = 35,
  kItemKeywordPlaceholder = 36,
  kItemContents = 37,
};

constexpr int64_t kTableBodyRow = 28;
constexpr int64_t kTableHeaderRow = 29;

// The unit of text layout: a piece of text in one font, drawn one way.
struct Words_Structure {
  int64_t Font = kFontText;
  std::u16string String;
  int64_t Index = -1;  // record in the links, images, footnote- or glossary-reference list
  int64_t Width = 0;   // measured
  int64_t Flag = kWordPlain;
  int64_t Height = 0;  // measured
};
using TWords = std::vector<Words_Structure>;

struct Row_Structure {
  int64_t Type = kRowParagraph;
  int64_t BlockQuote = 0;
  std::u16string Mark;
  int64_t Level = 0;
  std::u16string String;
};

struct Item_Structure {
  std::u16string ID;  // "HDG:" + identifier, for headings
  int64_t Type = kItemParagraph;
  int64_t Level = 0;
  int64_t BlockQuote = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Index = -1;
  TWords Words;
};

struct ListRow_Structure {
  int64_t BlockQuote = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Level = 0;
  int64_t State = 0;  // task items: 0 open, 1 done
  std::u16string Label;
  TWords Words;
};

struct List_Structure {
  int64_t Start = 1;
  std::vector<ListRow_Structure> Rows;
};

struct Code_Structure {
  int64_t Font = kFontCode;
  std::u16string Language;
  std::vector<std::u16string> Lines;
};

struct Cell_Structure {
  int64_t Width = 0;
  int64_t Span = 1;
  TWords Words;
};

struct TableRow_Structure {
  int64_t Type = kTableBodyRow;
  int64_t Height = 0;
  std::map<int64_t, Cell_Structure> Cells;  // by 0-based column
};

struct Table_Structure {
  int64_t Columns = 0;
  int64_t Width = 0;
  std::map<int64_t, char16_t> Align;          // by 0-based column: 'L', 'C' or 'R'
  std::vector<int64_t> ColumnWidths;          // measured
  std::vector<TableRow_Structure> Rows;
};

struct NoteLine_Structure {
  int64_t Width = 0;
  int64_t Height = 0;
  TWords Words;
};

struct Note_Structure {
  std::u16string Kind;
  int64_t Height = 0;
  std::vector<NoteLine_Structure> Lines;
};

struct Image_Structure {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  std::u16string Ref;
  std::u16string URL;
  std::u16string Title;
};

struct Link_Structure {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  std::u16string URL;
  std::u16string Title;
  std::u16string Label;
  std::u16string Ref;
  int64_t Pressed = 0;
};

struct Hit_Structure {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  std::u16string Label;
};

struct Footnote_Structure {
  int64_t Width = 0;
  int64_t Height = 0;
  TWords Words;
};

struct LinkDef_Structure {
  std::u16string URL;
  std::u16string Title;
};

struct TOC_Structure {
  int64_t Level = 0;
  std::u16string ID;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  TWords Words;
};

// Everything one text parses into. Cleared as a whole before each parse.
struct TMarkdownDocument {
  std::vector<Item_Structure> Items;
  std::vector<List_Structure> Lists;
  std::vector<Code_Structure> Codes;
  std::vector<Table_Structure> Tables;
  std::vector<Note_Structure> Notes;
  std::vector<Image_Structure> Images;
  std::vector<Link_Structure> Links;
  std::vector<Hit_Structure> FootnoteRefs;
  std::vector<Hit_Structure> GlossaryRefs;
  std::vector<Hit_Structure> AbbreviationHits;
  std::map<std::u16string, std::u16string> Abbreviations;
  std::map<std::u16string, Footnote_Structure> Footnotes;
  std::map<std::u16string, TWords> Glossary;
  std::map<std::u16string, LinkDef_Structure> LinkDefs;
  std::map<std::u16string, int64_t> HeadingPositions;  // heading ID -> document y
  std::vector<TOC_Structure> Contents;
};

}  // namespace kelvra
