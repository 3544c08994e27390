/*
 * Checks text detection and record scanning against known answers, first on samples held in memory
 * and then on files in temporary folders. Much of the fixture text starts as UTF-8, goes through
 * EncodeMany to Python's codecs and comes back as bytes, which Analyse hands to the detector with
 * a file size given separately from the sample size. That pair of sizes matters throughout: a
 * character cut off at the end is tolerated when the file is larger than the sample, and counts as
 * damage when the two are equal. RecordEnds drives the scanner chunk by chunk and carries the
 * quote state from one call to the next. The tests need python3 on the path, and one of them needs
 * iconv.
 */
#include "KelvraTextDetect.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Encodes UTF-8 texts with Python's codecs, so that the wide and 8-bit fixtures come from a coder
// nobody here wrote. One interpreter run for a whole table: (text, codec) in, bytes out.
std::vector<std::string> EncodeMany(const std::vector<std::pair<std::string, std::string>>& items) {
  // Texts travel as hex because they contain the line breaks and spaces that separate items and
  // fields in the script's input. "\r\n" for utf-8 is sent as "utf-8 0d0a". An empty text leaves
  // the codec alone on its line, which is why the script counts the fields first.
  static const char kHex[] = "0123456789abcdef";
  std::string input;
  for (const auto& [text, codec] : items) {
    input += codec + " ";
    // The unsigned type is needed for the shifts: where char is signed, 0xE2 would be negative and
    // c >> 4 would index before the start of kHex.
    for (unsigned char c : text) {
      input += kHex[c >> 4];
      input += kHex[c & 15];
    }
    input += "\n";
  }
  const test::TCommandResult r = RunCommand(
      "python3 -c " + ShellQuote("import sys\n"
                                 "for line in sys.stdin:\n"
                                 "    codec, text = line.split()[0], bytes.fromhex(line.split()[1] "
                                 "if len(line.split()) > 1 else '')\n"
                                 "    print(text.decode('utf-8').encode(codec).hex())\n"),
      input);
  EXPECT_EQ(0, r.exitCode) << "python3 could not encode";
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < r.output.size()) {
    const std::size_t eol = r.output.find('\n', pos);
    std::string bytes;
    // Two hex digits make one byte. An empty output line adds an empty string, so the results stay
    // in step with the items.
    for (std::size_t i = pos; i + 1 < eol; i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(r.output.substr(i, 2), nullptr, 16)));
    }
    out.push_back(bytes);
    pos = eol + 1;
  }
  EXPECT_EQ(items.size(), out.size());
  // The expectation above does not stop the test, so the size is forced here: callers index the
  // result by request position and would otherwise read past its end when Python failed.
  out.resize(items.size());
  return out;
}

// fileSize is separate so that a test can present the same bytes as a whole file or as the start
// of a longer one. The result struct is filled with a wrong line count first, which exposes a path
// that returns without setting it.
TTextDetectInfo Analyse(const std::string& bytes, int64_t fileSize) {
  TTextDetectInfo info;
  info.sampleLines = 12345;  // must be overwritten
  AnalyseTextSample(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int64_t>(bytes.size()), fileSize, info);
  return info;
}
TTextDetectInfo AnalyseWhole(const std::string& bytes) {
  return Analyse(bytes, static_cast<int64_t>(bytes.size()));
}

// Builds samples from numbers because a string made from a plain literal stops at its first NUL,
// and NUL bytes are what most of these samples are about.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The state expected after a failed file call. It differs from a binary verdict in sampleBytes: a
// sample that was read and judged binary keeps its size, while here it must be 0.
void ExpectCleared(const TTextDetectInfo& info) {
  EXPECT_FALSE(info.isText);
  EXPECT_EQ("binary", EncodingName(info.encoding));
  EXPECT_EQ(0, info.bomBytes);
  EXPECT_EQ(0, info.sampleBytes);
  EXPECT_EQ(0, info.lineEnding);
  EXPECT_EQ(0, info.sampleLines);
}

// ---- Names and layouts -----------------------------------------------------------------------

