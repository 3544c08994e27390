/*
 * Turns Markdown text into a document in two passes. TRowReader goes through the lines in order
 * and gives typed rows, joining continued lines and storing abbreviations, footnotes and glossary
 * terms straight into the document. TItemBuilder then turns the rows into items; code, notes,
 * lists, images and tables lie in vectors of their own, reached through the item's Index. Link
 * definitions travel as paragraph rows and are taken out in the second pass. Both passes must be
 * given the same document, and ParseMarkdown clears it first.
 */
#include "KelvraMarkdownBlocks.h"

#include <algorithm>

#include "KelvraMarkdownInline.h"

namespace kelvra {

namespace {

// ---- First pass -------------------------------------------------------------------------------

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBulletMark(char16_t c) { return c == u'-' || c == u'+' || c == u'*'; }

std::size_t LeadingBlanks(TU16View line) { return line.size() - TrimLeft(line).size(); }

// One kind of list item: how its marker looks and where its text starts.
struct TListKind {
  int64_t rowType;
  int64_t textOffset;      // text position t = marker position p + textOffset
  std::size_t levelBlanks; // indentation of the row's String per nesting level
  bool (*matches)(TU16View trimmed);
  std::u16string (*mark)(TU16View trimmed);
};

// Nothing is asked of what follows the bracket, so "- [x]" alone is a task with no text.
bool IsTaskMarker(TU16View t) {
  return t.size() >= 5 && IsBulletMark(t[0]) && t[1] == u' ' && t[2] == u'[' &&
         (t[3] == u' ' || t[3] == u'X' || t[3] == u'x') && t[4] == u']';
}
bool IsBulletMarker(TU16View t) { return t.size() >= 2 && IsBulletMark(t[0]) && t[1] == u' '; }
// Exactly one digit: "3. x" and "3) x" match, "12. x" does not. AddListRow relies on this when it
// reads the number from the first unit and drops three units as the marker.
bool IsOrderedMarker(TU16View t) {
  return t.size() >= 3 && IsDigit(t[0]) && (t[1] == u'.' || t[1] == u')') && t[2] == u' ';
}
bool IsDefinitionMarker(TU16View t) { return StartsWith(t, u": "); }

std::u16string FirstUnit(TU16View t) { return std::u16string(t.substr(0, 1)); }
std::u16string SecondUnit(TU16View t) { return std::u16string(t.substr(1, 1)); }

// Tried in this order. A task marker is also a bullet marker, so the task entry has to come first.
constexpr TListKind kListKinds[] = {
    {kRowTask, 1, 2, IsTaskMarker, FirstUnit},
    {kRowBullet, 1, 2, IsBulletMarker, FirstUnit},
    {kRowOrdered, 2, 3, IsOrderedMarker, SecondUnit},
    {kRowDefinition, 1, 2, IsDefinitionMarker, FirstUnit},
};

// A line of one rule character ("-", "*" or "_"), three or more of them, and blanks only.
bool IsRuleLine(TU16View line) {
  // The first mark fixes the character, so "-- -" counts three and passes while "--*" fails.
  const TU16View t = Trim(line);
  if (t.empty() || (t[0] != u'-' && t[0] != u'*' && t[0] != u'_')) return false;
  int marks = 0;
  for (char16_t c : t) {
    if (c == t[0]) {
      ++marks;
    } else if (!IsBlank(c)) {
      return false;
    }
  }
  return marks >= 3;
}

// "![alt](target)" or "![alt][label]" and nothing else on the line.
bool IsImageLine(TU16View line) {
  const TU16View t = Trim(line);
  if (!StartsWith(t, u"![")) return false;
  // In "![a](b.png)" the bracket closes at 3 and the parenthesis at 10, the last unit. The first
  // closing mark must be that last unit, so a target with a parenthesis inside leaves the line to
  // the paragraph text.
  const std::size_t close = t.find(u']', 2);
  if (close == kNoPos || close + 1 >= t.size()) return false;
  if (t[close + 1] == u'[') return t.find(u']', close + 2) == t.size() - 1;
  if (t[close + 1] == u'(') return t.find(u')', close + 2) == t.size() - 1;
  return false;
}

// "[label]: ..." with a non-empty label; *labelEnd is the position of "]:".
bool IsDefinitionLine(TU16View trimmed, TU16View open, std::size_t* labelEnd) {
  // The search starts behind the opening mark, so "[a]: b" gives 2. An opening of "[" also fits
  // "[^a]:" and "[?a]:", so those forms have to be tested before it. *labelEnd is left alone on
  // failure.
  if (!StartsWith(trimmed, open)) return false;
  const std::size_t end = trimmed.find(u"]:", open.size());
  if (end == kNoPos || end == open.size()) return false;
  *labelEnd = end;
  return true;
}

bool IsAllOf(TU16View text, char16_t c) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [c](char16_t u) { return u == c; });
}

