// Set ids: random version-4 UUIDs stored as their 16 bytes in text order, their braced text
// form, and the parser that accepts what users type.
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "KelvraAscii.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

// The cast keeps UTF-8 bytes from 0x80 up from counting as blanks where char is signed; control
// characters and NUL do count.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TV4SetId NewSetIdBytes() {
  // Random bytes are all a UUID's text order needs: there are no fields to reorder.
  TV4SetId id{};
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from done until all 16 are filled.
  while (done < id.size()) {
    const ssize_t n = ::getrandom(id.data() + done, id.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
  // Stamps version 4 into the high nibble here and the variant into the top two bits of byte 8:
  // 0xA7 becomes 0x47, 0xFF becomes 0xBF.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::string SetIdToText(const TV4SetId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "{";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0x0F];
  }
  text += '}';
  return text;
}

bool ParseSetId(std::string_view text, TV4SetId* id) {
  id->fill(0);
  std::string_view s = TrimBlanks(text);
  if (s.size() > 1 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  std::string digits(s);
  // Dashes are dropped only from the 8-4-4-4-12 shape; a further dash elsewhere leaves fewer than
  // 32 digits and fails below.
  if (s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-') {
    std::erase(digits, '-');
  }
  if (digits.size() != 32) return false;
  // Decoded into a local so that a bad digit halfway leaves *id zeroed.
  TV4SetId parsed{};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const int high = HexValue(digits[2 * i]);
    const int low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *id = parsed;
  return true;
}

// text must not view label's own storage, which is cleared first. A mistyped id is no error: it
// ends up as the label.
void ResolveSetId(std::string_view text, TV4SetId* id, std::string* label) {
  label->clear();
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty() || EqualsNoCase(trimmed, "none")) {
    *id = NewSetIdBytes();
  } else if (!ParseSetId(trimmed, id)) {
    *id = NewSetIdBytes();
    *label = std::string(text);
  }
}

std::string Sha256BytesToHex(const TSHA256Digest& digest) { return Sha256DigestToHex(digest); }

}  // namespace kelvra