TEST(TextDetectNames, EncodingAndLineEndingNames) {
  // The position in this table is the numeric value of the encoding, so the order is part of the
  // check.
  const char* const kEncodings[] = {"binary",    "ascii",     "ansi",      "utf-8",    "utf-8-bom",
                                    "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"};
  for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(kEncodings[k], EncodingName(k)) << k;
  // Values just outside the range and at the limits of int32_t must fall back to a name rather
  // than index past a table. 9 is the first value after the nine encodings.
  for (int32_t unknown : {-1, 9, 100, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ("binary", EncodingName(unknown)) << unknown;
    EXPECT_EQ("none", LineEndingName(unknown)) << unknown;
  }
  EXPECT_EQ("none", LineEndingName(0));
  EXPECT_EQ("crlf", LineEndingName(1));
  EXPECT_EQ("lf", LineEndingName(2));
  EXPECT_EQ("cr", LineEndingName(3));
  EXPECT_EQ("none", LineEndingName(4));
}

TEST(TextDetectNames, CodeUnitLayouts) {
  // asciiByte is the offset, inside a unit, of the byte that holds an ASCII character. 'a' in
  // UTF-16 BE is 00 61, so the offset is 1; in UTF-32 BE it is 00 00 00 61, so it is 3. Encodings
  // without wide units, and the unknown value 42, give one byte at offset 0.
  struct Case { int32_t encoding; int unitSize, asciiByte; };
  constexpr Case kCases[] = {{kEncodingUtf16Le, 2, 0}, {kEncodingUtf16Be, 2, 1},
                             {kEncodingUtf32Le, 4, 0}, {kEncodingUtf32Be, 4, 3},
                             {kEncodingBinary, 1, 0},  {kEncodingAscii, 1, 0},
                             {kEncodingAnsi, 1, 0},    {kEncodingUtf8, 1, 0},
                             {kEncodingUtf8Bom, 1, 0}, {42, 1, 0}};
  for (const Case& c : kCases) {
    const TCodeUnitLayout layout = CodeUnitLayout(c.encoding);
    EXPECT_EQ(c.unitSize, layout.unitSize) << c.encoding;
    EXPECT_EQ(c.asciiByte, layout.asciiByte) << c.encoding;
  }
}

// ---- Encodings of real text, encoded by Python -----------------------------------------------

TEST(TextDetectEncoding, EveryEncodingWithEveryLineEnding) {
  // withMark puts a byte order mark into the text before encoding, because codecs such as
  // utf-16-le write none themselves. utf-8-sig does add its own, so that row has withMark false
  // and still expects 3 mark bytes.
  struct Case { const char* codec; bool withMark; int32_t encoding; int32_t bomBytes; bool asciiOnly; };
  const Case kCases[] = {
      {"ascii", false, kEncodingAscii, 0, true},
      {"utf-8", false, kEncodingUtf8, 0, false},
      {"utf-8-sig", false, kEncodingUtf8Bom, 3, false},
      {"cp1252", false, kEncodingAnsi, 0, false},
      {"utf-16-le", false, kEncodingUtf16Le, 0, false},
      {"utf-16-be", false, kEncodingUtf16Be, 0, false},
      {"utf-16-le", true, kEncodingUtf16Le, 2, false},
      {"utf-16-be", true, kEncodingUtf16Be, 2, false},
      {"utf-32-le", false, kEncodingUtf32Le, 0, false},
      {"utf-32-be", false, kEncodingUtf32Be, 0, false},
      {"utf-32-le", true, kEncodingUtf32Le, 4, false},
      {"utf-32-be", true, kEncodingUtf32Be, 4, false},
      {"utf-16-le", false, kEncodingUtf16Le, 0, true},
      {"utf-32-be", false, kEncodingUtf32Be, 0, true},
  };
  struct Ending { const char* text; int32_t kind; };
  const Ending kEndings[] = {{"\r\n", kLineEndingCrLf}, {"\n", kLineEndingLf}, {"\r", kLineEndingCr}};

  std::vector<std::pair<std::string, std::string>> requests;
  for (const Case& c : kCases) {
    for (const Ending& e : kEndings) {
      const std::string eol = e.text;
      const std::string words = c.asciiOnly ? "plain words, nothing else" : "Größe: 5 € – déjà vu";
      // EF BB BF is U+FEFF in UTF-8. Python decodes it as an ordinary character and encodes it
      // again, which gives FF FE in UTF-16 LE and 00 00 FE FF in UTF-32 BE.
      requests.emplace_back((c.withMark ? "\xEF\xBB\xBF" : "") + words + eol + "second line" + eol +
                                "third" + eol + "end",
                            c.codec);
    }
  }
  const std::vector<std::string> encoded = EncodeMany(requests);
  // The results are read back with a running index, so these two loops must nest in the same order
  // as the ones that built the requests.
  std::size_t next = 0;
  for (const Case& c : kCases) {
    for (const Ending& e : kEndings) {
      SCOPED_TRACE(std::string(c.codec) + (c.withMark ? " with mark" : "") + " / " +
                   LineEndingName(e.kind));
      const TTextDetectInfo info = AnalyseWhole(encoded[next++]);
      EXPECT_TRUE(info.isText);
      EXPECT_EQ(EncodingName(c.encoding), EncodingName(info.encoding));
      EXPECT_EQ(c.bomBytes, info.bomBytes);
      EXPECT_EQ(LineEndingName(e.kind), LineEndingName(info.lineEnding));
      // Line breaks are counted, not lines: the text has four lines, but "end" has no break after
      // it.
      EXPECT_EQ(3, info.sampleLines);
    }
  }
}

TEST(TextDetectEncoding, BinaryWithNulBytes) {
  const std::vector<uint8_t> random = test::RandomBytes(8192, 7);
  EXPECT_FALSE(AnalyseWhole(std::string(random.begin(), random.end())).isText);

  // A typical binary header: no mark, NULs in every position.
  const TTextDetectInfo elf =
      AnalyseWhole(Bytes({0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x3E, 0}));
  EXPECT_FALSE(elf.isText);
  EXPECT_EQ(kEncodingBinary, elf.encoding);
  EXPECT_EQ(0, elf.sampleLines);
  EXPECT_EQ(20, elf.sampleBytes);
}

// Edge cases of the rule order, the tolerant UTF-8 test and the wide-text test.
TEST(TextDetectEncoding, RuleEdgeCases) {
  struct Case {
    const char* label;
    std::string bytes;
    // 0 presents the bytes as a complete file. A positive value presents them as a sample of a
    // longer file, so an incomplete last character or unit may simply continue beyond the sample.
    int64_t extraFileBytes;  // file size = sample size + this
    int32_t encoding;        // kEncodingBinary means "not text"
    int32_t bomBytes;
  };
  const std::string euro = "\xE2\x82\xAC";
  // CJK text has few zero bytes to give the byte order away, so line feeds have to serve as
  // evidence. The same characters appear with two LFs and with one, to fix where the limit lies:
  // two are enough, one is not.
  const std::vector<std::string> wide = EncodeMany({{"日本語の文章\n中文的文字\n", "utf-16-le"},
                                                    {"日本語の文章中文的文字\n", "utf-16-le"},
                                                    {"日本語の文章\n中文的文字\n", "utf-16-be"},
                                                    {"hello world\n", "utf-16-le"},
                                                    {"hello world\n", "utf-16-be"}});
  const std::string& cjkTwoLines = wide[0];
  const std::string& cjkOneLine = wide[1];
  const std::string& cjkTwoLinesBe = wide[2];
  // The order of the rules shows in overlapping rows. FF FE 00 00 must be tried as a UTF-32 mark
  // before FF FE is tried as a UTF-16 one, yet three bytes FF FE 00 are still UTF-16. In the row
  // above U+10FFFF, the same bytes read as UTF-16 LE are 0061 0000 FFFF 0011; the zero unit there
  // is like the one in the NUL pair row, and the result is binary.
  const Case kCases[] = {
      {"empty", "", 0, kEncodingAscii, 0},
      {"FF FE 00 00 alone is a UTF-32 mark", Bytes({0xFF, 0xFE, 0, 0}), 0, kEncodingUtf32Le, 4},
      {"FF FE 00 00 then text", Bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}), 0, kEncodingUtf32Le, 4},
      {"FF FE then a character", Bytes({0xFF, 0xFE, 'a', 0}), 0, kEncodingUtf16Le, 2},
      {"FF FE 00 only three bytes", Bytes({0xFF, 0xFE, 0}), 0, kEncodingUtf16Le, 2},
      {"00 00 FE FF", Bytes({0, 0, 0xFE, 0xFF}), 0, kEncodingUtf32Be, 4},
      {"FE FF", Bytes({0xFE, 0xFF}), 0, kEncodingUtf16Be, 2},
      {"EF BB BF alone", Bytes({0xEF, 0xBB, 0xBF}), 0, kEncodingUtf8Bom, 3},
      {"EF BB without BF", Bytes({0xEF, 0xBB}), 0, kEncodingAnsi, 0},
      {"overlong C0 80 passes", Bytes({'a', 0xC0, 0x80, 'b'}), 0, kEncodingUtf8, 0},
      {"surrogate ED A0 80 passes", Bytes({0xED, 0xA0, 0x80}), 0, kEncodingUtf8, 0},
      {"stray continuation byte", Bytes({'a', 0x80, 'b'}), 0, kEncodingAnsi, 0},
      {"lead F8 is invalid", Bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), 0, kEncodingAnsi, 0},
      {"bad continuation", Bytes({0xE2, 'a', 'b'}), 0, kEncodingAnsi, 0},
      {"cut character, sample of a longer file", "abc" + euro.substr(0, 2), 1, kEncodingUtf8, 0},
      {"cut character, whole file", "abc" + euro.substr(0, 2), 0, kEncodingAnsi, 0},
      {"cut four-byte character, sample", "x\xF0\x9F\x98", 100, kEncodingUtf8, 0},
      {"cut lead byte alone, whole file", "x" + euro + "\xE2", 0, kEncodingAnsi, 0},
      {"complete last character, whole file", "x" + euro, 0, kEncodingUtf8, 0},
      {"bad byte before a cut is still bad", "\x80x\xE2", 5, kEncodingAnsi, 0},
      {"single NUL", Bytes({0}), 0, kEncodingBinary, 0},
      {"UTF-16 LE ASCII, one line, no mark", wide[3], 0,
       kEncodingUtf16Le, 0},
      {"UTF-16 BE ASCII, one line, no mark", wide[4], 0,
       kEncodingUtf16Be, 0},
      {"UTF-16 LE CJK with two LFs", cjkTwoLines, 0, kEncodingUtf16Le, 0},
      {"UTF-16 BE CJK with two LFs", cjkTwoLinesBe, 0, kEncodingUtf16Be, 0},
      {"UTF-16 LE CJK with one LF is not recognised", cjkOneLine, 0, kEncodingBinary, 0},
      {"UTF-16 with odd length, whole file", Bytes({'a', 0, 'b', 0, 'c', 0, '\n', 0, 'd'}), 0,
       kEncodingBinary, 0},
      {"UTF-16 with odd length, sample", Bytes({'a', 0, 'b', 0, 'c', 0, '\n', 0, 'd'}), 1,
       kEncodingUtf16Le, 0},
      {"NUL pair forming a unit", Bytes({'A', 0, 'B', 0, 0, 0, 'C', 0, 'D', 0}), 0,
       kEncodingBinary, 0},
      {"UTF-32 LE with a zero unit", Bytes({'a', 0, 0, 0, 0, 0, 0, 0, 'b', 0, 0, 0}), 0,
       kEncodingBinary, 0},
      {"UTF-32 LE code point U+10FFFF", Bytes({'a', 0, 0, 0, 0xFF, 0xFF, 0x10, 0}), 0,
       kEncodingUtf32Le, 0},
      {"UTF-32 LE above U+10FFFF falls to UTF-16", Bytes({'a', 0, 0, 0, 0xFF, 0xFF, 0x11, 0}), 0,
       kEncodingBinary, 0},
      {"UTF-32 BE sample of a longer file, not a multiple of 4",
       Bytes({0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0}), 3, kEncodingUtf32Be, 0},
      {"one UTF-32 unit is too short for UTF-32", Bytes({'a', 0, 0, 0}), 0, kEncodingBinary, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // For "abc" plus two bytes of the euro sign the sample has 5 bytes. With 1 extra byte the file
    // size is 6 and the cut is accepted as UTF-8; with 0 it is 5 and the text becomes ANSI.
    const TTextDetectInfo info =
        Analyse(c.bytes, static_cast<int64_t>(c.bytes.size()) + c.extraFileBytes);
    EXPECT_EQ(c.encoding != kEncodingBinary, info.isText);
    EXPECT_EQ(EncodingName(c.encoding), EncodingName(info.encoding));
    EXPECT_EQ(c.bomBytes, info.bomBytes);
    // The sample size is reported for binary input too, whereas the line fields below must stay at
    // 0.
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), info.sampleBytes);
    if (!info.isText) {
      EXPECT_EQ(0, info.lineEnding);
      EXPECT_EQ(0, info.sampleLines);
    }
  }
}