// Maps a footnote word's font to its smaller counterpart among the codes set up by SetFonts; fonts
// other than the three named, code included, become the plain note font.
int64_t SmallFont(int64_t font) {
  switch (font) {
    case kFontBold: return 8;
    case kFontItalic: return 9;
    case kFontBoldItalic: return 10;
    default: return kFontNote;
  }
}

// A state machine fed one line at a time, in source order. An open fence or note, the current list
// and a pending hard break all carry over from line to line and decide how the next one is read.
class TRowReader {
 public:
  explicit TRowReader(TMarkdownDocument& document) : doc(document), inlineParser(document) {}

  void ReadLine(std::u16string line);
  std::vector<Row_Structure> rows;

 private:
  void AddRow(int64_t type, TU16View text, TU16View mark = {}, int64_t level = 0) {
    Row_Structure row;
    row.Type = type;
    row.BlockQuote = quote;
    row.Mark = std::u16string(mark);
    row.Level = level;
    row.String = std::u16string(text);
    rows.push_back(std::move(row));
  }
  bool ReadListItem(TU16View line, TU16View trimmed);
  bool ReadDefinition(TU16View trimmed);
  void ReadParagraphText(TU16View line, TU16View trimmed);

  TMarkdownDocument& doc;
  TMarkdownInlineParser inlineParser;
  int64_t state = 0;           // 0, kRowFencedCode, kRowNoteLine or the type of the last list row
  std::u16string closing;      // the line that closes the open fence or note
  int64_t quote = 0;
  std::u16string listMarker;
  std::size_t listIndent = 0;  // 1-based text position of the last accepted list item, 0 none
  // Nesting depth, 0 for the outermost items; a line that belongs to no list sets it back to 0.
  int64_t listLevel = 0;
  // Set by a paragraph line for the next one: that line opens a new paragraph row and cannot
  // underline this one as a heading.
  bool hardBreak = false;
  std::size_t definitionRow = kNoPos;  // index of a row that holds one link definition
};

