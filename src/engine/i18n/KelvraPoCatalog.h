// One gettext catalogue (a PO file) held in memory: the translations keyed by their English
// text, the plural rule of the language and counters that tell how complete it is. Catalogues
// come from translators, so the reader never fails on a bad line: it counts the error, keeps
// the first one, skips the entry and reads on. A translation whose printf-style placeholders do
// not match the English is refused, so the English text stands for it.
// Not thread-safe while loading; once loaded it is read-only and may be shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KelvraPluralRule.h"

namespace kelvra {

class TPoCatalog {
 public:
  // Key: the msgid, or the context, the byte 0x04 and the msgid. Value: the translated forms,
  // form 0 first. Kept as separate strings so an escaped NUL in a translation cannot shift the
  // plural forms.
  using TMessages = std::unordered_map<std::string, std::vector<std::string>>;

  static constexpr int kMaxPluralForms = 16;

  TPoCatalog();

  // Reads and parses the whole file. False, with the reason, when it cannot be opened or read,
  // or when its declared charset cannot be converted; errors of single lines do not fail it.
  bool LoadFromFile(const std::string& path, std::string* error);

  // Parses PO bytes in place of what the catalogue held. False only when the declared charset
  // cannot be converted to UTF-8.
  bool Parse(std::string_view bytes, std::string* error);

  // True only when a non-empty translation is found.
  bool Lookup(const std::string& context, const std::string& msgid,
              std::string* translation) const;
  bool LookupPlural(const std::string& context, const std::string& msgid, int64_t n,
                    std::string* translation) const;

  // The form to use for n: the plural rule's value, or 0 when that is negative or not below
  // the number of forms.
  int PluralIndex(int64_t n) const;

  const TMessages& Messages() const { return messages; }
  const TPluralRule& PluralRule() const { return pluralRule; }
  int PluralCount() const { return pluralCount; }
  const std::string& PluralForms() const { return pluralForms; }
  const std::string& Language() const { return language; }
  const std::string& LanguageName() const { return languageName; }
  int EntryCount() const { return entryCount; }
  int TranslatedCount() const { return translatedCount; }
  int ErrorCount() const { return errorCount; }
  const std::string& FirstError() const { return firstError; }  // "line N: ..." or empty

 private:
  struct TEntry;
  void Clear();
  void AddError(int line, const std::string& message);
  void FinishEntry(TEntry* entry, int line);
  void ReadHeader(const std::string& header);

  TMessages messages;
  TPluralRule pluralRule;
  int pluralCount = 2;
  std::string pluralForms;
  std::string language;
  std::string languageName;
  int entryCount = 0;
  int translatedCount = 0;
  int errorCount = 0;
  std::string firstError;
};

// The placeholder letters of a printf-style text, lower-cased and sorted ("%1:s has %0:d" and
// "%d of %s" both give "ds"); "%%" and "%" without a valid placeholder count for nothing.
std::string FormatSpecSignature(std::string_view text);

// Decodes one quoted PO string with its C escapes. False when the text is not one well-formed
// quoted string.
bool UnquotePoString(std::string_view text, std::string* out);

// Converts text from the named charset to UTF-8 with iconv. False, with the reason, when the
// charset is unknown or the text is not valid in it.
bool ConvertToUtf8(std::string_view text, const std::string& charset, std::string* out,
                   std::string* error);

}  // namespace kelvra