// The same bytes, a 64 KiB sample of a larger UTF-8 file cut inside a three-byte character, and
// then the whole file: the cut is tolerated only in the sample.
TEST(TextDetectEncoding, SampleCutInsideCharacter) {
  std::string text(65535, 'a');
  text += "\xE2\x82\xAC tail\n";  // the euro sign starts at byte 65535
  // The sample holds 65535 letters and E2, the first of the euro sign's three bytes.
  const std::string sample = text.substr(0, 65536);
  EXPECT_EQ(kEncodingUtf8, Analyse(sample, static_cast<int64_t>(text.size())).encoding);
  EXPECT_EQ(kEncodingAnsi, AnalyseWhole(sample).encoding);
  EXPECT_EQ(kEncodingUtf8, AnalyseWhole(text).encoding);
}

// ---- Line endings ----------------------------------------------------------------------------

TEST(TextDetectLineEndings, CountsAndMajority) {
  struct Case { const char* label; std::string text; int64_t extra; int32_t kind; int64_t lines; };
  // A CR directly followed by LF is one break; other CRs and LFs count singly. On a tie CR LF wins
  // over LF, and LF over CR: "a\r\nb\nc\r" has one of each and is CR LF with 3 breaks, while
  // "a\nb\rc" has one LF and one CR and is LF with 2. In "\r\r\n" the first CR stands alone and
  // the second pairs with the LF.
  const Case kCases[] = {
      {"CR LF, lone LF and a final CR", "a\r\nb\nc\r", 0, kLineEndingCrLf, 3},
      {"one LF, two lone CR", "a\nb\rc\r", 0, kLineEndingCr, 3},
      {"one LF, one lone CR", "a\nb\rc", 0, kLineEndingLf, 2},
      {"CR LF ties LF", "\r\n\n", 0, kLineEndingCrLf, 2},
      {"CR LF ties CR", "\r\r\n", 0, kLineEndingCrLf, 2},
      {"CR CR LF LF", "\r\r\n\n", 0, kLineEndingCrLf, 3},
      {"no line break", "just words", 0, kLineEndingNone, 0},
      {"only LF", "\n\n\n", 0, kLineEndingLf, 3},
      {"sample cut between CR and LF counts a lone CR", "a\r\nb\r", 1, kLineEndingCrLf, 2},
      {"sample cut after one CR", "abc\r", 1, kLineEndingCr, 1},
      {"mark bytes are skipped", "\xEF\xBB\xBF\n\r\n\r\n", 0, kLineEndingCrLf, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const TTextDetectInfo info = Analyse(c.text, static_cast<int64_t>(c.text.size()) + c.extra);
    ASSERT_TRUE(info.isText);
    EXPECT_EQ(LineEndingName(c.kind), LineEndingName(info.lineEnding));
    EXPECT_EQ(c.lines, info.sampleLines);
  }
}

// In wide encodings only clean units count: U+010A and U+0D0A carry LF or CR bytes but are not
// line breaks, and a CR followed by such a unit is a lone CR.
TEST(TextDetectLineEndings, OnlyCleanUnitsCountInWideEncodings) {
  // U+0D0A is the hardest case: in UTF-16 BE its two bytes are 0D 0A, which a scan by bytes would
  // take for CR LF. The literal is split because a hex escape takes in all hex digits that follow,
  // so "\xBF" directly before "a" would be read as one longer number.
  const std::string text = "\xEF\xBB\xBF" "a\xC4\x8A" "b\xE0\xB4\x8A" "c\r\xC4\x8A" "d\r\n";
  struct Case { const char* codec; int32_t encoding; };
  const Case kCases[] = {{"utf-16-le", kEncodingUtf16Le}, {"utf-16-be", kEncodingUtf16Be},
                         {"utf-32-le", kEncodingUtf32Le}, {"utf-32-be", kEncodingUtf32Be}};
  std::vector<std::pair<std::string, std::string>> requests;
  for (const Case& c : kCases) requests.emplace_back(text, c.codec);
  // This extra request is not in kCases. It must stay last, because the cut sample further down
  // fetches it with back().
  requests.emplace_back("\xEF\xBB\xBFx\ny\n", "utf-16-le");
  const std::vector<std::string> encoded = EncodeMany(requests);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.codec);
    const TTextDetectInfo info = AnalyseWhole(encoded[i]);
    ASSERT_EQ(c.encoding, info.encoding);
    EXPECT_EQ(2, info.sampleLines);  // the lone CR before U+010A and the final CR LF
    EXPECT_EQ(kLineEndingCrLf, info.lineEnding);
  }
  // A wide sample cut inside a unit: the partial unit is not looked at.
  const std::string& wide = encoded.back();
  // The encoded text is 10 bytes: the mark, x, LF, y, LF at two bytes each. Dropping one byte
  // splits the last LF, leaving 9 bytes and a single countable break. The file size of 100 marks
  // it as a sample, so the odd length does not make it binary.
  const TTextDetectInfo cut = Analyse(wide.substr(0, wide.size() - 1), 100);
  EXPECT_EQ(kEncodingUtf16Le, cut.encoding);
  EXPECT_EQ(1, cut.sampleLines);
}