// Tries the block forms in a fixed order and stops at the first that fits, so moving a test
// changes how lines that fit several are read. What fits none is paragraph text.
void TRowReader::ReadLine(std::u16string line) {
  // A tab becomes four blanks wherever it stands, not a jump to the next tab stop. Later tests and
  // views therefore see blanks only, inside code as well.
  for (std::size_t at = line.find(u'\t'); at != kNoPos; at = line.find(u'\t', at)) {
    line.replace(at, 1, u"    ");
  }
  const bool indented = StartsWith(line, u"    ");
  if (state == kRowFencedCode || state == kRowNoteLine) {
    const int64_t rowType = state;
    // The trimmed line must equal the opening run exactly, so "````" does not close "```". In a
    // fence, a line indented by four blanks is content even if it looks like the end. The closing
    // line gives no row.
    if (!(indented && state == kRowFencedCode) && Trim(line) == TU16View(closing)) {
      state = 0;
      return;
    }
    AddRow(rowType, line);
    return;
  }

  TU16View text = line;
  // An indented line is not searched for ">" and keeps the quote depth of the line before. ">>" is
  // tested first because it also starts with ">".
  if (!indented) {
    const TU16View trimmed = TrimLeft(text);
    if (StartsWith(trimmed, u">>")) {
      text = TrimLeft(trimmed.substr(2));
      quote = 2;
    } else if (StartsWith(trimmed, u">")) {
      text = TrimLeft(trimmed.substr(1));
      quote = 1;
    } else {
      quote = 0;
    }
  }
  const TU16View trimmed = TrimLeft(text);
  // Comes before the indented-code test, so "    - b" below a list becomes a nested item and not
  // code.
  if (ReadListItem(text, trimmed)) return;

  // state keeps the last list type, but a zero listIndent stops later lines from being added to
  // that list's last row.
  listMarker.clear();
  listIndent = 0;
  listLevel = 0;
  if (StartsWith(text, u"    ")) {
    AddRow(kRowIndentedCode, text.substr(4));
    return;
  }
  // Setext heading: a line of "=" or "--..." under paragraph text.
  if (!rows.empty() && rows.back().Type == kRowParagraph && !Trim(rows.back().String).empty() &&
      !hardBreak) {
    // Tested before the rule line, since "---" is both: under paragraph text it makes a heading,
    // elsewhere a rule. One "=" is enough, but "-" needs two.
    const TU16View underline = Trim(text);
    const bool level1 = IsAllOf(underline, u'=');
    const bool level2 = IsAllOf(underline, u'-') && StartsWith(trimmed, u"--");
    if (level1 || level2) {
      Row_Structure& row = rows.back();
      row.Type = kRowHeading;
      // Rewritten in the "#" form, so AddHeading has one syntax to read: "Title" over "---"
      // becomes "## Title".
      row.String = (level1 ? u"# " : u"## ") + std::u16string(Trim(row.String));
      return;
    }
  }
  // ATX heading; a closing run of "#" goes when a blank stands before it.
  for (std::size_t hashes = 6; hashes >= 1; --hashes) {
    const std::u16string open = std::u16string(hashes, u'#') + u' ';
    if (!StartsWith(trimmed, open)) continue;
    TU16View body = TrimRight(trimmed.substr(open.size()));
    std::size_t keep = body.size();
    while (keep > 0 && body[keep - 1] == u'#') --keep;
    // "# Title ##" loses its closing run, because a blank stands before it; "# C#" keeps its mark,
    // because a letter does.
    if (keep < body.size() && (keep == 0 || IsBlank(body[keep - 1]))) body = body.substr(0, keep);
    AddRow(kRowHeading, open + std::u16string(body));
    return;
  }
  // A bare run of one to six "#" is a heading without text; the loop above misses it for want of a
  // blank after the marks.
  if (const TU16View t = Trim(text); t.size() <= 6 && IsAllOf(t, u'#')) {
    AddRow(kRowHeading, t);
    return;
  }
  if (IsRuleLine(text)) {
    AddRow(kRowRule, u"");
    return;
  }
  // A blank row has an empty String itself, so two of them never stand side by side.
  if (trimmed.empty() && (rows.empty() || !rows.back().String.empty())) {
    AddRow(kRowBlank, u"");
    return;
  }
  if (StartsWith(trimmed, u"```") || StartsWith(trimmed, u"~~~")) {
    std::size_t run = 0;
    while (run < trimmed.size() && trimmed[run] == trimmed[0]) ++run;
    // The closing line repeats the opening run at the same length: "~~~~cpp" waits for "~~~~" and
    // passes "cpp" on as the language.
    closing = std::u16string(trimmed.substr(0, run));
    AddRow(kRowFenceOpen, Trim(trimmed.substr(run)));
    state = kRowFencedCode;
    return;
  }
  if (StartsWith(trimmed, u"!!!")) {
    std::size_t run = 0;
    while (run < trimmed.size() && trimmed[run] == u'!') ++run;
    // Built like a fence, with "!" as the mark; the rest of the line holds the kind of note and
    // its title, which Add separates.
    closing = std::u16string(trimmed.substr(0, run));
    AddRow(kRowNoteOpen, Trim(trimmed.substr(run)));
    state = kRowNoteLine;
    return;
  }
  if (StartsWith(trimmed, u"| ") || StartsWith(trimmed, u"||")) {
    AddRow(kRowTable, Trim(text));
    return;
  }
  if (IsImageLine(text)) {
    AddRow(kRowImage, Trim(text));
    return;
  }
  // Must come before ReadParagraphText, whose link test would also accept footnote and glossary
  // labels.
  if (ReadDefinition(trimmed)) return;
  static constexpr struct {
    const char16_t* text;
    int64_t type;
  } kPlaceholders[] = {{u"{{Glossary}}", kRowGlossaryPlaceholder},
                       {u"{{Keywords}}", kRowKeywordPlaceholder},
                       {u"{{TOC}}", kRowContentsPlaceholder}};
  for (const auto& placeholder : kPlaceholders) {
    // A prefix is enough; anything behind the placeholder on the line is dropped.
    if (StartsWith(trimmed, placeholder.text)) {
      AddRow(placeholder.type, u"");
      return;
    }
  }
  ReadParagraphText(text, trimmed);
}

