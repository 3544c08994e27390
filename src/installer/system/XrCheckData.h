// Protected texts: Base64 of AES-128-CBC with ciphertext stealing over UTF-16 text. The producer
// and this reader share the initialisation vector and the stealing variant below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::xr {

// The fixed initialisation vector: the bytes of "xrcore-checkdata".
constexpr std::array<std::uint8_t, 16> kCheckDataIv = {'x', 'r', 'c', 'o', 'r', 'e', '-', 'c',
                                                       'h', 'e', 'c', 'k', 'd', 'a', 't', 'a'};
// Ciphertext stealing as OpenSSL's "CS1" (NIST SP 800-38A addendum): the last two blocks stay in
// order, the partial block last; what `openssl enc -aes-128-cbc-cts` writes.
constexpr const char* kCheckDataCtsVariant = "CS1";
constexpr std::size_t kCheckDataKeyBytes = 16;

// Base64 to bytes; line feeds, carriage returns, tabs and blanks are skipped, decoding stops at
// "=" or at a character outside the alphabet.
std::string DecodeBase64(std::string_view text);

// Decrypts Base64 data (8-bit characters) with the first 16 bytes of key (the UTF-16 units before
// its zero, in host byte order; a shorter key is padded with zero bytes). The result has as many
// units as the decoded length in bytes: the decrypted bytes at its start, blanks after them, and
// it ends at its first zero unit. Data shorter than one block is not decrypted.
std::u16string CheckData(std::string_view base64, std::u16string_view key);

}  // namespace kelvra::xr
