/*
 * Turns a protected Base64 text back into UTF-16. CheckData passes the text through DecodeBase64,
 * decrypts the bytes with DecryptCts when they fill at least one cipher block, and copies the
 * result into a text cut at its first zero unit. A refusal by OpenSSL reaches the caller only as
 * an empty text, just as an empty plaintext would.
 */
#include "XrCheckData.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvra::xr {

namespace {

constexpr std::size_t kBlockBytes = 16;

// Padding "=" gives -1 like any other foreign character, and that is what ends the loop in
// DecodeBase64.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct TCipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct TContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128-CBC-CTS decryption of data (at least one block); false when OpenSSL refuses.
bool DecryptCts(const std::string& data, const std::uint8_t* key, std::string* plain) {
  std::unique_ptr<EVP_CIPHER, TCipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CBC-CTS", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, TContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) return false;
  // OSSL_PARAM wants a writable string, so the constant is copied; the copy must live until the
  // init call has read params.
  char variant[8];
  std::strncpy(variant, kCheckDataCtsVariant, sizeof variant - 1);
  variant[sizeof variant - 1] = '\0';
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, variant, 0), OSSL_PARAM_construct_end()};
  if (EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key, kCheckDataIv.data(), params) != 1) return false;
  // OpenSSL may write up to a block more than it is given; the surplus is cut off once both
  // lengths are known.
  plain->assign(data.size() + kBlockBytes, '\0');
  int written = 0;
  // Ciphertext stealing takes the whole message in one update.
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain->data()), &written,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1) {
    return false;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain->data()) + written, &tail) != 1) {
    return false;
  }
  plain->resize(static_cast<std::size_t>(written + tail));
  return true;
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') continue;
    const int digit = Base64Digit(c);
    if (digit < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    count += 6;
    // "TWE=": T and W give 1238 in 12 bits, and 1238 >> 4 is 77, "M"; the 4 bits left and E give
    // "a". Older bits shift out at the top and are masked off.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::u16string CheckData(std::string_view base64, std::u16string_view key) {
  const std::string decoded = DecodeBase64(base64);
  std::uint8_t keyBytes[kCheckDataKeyBytes] = {};
  // Eight units fill the key; "abc" fills 6 bytes and leaves 10 zero.
  std::memcpy(keyBytes, key.data(), std::min(key.size() * sizeof(char16_t), sizeof keyBytes));
  std::string plain = decoded;
  if (decoded.size() >= kBlockBytes && !DecryptCts(decoded, keyBytes, &plain)) return u"";
  std::u16string text(decoded.size(), u' ');
  std::memcpy(text.data(), plain.data(), std::min(plain.size(), text.size() * sizeof(char16_t)));
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

}  // namespace kelvra::xr