// Either starts a new item or adds the line to the last one. Positions count from 1, so "- a" has
// p = 1 and t = 2. A false result leaves the line to the other tests in ReadLine.
bool TRowReader::ReadListItem(TU16View line, TU16View trimmed) {
  for (const TListKind& kind : kListKinds) {
    if (!kind.matches(trimmed)) {
      // The line has no marker of this kind but is indented at least to the open item's text
      // position: after "- a" (listIndent 2), "  more" joins that row behind a blank. The last row
      // is then the open item, because a line outside the list clears listIndent.
      if (state == kind.rowType && listIndent != 0 && LeadingBlanks(line) >= listIndent &&
          !rows.empty()) {
        rows.back().String += u' ';
        rows.back().String += trimmed;
        return true;
      }
      continue;
    }
    const std::size_t p = LeadingBlanks(line) + 1;
    const std::size_t t = p + static_cast<std::size_t>(kind.textOffset);
    // The first item sets the reference to its own text position, so none of the cases below
    // applies and it stays at the current level.
    if (listIndent == 0) listIndent = t;
    bool accepted = true;
    // After "- a", listIndent is 2. "  - b" has p = 3, one past it, and goes a level deeper; more
    // than three past, or exactly on it, is refused. From that nested item (listIndent 4), "- c"
    // has p = 1, below 4 - 1, and goes back up. The level changes by one step at a time and never
    // falls below 0.
    if (p > listIndent) {
      accepted = p - listIndent <= 3;
      if (accepted) ++listLevel;
    } else if (p == listIndent) {
      accepted = false;
    } else if (p < listIndent - (t - p)) {
      listLevel = std::max<int64_t>(0, listLevel - 1);
    }
    if (!accepted) {
      listMarker.clear();
      listIndent = 0;
      continue;
    }
    listMarker = std::u16string(trimmed.substr(0, 2));
    listIndent = t;
    // The indentation is rebuilt from the level, not copied from the source: an ordered row at
    // level 2 gets six blanks.
    const std::u16string indentation(kind.levelBlanks * static_cast<std::size_t>(listLevel), u' ');
    AddRow(kind.rowType, indentation + std::u16string(trimmed), kind.mark(trimmed), listLevel);
    state = kind.rowType;
    return true;
  }
  return false;
}

// Abbreviation, footnote and glossary definitions: no row.
bool TRowReader::ReadDefinition(TU16View trimmed) {
  std::size_t end = 0;
  if (IsDefinitionLine(trimmed, u"*[", &end)) {
    // In "*[HTML]: text" the end is 6, so the label is the four units from 2. A later definition
    // of the same label replaces the earlier one.
    doc.Abbreviations[std::u16string(trimmed.substr(2, end - 2))] =
        std::u16string(Trim(trimmed.substr(end + 2)));
    return true;
  }
  if (IsDefinitionLine(trimmed, u"[^", &end)) {
    Footnote_Structure note;
    inlineParser.Parse(Trim(trimmed.substr(end + 2)), note.Words);
    for (Words_Structure& w : note.Words) w.Font = SmallFont(w.Font);
    doc.Footnotes[std::u16string(trimmed.substr(2, end - 2))] = std::move(note);
    return true;
  }
  if (IsDefinitionLine(trimmed, u"[?", &end)) {
    TWords definition;
    inlineParser.Parse(Trim(trimmed.substr(end + 2)), definition);
    doc.Glossary[std::u16string(trimmed.substr(2, end - 2))] = std::move(definition);
    return true;
  }
  return false;
}

void TRowReader::ReadParagraphText(TU16View line, TU16View trimmed) {
  std::size_t labelEnd = 0;
  const bool linkDefinition = IsDefinitionLine(trimmed, u"[", &labelEnd);
  const bool wasHardBreak = hardBreak;
  // Text joins the last row if that is a paragraph; a hard break before it, or a link definition
  // on either side, forces a new row. Each definition thus has a row to itself, as AddParagraph
  // expects.
  if (rows.empty() || rows.back().Type != kRowParagraph || wasHardBreak || linkDefinition ||
      definitionRow == rows.size() - 1) {
    AddRow(kRowParagraph, u"");
  }
  // An index, not a flag: it stops matching as soon as another row is added.
  definitionRow = linkDefinition ? rows.size() - 1 : kNoPos;
  hardBreak = EndsWith(trimmed, u"  ") || EndsWith(trimmed, u"\\");
  // After a hard break the leading blanks are dropped, so the new row does not begin with the
  // source's indentation.
  TU16View text = wasHardBreak ? trimmed : line;
  // A backslash that makes a hard break is not shown.
  if (EndsWith(trimmed, u"\\") && !EndsWith(trimmed, u"\\\\")) text.remove_suffix(1);
  // The blank keeps the words of two source lines apart. It also puts a blank at the front of each
  // paragraph row, which is why later tests trim the String first.
  rows.back().String += u' ';
  rows.back().String += text;
}

