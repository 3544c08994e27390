#include "XrCheckData.h"

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"
#include "XrText.h"

namespace kelvra::xr {
namespace {

using kelvra::test::FixturesDir;
using kelvra::test::ReadFile;
using kelvra::test::RunCommand;
using kelvra::test::ShellQuote;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;

constexpr char16_t kKey[] = u"Key-0123";

TEST(XrCheckData, FixturesMadeByOpensslDecrypt) {
  for (const char* name : {"checkdata-blocks", "checkdata-stolen"}) {
    SCOPED_TRACE(name);
    const std::string base = FixturesDir() + "/installer/" + name;
    EXPECT_EQ(ToUtf16(ReadFile(base + ".txt")), CheckData(ReadFile(base + ".b64"), kKey));
  }
}

TEST(XrCheckData, EveryLengthFromOpensslAtTestTime) {
  // openssl encrypts the UTF-16 text with its trailing zero; lengths cover whole blocks and
  // every amount of stealing.
  TScopedTempDir dir;
  const std::string keyHex = "4b00650079002d003000310032003300";
  std::string ivHex;
  for (std::uint8_t b : kCheckDataIv) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    ivHex += hex;
  }
  for (std::size_t chars = 7; chars <= 24; ++chars) {
    std::string text;
    for (std::size_t i = 0; i < chars; ++i) text += static_cast<char>('a' + i);
    std::u16string plain = ToUtf16(text);
    std::string bytes(reinterpret_cast<const char*>(plain.c_str()), (plain.size() + 1) * 2);
    WriteFile(dir / "plain", bytes);
    const auto enc = RunCommand("openssl enc -aes-128-cbc-cts -K " + keyHex + " -iv " + ivHex + " -in " +
                                ShellQuote(dir / "plain") + " | base64");
    ASSERT_EQ(0, enc.exitCode);
    EXPECT_EQ(plain, CheckData(enc.output, kKey)) << chars << " characters";
  }
}

TEST(XrCheckData, ShortDataIsNotDecryptedAndTheRestIsBlanks) {
  // "aGk=" is the two bytes "hi": one unit, as a text "ih" read back in host order.
  const std::u16string result = CheckData("aGk=", kKey);
  ASSERT_EQ(2u, result.size());
  EXPECT_EQ(static_cast<char16_t>('h' | ('i' << 8)), result[0]);
  EXPECT_EQ(u' ', result[1]);
}

TEST(XrCheckData, KeyIsReadOnlyUpToItsZero) {
  // A short key is padded with zero bytes, never read past its end: the same as the padded key.
  const std::string data = ReadFile(FixturesDir() + "/installer/checkdata-stolen.b64");
  const char16_t shortKey[] = {u'K', 0, u'X', u'X'};
  const char16_t paddedKey[] = {u'K', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CheckData(data, std::u16string_view(paddedKey, 8)), CheckData(data, std::u16string_view(shortKey, 1)));
}

TEST(XrCheckData, Base64SkipsLineBreaksAndStopsAtPadding) {
  EXPECT_EQ("hello", DecodeBase64("aGVs\r\n\tbG8="));
  EXPECT_EQ("", DecodeBase64(""));
  EXPECT_EQ("h", DecodeBase64("aA==garbage"));
}

}  // namespace
}  // namespace kelvra::xr
