/*
 * Turns the bytes of an RTF file into runs of UTF-8 text, each with one look, and finds web and
 * mail addresses in a text. ParseRtf hands RTF to a TReader, which walks the input once with a
 * stack of group states: "{" copies the top state, control words change it and "}" drops it.
 * Characters end up in AddUnit, which sends them to a field instruction, a table, the pending run
 * or nowhere, as the innermost group demands. Flush moves the pending run into the document. Looks
 * are worked out character by character, so the font and colour tables must come before the text
 * that uses them.
 */
#include "XrRichText.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cstdint>
#include <cstdlib>

#include "XrText.h"

namespace kelvra::xr {

namespace {

// Windows-1252 at 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Groups whose text is never shown.
constexpr std::string_view kHiddenDestinations[] = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr",
    "headerf", "footerl", "footerr", "footerf", "listtable", "listoverridetable", "revtbl",
    "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
    "datastore", "object", "footnote", "bkmkstart", "bkmkend", "filetbl", "pgdsctbl"};

// What a group takes over from the group around it. "{" copies the whole struct and "}" throws the
// copy away, so a change made inside a group ends with it. The flags for tables, fields and hidden
// text are inherited too, which keeps groups nested in a hidden one hidden.
struct TGroupState {
  bool isBold = false, isItalic = false, isUnderlined = false;
  int fontIndex = -1;     // \f; -1 for the view's own font
  int fontHalfPoints = 0;
  int colourIndex = 0;    // \cf; 0 is "auto"
  TXrRichAlign align = TXrRichAlign::kLeft;
  int leftIndentTwips = 0, rightIndentTwips = 0, firstIndentTwips = 0;
  bool isFontTable = false;    // inside the font table, where \f names an entry
  bool isColourTable = false;
  bool isHidden = false;
  bool isFieldInstruction = false;
  bool isFieldResult = false;
  int skipAfterUnicode = 1;
};

// Reads one document in a single pass. Read moves the result out, so a reader serves for one call,
// and the input is only viewed, so its bytes must outlive the reader.
class TReader {
 public:
  explicit TReader(std::string_view input) : in(input) {}

  TXrRichDocument Read() {
    // This base state is never popped, so groups.back() is valid even when the input has more "}"
    // than "{".
    groups.push_back(TGroupState{});
    while (at < in.size()) {
      const char c = in[at];
      if (c == '{') {
        ++at;
        groups.push_back(groups.back());
        isGroupStart = true;
        continue;
      }
      if (c == '}') {
        ++at;
        // Groups nested in the instruction inherit the flag and give a target from what has been
        // read so far; the "}" of the outermost one comes last and replaces it with the full
        // target.
        if (groups.back().isFieldInstruction) fieldTarget = HyperlinkTarget(instruction);
        // No Flush is needed on leaving a group: AddUnit compares looks at the next character and
        // starts a new run only if the look has really changed.
        if (groups.size() > 1) groups.pop_back();
        isGroupStart = false;
        continue;
      }
      if (c == '\\') {
        // ReadControl stands on the left because it must run whatever isGroupStart holds. After
        // "\*" the flag survives, so that the next word is still taken as the group's destination.
        isGroupStart = ReadControl() && isGroupStart;
        continue;
      }
      ++at;
      isGroupStart = false;
      // Line breaks in the file are only its layout; those of the text come from controls such as
      // \par.
      if (c == '\r' || c == '\n') continue;
      AddUnit(static_cast<unsigned char>(c));
    }
    // The last run has no later change of look to end it.
    Flush();
    return std::move(document);
  }

