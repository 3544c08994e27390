/*
 * Checks the split request's defaults and the functions that turn its text fields into values:
 * piece selections, size lists, escaped texts and set ids. Most tests walk a table of inputs with
 * expected results, and the parser tables start from stale output so that a result left unset is
 * noticed. Where a hand-written table would not be enough, a test builds a small python3 program,
 * runs it and compares the output, with bytes exchanged as hexadecimal text. Those tests need
 * python3 on the machine.
 */
#include "KelvraSplitRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"
#include "KelvraTextDetect.h"

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned on purpose: a plain char may be negative for bytes from 0x80 up,
  // and the shift would then give a negative index. The byte 0xE9 becomes "e9".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Runs a python3 program and returns its standard output, failing the test when it does not run.
std::string Python(const std::string& program) {
  // The programs contain quotes and line breaks, so they must be quoted to reach python as a
  // single argument.
  const test::TCommandResult r = RunCommand("python3 -c " + ShellQuote(program));
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
  // caller goes on with whatever was printed.
  EXPECT_EQ(0, r.exitCode) << program;
  return r.output;
}

// A line break at the very end adds no extra line, but empty lines in between are kept. The codec
// test relies on this, as an empty text prints an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Defaults ---------------------------------------------------------------------------------

TEST(SplitRequestDefaults, EveryFieldAsDocumented) {
  const TSplitRequest r = DefaultSplitRequest();
  EXPECT_EQ("", r.source);
  EXPECT_EQ("", r.dest);
  EXPECT_EQ(0, r.pieceSize);
  EXPECT_EQ(65536, r.bufferSize);
  EXPECT_FALSE(r.emptyDestFolder);
  EXPECT_TRUE(r.moveToRecycleBin);
  EXPECT_EQ("disk{num}.kvd", r.pieceNameMask);
  EXPECT_FALSE(r.noPieceHeaders);
  EXPECT_FALSE(r.useOccurrence);
  EXPECT_EQ("", r.occurrencePattern);
  EXPECT_EQ(1, r.occurrenceNumber);
  EXPECT_FALSE(r.occurrenceSplitBefore);
  EXPECT_EQ(kRecordModeNone, r.recordMode);
  EXPECT_EQ(0, r.recordsPerPiece);
  EXPECT_EQ(0, r.recordPieceCount);
  EXPECT_EQ(0, r.recordMaxBytes);
  EXPECT_FALSE(r.insertBOM);
  EXPECT_FALSE(r.insertCustomHeader);
  EXPECT_EQ("", r.customHeader);
  EXPECT_EQ(1, r.headerLines);
  EXPECT_FALSE(r.headerOnFirstPiece);
  EXPECT_FALSE(r.insertFooter);
  EXPECT_EQ("", r.footer);
  EXPECT_EQ(0, r.reserveFirstPiece);
  EXPECT_EQ(0, r.reserveOtherPieces);
  EXPECT_EQ("none", r.pieceSetID);
  EXPECT_EQ("", r.pieceSetTitle);
  EXPECT_EQ("", r.pieceSetAuthor);
  EXPECT_EQ("", r.pieceSetDesc);
  EXPECT_FALSE(r.overwritePieces);
  // Empty means that no policy was named, and overwritePieces then decides, as the next test
  // shows.
  EXPECT_EQ("", r.overwritePolicy);
  EXPECT_FALSE(r.verifyEachPiece);
  EXPECT_FALSE(r.spanned);
  EXPECT_FALSE(r.createMorvel);
  EXPECT_EQ(DefaultCompanionOptions(), r.sfu);
  EXPECT_TRUE(r.sfu.ignoreSize);
  EXPECT_TRUE(r.sfu.askOverwrite);
  EXPECT_EQ(3, r.sfu.destination);
  EXPECT_EQ(0, r.throttleBytesPerSec);
  EXPECT_EQ(0, r.throttlePauseMs);
  // Empty means that the pieces from the first on use the ordinary piece size.
  EXPECT_TRUE(r.firstPieceSizes.empty());
  EXPECT_FALSE(r.writeCrcFile);
  EXPECT_FALSE(r.writeManifest);
  EXPECT_FALSE(r.writeJoinScript);
  EXPECT_EQ(0, r.pieceCountTarget);
  EXPECT_FALSE(r.fillFromEnd);
  // An empty selection stands for the whole set, not for no pieces.
  EXPECT_EQ("", r.pieces);
  EXPECT_EQ("", r.recordSeparatorRegex);
  EXPECT_EQ(0, r.recordRegexGroup);
  EXPECT_FALSE(r.recordRegexCutBefore);

  // The overload that takes a request must reset one that was used before, including the nested
  // options and the list, not just the plain fields.
  TSplitRequest reused = r;
  reused.source = "x";
  reused.sfu.programName = "app";
  reused.firstPieceSizes = {1, 2};
  DefaultSplitRequest(reused);
  EXPECT_EQ("", reused.source);
  EXPECT_EQ("", reused.sfu.programName);
  EXPECT_TRUE(reused.firstPieceSizes.empty());
}