// Damaged input never crashes and always gives a consistent result: every truncation and every
// single flipped byte of a few good samples.
TEST(TextDetectRobustness, TruncationsAndFlippedBytesGiveConsistentResults) {
  std::vector<std::string> seeds = EncodeMany({{"\xEF\xBB\xBFline \xE2\x82\xAC\r\nzwei\n", "utf-16-le"},
                                               {"\xEF\xBB\xBFline \xE2\x82\xAC\r\nzwei\n", "utf-32-be"}});
  seeds.push_back("\xEF\xBB\xBFh\xC3\xA9llo\r\n\xF0\x9F\x98\x80\n");
  // Damage may change the verdict, so no particular encoding is expected here. What is checked are
  // relations that hold for any input: the encoding is within 0 to 8, the mark fits in the sample,
  // and a line ending kind is reported exactly when breaks were counted.
  auto check = [](const std::string& bytes, int64_t fileSize) {
    const TTextDetectInfo info = Analyse(bytes, fileSize);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), info.sampleBytes);
    EXPECT_GE(info.encoding, 0);
    EXPECT_LE(info.encoding, 8);
    EXPECT_LE(info.bomBytes, info.sampleBytes);
    EXPECT_EQ(info.lineEnding == kLineEndingNone, info.sampleLines == 0);
    if (!info.isText) {
      EXPECT_EQ(kEncodingBinary, info.encoding);
    }
  };
  for (const std::string& seed : seeds) {
    for (std::size_t len = 0; len <= seed.size(); ++len) {
      // Each prefix is tested as a complete file and then as a sample of the full seed, since a
      // cut at the end is judged differently in the two cases.
      check(seed.substr(0, len), static_cast<int64_t>(len));
      check(seed.substr(0, len), static_cast<int64_t>(seed.size()));
    }
    for (std::size_t i = 0; i < seed.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string flipped = seed;
        // One bit is changed at a time, so each byte gives eight variants. The copy is made afresh
        // from the seed so that changes do not add up.
        flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
        check(flipped, static_cast<int64_t>(flipped.size()));
      }
    }
  }
}

