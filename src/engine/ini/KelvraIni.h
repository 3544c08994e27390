// A small in-memory INI reader for the files that older versions and the Self-Uniting app
// exchange: batch files of the command line and the companion's descriptions. It follows the
// usual INI habits of those programs so that files written by them read back unchanged:
//
//   - lines end with CR LF, LF or a lone CR; a leading UTF-8 byte order mark is skipped;
//   - every line is trimmed (bytes up to and including the blank); empty lines and lines that
//     begin with ";" are comments;
//   - "[name]" opens a section; "key=value" splits at the first "=", both sides trimmed;
//   - section and key names compare without regard to ASCII case; when a section or a key
//     appears twice, the first one answers (later duplicates are kept but never read);
//   - a line without "=" inside a section is kept as a plain entry (lists of paths).
//
// Lines before the first section belong to no section and are never read. The text is taken as
// bytes: the reader changes no encoding. A plain value; copy freely; any thread may read a
// reader that no thread changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// The reader's line rule, for the other line-based files read as bytes (checksum companions):
// lines end at CR LF, LF or a lone CR; a last line without an ending counts, an empty one after
// the last ending does not. The views point into text.
std::vector<std::string_view> SplitTextLines(std::string_view text);
// The reader's trim: bytes up to and including the blank (control bytes too) off both ends.
std::string_view TrimAsciiBlanks(std::string_view text);

class TIniFile {
 public:
  TIniFile() = default;
  explicit TIniFile(std::string_view text);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The value, or def when the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& def) const;
  // An optional sign and decimal digits that fit the type; def when the key is missing or its
  // value is not such a number.
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // def when the key is missing; else true exactly when the value begins with "1".
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Every non-comment line of the section, trimmed, in file order: "key=value" lines whole and
  // plain entries alike. Empty when the section is missing.
  std::vector<std::string> ReadSectionLines(std::string_view section) const;
  // The key names of the section in file order (plain entries are not keys).
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;

 private:
  struct TEntry {
    std::string line;   // trimmed line
    std::string key;    // empty for a plain entry
    std::string value;
    bool hasValue = false;
  };
  struct TSection {
    std::string name;
    std::vector<TEntry> entries;
  };

  const TSection* FindSection(std::string_view section) const;
  const TEntry* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<TSection> sections;
};

}  // namespace kelvra