// ---- Second pass ------------------------------------------------------------------------------

class TItemBuilder {
 public:
  explicit TItemBuilder(TMarkdownDocument& document) : doc(document), inlineParser(document) {}
  void Add(const Row_Structure& row);
  void FillGlossaries();

 private:
  // Use the reference before the next item is added; adding to Items may move the elements.
  Item_Structure& NewItem(int64_t type, int64_t quote = 0) {
    Item_Structure item;
    item.Type = type;
    item.BlockQuote = quote;
    doc.Items.push_back(std::move(item));
    return doc.Items.back();
  }
  void AddHeading(const Row_Structure& row);
  void AddListRow(const Row_Structure& row);
  void AddImage(const Row_Structure& row);
  void AddTableRow(const Row_Structure& row);
  void AddParagraph(const Row_Structure& row);

  TMarkdownDocument& doc;
  TMarkdownInlineParser inlineParser;
  int headingCounter = 0;
};

void TItemBuilder::Add(const Row_Structure& row) {
  switch (row.Type) {
    case kRowRule: NewItem(kItemRule, row.BlockQuote); break;
    case kRowHeading: AddHeading(row); break;
    case kRowBlank: NewItem(kItemBlank, row.BlockQuote); break;
    case kRowOrdered: case kRowBullet: case kRowTask: case kRowDefinition: AddListRow(row); break;
    case kRowIndentedCode: {
      Item_Structure& item = NewItem(kItemIndentedCode, row.BlockQuote);
      SplitIntoWords(row.String, item.Words, kFontCode, kWordCode);
      break;
    }
    case kRowFenceOpen: {
      Item_Structure& item = NewItem(kItemCodeBlock, row.BlockQuote);
      // The size before the push is the index the new entry will get; notes, lists, images and
      // tables are linked the same way.
      item.Index = static_cast<int64_t>(doc.Codes.size());
      Code_Structure code;
      code.Language = row.String;
      doc.Codes.push_back(std::move(code));
      break;
    }
    case kRowFencedCode:
      // The test covers rows that hold a code line without an opening row before it; such a line
      // is dropped.
      if (!doc.Codes.empty()) doc.Codes.back().Lines.push_back(row.String);
      break;
    case kRowNoteOpen: {
      Item_Structure& item = NewItem(kItemNote, row.BlockQuote);
      item.Index = static_cast<int64_t>(doc.Notes.size());
      const TU16View text = Trim(row.String);
      const std::size_t blank = text.find(u' ');
      Note_Structure note;
      // "Warning Take care" gives the kind "warning" and the title words "Take care". Without a
      // blank the whole text is the kind and the item has no words.
      note.Kind = AsciiLower(text.substr(0, blank));
      doc.Notes.push_back(std::move(note));
      if (blank != kNoPos) inlineParser.Parse(Trim(text.substr(blank + 1)), item.Words);
      break;
    }
    case kRowNoteLine:
      if (!doc.Notes.empty()) {
        NoteLine_Structure line;
        inlineParser.Parse(row.String, line.Words);
        doc.Notes.back().Lines.push_back(std::move(line));
      }
      break;
    case kRowImage: AddImage(row); break;
    case kRowTable: AddTableRow(row); break;
    case kRowContentsPlaceholder: NewItem(kItemContents, row.BlockQuote); break;
    case kRowGlossaryPlaceholder: NewItem(kItemGlossaryPlaceholder, row.BlockQuote); break;
    case kRowKeywordPlaceholder: NewItem(kItemKeywordPlaceholder, row.BlockQuote); break;
    default: AddParagraph(row); break;
  }
}