// ---- Record scanner --------------------------------------------------------------------------

// Every record end of the whole buffer, scanning it in chunks of chunkBytes (a multiple of the
// unit size), the way the split engine feeds its read buffers.
std::vector<int64_t> RecordEnds(const std::string& bytes, int64_t from, TCodeUnitLayout layout,
                                bool quoteAware, int64_t chunkBytes) {
  const auto* buf = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<int64_t>(bytes.size());
  std::vector<int64_t> ends;
  // Declared outside the chunk loop because a quoted field may open in one chunk and close in a
  // later one. Resetting it per chunk would turn an LF inside quotes into a record end.
  bool inQuotes = false;
  for (int64_t chunkStart = from; chunkStart < size; chunkStart += chunkBytes) {
    const int64_t chunkEnd = std::min(size, chunkStart + chunkBytes);
    // Scanning resumes at the new chunk, not at the start of the unfinished record. A negative
    // result means the previous chunk was searched to its end, and going back would pass its
    // quotes a second time and flip the state again.
    int64_t pos = chunkStart;
    for (;;) {
      const int64_t end = FindRecordEnd(buf, pos, chunkEnd, layout, quoteAware, inQuotes);
      if (end < 0) break;
      EXPECT_GT(end, pos);
      EXPECT_LE(end, chunkEnd);
      ends.push_back(end);
      pos = end;
    }
  }
  return ends;
}

