/*
 * Turns inline markup into words in one pass from left to right. Parse gathers plain characters in
 * the scan's pending text and hands opening marks to the Try methods. Each of them either consumes
 * a whole construct or returns false with position and words unchanged, and then the mark becomes
 * plain text. A construct that is read emits the pending text before its own words, which keeps
 * the reading order. Links, images and references also append a record to the document; the word's
 * Index is the place of that record, so records must not be removed or reordered while words refer
 * to them.
 */
#include "KelvraMarkdownInline.h"

#include <map>

namespace kelvra {

namespace {

// False for 0, which At returns past the end, so a backslash that ends the text stays a backslash.
bool IsAsciiPunctuation(char16_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// The characters that may not stand on the inner side of an emphasis mark when a blank or another
// of them stands behind them.
bool IsEmphasisPunctuation(char16_t c) {
  switch (c) {
    case u'+': case u'-': case u'.': case u',': case u':': case u';': case u'<':
    case u'>': case u'?': case u'#': case u'$': case u'%': case u'&': case u'*':
    case u'@': case u'^': case u'|': case u'/': case u'\'': case u'`': case u'"':
      return true;
    default:
      return false;
  }
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Letters and digits of a word, for the word-boundary rule of "_". Outside ASCII every unit
// counts as a letter but the general and CJK punctuation blocks and the no-break space.
bool IsWordUnit(char16_t c) {
  if (c < 0x80) return IsAsciiLetter(c) || IsAsciiDigit(c);
  // The whole stretch 0x80 to 0xBF falls out here, not just the no-break space at 0xA0.
  if (c < 0xC0) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  // Both halves of a surrogate pair pass as letters, so a "_" right behind an emoji from beyond
  // 0xFFFF does not open emphasis.
  return true;
}

}  // namespace

// Appends one word per piece between spaces; a piece keeps the space that ends it, so the blanks
// survive in the strings. One blank at either end is set aside first and put back as a space, so
// that it does not become a word of its own: " a b " gives " a " and "b ". A lone blank gives the
// single word " ". Only empty text adds nothing and returns false.
bool SplitIntoWords(TU16View text, TWords& words, int64_t font, int64_t kind, int64_t index) {
  if (text.empty()) return false;
  const bool leading = IsBlank(text.front());
  if (leading) text.remove_prefix(1);
  const bool trailing = !text.empty() && IsBlank(text.back());
  if (trailing) text.remove_suffix(1);
  const std::size_t firstWord = words.size();
  std::size_t from = 0;
  while (true) {
    const std::size_t blank = text.find(u' ', from);
    Words_Structure w;
    w.Font = font;
    w.Flag = kind;
    w.Index = index;
    if (blank == kNoPos) {
      w.String = std::u16string(text.substr(from));
      words.push_back(std::move(w));
      break;
    }
    w.String = std::u16string(text.substr(from, blank - from)) + u' ';
    words.push_back(std::move(w));
    from = blank + 1;
  }
  // words may already hold earlier words, so the blank goes to the first one added here; the loop
  // has added at least one.
  if (leading) words[firstWord].String.insert(0, 1, u' ');
  if (trailing) words.back().String.push_back(u' ');
  return true;
}

// Splits the text between the parentheses of a link or image into address and title. An address in
// angle brackets may contain blanks; a bare one ends at the first blank, so a.png "My pic" gives
// the address a.png and the title My pic. Without the closing ">" everything behind "<" is the
// address.
TLinkTarget ParseLinkTarget(TU16View target) {
  target = Trim(target);
  TLinkTarget out;
  TU16View rest;
  if (StartsWith(target, u"<")) {
    const std::size_t close = target.find(u'>', 1);
    if (close == kNoPos) {
      out.url = std::u16string(target.substr(1));
    } else {
      out.url = std::u16string(target.substr(1, close - 1));
      rest = Trim(target.substr(close + 1));
    }
  } else {
    const std::size_t blank = target.find(u' ');
    out.url = std::u16string(target.substr(0, blank));
    if (blank != kNoPos) rest = Trim(target.substr(blank + 1));
  }
  // A title needs the same quote at both ends; otherwise it stays empty and the address still
  // counts.
  if (!rest.empty() && (rest.front() == u'"' || rest.front() == u'\'')) {
    const std::size_t close = rest.find(rest.front(), 1);
    if (close != kNoPos) out.title = std::u16string(rest.substr(1, close - 1));
  }
  return out;
}

std::u16string ImageUrlToPath(TU16View url) {
  while (!url.empty() && url.front() == u'"') url.remove_prefix(1);
  while (!url.empty() && url.back() == u'"') url.remove_suffix(1);
  std::u16string out(url);
  for (char16_t& c : out) {
    if (c == u'\\') c = u'/';
  }
  return out;
}

// Accepts either a scheme with something behind its colon or a mail address. Blanks, control
// characters and angle brackets rule out both forms.
bool LooksLikeAutoLink(TU16View text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c <= u' ' || c == u'<' || c == u'>' || c == 0x7F) return false;
  }
  // A scheme of 2 to 32 characters, then ":" and something.
  if (IsAsciiLetter(text[0])) {
    std::size_t i = 1;
    while (i < text.size() && i <= 32 &&
           (IsAsciiLetter(text[i]) || IsAsciiDigit(text[i]) || text[i] == u'+' ||
            text[i] == u'-' || text[i] == u'.')) {
      ++i;
    }
    // The loop can run on to 33, which tells a scheme that is too long from one of exactly 32. A
    // single letter before the colon is too short, so "C:/x" is not a link.
    if (i >= 2 && i <= 32 && i + 1 < text.size() && text[i] == u':') return true;
  }
  const std::size_t at = text.find(u'@');
  if (at == kNoPos || at == 0 || text.find(u'@', at + 1) != kNoPos) return false;
  const TU16View domain = text.substr(at + 1);
  const std::size_t dot = domain.find(u'.');
  return dot != kNoPos && dot > 0 && domain.back() != u'.';
}

// ---- The scan ---------------------------------------------------------------------------------

namespace {

// Searches of one text that remember their last answer per needle, so that a scan asking again
// from a later position (every "[" looking for its "]") does not read the text again: no
// occurrence lies between the last start and the last answer. Keeps a long line of openers
// without closers linear.
class TFinder {
 public:
  explicit TFinder(TU16View scanned) : text(scanned) {}

