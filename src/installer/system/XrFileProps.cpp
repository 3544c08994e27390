/*
 * Splits the property text into trimmed lines, then groups them into five-line records that Find
 * looks up by their first line.
 */
#include "XrFileProps.h"

#include <vector>

#include "XrText.h"

namespace kelvra::xr {

void TXrFileProps::Parse(std::u16string_view text) {
  records.clear();
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      std::u16string_view line = text.substr(start, i - start);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      // A line feed at the very end adds no empty line: "a\nb\n" gives two lines.
      if (i < text.size() || !line.empty()) lines.push_back(TrimBlanks(line));
      start = i + 1;
    }
  }
  for (std::size_t i = 0; i < lines.size();) {
    if (!lines[i].empty() && lines[i][0] == u';') {
      ++i;
      continue;
    }
    // Lines past the end read as empty, so a record cut short is still stored.
    auto field = [&](std::size_t k) { return i + k < lines.size() ? lines[i + k] : std::u16string(); };
    TXrFileProp prop;
    prop.targetFolder = field(1);
    prop.firstCondition = field(2);
    prop.secondCondition = field(3);
    prop.isNotLogged = field(4) == u"1";
    // A key that comes again replaces the earlier record.
    records[lines[i]] = std::move(prop);
    i += 5;
  }
}

const TXrFileProp* TXrFileProps::Find(const std::u16string& key) const {
  const auto it = records.find(key);
  return it == records.end() ? nullptr : &it->second;
}

}  // namespace kelvra::xr