struct TRecordCase {
  const char* label;
  const char* text;
  bool quoteAware;
  std::vector<int64_t> ends;  // offsets just past each record, in characters
};

const std::vector<TRecordCase>& RecordCases() {
  // A quote flips the open state, so a doubled quote flips it twice and leaves it as it was. In
  // "\"a\"\"\nb\"\nc\n" three quotes come before the LF at 4, so it is inside the field; the
  // fourth closes it, and the LFs at 7 and 9 give 8 and 10. A tail without an LF, or a quote left
  // open, adds no end: the caller gets no record for it.
  static const std::vector<TRecordCase> kCases = {
      {"plain lines", "ab\ncd\n\nlast", false, {3, 6, 7}},
      {"CR stays in the record", "ab\r\ncd\r\n", false, {4, 8}},
      {"lone CR never ends a record", "ab\rcd\ref", false, {}},
      {"quotes ignored without awareness", "\"a\nb\"\nc\n", false, {3, 6, 8}},
      {"LF inside quotes", "\"a\nb\",x\nc\n", true, {8, 10}},
      {"doubled quote keeps the field open", "\"a\"\"\nb\"\nc\n", true, {8, 10}},
      {"quoted field over many lines", "k,\"1\n2\n3\n4\",v\r\nnext\n", true, {15, 20}},
      {"empty quoted fields", "\"\",\"\"\n\"\"\n", true, {6, 9}},
      {"unterminated quote", "a,\"open\nstill\n", true, {}},
  };
  return kCases;
}

TEST(TextDetectRecords, KnownAnswersInEveryLayoutAndChunking) {
  struct Layout { const char* codec; int32_t encoding; int unitSize; };
  const Layout kLayouts[] = {{"ascii", kEncodingAscii, 1},
                             {"utf-16-le", kEncodingUtf16Le, 2},
                             {"utf-16-be", kEncodingUtf16Be, 2},
                             {"utf-32-le", kEncodingUtf32Le, 4},
                             {"utf-32-be", kEncodingUtf32Be, 4}};
  std::vector<std::pair<std::string, std::string>> requests;
  for (const Layout& l : kLayouts) {
    for (const TRecordCase& c : RecordCases()) requests.emplace_back(c.text, l.codec);
  }
  const std::vector<std::string> encoded = EncodeMany(requests);
  std::size_t next = 0;
  for (const Layout& l : kLayouts) {
    for (const TRecordCase& c : RecordCases()) {
      const std::string& bytes = encoded[next++];
      std::vector<int64_t> expected;
      // The table counts characters, and the scanner returns byte offsets. An end of 3 becomes 6
      // in UTF-16 and 12 in UTF-32, which works because these texts are ASCII and carry no mark.
      for (int64_t e : c.ends) expected.push_back(e * l.unitSize);
      const auto chars = static_cast<int64_t>(bytes.size()) / l.unitSize;
      // Chunk sizes from one character up to the whole text put a chunk border at each possible
      // place, including between CR and LF and between two doubled quotes. The ends must not
      // depend on it.
      for (int64_t chunkChars = 1; chunkChars <= chars; ++chunkChars) {
        SCOPED_TRACE(std::string(l.codec) + " / " + c.label + " / chunk of " +
                     std::to_string(chunkChars));
        EXPECT_EQ(expected, RecordEnds(bytes, 0, CodeUnitLayout(l.encoding), c.quoteAware,
                                       chunkChars * l.unitSize));
      }
    }
  }
}

