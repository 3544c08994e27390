// The variable store and the language strings of the installer runtime, and the expansion that
// every text argument of every export goes through.
//
// A variable is kept under its key, the name between two percent signs; keys are matched without
// regard to case. A value is expanded once, when it is set. Expansion replaces, in this order:
// the language strings of the current language ("#name", without regard to case, in file order),
// then every stored variable's key by its value (one pass over the store, in the order the
// variables were first set), then every "/$" by CR LF. Names that are not defined stay as they are.
//
// Not thread-safe: the exports are called from one thread of the host at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvra::xr {

struct TXrLanguageString {
  std::u16string name;  // with its "#"
  std::u16string text;
  std::int64_t languageId = 0;
};

// Reads an installer language file's text (lines trimmed; "[XRLang]" blocks giving a display
// name line and a language id line; "#name=text=" strings; ";" comments). *firstLanguageId
// receives the first non-zero block id (0 when none).
std::vector<TXrLanguageString> ParseLanguageFile(std::u16string_view text,
                                                 std::int64_t* firstLanguageId);

class TXrVariables {
 public:
  // Stores the expansion of value under "%name%". Setting "XRLANGID" (with case) also makes its
  // decimal value the current language id.
  void Set(std::u16string_view name, std::u16string_view value);
  // The same, taking the text: a long value is expanded where it lies and stored without a copy
  // when there is nothing in it to replace.
  void SetOwned(std::u16string_view name, std::u16string value);
  // Stores value as it stands (no expansion).
  void SetUnexpanded(std::u16string_view name, std::u16string_view value);
  void SetUnexpandedOwned(std::u16string_view name, std::u16string value);
  // The value of "%name%"; false when it was never set.
  bool Get(std::u16string_view name, std::u16string* value) const;
  // The value, or "" when it was never set.
  std::u16string ValueOf(std::u16string_view name) const;

  std::u16string Expand(std::u16string_view text) const;
  void ExpandInPlace(std::u16string& text) const;

  void SetLanguageStrings(std::vector<TXrLanguageString> strings);
  std::int64_t LanguageId() const { return languageId; }
  void SetLanguageId(std::int64_t id) { languageId = id; }

 private:
  struct TEntry {
    std::u16string key;  // "%NAME%" as first set
    std::u16string value;
  };
  std::vector<TEntry> entries;
  std::unordered_map<std::u16string, std::size_t> indexByFoldedKey;
  std::vector<TXrLanguageString> languageStrings;
  std::int64_t languageId = 0;
};

}  // namespace kelvra::xr
