// The inline parser: turns the text of one paragraph, list row, table cell, note line, footnote,
// glossary definition, image caption or note title into words, and adds the records that links,
// images, footnote references and glossary references need to the document. One scan from left
// to right; markup does not nest, except for the few forms that may fill an emphasis span.
//
// Sound forms kept over looser readings: "_" emphasis opens and closes only at word boundaries;
// a link or image is the reference form only when its closing "]" is directly followed by "[",
// the inline form only when it is followed by "("; "<...>" is an automatic link only when it holds
// no blank and reads as an address with a scheme or as an e-mail address.
//
// Borrows the document for the life of the parser. Single-threaded.
#pragma once

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownText.h"

namespace kelvra {

// Cuts text into words at single blanks: a leading blank goes in front of the first word, a
// trailing blank behind the last, every other word keeps one trailing blank (two blanks in a row
// give a word that is only a blank). False, adding nothing, for an empty text.
bool SplitIntoWords(TU16View text, TWords& words, int64_t font, int64_t kind, int64_t index = -1);

// The target of an inline link or image, "url" or "<url>", optionally followed by a title in
// double or single quotes (a title without quotes is ignored).
struct TLinkTarget {
  std::u16string url;
  std::u16string title;
};
TLinkTarget ParseLinkTarget(TU16View target);

// An image URL as a file reference: double quotes removed from both ends, "\" read as "/".
std::u16string ImageUrlToPath(TU16View url);

// True when text reads as an automatic link: no blank, and either a scheme ("letter, then
// letters, digits, "+", "-" or ".", then ":" and at least one more character) or an e-mail
// address (one "@" with text on both sides and a "." in the domain).
bool LooksLikeAutoLink(TU16View text);

class TMarkdownInlineParser {
 public:
  explicit TMarkdownInlineParser(TMarkdownDocument& document) : doc(document) {}

  // Appends the words of text to words.
  void Parse(TU16View text, TWords& words);

 private:
  struct TScan;
  bool TryCodeSpan(TScan& s);
  bool TryEmphasis(TScan& s);
  bool TryImage(TScan& s);
  bool TryBracket(TScan& s);
  bool TryAutoLink(TScan& s);
  bool TryTilde(TScan& s);
  bool TryCaret(TScan& s);
  bool TryDoubled(TScan& s, char16_t mark, int64_t kind);
  void FillEmphasis(TU16View inner, TWords& words, int64_t font, int64_t kind);
  // Reads "[text](target)" or "[text][label]" starting at open (the "["); false when the
  // brackets do not close in one of the two forms. *end is the last unit of the construct.
  // scan, when given, is the scan of text and answers its searches.
  bool ReadLink(TU16View text, std::size_t open, std::size_t* end, Link_Structure* link,
                TScan* scan = nullptr);
  void AddLink(Link_Structure link, TWords& words, int64_t font);
  void AddAutoLink(TU16View address, TWords& words, int64_t font);

  TMarkdownDocument& doc;
};

}  // namespace kelvra
