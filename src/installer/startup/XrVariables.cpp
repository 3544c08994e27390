/*
 * Keeps the installer's variables and language strings and expands both in texts.
 * ParseLanguageFile produces the strings that SetLanguageStrings installs, and the current
 * language id selects among them at each expansion. Set expands a value once, when it is stored,
 * while SetUnexpanded stores it as given. Entries stay in creation order, and an index by
 * case-folded key finds them.
 */
#include "XrVariables.h"

#include "XrText.h"

namespace kelvra::xr {

std::vector<TXrLanguageString> ParseLanguageFile(std::u16string_view text,
                                                 std::int64_t* firstLanguageId) {
  std::vector<TXrLanguageString> strings;
  std::int64_t blockId = 0;
  *firstLanguageId = 0;
  const std::vector<std::u16string_view> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::u16string line = TrimBlanks(lines[i]);
    if (line.empty() || line[0] == u';') continue;
    if (line == u"[XRLang]") {
      // The display name line is read and not used; the line after it is the id.
      i += 2;
      // The loop's own step then moves past the id line. A text that ends too early gives the id
      // 0.
      blockId = i < lines.size() ? DecimalValue(TrimBlanks(lines[i])) : 0;
      if (*firstLanguageId == 0) *firstLanguageId = blockId;
      continue;
    }
    if (line[0] != u'#') continue;
    // The line #OK=Yes=x gives the name #OK and the text Yes, as a second equals sign ends the
    // text. The name keeps its #, since the expansion searches for it in that form.
    const std::size_t firstEq = line.find(u'=');
    TXrLanguageString entry;
    entry.name = line.substr(0, firstEq);
    if (firstEq != std::u16string::npos) {
      const std::size_t secondEq = line.find(u'=', firstEq + 1);
      entry.text = line.substr(firstEq + 1, secondEq == std::u16string::npos
                                                ? std::u16string::npos
                                                : secondEq - firstEq - 1);
    }
    entry.languageId = blockId;
    strings.push_back(std::move(entry));
  }
  return strings;
}

void TXrVariables::Set(std::u16string_view name, std::u16string_view value) {
  SetOwned(name, std::u16string(value));
}

void TXrVariables::SetOwned(std::u16string_view name, std::u16string value) {
  ExpandInPlace(value);
  // Later expansions use the new language; this value was still expanded in the old one.
  if (name == u"XRLANGID") languageId = DecimalValue(value);
  SetUnexpandedOwned(name, std::move(value));
}

void TXrVariables::SetUnexpanded(std::u16string_view name, std::u16string_view value) {
  SetUnexpandedOwned(name, std::u16string(value));
}

void TXrVariables::SetUnexpandedOwned(std::u16string_view name, std::u16string value) {
  std::u16string key = u"%" + std::u16string(name) + u"%";
  std::u16string folded = FoldCase(key);
  const auto it = indexByFoldedKey.find(folded);
  if (it != indexByFoldedKey.end()) {
    // Overwriting keeps the entry's place, and with it its turn in the expansion.
    entries[it->second].value = std::move(value);
    return;
  }
  indexByFoldedKey.emplace(std::move(folded), entries.size());
  entries.push_back({std::move(key), std::move(value)});
}

bool TXrVariables::Get(std::u16string_view name, std::u16string* value) const {
  const auto it = indexByFoldedKey.find(FoldCase(u"%" + std::u16string(name) + u"%"));
  if (it == indexByFoldedKey.end()) return false;
  *value = entries[it->second].value;
  return true;
}

std::u16string TXrVariables::ValueOf(std::u16string_view name) const {
  std::u16string value;
  Get(name, &value);
  return value;
}

std::u16string TXrVariables::Expand(std::u16string_view text) const {
  std::u16string out(text);
  ExpandInPlace(out);
  return out;
}

void TXrVariables::ExpandInPlace(std::u16string& text) const {
  if (text.find(u'#') != std::u16string::npos) {
    // Language strings go first so that variable keys inside them are expanded below.
    for (const TXrLanguageString& s : languageStrings) {
      if (s.languageId == languageId) text = ReplaceAllNoCase(text, s.name, s.text);
    }
  }
  // Only a text holding two percent signs can hold a key.
  const std::size_t firstPercent = text.find(u'%');
  if (firstPercent != std::u16string::npos && text.find(u'%', firstPercent + 1) != std::u16string::npos) {
    // Each key gets one pass, in creation order. If A holds %B% and was created before B, %A% ends
    // as B's value; created after B, it ends as %B%.
    for (const TEntry& entry : entries) text = ReplaceAllNoCase(text, entry.key, entry.value);
  }
  // This comes last so that a /$ brought in by a string or a variable also becomes a line break.
  if (text.find(u"/$") != std::u16string::npos) text = ReplaceAll(text, u"/$", u"\r\n");
}

void TXrVariables::SetLanguageStrings(std::vector<TXrLanguageString> strings) {
  languageStrings = std::move(strings);
}

}  // namespace kelvra::xr