// Units that hold an LF or quote byte but are not clean ASCII units end nothing and flip nothing:
// U+010A, U+0A00, U+0122, U+2200 and U+220A (and the mark) in UTF-16 and UTF-32.
TEST(TextDetectRecords, UncleanUnitsAreNeitherLineFeedsNorQuotes) {
  // U+0122, U+2200 and U+220A each contain one 0x22 byte. A scan by bytes would see three quotes,
  // stay in the open state and miss the real LFs after them.
  const std::string text = "\xEF\xBB\xBF" "a\xC4\x8A\xE0\xA8\x80\xC4\xA2\xE2\x88\x80\xE2\x88\x8A" "b\nc\n";
  const char* const kCodecs[] = {"utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"};
  std::vector<std::pair<std::string, std::string>> requests;
  for (const char* codec : kCodecs) requests.emplace_back(text, codec);
  const std::vector<std::string> encoded = EncodeMany(requests);
  for (std::size_t i = 0; i < std::size(kCodecs); ++i) {
    SCOPED_TRACE(kCodecs[i]);
    const std::string& bytes = encoded[i];
    // The layout comes from the detector instead of the table, so the detector's result is also
    // shown to be usable by the scanner.
    const int32_t encoding = AnalyseWhole(bytes).encoding;
    const int unit = CodeUnitLayout(encoding).unitSize;
    ASSERT_GT(unit, 1);
    // Counted from the mark at 0, "b" is unit 7 and the first LF is unit 8, so the record ends at
    // 9; "c" and its LF bring the next end to 11. In UTF-16 that is 18 and 22 bytes.
    const std::vector<int64_t> expected = {9 * unit, 11 * unit};
    EXPECT_EQ(expected, RecordEnds(bytes, 0, CodeUnitLayout(encoding), true, unit));
    EXPECT_EQ(expected, RecordEnds(bytes, 0, CodeUnitLayout(encoding), true,
                                   static_cast<int64_t>(bytes.size())));
  }
}

TEST(TextDetectRecords, StartOffsetAndPartialUnitAtTheEnd) {
  // The mark fills bytes 0 and 1 and the LFs start at 6 and 10, so records end at 8 and 12.
  // Scanning starts at 2 to skip the mark, and offsets still count from the start of the buffer.
  const std::string bytes = Bytes({0xFF, 0xFE, 'x', 0, 'y', 0, '\n', 0, 'z', 0, '\n', 0});
  const auto* buf = reinterpret_cast<const uint8_t*>(bytes.data());
  bool inQuotes = false;
  const TCodeUnitLayout layout = CodeUnitLayout(kEncodingUtf16Le);
  EXPECT_EQ(8, FindRecordEnd(buf, 2, 12, layout, false, inQuotes));
  EXPECT_EQ(12, FindRecordEnd(buf, 8, 12, layout, false, inQuotes));
  // The LF unit lies at 10..11: an end of 11 cuts it, so it is not seen yet.
  EXPECT_EQ(-1, FindRecordEnd(buf, 8, 11, layout, false, inQuotes));
  // An empty range gives -1. RecordEnds depends on this, as its last call in a chunk starts at the
  // chunk's end when a record finishes there.
  EXPECT_EQ(-1, FindRecordEnd(buf, 12, 12, layout, false, inQuotes));
  // The in-quotes state handed in is honoured: a record that opened a quote in an earlier buffer.
  inQuotes = true;
  const std::string csv = "a\nb\"\nc\n";
  // The LF at 1 is skipped because the quote is still open from before. The quote at 3 closes it
  // and the LF at 4 ends the record at 5; the caller's flag must then be false.
  EXPECT_EQ(5, FindRecordEnd(reinterpret_cast<const uint8_t*>(csv.data()), 0, 7, {1, 0}, true,
                             inQuotes));
  EXPECT_FALSE(inQuotes);
}

// ---- Files -----------------------------------------------------------------------------------

TEST(TextDetectFile, SampleSizes) {
  TScopedTempDir dir;
  std::string text;
  while (text.size() < 100000) text += "line of text\r\n";  // 14 bytes a line
  WriteFile(dir / "big.txt", text);
  WriteFile(dir / "small.txt", "abc\r\n");
  WriteFile(dir / "empty.txt", "");
  struct Case { const char* name; int32_t sampleSize; int64_t sampleBytes; int64_t lines; };
  // A sample size of 0 or below means 64 KiB. 65536 / 14 is 4681 whole lines, and the 2 bytes left
  // over hold no break. With 27 bytes there is one CR LF and a CR whose LF was cut off: 2 breaks,
  // and the tie goes to CR LF.
  const Case kCases[] = {
      {"big.txt", 0, 65536, 65536 / 14},   {"big.txt", -3, 65536, 65536 / 14},
      {"big.txt", 28, 28, 2},              {"big.txt", 27, 27, 2},  // cut after the CR
      {"small.txt", 1000000, 5, 1},        {"empty.txt", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " sample " + std::to_string(c.sampleSize));
    TTextDetectInfo info;
    ASSERT_TRUE(DetectTextFile(dir / c.name, c.sampleSize, info));
    EXPECT_TRUE(info.isText);
    EXPECT_EQ(kEncodingAscii, info.encoding);
    EXPECT_EQ(c.sampleBytes, info.sampleBytes);
    EXPECT_EQ(c.lines, info.sampleLines);
    EXPECT_EQ(c.lines == 0 ? kLineEndingNone : kLineEndingCrLf, info.lineEnding);
  }
}

// The file's size, not the sample's, decides whether a cut character is tolerated.
TEST(TextDetectFile, CutCharacterInSampleOfLargerFile) {
  TScopedTempDir dir;
  std::string text(65535, 'a');
  text += "\xE2\x82\xAC\n";
  WriteFile(dir / "utf8.txt", text);
  // Both files give the same 65536 sample bytes. The first file is 65539 bytes long, so its text
  // goes on after the sample; this one ends there.
  WriteFile(dir / "cut.txt", text.substr(0, 65536));
  TTextDetectInfo info;
  ASSERT_TRUE(DetectTextFile(dir / "utf8.txt", 0, info));
  EXPECT_EQ("utf-8", EncodingName(info.encoding));
  ASSERT_TRUE(DetectTextFile(dir / "cut.txt", 0, info));
  EXPECT_EQ("ansi", EncodingName(info.encoding));
}