void TItemBuilder::AddHeading(const Row_Structure& row) {
  TU16View text = row.String;
  std::u16string identifier;
  bool hasIdentifier = false;
  // "# Setup {setup}" gives the identifier "setup" and the text "# Setup ". Empty braces are cut
  // off too, but the heading is then numbered like one without them.
  if (const std::size_t open = text.find(u'{'); open != kNoPos) {
    if (const std::size_t close = text.find(u'}', open + 1); close != kNoPos) {
      identifier = std::u16string(text.substr(open + 1, close - open - 1));
      hasIdentifier = !identifier.empty();
      text = text.substr(0, open);
    }
  }
  int64_t level = 0;
  for (std::size_t i = 0; i < text.size() && i < 6; ++i) {
    if (text[i] == u'#') ++level;
  }
  level = std::clamp<int64_t>(level, 1, 6);
  std::size_t hashes = 0;
  while (hashes < text.size() && text[hashes] == u'#') ++hashes;
  Item_Structure& item = NewItem(kItemHeading, row.BlockQuote);
  item.Level = level;
  // Level 1 uses kFontHeading1 and level 3 uses kFontHeading1 - 2; the clamp above keeps the
  // result within the six heading fonts.
  SplitIntoWords(Trim(text.substr(hashes)), item.Words, kFontHeading1 + 1 - level, kWordHeading);
  if (!hasIdentifier) {
    // Only headings without an identifier are counted, so the first of them is "HDG:001" even if
    // named headings precede it. Numbers past 999 keep their digits.
    ++headingCounter;
    std::string number = std::to_string(headingCounter);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    identifier = Utf8ToUtf16(number);
  } else if (EqualsNoCase(identifier, u"ignore")) {
    return;
  }
  item.ID = u"HDG:" + identifier;
  TOC_Structure entry;
  entry.Level = level;
  entry.ID = item.ID;
  // The words are copied and only the copy is restyled, so the heading keeps its own fonts; the
  // shared ID ties the entry to it.
  entry.Words = item.Words;
  for (Words_Structure& w : entry.Words) {
    w.Font = kFontText;
    w.Flag = kWordContents;
  }
  doc.Contents.push_back(std::move(entry));
}

void TItemBuilder::AddListRow(const Row_Structure& row) {
  const int64_t type = row.Type;
  // The row type serves as the item type as well: NewItem(type) below stores it, and the next row
  // of that kind finds its list by it. A change to either set of codes has to keep this working.
  const bool sameList = !doc.Items.empty() && doc.Items.back().Type == type;
  Item_Structure* item = sameList ? &doc.Items.back() : nullptr;
  if (!sameList) {
    if (type == kRowDefinition) {
      if (!doc.Items.empty() && doc.Items.back().Type == kItemParagraph) {
        // The paragraph before the first definition is its term.
        item = &doc.Items.back();
        item->Type = kItemDefinitionList;
        for (Words_Structure& w : item->Words) w.Font = kFontBold;
        item->Index = static_cast<int64_t>(doc.Lists.size());
        doc.Lists.emplace_back();
      } else if (doc.Lists.empty()) {
        // A definition with neither a paragraph before it nor any list to join is dropped.
        return;
      }
    } else {
      item = &NewItem(type);
      item->Index = static_cast<int64_t>(doc.Lists.size());
      doc.Lists.emplace_back();
    }
  }
  // item is null only for a definition that follows something other than a paragraph or its own
  // list; it is added to the list made last.
  List_Structure& list = item ? doc.Lists[static_cast<std::size_t>(item->Index)] : doc.Lists.back();
  TU16View body = TrimLeft(row.String);
  // The first row alone sets the start: "3. x" gives 3, and the numbers written on later rows do
  // not count.
  if (item && list.Rows.empty() && type == kRowOrdered && !body.empty()) list.Start = body[0] - u'0';
  // Drops the marker and its blank, "1. " or "- "; the min keeps substr within a text shorter than
  // that.
  body = Trim(body.substr(std::min<std::size_t>(body.size(), type == kRowOrdered ? 3 : 2)));
  ListRow_Structure listRow;
  listRow.Level = row.Level;
  listRow.BlockQuote = row.BlockQuote;
  if (type == kRowTask) {
    listRow.State = StartsWith(body, u"[X]") || StartsWith(body, u"[x]") ? 1 : 0;
    const std::size_t close = body.find(u']');
    // The check box goes as well, so "[x] buy milk" leaves " buy milk" to be parsed.
    body = close == kNoPos ? TU16View() : body.substr(close + 1);
  }
  inlineParser.Parse(body, listRow.Words);
  // The list takes the deepest quote found among its rows, while each row keeps its own.
  if (item) item->BlockQuote = std::max(item->BlockQuote, row.BlockQuote);
  list.Rows.push_back(std::move(listRow));
}

