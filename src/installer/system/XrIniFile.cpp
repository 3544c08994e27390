/*
 * Deletes a key from one section of an INI file by reading it whole, gathering the lines to keep
 * and replacing the file only when something was dropped.
 */
#include "XrIniFile.h"

#include <sys/stat.h>

#include <vector>

#include "KelvraAscii.h"
#include "XrFileSystem.h"
#include "XrText.h"

namespace kelvra::xr {

bool RemoveIniKey(const std::string& file, const std::string& section, const std::string& key) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link fails the test here instead of being judged
  // by its target.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(file, &bytes, &err)) return false;
  std::string kept;
  bool inSection = false;
  bool removed = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string line = bytes.substr(start, end - start);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = TrimBlanks(text);
    bool drop = false;
    if (!text.empty() && text[0] == '[') {
      const std::size_t close = text.find(']');
      // For "[Main]" close is 5, so the four characters between the brackets are compared. A
      // header without "]" ends the current section.
      inSection = close != std::string::npos && kelvra::EqualsNoCase(TrimBlanks(text.substr(1, close - 1)), section);
    } else if (inSection) {
      const std::size_t eq = text.find('=');
      drop = eq != std::string::npos && kelvra::EqualsNoCase(TrimBlanks(text.substr(0, eq)), key);
    }
    if (drop) {
      removed = true;
    } else {
      kept += line;
    }
    start = end;
  }
  return removed && WriteFileReplacing(file, kept, 0644, &err);
}

}  // namespace kelvra::xr