  std::size_t Find(TU16View needle, std::size_t from) {
    return Remember(std::u16string(needle), from, [&](std::size_t start) {
      return text.find(needle, start);
    });
  }
  // The same for any search whose answer is the first position at or after start that holds
  // something; key names the search.
  template <typename TSearch>
  std::size_t Remember(const std::u16string& key, std::size_t from, TSearch search) {
    // The reference stays valid while search runs, even when search itself calls Find and adds
    // entries, because inserting into a std::map moves no element. A container that relocates its
    // elements would break the nested search in TryEmphasis.
    TMemo& memo = memos[key];
    // With the answer 9 kept from a search at 2, a question from 5 is answered 9, while one from 1
    // or from 10 searches anew. If nothing was found from 2, nothing can be found from any later
    // start either.
    if (memo.valid && from >= memo.from && (memo.result == kNoPos || from <= memo.result)) {
      return memo.result;
    }
    memo = {from, search(from), true};
    return memo.result;
  }

 private:
  struct TMemo {
    std::size_t from = 0;
    std::size_t result = kNoPos;
    bool valid = false;
  };
  TU16View text;
  std::map<std::u16string, TMemo> memos;
};

}  // namespace

struct TMarkdownInlineParser::TScan {
  TU16View text;
  TWords& words;
  std::size_t pos = 0;
  std::u16string pending;  // plain text not yet emitted
  bool first = true;       // leading blanks of the first plain text are dropped
  // Initialised from text, so it must stay declared below it.
  TFinder finder{text};

  std::size_t Find(TU16View needle, std::size_t from) { return finder.Find(needle, from); }
  std::size_t Find(char16_t needle, std::size_t from) { return finder.Find(TU16View(&needle, 1), from); }