void TItemBuilder::AddImage(const Row_Structure& row) {
  const TU16View text = row.String;
  const std::size_t close = text.find(u']', 2);
  if (close == kNoPos || close + 2 > text.size()) {
    AddParagraph(row);
    return;
  }
  Item_Structure& item = NewItem(kItemImage, row.BlockQuote);
  const std::size_t index = doc.Images.size();
  item.Index = static_cast<int64_t>(index);
  doc.Images.emplace_back();
  // Cuts the opening and closing marks: "![a](b.png)" has 11 units and close = 3, so five units
  // from 5 give "b.png".
  const TU16View inside = text.substr(close + 2, text.size() - close - 3);
  if (text[close + 1] == u'[') {
    doc.Images[index].Ref = std::u16string(inside);
  } else {
    TLinkTarget target = ParseLinkTarget(inside);
    doc.Images[index].URL = ImageUrlToPath(target.url);
    doc.Images[index].Title = std::move(target.title);
  }
  TWords alternative;
  inlineParser.Parse(text.substr(2, close - 2), alternative);
  doc.Items.back().Words = std::move(alternative);
}

void TItemBuilder::AddTableRow(const Row_Structure& row) {
  // Table rows in succession share one table; an item of another type in between starts a new one.
  if (doc.Items.empty() || doc.Items.back().Type != kItemTable) {
    Item_Structure& item = NewItem(kItemTable, row.BlockQuote);
    item.Index = static_cast<int64_t>(doc.Tables.size());
    doc.Tables.emplace_back();
  }
  Item_Structure& item = doc.Items.back();
  item.BlockQuote = std::max(item.BlockQuote, row.BlockQuote);
  Table_Structure& table = doc.Tables[static_cast<std::size_t>(item.Index)];
  TU16View text = Trim(row.String);
  // One outer bar goes from each side, so "| a | b |" splits into two fields instead of four. A
  // field left empty after this is a doubled bar inside the row.
  if (StartsWith(text, u"|")) text.remove_prefix(1);
  if (EndsWith(text, u"|")) text.remove_suffix(1);
  std::vector<TU16View> fields;
  for (std::size_t from = 0;;) {
    const std::size_t bar = text.find(u'|', from);
    fields.push_back(text.substr(from, bar == kNoPos ? kNoPos : bar - from));
    if (bar == kNoPos) break;
    from = bar + 1;
  }
  table.Columns = std::max<int64_t>(table.Columns, static_cast<int64_t>(fields.size()));
  const TU16View content = Trim(text);
  // The separator line makes the first row so far the header and sets the alignment, but adds no
  // row. ":--:" centres, "--:" aligns right, and anything else aligns left.
  if (StartsWith(content, u"--") || StartsWith(content, u":--")) {
    if (!table.Rows.empty()) {
      table.Rows.front().Type = kTableHeaderRow;
      for (auto& [column, cell] : table.Rows.front().Cells) {
        for (Words_Structure& w : cell.Words) w.Font = kFontBold;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TU16View f = Trim(fields[i]);
      const bool left = StartsWith(f, u":");
      const bool right = EndsWith(f, u":");
      table.Align[static_cast<int64_t>(i)] = left && right && f.size() >= 2 ? u'C' : right ? u'R' : u'L';
    }
    return;
  }
  TableRow_Structure tableRow;
  int64_t lastColumn = -1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) {
      // An empty field widens the cell before it: "| a || b |" puts a at column 0 with its span
      // raised by one, and b at column 2. With no cell before it, the column stays without one.
      if (lastColumn >= 0) ++tableRow.Cells[lastColumn].Span;
      continue;
    }
    TU16View f = Trim(fields[i]);
    // A field of blanks is a real but blank cell, unlike an empty field, which counts towards a
    // span.
    if (f.empty()) f = u" ";
    Cell_Structure& cell = tableRow.Cells[static_cast<int64_t>(i)];
    inlineParser.Parse(f, cell.Words);
    lastColumn = static_cast<int64_t>(i);
  }
  table.Rows.push_back(std::move(tableRow));
}