TEST(SplitRequestDefaults, EffectiveOverwritePolicy) {
  struct Case { const char* policy; bool overwritePieces; const char* expected; };
  // The named policy wins over the flag: "skip" and "refuse" hold even with overwritePieces true.
  // The flag counts only while the policy is empty, where it chooses between "overwrite" and
  // "refuse".
  const Case cases[] = {{"", false, "refuse"},
                        {"", true, "overwrite"},
                        {"skip", true, "skip"},
                        {"refuse", true, "refuse"},
                        {"rename", false, "rename"}};
  for (const Case& c : cases) {
    TSplitRequest r = DefaultSplitRequest();
    r.overwritePolicy = c.policy;
    r.overwritePieces = c.overwritePieces;
    EXPECT_EQ(c.expected, EffectiveOverwritePolicy(r)) << c.policy << " " << c.overwritePieces;
  }
}

// ---- Piece selection --------------------------------------------------------------------------

TEST(PieceSelection, Parse) {
  // The open end is the largest 32-bit number, so "1-4294967295" and "1-" come out as the same
  // range.
  constexpr uint32_t kOpen = kPieceRangeOpenEnd;
  struct Case { const char* label; const char* text; bool ok; TPieceSelection ranges; };
  // Blanks are dropped before the digits are read, which makes "1 2" the number 12. A number may
  // have ten digits at most, so eleven are refused even when the value is 1. 4294967297 would turn
  // into 1 if it were cut to 32 bits, and has to fail instead.
  const Case cases[] = {
      {"three items, the last open", "1, 3-5, 37-", true, {{1, 1}, {3, 5}, {37, kOpen}}},
      {"blanks only", " \t  ", true, {}},
      {"empty", "", true, {}},
      {"blanks inside numbers", "1 2, 3 - 4", true, {{12, 12}, {3, 4}}},
      {"overlap and order kept", "9-12,2,10", true, {{9, 12}, {2, 2}, {10, 10}}},
      {"largest number", "4294967295", true, {{kOpen, kOpen}}},
      {"whole range", "1-4294967295", true, {{1, kOpen}}},
      {"ten digits with zeros", "0000000007", true, {{7, 7}}},
      {"equal ends", "5-5", true, {{5, 5}}},
      {"empty item", "1,,3", false, {}},
      {"trailing comma", "1,", false, {}},
      {"leading comma", ",1", false, {}},
      {"zero", "0", false, {}},
      {"zero in range", "0-3", false, {}},
      {"reversed", "5-3", false, {}},
      {"negative", "-5", false, {}},
      {"plus sign", "+5", false, {}},
      {"eleven digits", "00000000001", false, {}},
      {"past 32 bits", "4294967296", false, {}},
      {"wraps to 1 in 32 bits", "4294967297", false, {}},
      {"open end past 32 bits", "4294967296-", false, {}},
      {"letters", "1a", false, {}},
      {"two dashes", "1-2-3", false, {}},
      {"double dash", "1--", false, {}},
      {"lone dash", "-", false, {}},
      {"newline is not a blank", "1\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TPieceSelection selection = {{99, 99}};  // stale content must go either way
    EXPECT_EQ(c.ok, ParsePieceSelection(c.text, selection));
    // Ranges stay as written, neither sorted nor merged, and a refused text leaves the selection
    // empty. Since empty also means all pieces, callers must look at the return value.
    EXPECT_EQ(c.ranges, selection);
  }
}

TEST(PieceSelection, MembershipAndFirst) {
  TPieceSelection all;
  EXPECT_TRUE(IsPieceSelected(all, 1));
  EXPECT_TRUE(IsPieceSelected(all, kPieceRangeOpenEnd));
  EXPECT_EQ(1u, FirstSelectedPiece(all));

  TPieceSelection s;
  // The ranges overlap and are out of order, so neither lookup may count on a sorted list.
  ASSERT_TRUE(ParsePieceSelection("40-42, 7, 37-", s));
  struct Case { uint32_t n; bool in; };
  const Case cases[] = {{1, false}, {6, false}, {7, true},  {8, false},
                        {36, false}, {37, true}, {41, true}, {1000000, true},
                        {kPieceRangeOpenEnd, true}};
  for (const Case& c : cases) EXPECT_EQ(c.in, IsPieceSelected(s, c.n)) << c.n;
  // The smallest start of any range, not the start of the first one written, which is 40.
  EXPECT_EQ(7u, FirstSelectedPiece(s));

  ASSERT_TRUE(ParsePieceSelection("4294967295", s));
  // Piece numbers begin at 1, so 0 belongs to no range.
  EXPECT_FALSE(IsPieceSelected(s, 0));
  EXPECT_TRUE(IsPieceSelected(s, kPieceRangeOpenEnd));
  EXPECT_EQ(kPieceRangeOpenEnd, FirstSelectedPiece(s));
}

// ---- Sizes ------------------------------------------------------------------------------------

TEST(SizeUnits, TableAndLookup) {
  // A fixed count makes this test fail when a unit is added or dropped, as a reminder that the
  // parser's accepted texts have changed.
  ASSERT_EQ(28u, SizeUnits().size());
  for (const TSizeUnit& u : SizeUnits()) {
    int64_t m = 0;
    EXPECT_TRUE(LookupSizeUnit(u.text, m)) << u.text;
    EXPECT_EQ(u.multiplier, m);
    // Units are binary throughout: "kb" and "KiB" both mean 1024, never 1000.
    EXPECT_TRUE(m == 1 || m == 1024 || m == 1048576 || m == 1073741824) << u.text;
  }
  int64_t m = 0;
  EXPECT_FALSE(LookupSizeUnit("KB", m));  // exact comparison; ParseSizeList lower-cases
  EXPECT_FALSE(LookupSizeUnit("tb", m));
  EXPECT_FALSE(LookupSizeUnit(" k", m));
}

TEST(SizeList, Parse) {
  // 400 digits are beyond the largest double, about 1.8e308, so a parser that went through
  // floating point would get infinity here.
  static const std::string kFourHundredNines(400, '9');
  struct Case { const char* label; const char* text; bool ok; TPieceSizeArray sizes; };
  // The point is the decimal sign and the comma separates items, so "1,5 MB" is 1 byte and then 5
  // MiB. Halves round up, 2.5 to 3, but the limits apply to the exact value before rounding: 0.4
  // is refused, and so is 9000000000000000.1. The largest whole GiB count is 8381903, since one
  // more gives 9000000889552896, past the limit of 9000000000000000.
  const Case cases[] = {
      {"mixed units and separators", "1.5 MB; 700kb,2", true, {1572864, 716800, 2}},
      {"comma separates items", "1,5 MB", true, {1, 5242880}},
      {"under half a byte", "0.4", false, {}},
      {"unknown unit", "10 XB", false, {}},
      {"empty", "", false, {}},
      {"blank", "  \t ", false, {}},
      {"exactly half rounds up", "0.5", true, {1}},
      {"half up", "2.5", true, {3}},
      {"below half down", "1.4999", true, {1}},
      {"exact half of a KiB fraction", "0.00048828125 k", true, {1}},
      {"just under half a byte", "0.000488281 k", false, {}},
      {"leading dot", ".5k", true, {512}},
      {"trailing dot", "3.", true, {3}},
      {"leading zeros", "007 b", true, {7}},
      {"all units", "1o, 1 octets, 1 KiB, 1 Mio, 1gib", true, {1, 1, 1024, 1048576, 1073741824}},
      {"upper case", "2 GB;3 KO", true, {2147483648, 3072}},
      {"cyrillic", "1 \xD0\xBA\xD0\xB1, 2 \xD0\x9C\xD0\x91, 5 \xD0\x91\xD0\xB0\xD0\x99\xD1\x82",
       true, {1024, 2097152, 5}},
      {"cyrillic capitals", "3 \xD0\x93\xD0\x91", true, {3221225472}},
      {"upper limit", "9000000000000000", true, {9000000000000000}},
      {"upper limit in KiB", "8789062500000 k", true, {9000000000000000}},
      {"one past the limit", "9000000000000001", false, {}},
      {"a fraction past the limit", "9000000000000000.1", false, {}},
      {"largest GiB count", "8381903 gb", true, {8999999815811072}},
      {"next GiB count", "8381904 gb", false, {}},
      {"would overflow 64 bits", "99999999999999999999 GB", false, {}},
      {"overflows a double", kFourHundredNines.c_str(), false, {}},
      {"long fraction", "1.000000000000000000000000000000000000000001", true, {1}},
      {"negative", "-5", false, {}},
      {"two dots", "1.2.3", false, {}},
      {"lone dot", ".", false, {}},
      {"empty item", "1,,2", false, {}},
      {"trailing separator", "1;", false, {}},
      {"unit without number", "kb", false, {}},
      {"exponent is not a unit", "1e3", false, {}},
      {"blank inside unit", "1 k b", false, {}},
      {"zero", "0", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Stale content again: a refused text must leave an empty list, not the old 42.
    TPieceSizeArray sizes = {42};
    EXPECT_EQ(c.ok, ParseSizeList(c.text, sizes));
    EXPECT_EQ(c.sizes, sizes);
  }
}

// Random decimal texts with units, rounded by python's exact Decimal arithmetic.
TEST(SizeList, RoundingMatchesPythonDecimal) {
  // The seed is fixed and the C++ standard defines this generator's output, so a failure can be
  // repeated with the same texts.
  std::mt19937 rng(1234);
  const char* units[] = {"", "k", "mb", "GiB"};
  // Goes with units by index, so the two arrays must stay in step.
  const int64_t mults[] = {1, 1024, 1048576, 1073741824};
  std::vector<std::string> items;
  std::vector<int64_t> multipliers;
  for (int i = 0; i < 300; ++i) {
    const int u = static_cast<int>(rng() % 4);
    // At most 99999, which even in GiB stays near 1.07e14. The random texts therefore test
    // rounding and the lower limit, while the upper limit is left to the table above.
    std::string number = std::to_string(rng() % 100000);
    const int decimals = static_cast<int>(rng() % 12);
    if (decimals > 0) {
      number += '.';
      for (int d = 0; d < decimals; ++d) number += static_cast<char>('0' + rng() % 10);
    }
    // The blank is there for the empty unit too, because the number is cut off at the first blank
    // when the python program is built.
    items.push_back(number + " " + units[u]);
    multipliers.push_back(mults[u]);
  }
  // With 80 digits the product stays exact: at most 16 digits of number times 10 digits of
  // multiplier.
  std::string program =
      "from decimal import Decimal, ROUND_HALF_UP, getcontext\n"
      "getcontext().prec = 80\n"
      "items = [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    program += "('" + items[i].substr(0, items[i].find(' ')) + "'," +
               std::to_string(multipliers[i]) + "),";
  }
  // The limits are tested on the exact value, before rounding, as the parser does. The rounding
  // mode is named because Decimal's default rounds halves to even and would turn 2.5 into 2.
  program +=
      "]\n"
      "for n, m in items:\n"
      "    v = Decimal(n) * m\n"
      "    ok = Decimal('0.5') <= v <= Decimal('9e15')\n"
      "    print(int(v.quantize(Decimal(1), rounding=ROUND_HALF_UP)) if ok else 'fail')\n";
  const std::vector<std::string> expected = Lines(Python(program));
  // Must hold before the loop, which pairs text and answer by index.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    TPieceSizeArray sizes;
    const bool ok = ParseSizeList(items[i], sizes);
    if (expected[i] == "fail") {
      EXPECT_FALSE(ok) << items[i];
    } else {
      ASSERT_TRUE(ok) << items[i];
      // at() throws on an empty list, so an accepted text without a size cannot lead to a read
      // past the end.
      EXPECT_EQ(std::stoll(expected[i]), sizes.at(0)) << items[i];
    }
  }
}

// ---- Escaped texts ----------------------------------------------------------------------------

TEST(EscapedText, Validate) {
  struct Case { const char* label; const char* text; bool ok; int64_t bytes; };
  // An escape is 0x with a small x and exactly two hexadecimal digits, and it counts as one byte:
  // "ab0x0Dcd" is 2 + 1 + 2 = 5. In "00x41" the first zero is plain text and the escape starts at
  // the second. An 0x without two digits is an error and does not fall back to plain text.
  const Case cases[] = {
      {"escape between letters", "ab0x0Dcd", true, 5},
      {"empty", "", true, 0},
      {"escape only", "0xff", true, 1},
      {"either case", "0xAb0xcD", true, 2},
      {"utf-8 bytes count one each", "\xC3\xA9", true, 2},
      {"zero before escape", "00x41", true, 2},
      {"capital X is plain text", "0X41", true, 4},
      {"escape at end without digits", "ab0x", false, 0},
      {"one digit at end", "0x4", false, 0},
      {"not hexadecimal", "0xZZ", false, 0},
      {"second digit bad", "0x4g", false, 0},
      {"escapes back to back", "0x000x01", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int64_t count = -7;
    EXPECT_EQ(c.ok, ValidateEscapedText(c.text, count));
    // The count is looked at only for valid texts, as nothing is promised about it after a
    // failure.
    if (c.ok) {
      EXPECT_EQ(c.bytes, count);
    }
  }
}

// Each encoding's bytes against python's codecs, as the outside oracle.
TEST(EscapedText, EncodingsMatchPythonCodecs) {
  const std::vector<std::string> texts = {
      "plain ASCII",
      "\xC3\xA9",                          // é
      "caf\xC3\xA9 \xE2\x82\xAC 5",         // café € 5
      "\xC5\x93\xC5\xA0\xE2\x80\x9C\xE2\x84\xA2",  // œŠ“™ (cp1252 0x80..0x9F)
      "\xC4\x80 A",                        // Ā: not in cp1252, left out
      "\xE6\x97\xA5\xE6\x9C\xAC",           // 日本
      "\xF0\x9F\x98\x80!",                  // emoji: a surrogate pair in UTF-16
      "tab\tcr\rlf\n",
      "",
  };
  struct Codec { int32_t kind; const char* python; };
  // The UTF-8 kind with a mark is compared with plain utf-8, so encoding adds no mark by itself.
  // The number 99 is no known kind and is expected to act as UTF-8.
  const Codec codecs[] = {
      {kEncodingBinary, "utf-8"},     {kEncodingAscii, "utf-8"},
      {kEncodingAnsi, "cp1252"},      {kEncodingUtf8, "utf-8"},
      {kEncodingUtf8Bom, "utf-8"},    {kEncodingUtf16Le, "utf-16-le"},
      {kEncodingUtf16Be, "utf-16-be"}, {kEncodingUtf32Le, "utf-32-le"},
      {kEncodingUtf32Be, "utf-32-be"}, {99, "utf-8"},
  };
  std::string program = "import sys\ntexts = [";
  // The texts travel as hexadecimal, so quotes, line breaks and letters outside ASCII cannot upset
  // the program's source.
  for (const std::string& t : texts) program += "bytes.fromhex('" + Hex(t) + "').decode('utf-8'),";
  program += "]\nfor codec in [";
  for (const Codec& c : codecs) program += std::string("'") + c.python + "',";
  // The 'ignore' mode drops what a codec lacks, which is the behaviour expected of the encoder for
  // cp1252. One line is printed per pair, with the codec in the outer loop.
  program += "]:\n    for t in texts:\n        print(t.encode(codec, 'ignore').hex())\n";
  const std::vector<std::string> expected = Lines(Python(program));
  ASSERT_EQ(texts.size() * std::size(codecs), expected.size());
  // Runs through the printed lines in the program's own order, so the two loops below must be
  // nested the same way.
  std::size_t k = 0;
  for (const Codec& c : codecs) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(testing::Message() << c.python << " " << Hex(t));
      std::string bytes, err;
      ASSERT_TRUE(EncodeEscapedText(t, c.kind, bytes, &err));
      EXPECT_EQ(expected[k], Hex(bytes));
      // The size function has to agree with the bytes really produced, since sizes are planned
      // before anything is written.
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), EncodedTextSize(t, c.kind));
      ++k;
    }
  }
}

