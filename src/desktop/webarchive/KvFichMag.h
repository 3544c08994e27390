// The web front end's archive: every file of the page, by name, in one block of bytes that the
// desktop program carries inside itself. The layout is shared by the reader here and the
// packer run by the build (src/web/packer).
//
//   offset  size      field
//   0       8         signature 01 02 03 04 05 06 07 08
//   8       4         count of entries, signed, little-endian, not negative
//   12      ...       count entries, back to back:
//                       2         name length, unsigned
//                       length    name, UTF-8, "/" between folders
//                       4         content size, signed, not negative
//                       size      content, stored as it is
//
// Bytes after the last entry are not read. Names are compared without regard to ASCII case; the
// first entry of a name wins.
// Owned by whoever creates it; used from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "KelvraAscii.h"

namespace kelvra {

inline constexpr std::array<std::uint8_t, 8> kKvFichMagSignature = {1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr std::size_t kKvFichMagHeaderBytes = 12;

// Raised for every violation of the layout, always with the same untranslated message.
class EKvFichMagCorrupt : public std::runtime_error {
 public:
  EKvFichMagCorrupt() : std::runtime_error("This file is corrupted and cannot be restored.") {}
};

struct TNoCaseLess {
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char x = AsciiLowerChar(a[i]);
      const char y = AsciiLowerChar(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
  using is_transparent = void;
};

class TKvFichMag {
 public:
  using TEntries = std::map<std::string, std::string, TNoCaseLess>;

  // Replaces the contents by the archive in source. Raises EKvFichMagCorrupt; the entries read
  // before the fault stay.
  void LoadFromStream(std::string_view source);
  void Clear() { entries.clear(); }

  // Appends the named entry's content to destination. An empty or unknown name appends
  // nothing; returns whether the entry was found.
  bool Extract(std::string_view name, std::string* destination) const;

  bool Contains(std::string_view name) const { return entries.find(name) != entries.end(); }
  const TEntries& Entries() const { return entries; }

 private:
  TEntries entries;
};

// Writes an archive of the given entries (name, content), in the order given.
std::string PackKvFichMag(const TKvFichMag::TEntries& files);

}  // namespace kelvra