  // Turns the pending plain text into words.
  void Emit() {
    TU16View plain = pending;
    // The flag falls at the first call even if nothing is pending: in "**a** b" the bold word
    // comes first, and the blank before "b" is kept.
    if (first) {
      plain = TrimLeft(plain);
      first = false;
    }
    SplitIntoWords(plain, words, kFontText, kWordPlain);
    pending.clear();
  }
  // Gives 0 past the end, so the Try methods can look ahead without checking the length; 0 is no
  // mark, no letter and no punctuation.
  char16_t At(std::size_t i) const { return i < text.size() ? text[i] : u'\0'; }
};

void TMarkdownInlineParser::Parse(TU16View text, TWords& words) {
  TScan s{text, words, 0, {}, true};
  while (s.pos < text.size()) {
    const char16_t c = text[s.pos];
    bool consumed = false;
    switch (c) {
      case u'\\':
        // An escaped mark goes straight to the pending text and so cannot open anything.
        if (IsAsciiPunctuation(s.At(s.pos + 1))) {
          s.pending.push_back(text[s.pos + 1]);
          s.pos += 2;
          consumed = true;
        }
        break;
      case u'`': consumed = TryCodeSpan(s); break;
      case u'*': case u'_': consumed = TryEmphasis(s); break;
      case u'!': consumed = TryImage(s); break;
      case u'[': consumed = TryBracket(s); break;
      case u'<': consumed = TryAutoLink(s); break;
      case u'~': consumed = TryTilde(s); break;
      case u'^': consumed = TryCaret(s); break;
      case u'=': consumed = TryDoubled(s, u'=', kWordMarked); break;
      case u'+': consumed = TryDoubled(s, u'+', kWordUnderline); break;
      default: break;
    }
    // Each round moves pos forward, here or in the Try method that returned true, so the loop
    // ends.
    if (!consumed) {
      s.pending.push_back(c);
      ++s.pos;
    }
  }
  s.Emit();
}

bool TMarkdownInlineParser::TryCodeSpan(TScan& s) {
  // Two backticks let the code contain a single one: "``a`b``" gives a`b.
  const bool doubled = s.At(s.pos + 1) == u'`';
  const std::size_t markLength = doubled ? 2 : 1;
  const std::size_t close =
      s.Find(doubled ? TU16View(u"``") : TU16View(u"`"), s.pos + markLength);
  if (close == kNoPos) return false;
  TU16View code = s.text.substr(s.pos + markLength, close - s.pos - markLength);
  if (!code.empty() && IsBlank(code.front())) code.remove_prefix(1);
  // Emit comes after the last check that can fail. Earlier, it would cut the plain text in two at
  // a mark that turns out to be text itself.
  s.Emit();
  SplitIntoWords(code, s.words, kFontCode, kWordCode);
  s.pos = close + markLength;
  return true;
}

bool TMarkdownInlineParser::TryEmphasis(TScan& s) {
  const TU16View text = s.text;
  const char16_t mark = text[s.pos];
  std::size_t run = 0;
  while (s.pos + run < text.size() && text[s.pos + run] == mark) ++run;
  // The scan then takes one mark as text and comes back at the next, so in "****a***" the first
  // "*" is plain and the other three open.
  if (run > 3) return false;
  const bool atBoundaries = mark == u'_';
  // A run of "_" opens only where its first mark stands after no letter or digit: the scan also
  // comes here at the later marks of a run whose first one was refused.
  if (atBoundaries) {
    std::size_t first = s.pos;
    while (first > 0 && text[first - 1] == mark) --first;
    if (first > 0 && IsWordUnit(text[first - 1])) return false;
  }
  const std::size_t innerStart = s.pos + run;
  if (innerStart >= text.size()) return false;
  const char16_t after = text[innerStart];
  // Keeps "2 * 3 * 4" as text.
  if (IsBlank(after)) return false;
  if (IsEmphasisPunctuation(after)) {
    const char16_t next = s.At(innerStart + 1);
    if (next == u'\0' || IsBlank(next) || IsEmphasisPunctuation(next)) return false;
  }
  const std::u16string runText(run, mark);
  std::size_t close = kNoPos;
  if (atBoundaries) {
    // The first run that no letter or digit follows, past any further marks of the same run.
    const auto isInsideWord = [&](std::size_t at) {
      std::size_t end = at + run;
      while (s.At(end) == mark) ++end;
      // In "_a_b_" the "_" before b is passed over and the last one closes, which gives a_b.
      return IsWordUnit(s.At(end));
    };
    // The prefix keeps this answer apart from the plain search for the same run, which is
    // remembered in the same map and may stop at a run inside a word.
    close = s.finder.Remember(u"\x01" + runText, innerStart, [&](std::size_t from) {
      std::size_t at = s.Find(runText, from);
      while (at != kNoPos && isInsideWord(at)) at = s.Find(runText, at + 1);
      return at;
    });
  } else {
    close = s.Find(runText, innerStart);
  }
  if (close == kNoPos || close <= innerStart) return false;
  const char16_t before = text[close - 1];
  if (IsBlank(before)) return false;
  // "*a.*" is emphasis, but "*a..*" stays text, since two such characters stand before the closing
  // mark.
  if (IsEmphasisPunctuation(before)) {
    const char16_t prior = text[close - 2];  // close - 1 > s.pos, so close >= 2
    if (IsBlank(prior) || IsEmphasisPunctuation(prior)) return false;
  }
  // Indexed by the length of the run, which is 1 to 3 here; entry 0 only fills the place.
  static constexpr int64_t kFonts[] = {0, kFontItalic, kFontBold, kFontBoldItalic};
  static constexpr int64_t kKinds[] = {0, kWordEmphasis, kWordStrong, kWordStrongEmphasis};
  s.Emit();
  FillEmphasis(text.substr(innerStart, close - innerStart), s.words, kFonts[run], kKinds[run]);
  s.pos = close + run;
  return true;
}

// The inside of emphasis is not parsed again. One construct is recognised, and only at its very
// start; the rest becomes words of the given kind. For bold "~~old~~ new" this gives "old" struck
// through and " new" as strong, both in the bold font.
void TMarkdownInlineParser::FillEmphasis(TU16View inner, TWords& words, int64_t font,
                                         int64_t kind) {
  TU16View rest = inner;
  bool formed = false;
  const auto between = [&](TU16View open, TU16View close, std::size_t* end) {
    if (!StartsWith(inner, open)) return false;
    const std::size_t at = inner.find(close, open.size());
    if (at == kNoPos) return false;
    *end = at + close.size();
    return true;
  };
  std::size_t end = 0;
  // The keyword form is tested before the link, because ReadLink would accept "[>a](b)" with the
  // label ">a".
  if (between(u"<", u">", &end) && LooksLikeAutoLink(inner.substr(1, end - 2))) {
    AddAutoLink(inner.substr(1, end - 2), words, font);
    formed = true;
  } else if (between(u"[>", u"]", &end)) {
    Words_Structure w;
    w.Font = font;
    w.Flag = kWordKeyword;
    w.String = std::u16string(inner.substr(2, end - 3));
    words.push_back(std::move(w));
    formed = true;
  } else if (Link_Structure link; StartsWith(inner, u"[") && ReadLink(inner, 0, &end, &link)) {
    AddLink(std::move(link), words, font);
    // ReadLink leaves end on the closing character, while between leaves it one past; rest is cut
    // one past.
    ++end;
    formed = true;
  } else {
    static constexpr struct {
      const char16_t* mark;
      int64_t kind;
    } kSpans[] = {{u"~~", kWordStrike}, {u"==", kWordMarked}, {u"++", kWordUnderline}};
    for (const auto& span : kSpans) {
      if (between(span.mark, span.mark, &end)) {
        // end counts both marks: for "~~old~~" it is 7, and 7 - 4 leaves the 3 characters of the
        // text.
        SplitIntoWords(inner.substr(2, end - 4), words, font, span.kind);
        formed = true;
        break;
      }
    }
  }
  if (formed) rest = inner.substr(end);
  SplitIntoWords(rest, words, font, kind);
}

// Reads "![alt][ref]" or "![alt](address)"; the first fills only Ref, the second URL and Title.
// When neither fits, "!" becomes text and the scan goes on at the bracket, so "![^1]" is a "!" and
// a footnote reference.
bool TMarkdownInlineParser::TryImage(TScan& s) {
  if (s.At(s.pos + 1) != u'[') return false;
  const TU16View text = s.text;
  const std::size_t close = s.Find(u']', s.pos + 2);
  if (close == kNoPos) return false;
  Image_Structure image;
  std::size_t end = kNoPos;
  if (s.At(close + 1) == u'[') {
    end = s.Find(u']', close + 2);
    if (end == kNoPos) return false;
    image.Ref = std::u16string(text.substr(close + 2, end - close - 2));
  } else if (s.At(close + 1) == u'(') {
    end = s.Find(u')', close + 2);
    if (end == kNoPos) return false;
    TLinkTarget target = ParseLinkTarget(text.substr(close + 2, end - close - 2));
    image.URL = ImageUrlToPath(target.url);
    image.Title = std::move(target.title);
  } else {
    return false;
  }
  s.Emit();
  Words_Structure w;
  w.Flag = kWordImage;
  w.String = std::u16string(text.substr(s.pos + 2, close - s.pos - 2));
  // Taken before push_back, so it is the index the new record will get.
  w.Index = static_cast<int64_t>(doc.Images.size());
  doc.Images.push_back(std::move(image));
  s.words.push_back(std::move(w));
  s.pos = end + 1;
  return true;
}

// Reads "[label][ref]" or "[label](address)" from the bracket at open. On success end is the
// position of the last closing character; on failure link and end are untouched. Pass scan only
// when text is the scanned text itself, because the remembered positions count from its start;
// FillEmphasis reads a cut-out piece and passes none.
bool TMarkdownInlineParser::ReadLink(TU16View text, std::size_t open, std::size_t* end,
                                     Link_Structure* link, TScan* scan) {
  const auto find = [&](char16_t needle, std::size_t from) {
    return scan ? scan->Find(needle, from) : text.find(needle, from);
  };
  const std::size_t close = find(u']', open + 1);
  if (close == kNoPos || close + 1 >= text.size()) return false;
  const TU16View label = Trim(text.substr(open + 1, close - open - 1));
  if (text[close + 1] == u'[') {
    const std::size_t refEnd = find(u']', close + 2);
    if (refEnd == kNoPos) return false;
    link->Label = std::u16string(label);
    link->Ref = std::u16string(Trim(text.substr(close + 2, refEnd - close - 2)));
    *end = refEnd;
    return true;
  }
  if (text[close + 1] == u'(') {
    const std::size_t targetEnd = find(u')', close + 2);
    if (targetEnd == kNoPos) return false;
    TLinkTarget target = ParseLinkTarget(text.substr(close + 2, targetEnd - close - 2));
    link->Label = std::u16string(label);
    link->URL = std::move(target.url);
    link->Title = std::move(target.title);
    *end = targetEnd;
    return true;
  }
  return false;
}

void TMarkdownInlineParser::AddLink(Link_Structure link, TWords& words, int64_t font) {
  Words_Structure w;
  w.Font = font;
  w.Flag = kWordLink;
  // Label and index are read before the record is moved away. The label stays one word even with
  // blanks in it, so one word stands for one link.
  w.String = link.Label;
  w.Index = static_cast<int64_t>(doc.Links.size());
  doc.Links.push_back(std::move(link));
  words.push_back(std::move(w));
}

void TMarkdownInlineParser::AddAutoLink(TU16View address, TWords& words, int64_t font) {
  Link_Structure link;
  link.URL = std::u16string(address);
  // The address serves as label too and is stored as written; a mail address gets no scheme in
  // front.
  link.Label = link.URL;
  Words_Structure w;
  w.Font = font;
  w.Flag = kWordAutoLink;
  w.String = link.URL;
  w.Index = static_cast<int64_t>(doc.Links.size());
  doc.Links.push_back(std::move(link));
  words.push_back(std::move(w));
}

bool TMarkdownInlineParser::TryBracket(TScan& s) {
  const TU16View text = s.text;
  const char16_t second = s.At(s.pos + 1);
  // "[^label]", "[?term]", "[>keyword]" and "[<hidden keyword]".
  if (second == u'^' || second == u'?' || second == u'>' || second == u'<') {
    const std::size_t close = s.Find(u']', s.pos + 2);
    if (close != kNoPos && close > s.pos + 2) {
      const std::u16string label(text.substr(s.pos + 2, close - s.pos - 2));
      s.Emit();
      Words_Structure w;
      w.String = label;
      if (second == u'^' || second == u'?') {
        std::vector<Hit_Structure>& refs = second == u'^' ? doc.FootnoteRefs : doc.GlossaryRefs;
        w.Font = second == u'^' ? kFontSmallBold : kFontText;
        w.Flag = second == u'^' ? kWordFootnoteRef : kWordGlossaryRef;
        w.Index = static_cast<int64_t>(refs.size());
        Hit_Structure hit;
        hit.Label = label;
        refs.push_back(std::move(hit));
        s.words.push_back(std::move(w));
      } else if (second == u'>') {
        w.Flag = kWordKeyword;
        s.words.push_back(std::move(w));
      }
      // For "[<" no word was added: the keyword is consumed and leaves nothing in the text.
      s.pos = close + 1;
      return true;
    }
  }
  if (second == u'[') {
    const std::size_t close = s.Find(u"]]", s.pos + 2);
    if (close == kNoPos) return false;
    s.Emit();
    Words_Structure w;
    w.Font = kFontBold;
    w.Flag = kWordKey;
    w.String = std::u16string(text.substr(s.pos + 2, close - s.pos - 2));
    s.words.push_back(std::move(w));
    s.pos = close + 2;
    // The character right behind a key box is plain text.
    if (s.pos < text.size()) s.pending.push_back(text[s.pos++]);
    return true;
  }
  std::size_t end = 0;
  Link_Structure link;
  if (!ReadLink(text, s.pos, &end, &link, &s)) return false;
  s.Emit();
  AddLink(std::move(link), s.words, kFontText);
  s.pos = end + 1;
  return true;
}

bool TMarkdownInlineParser::TryAutoLink(TScan& s) {
  const std::size_t close = s.Find(u'>', s.pos + 1);
  if (close == kNoPos) return false;
  const TU16View address = s.text.substr(s.pos + 1, close - s.pos - 1);
  // Refusing leaves "a < b > c" as text, since the blanks rule out an address.
  if (!LooksLikeAutoLink(address)) return false;
  s.Emit();
  AddAutoLink(address, s.words, kFontText);
  s.pos = close + 1;
  return true;
}

bool TMarkdownInlineParser::TryTilde(TScan& s) {
  // A pair never goes to TryCaret from here, which would take "~~" for an empty subscript and
  // swallow it. If the pair has no closing one, the first "~" becomes text and the second is tried
  // alone.
  if (s.At(s.pos + 1) == u'~') return TryDoubled(s, u'~', kWordStrike);
  return TryCaret(s);
}

// "~sub~" and "^sup^": one word in the small bold font.
bool TMarkdownInlineParser::TryCaret(TScan& s) {
  const char16_t mark = s.text[s.pos];
  const std::size_t close = s.Find(mark, s.pos + 1);
  if (close == kNoPos) return false;
  s.Emit();
  // "^^" is consumed without leaving a word.
  if (close > s.pos + 1) {
    Words_Structure w;
    w.Font = kFontSmallBold;
    w.Flag = mark == u'~' ? kWordSubscript : kWordSuperscript;
    w.String = std::u16string(s.text.substr(s.pos + 1, close - s.pos - 1));
    s.words.push_back(std::move(w));
  }
  s.pos = close + 1;
  return true;
}

bool TMarkdownInlineParser::TryDoubled(TScan& s, char16_t mark, int64_t kind) {
  if (s.At(s.pos + 1) != mark) return false;
  // The array has no terminating zero, so the view needs its length.
  const char16_t pair[] = {mark, mark};
  // Starting behind the opening pair keeps it from closing itself; "====" is an empty span and
  // adds no words.
  const std::size_t close = s.Find(TU16View(pair, 2), s.pos + 2);
  if (close == kNoPos) return false;
  s.Emit();
  SplitIntoWords(s.text.substr(s.pos + 2, close - s.pos - 2), s.words, kFontText, kind);
  s.pos = close + 2;
  return true;
}

}  // namespace kelvra