void TItemBuilder::AddParagraph(const Row_Structure& row) {
  const TU16View body = TrimLeft(row.String);
  std::size_t labelEnd = 0;
  // A link definition fills LinkDefs and adds no item, so it leaves no trace among the document's
  // paragraphs.
  if (IsDefinitionLine(body, u"[", &labelEnd)) {
    std::vector<TU16View> fields;
    const TU16View rest = body.substr(labelEnd + 2);
    for (std::size_t from = 0; from < rest.size();) {
      const std::size_t blank = rest.find(u' ', from);
      // Two blanks in succession would give an empty field; the test skips it.
      if (blank != from) fields.push_back(rest.substr(from, blank == kNoPos ? kNoPos : blank - from));
      if (blank == kNoPos) break;
      from = blank + 1;
    }
    LinkDef_Structure definition;
    if (!fields.empty()) definition.URL = std::u16string(fields[0]);
    if (fields.size() >= 2) {
      TU16View title = Trim(fields[1]);
      for (char16_t quote : {u'"', u'\''}) {
        // The field must hold the same quote mark exactly twice: "Home" in either kind of quotes
        // gives Home, and a field without such a pair sets no title.
        if (std::count(title.begin(), title.end(), quote) == 2) {
          if (StartsWith(title, TU16View(&quote, 1))) title.remove_prefix(1);
          if (EndsWith(title, TU16View(&quote, 1))) title.remove_suffix(1);
          definition.Title = std::u16string(title);
          break;
        }
      }
    }
    doc.LinkDefs[std::u16string(body.substr(1, labelEnd - 1))] = std::move(definition);
    return;
  }
  TWords words;
  inlineParser.Parse(row.String, words);
  NewItem(kItemParagraph, row.BlockQuote).Words = std::move(words);
}

// Called after the last row, when the placeholders exist as items. With no glossary terms they
// keep their placeholder type.
void TItemBuilder::FillGlossaries() {
  if (doc.Glossary.empty()) return;
  std::vector<const std::u16string*> terms;
  for (const auto& [term, definition] : doc.Glossary) terms.push_back(&term);
  // The pointers refer to keys inside doc.Glossary, so no term may be removed while they are in
  // use. The stable sort keeps the map's order for terms that differ only in case.
  std::stable_sort(terms.begin(), terms.end(),
                   [](const std::u16string* a, const std::u16string* b) { return LessNoCase(*a, *b); });
  for (Item_Structure& item : doc.Items) {
    if (item.Type != kItemGlossaryPlaceholder) continue;
    item.Type = kItemGlossary;
    item.Index = static_cast<int64_t>(doc.Lists.size());
    List_Structure list;
    for (const std::u16string* term : terms) {
      ListRow_Structure row;
      row.Label = *term;
      // Copied, not moved, because each placeholder in the document gets a full list of its own.
      row.Words = doc.Glossary[*term];
      list.Rows.push_back(std::move(row));
    }
    doc.Lists.push_back(std::move(list));
  }
}

}  // namespace

std::vector<Row_Structure> MarkdownTextToRows(TU16View text, TMarkdownDocument& document) {
  TRowReader reader(document);
  if (text.empty()) return {};
  std::u16string normal(text);
  // Pairs are reduced before lone "\r" becomes "\n"; the other way round, each "\r\n" would count
  // as two line ends and give an extra empty line.
  for (std::size_t at = normal.find(u"\r\n"); at != kNoPos; at = normal.find(u"\r\n", at)) {
    normal.erase(at, 1);
  }
  std::replace(normal.begin(), normal.end(), u'\r', u'\n');
  for (std::size_t from = 0;;) {
    const std::size_t end = normal.find(u'\n', from);
    // Text that ends in a line end gives one more, empty line: "a\n" is read as "a" and "".
    reader.ReadLine(normal.substr(from, end == kNoPos ? kNoPos : end - from));
    if (end == kNoPos) break;
    from = end + 1;
  }
  // rows is a member of a local object, which return would copy, so the move is written out.
  return std::move(reader.rows);
}

// Adds to the document without clearing it. Heading numbers start again at 001, because the
// counter lives in this call's builder.
void MarkdownRowsToItems(const std::vector<Row_Structure>& rows, TMarkdownDocument& document) {
  TItemBuilder builder(document);
  for (const Row_Structure& row : rows) builder.Add(row);
  builder.FillGlossaries();
}

void ParseMarkdown(TU16View text, TMarkdownDocument& document) {
  document = TMarkdownDocument();
  const std::vector<Row_Structure> rows = MarkdownTextToRows(text, document);
  MarkdownRowsToItems(rows, document);
}

}  // namespace kelvra