 private:
  // Reads one control word or symbol; true only for "\*", which leaves the group at its start.
  bool ReadControl() {
    ++at;  // the backslash
    if (at >= in.size()) return false;
    const char c = in[at];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++at;
      switch (c) {
        case '\\': case '{': case '}': AddUnit(static_cast<unsigned char>(c)); break;
        case '~': AddUnit(0xA0); break;
        case '_': AddUnit(0x2011); break;
        case '\'': {
          // An escape cut off by the end of the input is dropped. Otherwise \'80 gives entry 0 of
          // the table, 0x20AC, while \'e9 lies outside 0x80..0x9F and stays 0xE9.
          if (at + 2 <= in.size()) {
            const std::string hex(in.substr(at, 2));
            at += 2;
            const long byte = std::strtol(hex.c_str(), nullptr, 16);
            AddUnit(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte));
          }
          break;
        }
        case '*':
          if (isGroupStart) isStarGroup = true;
          return true;
        case '\r': case '\n': AddUnit(u'\n'); break;  // "\" at a line end is a paragraph
        default: break;                               // "\-" and the like show nothing
      }
      return false;
    }
    const std::size_t wordStart = at;
    while (at < in.size() && std::isalpha(static_cast<unsigned char>(in[at]))) ++at;
    const std::string word(in.substr(wordStart, at - wordStart));
    bool hasValue = false;
    long value = 0;
    const std::size_t numberStart = at;
    // "\li-720" gives the word "li" and the value -720. "\b" without a number leaves hasValue
    // false, which Apply must be able to tell from "\b0".
    if (at < in.size() && (in[at] == '-' || std::isdigit(static_cast<unsigned char>(in[at])))) {
      ++at;
      while (at < in.size() && std::isdigit(static_cast<unsigned char>(in[at]))) ++at;
      value = std::strtol(std::string(in.substr(numberStart, at - numberStart)).c_str(), nullptr, 10);
      hasValue = true;
    }
    if (at < in.size() && in[at] == ' ') ++at;  // the delimiter belongs to the word
    Apply(word, hasValue, value);
    return false;
  }

  // Acts on one control word. The first word of a group may name its destination and is tested for
  // that first; after that a word stands for a character, fills a table or changes the look. A
  // word that matches nothing is ignored and the text after it is kept.
  void Apply(const std::string& word, bool hasValue, long value) {
    TGroupState& group = groups.back();
    // \b and \b1 turn bold on, \b0 turns it off.
    const bool isOn = !hasValue || value != 0;
    const bool wasStarGroup = isStarGroup;
    isStarGroup = false;
    if (isGroupStart) {
      for (std::string_view hidden : kHiddenDestinations) {
        if (word == hidden) group.isHidden = true;
      }
      if (word == "fonttbl") group.isFontTable = true;
      if (word == "colortbl") {
        group.isColourTable = true;
        colourTable.clear();
        red = green = blue = -1;
      }
      if (wasStarGroup) group.isFontTable = false;  // alternative names and panose numbers
      if (word == "fldinst") {
        group.isFieldInstruction = true;
        group.isHidden = true;
        instruction.clear();
        return;
      }
      if (word == "fldrslt") {
        group.isFieldResult = true;
        // Needed for two fields in a row: both are field results, so without this cut the text of
        // the second would be added to the run, and the link, of the first.
        Flush();
        return;
      }
      if (wasStarGroup) group.isHidden = true;  // an optional destination this reader does not know
    }
    if (word == "par" || word == "line" || word == "sect" || word == "page") AddUnit(u'\n');
    else if (word == "row") AddUnit(u'\n');
    else if (word == "cell") AddUnit(u'\t');
    else if (word == "tab") AddUnit(u'\t');
    else if (word == "emdash") AddUnit(0x2014);
    else if (word == "endash") AddUnit(0x2013);
    else if (word == "bullet") AddUnit(0x2022);
    else if (word == "lquote") AddUnit(0x2018);
    else if (word == "rquote") AddUnit(0x2019);
    else if (word == "ldblquote") AddUnit(0x201C);
    else if (word == "rdblquote") AddUnit(0x201D);
    else if (group.isFontTable && word == "f") {
      // The number under which the name up to the next ";" is stored. This branch must stay ahead
      // of the one that takes \f as a change of font.
      fontEntry = static_cast<int>(value);
      fontName.clear();
    } else if (group.isColourTable && (word == "red" || word == "green" || word == "blue")) {
      (word == "red" ? red : word == "green" ? green : blue) = static_cast<int>(std::clamp(value, 0L, 255L));
    } else if (word == "b") SetStyle(&TGroupState::isBold, isOn);
    else if (word == "i") SetStyle(&TGroupState::isItalic, isOn);
    else if (word == "ul") SetStyle(&TGroupState::isUnderlined, isOn);
    else if (word == "ulnone") SetStyle(&TGroupState::isUnderlined, false);
    else if (word == "plain") {
      // Resets the look of characters only; alignment and indents belong to the paragraph and are
      // reset by \pard.
      SetStyle(&TGroupState::isBold, false);
      SetStyle(&TGroupState::isItalic, false);
      SetStyle(&TGroupState::isUnderlined, false);
      SetNumber(&TGroupState::fontIndex, -1);
      SetNumber(&TGroupState::fontHalfPoints, 0);
      SetNumber(&TGroupState::colourIndex, 0);
    } else if (word == "f" && hasValue) {
      SetNumber(&TGroupState::fontIndex, static_cast<int>(value));
    } else if (word == "fs" && hasValue) {
      // Counted in half-points: \fs24 is 12 points, and the upper limit of 3276 is 1638 points.
      SetNumber(&TGroupState::fontHalfPoints, static_cast<int>(std::clamp(value, 0L, 3276L)));
    } else if (word == "cf" && hasValue) {
      SetNumber(&TGroupState::colourIndex, static_cast<int>(std::max(value, 0L)));
    } else if (word == "pard") {
      SetAlign(TXrRichAlign::kLeft);
      SetNumber(&TGroupState::leftIndentTwips, 0);
      SetNumber(&TGroupState::rightIndentTwips, 0);
      SetNumber(&TGroupState::firstIndentTwips, 0);
    } else if (word == "ql") {
      SetAlign(TXrRichAlign::kLeft);
    } else if (word == "qc") {
      SetAlign(TXrRichAlign::kCentre);
    } else if (word == "qr") {
      SetAlign(TXrRichAlign::kRight);
    } else if (word == "qj") {
      SetAlign(TXrRichAlign::kJustified);
    } else if ((word == "li" || word == "ri" || word == "fi") && hasValue) {
      const int twips = static_cast<int>(std::clamp(value, -31680L, 31680L));  // up to 22 inches
      SetNumber(word == "li" ? &TGroupState::leftIndentTwips : word == "ri" ? &TGroupState::rightIndentTwips
                                                                            : &TGroupState::firstIndentTwips,
                twips);
    } else if (word == "uc" && hasValue) {
      group.skipAfterUnicode = static_cast<int>(value);
    } else if (word == "u" && hasValue) {
      AddUnit(static_cast<char16_t>(value < 0 ? value + 65536 : value));
      SkipFallback(group.skipAfterUnicode);
    } else if (word == "bin" && hasValue && value > 0) {
      // Binary data may contain braces and backslashes, so it is jumped over unread, at most to
      // the end of the input.
      at = std::min(in.size(), at + static_cast<std::size_t>(value));
    }
  }

  // The characters that stand in for a \u character in readers without Unicode.
  void SkipFallback(int count) {
    // An escape like \'80 counts as one character though it takes four bytes. A brace or another
    // control ends the skipping early, so that groups stay balanced.
    for (int i = 0; i < count && at < in.size(); ++i) {
      if (in[at] == '\\' && at + 1 < in.size() && in[at + 1] == '\'') at += 4;
      else if (in[at] == '{' || in[at] == '}' || in[at] == '\\') break;
      else ++at;
    }
  }

  // Changes a number in the innermost group. The text collected so far still has the old look and
  // is flushed first; setting the same value again cuts nothing.
  void SetNumber(int TGroupState::*field, int number) {
    if (groups.back().*field == number) return;
    Flush();
    groups.back().*field = number;
  }

  void SetAlign(TXrRichAlign align) {
    if (groups.back().align == align) return;
    Flush();
    groups.back().align = align;
  }

  // Works like SetNumber, so \b inside a group that is already bold leaves the pending run whole.
  void SetStyle(bool TGroupState::*style, bool isOn) {
    if (groups.back().*style == isOn) return;
    Flush();
    groups.back().*style = isOn;
  }

  // Takes each character of the input that is not skipped. The order of the tests matters: field
  // instructions and both tables are marked hidden as well, so isHidden may only be tested after
  // them.
  void AddUnit(char16_t unit) {
    const TGroupState& group = groups.back();
    if (group.isFieldInstruction) {
      instruction += unit;
      return;
    }
    if (group.isFontTable) {
      // An entry's name runs up to its ";".
      if (unit == u';') {
        // fontEntry is still -1 when no \f has come yet; such a name has no number and is dropped.
        if (fontEntry >= 0) fonts[fontEntry] = TrimBlanks(ToUtf8(fontName));
        fontName.clear();
      } else {
        fontName += unit;
      }
      return;
    }
    if (group.isColourTable) {
      if (unit == u';') {
        // "\red255\green0\blue0;" gives 0xFF0000. A bare ";" has none of the three set and is
        // stored as -1, while a component left out beside others counts as 0.
        const bool isAuto = red < 0 && green < 0 && blue < 0;
        colourTable.push_back(isAuto ? -1
                                     : (std::max(red, 0) << 16) | (std::max(green, 0) << 8) | std::max(blue, 0));
        red = green = blue = -1;
      }
      return;
    }
    if (group.isHidden) return;
    TXrRichRun look = LookOf(group);
    // Ends the pending run when the look changes or a field result begins or ends. The link is
    // then fixed with the first character of the new run.
    if (!look.HasSameLook(pending) || pendingIsField != group.isFieldResult) Flush();
    if (text.empty()) {
      pending = std::move(look);
      pendingIsField = group.isFieldResult;
      pending.link = group.isFieldResult ? fieldTarget : std::string();
    }
    text += unit;
  }

  // The look of the text of a group, its font and colour found in the tables.
  TXrRichRun LookOf(const TGroupState& group) const {
    TXrRichRun look;
    look.isBold = group.isBold;
    look.isItalic = group.isItalic;
    look.isUnderlined = group.isUnderlined;
    // A number missing from the font table leaves the name empty. In the same way an index beyond
    // the colour table, or an "auto" entry, leaves hasColour false.
    const auto font = fonts.find(group.fontIndex);
    if (font != fonts.end()) look.fontName = font->second;
    look.fontHalfPoints = group.fontHalfPoints;
    if (group.colourIndex > 0 && static_cast<std::size_t>(group.colourIndex) < colourTable.size() &&
        colourTable[static_cast<std::size_t>(group.colourIndex)] >= 0) {
      look.hasColour = true;
      look.colour = static_cast<std::uint32_t>(colourTable[static_cast<std::size_t>(group.colourIndex)]);
    }
    look.align = group.align;
    look.leftIndentTwips = group.leftIndentTwips;
    look.rightIndentTwips = group.rightIndentTwips;
    look.firstIndentTwips = group.firstIndentTwips;
    return look;
  }

  // Ends the pending run. It is joined to the last run if both look alike, as after "\b\b0" in
  // mid-sentence, which cuts the text without changing its look. Runs with a link are never
  // joined, since each carries its own target.
  void Flush() {
    if (text.empty()) return;
    pending.text = ToUtf8(text);
    const bool canJoin = !document.runs.empty() && document.runs.back().HasSameLook(pending) &&
                         document.runs.back().link.empty() && pending.link.empty();
    if (canJoin) document.runs.back().text += pending.text;
    else document.runs.push_back(pending);
    text.clear();
    pending = TXrRichRun{};
  }

  // Takes the quoted text after the field's name: HYPERLINK "readme.txt" gives readme.txt. Without
  // quotes it is the trimmed rest (9 is the length of HYPERLINK), without a closing quote all that
  // follows the opening one. Other fields give "", so their results become plain text.
  static std::string HyperlinkTarget(const std::u16string& fieldInstruction) {
    const std::string words = ToUtf8(fieldInstruction);
    const std::size_t name = words.find("HYPERLINK");
    if (name == std::string::npos) return "";
    const std::size_t open = words.find('"', name);
    if (open == std::string::npos) return TrimBlanks(std::string_view(words).substr(name + 9));
    const std::size_t close = words.find('"', open + 1);
    return words.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }

  std::string_view in;
  std::size_t at = 0;
  std::vector<TGroupState> groups;
  bool isGroupStart = false;
  bool isStarGroup = false;
  std::u16string instruction;
  // Set when an instruction group closes and used by the result group that follows it.
  std::string fieldTarget;
  std::map<int, std::string> fonts;  // font table: number -> name
  int fontEntry = -1;
  std::u16string fontName;
  std::vector<int> colourTable;  // 0xRRGGBB, -1 for "auto"
  // -1 marks a component not yet named in the current entry.
  int red = -1, green = -1, blue = -1;
  // The run being built: its UTF-16 units are here and its look in pending, which means something
  // only while text is not empty.
  std::u16string text;
  TXrRichRun pending;
  bool pendingIsField = false;
  TXrRichDocument document;
};