// Files written by iconv, through the file routine: every wide encoding, with and without a byte
// order mark, and a 64 KiB sample that ends inside a surrogate pair or a UTF-8 character.
TEST(TextDetectFile, FilesMadeByIconv) {
  TScopedTempDir dir;
  const std::string words = "Gr\xC3\xB6\xC3\x9F" "e: 5 \xE2\x82\xAC \xF0\x9F\x98\x80 d\xC3\xA9j\xC3\xA0\n";
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += words;
  // 32767 two-byte units, then a character of two units across the 64 KiB sample's end.
  std::string longLine;
  for (int i = 0; i < 100; ++i) longLine += "x\n";
  // The 200 characters of "x\n" and the 32567 letters make 32767 units, or 65534 bytes. The next
  // character takes two units, so its first half fills bytes 65534 and 65535 and its second half
  // falls outside the sample. Changing the length of either part moves the cut.
  longLine += std::string(32767 - 200, 'a') + "\xF0\x9F\x98\x80\n" + lines;
  WriteFile(dir / "short.txt", lines);
  WriteFile(dir / "short-bom.txt", "\xEF\xBB\xBF" + lines);
  WriteFile(dir / "long.txt", longLine);
  struct Case { const char* charset; const char* input; int32_t encoding; int32_t bomBytes; };
  // iconv writes no mark for charsets that name their byte order, so the mark in the result comes
  // from the short-bom.txt input.
  const Case kCases[] = {
      {"UTF-16LE", "short.txt", kEncodingUtf16Le, 0},
      {"UTF-16BE", "short.txt", kEncodingUtf16Be, 0},
      {"UTF-32LE", "short.txt", kEncodingUtf32Le, 0},
      {"UTF-32BE", "short.txt", kEncodingUtf32Be, 0},
      {"UTF-16LE", "short-bom.txt", kEncodingUtf16Le, 2},
      {"UTF-16BE", "short-bom.txt", kEncodingUtf16Be, 2},
      {"UTF-32LE", "short-bom.txt", kEncodingUtf32Le, 4},
      {"UTF-32BE", "short-bom.txt", kEncodingUtf32Be, 4},
      {"UTF-8", "short-bom.txt", kEncodingUtf8Bom, 3},
      {"UTF-16LE", "long.txt", kEncodingUtf16Le, 0},
      {"UTF-16BE", "long.txt", kEncodingUtf16Be, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.charset) + " from " + c.input);
    // The charset and the input name together keep the outputs apart, since several rows share a
    // charset or an input.
    const std::string file = dir / (std::string(c.charset) + "-" + c.input);
    const test::TCommandResult iconv =
        RunCommand("iconv -f UTF-8 -t " + std::string(c.charset) + " " + ShellQuote(dir / c.input) +
                   " > " + ShellQuote(file) + " 2>&1");
    ASSERT_EQ(0, iconv.exitCode) << iconv.output;
    TTextDetectInfo info;
    ASSERT_TRUE(DetectTextFile(file, 0, info));
    EXPECT_TRUE(info.isText);
    EXPECT_EQ(EncodingName(c.encoding), EncodingName(info.encoding));
    EXPECT_EQ(c.bomBytes, info.bomBytes);
    EXPECT_EQ("lf", LineEndingName(info.lineEnding));
  }
}

TEST(TextDetectFile, UnusablePathsGiveFalseAndClearedResult) {
  TScopedTempDir dir;
  WriteFile(dir / "locked.txt", "text\n");
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));  // nobody writes: a blocking open hangs
  struct Case { const char* label; std::string path; };
  const Case kCases[] = {
      {"empty path", ""},
      {"missing file", dir / "missing.txt"},
      {"folder", dir.Path()},
      {"FIFO", dir / "fifo"},
      {"file that refuses to open", dir / "locked.txt"},
  };
  // The open failure is injected rather than made with file permissions, which would not stop a
  // test run as root. The hook returns an errno value to fail the operation, or 0 to let it
  // proceed.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Open && path == dir / "locked.txt" ? EACCES : 0;
  });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TTextDetectInfo info;
    // The struct starts with values that look like a good result, so a failure path that returns
    // without clearing it is noticed.
    info.isText = true;
    info.encoding = kEncodingUtf8;
    info.sampleBytes = 99;
    info.sampleLines = 9;
    info.lineEnding = kLineEndingLf;
    EXPECT_FALSE(DetectTextFile(c.path, 0, info));
    ExpectCleared(info);
  }
  // The hook refers to the local dir, so it must be removed before dir is destroyed. The loop uses
  // expectations that do not return early, which guarantees that this line is reached after a
  // failed check.
  SetFileFaultHookForTests({});
}

}  // namespace
}  // namespace kelvra
