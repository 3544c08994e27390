// The file property table: which files the installer skips, places elsewhere or leaves out of the
// uninstall log. Read from a text of five-line records (key, target folder, two conditions,
// not-logged flag), ";" lines being comments where a record begins. The fields other than the
// key are kept unexpanded and expanded when they are used.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelvra::xr {

struct TXrFileProp {
  std::u16string targetFolder;
  std::u16string firstCondition;
  std::u16string secondCondition;
  bool isNotLogged = false;
};

class TXrFileProps {
 public:
  // Replaces the table with the records of text (UTF-16, lines trimmed of blanks).
  void Parse(std::u16string_view text);
  // The record of key (compared with case); null when there is none.
  const TXrFileProp* Find(const std::u16string& key) const;
  bool IsEmpty() const { return records.empty(); }

 private:
  std::map<std::u16string, TXrFileProp> records;
};

}  // namespace kelvra::xr
