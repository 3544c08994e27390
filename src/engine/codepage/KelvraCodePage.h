// Windows-1252, the "ansi" code page: the texts of sets from older versions, batch and project
// files made on Windows, and ansi-encoded headers and footers. One table serves both directions,
// with the UTF-8 reading that decides which of the two a text is.
//
// The five bytes the code page leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) stand for the C1
// controls of the same value, as Windows' own conversion does, so every byte survives a round
// trip through UTF-8.
//
// Stateless; every routine may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

// What an invalid UTF-8 byte reads as.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The code point at pos in UTF-8 text, pos moved past it. An invalid byte (overlong form,
// surrogate, value past U+10FFFF, cut-off sequence, stray continuation byte) reads as
// kReplacementCharacter and moves pos by one byte only.
// Requires: pos < text.size().
uint32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos);
// True for well-formed UTF-8 (no overlong forms, surrogates, values past U+10FFFF or cut-off
// sequences). Empty text is well-formed.
bool IsValidUtf8(std::string_view text);

// Windows-1252 bytes as UTF-8; never fails, the result is always valid UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 text as Windows-1252. Characters the code page lacks are left out, and so are invalid
// bytes (they read as U+FFFD, which it lacks too). Cp1252ToUtf8's result comes back unchanged.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kelvra
