/*
 * Turns INI text into a list of sections with their entries in one pass, made by the constructor;
 * the read methods only search that list. Each value read goes through FindEntry, which takes the
 * first matching section and then the first matching key in it, so keys in a repeated section of
 * the same name are not reached. The typed readers parse the stored text on each call and fall
 * back to def.
 */
#include "KelvraIni.h"

#include <charconv>
#include <limits>

#include "KelvraAscii.h"

namespace kelvra {
std::vector<std::string_view> SplitTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a\r\n\nb\r" gives "a", "" and "b": the pair CR LF is taken as one ending, and nothing is
    // left after the last CR.
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view TrimAsciiBlanks(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
  // would be trimmed as blanks.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

TIniFile::TIniFile(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  TSection* current = nullptr;
  for (const std::string_view raw : SplitTextLines(text)) {
    const std::string_view line = TrimAsciiBlanks(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = TrimAsciiBlanks(line.substr(1, line.size() - 2));
      sections.push_back(TSection{std::string(name), {}});
      // Adding a section may move the vector's elements, so the pointer is taken anew after each
      // push_back; entries are added only through this latest one.
      current = &sections.back();
      continue;
    }
    if (current == nullptr) continue;
    TEntry entry;
    entry.line = std::string(line);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      entry.key = std::string(TrimAsciiBlanks(line.substr(0, eq)));
      entry.value = std::string(TrimAsciiBlanks(line.substr(eq + 1)));
      entry.hasValue = true;
    }
    current->entries.push_back(std::move(entry));
  }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
  for (const TSection& s : sections) {
    if (EqualsNoCase(s.name, section)) return &s;
  }
  return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(std::string_view section,
                                            std::string_view key) const {
  const TSection* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const TEntry& e : s->entries) {
    // Plain entries have an empty key, so without the hasValue test a search for an empty key
    // would match them.
    if (e.hasValue && EqualsNoCase(e.key, key)) return &e;
  }
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& def) const {
  const TEntry* e = FindEntry(section, key);
  return e != nullptr ? e->value : def;
}

int64_t TIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  const TEntry* e = FindEntry(section, key);
  if (e == nullptr) return def;
  std::string_view text = e->value;
  // from_chars accepts a minus but no plus, so the plus is removed here; the digit test then keeps
  // "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return def;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty value, an overflow and trailing text such as "12x" all give def.
  if (ec != std::errc() || end != text.data() + text.size()) return def;
  return value;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t def) const {
  const int64_t value = ReadInt64(section, key, def);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return def;
  return static_cast<int32_t>(value);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const TEntry* e = FindEntry(section, key);
  if (e == nullptr) return def;
  // A key with an empty value is present, so "key=" gives false even when def is true.
  return !e->value.empty() && e->value.front() == '1';
}

std::vector<std::string> TIniFile::ReadSectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries) lines.push_back(e.line);
  }
  return lines;
}

std::vector<std::string> TIniFile::ReadSectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries) {
      if (e.hasValue) keys.push_back(e.key);
    }
  }
  return keys;
}

}  // namespace kelvra
