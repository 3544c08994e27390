/*
 * Checks the ini reader and the two text helpers, SplitTextLines and TrimAsciiBlanks. The reader
 * tests each build a TIniFile from literal text and query it by section and key, passing a default
 * that differs from the expected answer wherever a fallback must show. The last test instead sends
 * generated texts to python3 and compares its answers with the helpers' results, so it needs
 * python3 to run.
 */
#include "KelvraIni.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

TEST(KelvraIni, LineEndsBomCommentsAndTrimming) {
  // A BOM, CR LF, a lone CR and LF, comment and blank lines, blanks around names and values.
  const TIniFile ini(
      "\xEF\xBB\xBF"
      "orphan=before any section\r\n"
      "[Main]\r\n"
      "  Title =  Hello World  \r"
      "; Title=comment\n"
      "\n"
      "Path=a=b\r\n"
      "[ Other ]\n"
      "Key=1");
  EXPECT_TRUE(ini.SectionExists("main"));
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_EQ("Hello World", ini.ReadString("MAIN", "title", "?"));
  // Only the first '=' separates name from value, so later ones stay in the value.
  EXPECT_EQ("a=b", ini.ReadString("Main", "Path", "?"));
  EXPECT_EQ("1", ini.ReadString("other", "KEY", "?"));
  EXPECT_FALSE(ini.ValueExists("Main", "orphan"));
  // Text before the first header belongs to no section, not even one with an empty name.
  EXPECT_FALSE(ini.ValueExists("", "orphan"));
  // Keys come back in file order and in the file's own case, although lookups ignore case.
  EXPECT_EQ((std::vector<std::string>{"Title", "Path"}), ini.ReadSectionKeys("main"));
}

TEST(KelvraIni, FirstSectionAndFirstKeyAnswer) {
  const TIniFile ini("[A]\nk=first\nK=second\n[a]\nk=third\nonly=later\n");
  EXPECT_EQ("first", ini.ReadString("a", "k", "?"));
  // The later duplicate section is never read.
  EXPECT_FALSE(ini.ValueExists("A", "only"));
}

TEST(KelvraIni, PlainEntriesAndSectionLines) {
  const TIniFile ini("[List]\n  /data/one.bin  \n;/skipped\nC:\\x=y.bin\n\n[Empty]\n");
  // An entry holding '=' is returned whole here, and comment lines are dropped.
  EXPECT_EQ((std::vector<std::string>{"/data/one.bin", "C:\\x=y.bin"}),
            ini.ReadSectionLines("list"));
  EXPECT_TRUE(ini.ReadSectionLines("Empty").empty());
  EXPECT_TRUE(ini.ReadSectionLines("Missing").empty());
  // A plain entry is not a key.
  EXPECT_FALSE(ini.ValueExists("List", "/data/one.bin"));
}

TEST(KelvraIni, NumbersAndBooleans) {
  // A number must fit and be used up entirely, or the default comes back: "1x" gives 77. The
  // boolean is true in just the rows whose value starts with '1', so "1x" is true and "true" is
  // false. An empty value still counts as present: it gives false, not the default true.
  struct TCase {
    const char* value;
    int64_t int64;  // with default 77
    bool boolean;   // with default true
  };
  const TCase cases[] = {
      {"12", 12, true},
      {"+5", 5, false},
      {"-3", -3, false},
      {"1x", 77, true},
      {"", 77, false},
      {"+-1", 77, false},
      {"0x10", 77, false},
      {"9223372036854775807", INT64_MAX, false},
      {"9223372036854775808", 77, false},
      {"10", 10, true},
      {"true", 77, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    const TIniFile ini(std::string("[s]\nv=") + c.value + "\n");
    EXPECT_EQ(c.int64, ini.ReadInt64("s", "v", 77));
    EXPECT_EQ(c.boolean, ini.ReadBool("s", "v", true));
  }
  const TIniFile ini("[s]\nbig=4294967296\n");
  // 4294967296 is 2^32: it fits 64 bits but not 32, so the default is returned rather than a
  // truncated 0.
  EXPECT_EQ(-1, ini.ReadInteger("s", "big", -1));
  EXPECT_EQ(9, ini.ReadInteger("s", "missing", 9));
  EXPECT_TRUE(ini.ReadBool("s", "missing", true));
  EXPECT_FALSE(ini.ReadBool("s", "missing", false));
}

TEST(KelvraIni, EmptyAndBracketOnlyText) {
  EXPECT_FALSE(TIniFile("").SectionExists(""));
  // "[]" opens a section whose name is empty; the empty text above has no such section.
  const TIniFile ini("[]\nk=v\n[\n");
  EXPECT_EQ("v", ini.ReadString("", "k", "?"));
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift non-negative: 0xff gives indexes 15 and 15, hence "ff".
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The line rule and the trim, on texts made of line ends, blanks and control bytes, against
// python3's bytes.splitlines() (CR, LF and CR LF only) and bytes.strip() of bytes 0..32.
TEST(KelvraIniText, SplitAndTrimMatchPython) {
  std::vector<std::string> texts = {"",      "a",       "\n",          "\r\n",
                                    "\n\r",  "a\n\n",  "a\r\r\nb\n", " \t\x01x y\x7f "};
  constexpr char kAlphabet[] = {'a', ' ', '\r', '\n', '\t', '\x01', '\x7f', '\xff'};
  const std::vector<uint8_t> noise = test::RandomBytes(3000, 11);
  for (std::size_t i = 0; i + 12 <= noise.size(); i += 12) {
    std::string text;
    for (std::size_t k = i; k < i + 12; ++k) text += kAlphabet[noise[k] % sizeof kAlphabet];
    texts.push_back(text);
  }
  std::string input;
  // Hex keeps the CR and LF bytes inside a text from ending its input line, so each text stays one
  // line.
  for (const std::string& text : texts) input += Hex(text) + "\n";
  const test::TCommandResult python = test::RunCommand(
      "python3 -c " + test::ShellQuote("import sys\n"
                                       "blanks = bytes(range(33))\n"
                                       "for line in sys.stdin:\n"
                                       "    b = bytes.fromhex(line.strip())\n"
                                       "    lines = b.splitlines()\n"
                                       "    parts = [p.strip(blanks).hex() for p in lines]\n"
                                       "    print(len(parts), ','.join(parts))\n"),
      input);
  ASSERT_EQ(0, python.exitCode);
  std::istringstream answers(python.output);
  for (const std::string& text : texts) {
    std::string expected;
    // Answers are matched to texts by order alone, so a missing one ends the test.
    ASSERT_TRUE(std::getline(answers, expected));
    const std::vector<std::string_view> lines = SplitTextLines(text);
    // The count tells no lines ("0 ") from one empty line ("1 "), whose joined parts look the
    // same.
    std::string got = std::to_string(lines.size()) + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) got += ',';
      got += Hex(TrimAsciiBlanks(lines[i]));
    }
    EXPECT_EQ(expected, got) << "text " << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace kelvra