TEST(EscapedText, EscapesKeepTheirByteInEveryEncoding) {
  struct Case { int32_t kind; const char* text; const char* hex; };
  // An escape gives one raw byte and is not widened to the encoding's unit. In UTF-16 LE "a0x00b"
  // is 61 00, then the lone 00, then 62 00. The literal before "0xE9" is split because the hex
  // escape \xA9 would otherwise take in the zero that follows.
  const Case cases[] = {
      {kEncodingUtf8, "ab0x0Dcd", "61620d6364"},
      {kEncodingUtf16Le, "a0x00b", "61000062 00"},
      {kEncodingUtf16Be, "0xFF\xC3\xA9", "ff00e9"},
      {kEncodingUtf32Le, "0x0d0x0a", "0d0a"},
      {kEncodingAnsi, "\xC3\xA9" "0xE9", "e9e9"},
      {kEncodingUtf16Le, "00x41", "300041"},
  };
  for (const Case& c : cases) {
    std::string expected = c.hex;
    // Blanks in the expected text are for reading only and are removed before the comparison.
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    std::string bytes;
    ASSERT_TRUE(EncodeEscapedText(c.text, c.kind, bytes, nullptr)) << c.text;
    EXPECT_EQ(expected, Hex(bytes)) << c.text << " in " << c.kind;
  }
}

