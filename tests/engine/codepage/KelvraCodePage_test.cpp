// Windows-1252 against python3's cp1252 and utf-8 codecs. Python leaves the five undefined bytes
// (0x81 0x8D 0x8F 0x90 0x9D) out of cp1252; the oracle programs map them to the C1 controls of
// the same value, as this module does.
#include "KelvraCodePage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Runs a python3 program with input on its standard input; its standard output.
std::string Python(const std::string& program, const std::string& input = "") {
  const test::TCommandResult r = test::RunCommand("python3 -c " + test::ShellQuote(program), input);
  EXPECT_EQ(0, r.exitCode) << program;
  return r.output;
}

std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

TEST(Cp1252ToUtf8, EveryByteMatchesPython) {
  const std::string expected =
      Python("import sys\n"
             "sys.stdout.write(''.join(bytes([c]).decode('cp1252', errors='ignore') or chr(c)\n"
             "                         for c in range(256)).encode('utf-8').hex())\n");
  const std::string utf8 = Cp1252ToUtf8(AllBytes());
  EXPECT_EQ(expected, Hex(utf8));
  EXPECT_TRUE(IsValidUtf8(utf8));
}

TEST(Utf8ToCp1252, EveryByteComesBack) {
  // Escaped texts rely on it: an ansi header may hold any byte, the undefined five included.
  EXPECT_EQ(Hex(AllBytes()), Hex(Utf8ToCp1252(Cp1252ToUtf8(AllBytes()))));
}

TEST(Utf8ToCp1252, EveryCharacterMatchesPython) {
  // Every character up to U+2FFFF but the surrogates, one text; then texts with invalid bytes,
  // which read as U+FFFD and are left out like every character the code page lacks.
  std::string every;
  for (uint32_t cp = 1; cp < 0x30000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x80) {
      every += static_cast<char>(cp);
    } else if (cp < 0x800) {
      every += static_cast<char>(0xC0 | (cp >> 6));
      every += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      every += static_cast<char>(0xE0 | (cp >> 12));
      every += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      every += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      every += static_cast<char>(0xF0 | (cp >> 18));
      every += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      every += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      every += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  const std::vector<std::string> texts = {
      every,
      "a\xFFz",                       // not a UTF-8 byte
      "caf\xE9 \xC3\xA9",             // a Windows-1252 byte among UTF-8
      "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80",  // overlong, surrogate, past U+10FFFF
      "\xE2\x82",                     // cut off
      "\xEF\xBF\xBD",                 // U+FFFD itself
  };
  std::string input;
  for (const std::string& t : texts) input += Hex(t) + "\n";
  const std::string expected = Python(
      "import sys\n"
      "def enc(c):\n"
      "    try: return c.encode('cp1252')\n"
      "    except UnicodeEncodeError:\n"
      "        return bytes([ord(c)]) if ord(c) in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else b''\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    text = bytes.fromhex(line).decode('utf-8', errors='replace')\n"
      "    print(b''.join(enc(c) for c in text).hex())\n",
      input);
  std::string actual;
  for (const std::string& t : texts) actual += Hex(Utf8ToCp1252(t)) + "\n";
  EXPECT_EQ(expected, actual);
}

TEST(IsValidUtf8, AgreesWithPythonsStrictDecoder) {
  std::vector<std::string> cases = {
      "",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\xEF\xBF\xBD",                       // U+FFFD itself
      "caf\xE9",                            // Windows-1252
      "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // overlong
      "\xED\xA0\x80", "\xED\xBF\xBF",       // surrogates
      "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",  // U+10FFFF and past it
      "\xE2\x82", "ok\xF0\x9F\x98",         // cut off
      "\x80", "a\xBFz",                     // stray continuation bytes
  };
  // Every lead byte before three continuation bytes.
  for (int b = 0x80; b < 256; ++b) {
    cases.push_back(std::string(1, static_cast<char>(b)) + "\x80\x80\x80");
  }
  std::string input;
  for (const std::string& c : cases) input += Hex(c) + "\n";
  const std::string expected = Python(
      "import sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    try: bytes.fromhex(line).decode('utf-8'); print(1)\n"
      "    except UnicodeDecodeError: print(0)\n",
      input);
  std::string actual;
  for (const std::string& c : cases) actual += IsValidUtf8(c) ? "1\n" : "0\n";
  EXPECT_EQ(expected, actual);
}

// An invalid byte reads as U+FFFD and costs one byte, so that the bytes after it are read again.
TEST(NextUtf8CodePoint, InvalidBytesOneAtATime) {
  struct Case { const char* text; std::vector<uint32_t> codePoints; };
  const Case cases[] = {
      {"A\xC3\xA9", {0x41, 0xE9}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xE2\x82" "A", {kReplacementCharacter, kReplacementCharacter, 0x41}},
      {"\xED\xA0\x80", {kReplacementCharacter, kReplacementCharacter, kReplacementCharacter}},
      {"\xC3", {kReplacementCharacter}},
      {"\xEF\xBF\xBD", {kReplacementCharacter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    const std::string_view text = c.text;
    std::vector<uint32_t> read;
    for (std::size_t pos = 0; pos < text.size();) read.push_back(NextUtf8CodePoint(text, pos));
    EXPECT_EQ(c.codePoints, read);
  }
}

}  // namespace
}  // namespace kelvra