// The cast keeps bytes from 0x80 up, as in UTF-8 letters, from turning negative and passing for
// control characters.
bool IsAddressEnd(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"';
}

}  // namespace

// A new member that affects how text is shown must be compared here too, or Flush will merge runs
// that differ in it.
bool TXrRichRun::HasSameLook(const TXrRichRun& other) const {
  return isBold == other.isBold && isItalic == other.isItalic && isUnderlined == other.isUnderlined &&
         fontName == other.fontName && fontHalfPoints == other.fontHalfPoints && hasColour == other.hasColour &&
         colour == other.colour && align == other.align && leftIndentTwips == other.leftIndentTwips &&
         rightIndentTwips == other.rightIndentTwips && firstIndentTwips == other.firstIndentTwips;
}

std::string TXrRichDocument::PlainText() const {
  std::string all;
  for (const TXrRichRun& run : runs) all += run.text;
  return all;
}

TXrRichDocument ParseRtf(std::string_view bytes) {
  // Only the first five bytes decide. Anything else, empty input included, becomes one run with
  // the default look.
  if (bytes.substr(0, 5) != "{\\rtf") {
    TXrRichDocument plain;
    TXrRichRun all;
    all.text = std::string(bytes);
    plain.runs.push_back(std::move(all));
    return plain;
  }
  return TReader(bytes).Read();
}

std::vector<std::pair<std::size_t, std::size_t>> FindAddresses(std::string_view text) {
  static constexpr std::string_view kStarts[] = {"http://", "https://", "ftp://", "mailto:", "file:", "www."};
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t best = std::string_view::npos;
    for (std::string_view start : kStarts) {
      std::size_t hit = at;
      while ((hit = text.find(start, hit)) != std::string_view::npos) {
        // An address starts a word.
        if (hit == 0 || !std::isalnum(static_cast<unsigned char>(text[hit - 1]))) break;
        ++hit;
      }
      if (hit < best) best = hit;
    }
    if (best == std::string_view::npos) break;
    std::size_t end = best;
    while (end < text.size() && !IsAddressEnd(text[end])) ++end;
    while (end > best && std::string_view(".,;:!?)'").find(text[end - 1]) != std::string_view::npos) --end;
    found.emplace_back(best, end);
    // best + 1 makes the search move on by at least one byte.
    at = std::max(end, best + 1);
  }
  return found;
}

}  // namespace kelvra::xr