TEST(EscapedText, AccentedHeaderSizes) {
  // The letter e with acute accent: one byte in ansi, two in UTF-8 and UTF-16, four in UTF-32.
  EXPECT_EQ(1, EncodedTextSize("\xC3\xA9", kEncodingAnsi));
  EXPECT_EQ(2, EncodedTextSize("\xC3\xA9", kEncodingUtf8));
  EXPECT_EQ(2, EncodedTextSize("\xC3\xA9", kEncodingUtf16Le));
  EXPECT_EQ(4, EncodedTextSize("\xC3\xA9", kEncodingUtf32Le));
  // A broken escape is reported as -1, so that it cannot be taken for an empty text of size 0.
  EXPECT_EQ(-1, EncodedTextSize("ab0x", kEncodingUtf8));
}

TEST(EscapedText, InvalidUtf8BecomesReplacementCharacter) {
  std::string bytes;
  ASSERT_TRUE(EncodeEscapedText("a\xFFz", kEncodingUtf16Le, bytes, nullptr));
  // The added line break is the one python's print puts after the hexadecimal text.
  EXPECT_EQ(Python("print('a\\ufffdz'.encode('utf-16-le').hex())"), Hex(bytes) + "\n");
  ASSERT_TRUE(EncodeEscapedText("a\xFF", kEncodingAnsi, bytes, nullptr));
  EXPECT_EQ("61", Hex(bytes));  // U+FFFD has no Windows-1252 byte
  // These three bytes would decode to the surrogate U+D800, which UTF-8 does not allow. Each byte
  // is replaced on its own, giving three characters of four bytes, 12 in all.
  ASSERT_TRUE(EncodeEscapedText("\xED\xA0\x80", kEncodingUtf32Be, bytes, nullptr));
  EXPECT_EQ(3u * 4u, bytes.size());  // an encoded surrogate is not a character
}

// A memory stream, to see what WriteEscapedText leaves in a stream that held something before.
class TMemoryStream : public TStream {
 public:
  std::string data;
  int64_t pos = 0;
  std::size_t Read(void* buffer, std::size_t count) override {
    // Near the end less than count is copied, and at the end the result is 0.
    const std::size_t n = std::min<std::size_t>(count, data.size() - static_cast<std::size_t>(pos));
    std::memcpy(buffer, data.data() + pos, n);
    pos += static_cast<int64_t>(n);
    return n;
  }
  void Write(const void* buffer, std::size_t count) override {
    // The stream grows only when the write goes past its end. A shorter write in the middle keeps
    // the old tail, which is what lets the test below notice a stream that was not emptied.
    if (data.size() < static_cast<std::size_t>(pos) + count) data.resize(pos + count);
    std::memcpy(data.data() + pos, buffer, count);
    pos += static_cast<int64_t>(count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos = (origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::End ? Size() : pos) + offset;
    return pos;
  }
  int64_t Size() override { return static_cast<int64_t>(data.size()); }
  // The position is left where it was, so shortening the stream does not also rewind it.
  void SetSize(int64_t size) override { data.resize(static_cast<std::size_t>(size)); }
};

TEST(EscapedText, WriteEmptiesTheStreamFirst) {
  TMemoryStream stream;
  stream.data = "previous content that is longer";
  // A position away from the start. If WriteEscapedText emptied the stream without going back to
  // 0, five zero bytes would come before the text.
  stream.pos = 5;
  WriteEscapedText("hi0x21", kEncodingUtf16Be, stream);
  EXPECT_EQ("0068006921", Hex(stream.data));

  stream.data = "keep";
  try {
    WriteEscapedText("0xZZ", kEncodingUtf8, stream);
    FAIL() << "no error for a broken escape";
  } catch (const std::invalid_argument& e) {
    // The wording is compared exactly, so changing it breaks this test.
    EXPECT_STREQ("No Hexadecimal-Number", e.what());
  }
  // The text must be checked before the stream is emptied, or a broken escape would cost the old
  // content.
  EXPECT_EQ("keep", stream.data);
}

// ---- Set id -----------------------------------------------------------------------------------

TEST(SetId, RandomVersion4Uuid) {
  const std::string a = NewSetId();
  const std::string b = NewSetId();
  EXPECT_NE(a, b);
  // The 4 that opens the third group is the version, and 8, 9, a or b at the start of the fourth
  // is the variant. Only lower-case digits are accepted.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  // Python prints the id again from its parsed value, so equality confirms the usual spelling
  // along with version and variant.
  EXPECT_EQ("4 rfc4122 " + a + "\n",
            Python("import uuid\nu = uuid.UUID('" + a +
                   "')\nprint(u.version, 'rfc4122' if u.variant == uuid.RFC_4122 else 'other', u)"));
}

}  // namespace
}  // namespace kelvra
