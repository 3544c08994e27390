// Drives TTextCutter the way the split engine does: the source position at the start of each
// piece, one search per piece, the position moved on by the bytes found. Outside answers come
// from GNU split, wc, python3's csv and re modules.
#include "KelvraTextCut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"
#include "KelvraTextDetect.h"

namespace kelvra {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

struct TLogLine {
  std::string text;
  // The levels seen in the tests below are 0 for the record count, 1 for warnings about the source
  // or an oversized piece, and 2 for the message of a failed run.
  int32_t level;
};

// What a run of the cutter over a whole source gave.
struct TCutResult {
  std::vector<std::string> pieces;
  std::vector<int64_t> ends;  // source offset where each piece ends
  std::string header;
  std::vector<TLogLine> logs;
  // Stays -1 unless the cutter calls failRun. The tests compare it with -1 for a run that went
  // through and with 3 for a header above the limit.
  int32_t failKind = -1;
  bool positionKept = true;  // every search left the source position where it found it
};

// The counters and flags in this fixture add up over all Cut calls of one test, because Cut resets
// none of them. A test that cuts several times and looks at blockBytes, or makes the run abort,
// has to reset them itself between the calls.
class TextCutTest : public ::testing::Test {
 protected:
  std::string SourcePath() const { return dir / "source.bin"; }

  // The callbacks hold references to the result and to the fixture, so the result must live at
  // least as long as the cutter that gets these events. Callers declare it before the cutter,
  // which is therefore destroyed first.
  TTextCutEvents Events(TCutResult& out) {
    TTextCutEvents events;
    events.reportBlock = [this](int64_t bytes) {
      blockBytes += bytes;
      ++blocks;
      // A negative abortAfterBlocks switches this off. Once the limit is reached, aborted stays
      // true for later cutters too, until the test clears it.
      if (abortAfterBlocks >= 0 && blocks >= abortAfterBlocks) aborted = true;
    };
    events.isAborted = [this] { return aborted; };
    events.progress = [this](int32_t percent) { percents.push_back(percent); };
    events.log = [&out](const std::string& text, int32_t level) {
      out.logs.push_back({text, level});
    };
    // Lets a test charge piece 1 differently from the later pieces, so that the same maximum size
    // leaves them different room for data.
    events.pieceOverhead = [this](int32_t piece) {
      return piece == 1 ? firstOverhead : otherOverhead;
    };
    events.failRun = [&out](int32_t kind) { out.failKind = kind; };
    return events;
  }

  // Cuts the whole source as the engine would. prepare: run PrepareRun first.
  TCutResult Cut(const std::string& data, const TTextCutSettings& settings, bool prepare = false) {
    WriteFile(SourcePath(), data);
    TFile source(SourcePath(), TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
    TCutResult out;
    std::string header;
    // The cutter writes the automatic header through this string, which is why it is copied into
    // the result only after the last search.
    TTextCutter cutter(source, static_cast<int64_t>(data.size()), settings, header, Events(out));
    cutter.CompileSeparator();
    // A refused preparation returns an empty result. Logs and failKind are still filled, since the
    // callbacks write straight into the result.
    if (prepare && !cutter.PrepareRun()) return out;
    // Read before the first search, so it shows the value the record count led to, or the one from
    // the settings when no count was made.
    perPieceAfterPrepare = cutter.PerPiece();
    int64_t pos = 0;
    for (int32_t piece = 1; pos < static_cast<int64_t>(data.size()); ++piece) {
      if (piece > static_cast<int32_t>(data.size()) + 2) {
        ADD_FAILURE() << "the cutter does not move on";
        break;
      }
      // A search starts at the current source position and puts it back afterwards, so the caller
      // has to move on by itself. Without this seek, piece 2 would search from byte 0 again.
      source.Seek(pos);
      const int64_t n = cutter.FindCut(piece);
      // Checked before the result is looked at, so that a search which gives up with 0 is held to
      // the same rule as one that finds a cut.
      if (source.Position() != pos) out.positionKept = false;
      // Zero is what an aborted or failed search gives. The pieces cut before it stay in the
      // result.
      if (n <= 0) break;
      out.pieces.push_back(data.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
      pos += n;
      // The sum of the returned lengths is stored, not the size of the copied piece: substr stops
      // at the end of the data, so a length that reaches too far would show here and not in
      // pieces.
      out.ends.push_back(pos);
    }
    out.header = header;
    return out;
  }

  // Pieces of GNU split run with the given options on the file.
  std::vector<std::string> GnuSplit(const std::string& data, const std::string& options) {
    const std::string folder = dir / "gnu";
    // The folder is emptied first because some tests call this several times. Left-over out.*
    // files of a run with more pieces would otherwise be listed as pieces of the next one.
    RunCommand("rm -rf " + ShellQuote(folder) + " && mkdir " + ShellQuote(folder));
    WriteFile(folder + "/in", data);
    // Four-digit numeric suffixes make the sorted order of ls the order of the pieces, for up to
    // 10000 of them. The && chain passes a failure of any step on to the exit code checked below.
    const auto listed = RunCommand("cd " + ShellQuote(folder) + " && split " + options +
                                   " -a 4 -d in out. && ls out.*");
    EXPECT_EQ(0, listed.exitCode);
    std::vector<std::string> pieces;
    std::istringstream names(listed.output);
    for (std::string name; std::getline(names, name);) pieces.push_back(ReadFile(folder + "/" + name));
    return pieces;
  }

  // Offsets printed one per line by a python3 program given the source path.
  std::vector<int64_t> PythonOffsets(const std::string& program, const std::string& data) {
    WriteFile(dir / "oracle.py", program);
    WriteFile(dir / "oracle.in", data);
    const auto run = RunCommand("python3 " + ShellQuote(dir / "oracle.py") + " " +
                                ShellQuote(dir / "oracle.in"));
    EXPECT_EQ(0, run.exitCode);
    std::vector<int64_t> offsets;
    std::istringstream lines(run.output);
    // Blank lines are skipped because printing an empty list still gives one. Any other output
    // that is not a number makes stoll throw and fails the test.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) offsets.push_back(std::stoll(line));
    return offsets;
  }

  TScopedTempDir dir;
  int64_t blockBytes = 0;
  int64_t blocks = 0;
  int64_t abortAfterBlocks = -1;
  bool aborted = false;
  std::vector<int32_t> percents;
  int64_t firstOverhead = 0;
  int64_t otherOverhead = 0;
  int64_t perPieceAfterPrepare = 0;
};

// Leaves the record mode and the separator expression at their defaults, so the pattern alone
// decides where the cuts fall.
TTextCutSettings Occurrences(const std::string& pattern, int64_t perPiece, bool cutBefore) {
  TTextCutSettings s;
  s.pattern = pattern;
  s.perPiece = perPiece;
  s.cutBefore = cutBefore;
  return s;
}

TTextCutSettings Records(int32_t mode, int64_t perPiece, int32_t encoding = kEncodingAscii) {
  TTextCutSettings s;
  s.recordMode = mode;
  s.perPiece = perPiece;
  s.encoding = encoding;
  return s;
}

// The record mode stays at lines. The expression set on top of it takes the place of the line end
// as the mark that closes a record, and perPiece then counts separators.
TTextCutSettings Separators(const std::string& expr, int32_t group, bool cutBefore,
                            int64_t perPiece = 1) {
  TTextCutSettings s = Records(kRecordModeLines, perPiece);
  s.separatorExpr = expr;
  s.separatorGroup = group;
  s.separatorCutBefore = cutBefore;
  return s;
}

// Text lines of varied lengths (some far longer than a block), deterministic.
std::string RandomLines(std::size_t lineCount, uint32_t seed, const std::string& eol = "\n") {
  std::mt19937 rng(seed);
  std::string text;
  for (std::size_t i = 0; i < lineCount; ++i) {
    const std::size_t length = (i % 97 == 13) ? 70000 + rng() % 5000 : rng() % 300;
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>('a' + rng() % 26);
    text += eol;
  }
  return text;
}

// ---- Occurrences ---------------------------------------------------------------------------

struct OccurrenceCase {
  const char* label;
  const char* source;
  const char* pattern;
  int64_t perPiece;
  bool cutBefore;
  std::vector<std::string> pieces;
};

TEST_F(TextCutTest, OccurrenceCasesCutWhereThePatternSays) {
  // In the before cases, an occurrence at the very start of a piece is not counted.
  // "aENDbENDcENDd" with 2 per piece is cut ahead of the second END, at byte 5. The next piece
  // begins with that END, finds one more at byte 9, which is fewer than 2, and so runs to the end.
  // Were the first one counted, a piece that starts with the pattern could be cut at length 0 and
  // the run would stop.
  const std::vector<OccurrenceCase> cases = {
      {"after, 2 per piece", "aENDbENDcENDd", "END", 2, false, {"aENDbEND", "cENDd"}},
      {"before, 2 per piece", "aENDbENDcENDd", "END", 2, true, {"aENDb", "ENDcENDd"}},
      {"source starts with the pattern, before", "ENDaENDbENDc", "END", 1, true,
       {"ENDa", "ENDb", "ENDc"}},
      {"pattern only as the last bytes is not found", "abcEND", "END", 1, false, {"abcEND"}},
      {"pattern one byte before the end", "abcENDx", "END", 1, false, {"abcEND", "x"}},
      {"overlapping occurrences each count", "aaaaa", "aa", 1, false, {"aa", "aa", "a"}},
      {"perPiece 0 counts as 1", "xEyEz", "E", 0, false, {"xE", "yE", "z"}},
      {"empty pattern occurs nowhere", "abc", "", 1, false, {"abc"}},
      {"pattern longer than the source", "ab", "abc", 1, false, {"ab"}},
  };
  for (const OccurrenceCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TCutResult r = Cut(c.source, Occurrences(c.pattern, c.perPiece, c.cutBefore));
    EXPECT_EQ(c.pieces, r.pieces);
    EXPECT_TRUE(r.positionKept);
    EXPECT_TRUE(r.logs.empty());
  }
}

// Every occurrence that does not end at the very end of the source is found, wherever the
// 64 KiB blocks fall: straddling a block, ending on a block's last byte, or in the short tail
// that follows the last full block.
TEST_F(TextCutTest, OccurrencesAcrossBlockBoundariesAreAllFound) {
  const std::string pattern = "END";
  // The sizes leave a tail of 2, 3 and 200 bytes after the first full block, and then a second
  // block that is 100 bytes short. A 2-byte tail is shorter than the pattern, so it can match only
  // together with bytes from the block before.
  for (int64_t size : {65536 + 2, 65536 + 3, 65536 + 200, 2 * 65536 - 100}) {
    // At 65533 the pattern ends on the block's last byte, at 65534 and 65535 it straddles the
    // edge, and at 65536 it opens the second block. size - 4 leaves one byte after the pattern and
    // must be found; size - 3 leaves none and must not.
    for (int64_t at : {int64_t{65530}, int64_t{65532}, int64_t{65533}, int64_t{65534},
                       int64_t{65535}, int64_t{65536}, size - 4, size - 3}) {
      // Drops positions that do not fit the smaller sizes: with 65538 bytes, a pattern at 65536
      // would need 65539.
      if (at < 0 || at + 3 > size) continue;
      SCOPED_TRACE("size " + std::to_string(size) + ", pattern at " + std::to_string(at));
      std::string data(static_cast<std::size_t>(size), 'x');
      data.replace(static_cast<std::size_t>(at), 3, pattern);
      const TCutResult r = Cut(data, Occurrences(pattern, 1, false));
      const bool endsAtSourceEnd = at + 3 == size;
      // With 65538 bytes and the pattern at 65535, the pattern ends at 65538, the end of the
      // source, so one piece is expected. At 65534 it ends at 65537 and a last piece of one byte
      // follows.
      const std::vector<int64_t> expected =
          endsAtSourceEnd ? std::vector<int64_t>{size} : std::vector<int64_t>{at + 3, size};
      EXPECT_EQ(expected, r.ends);
      EXPECT_TRUE(r.positionKept);
    }
  }
}

TEST_F(TextCutTest, OccurrenceCutsAgreeWithPythonOnALargeSource) {
  std::mt19937 rng(7);
  std::string data;
  while (data.size() < 300000) {
    data += std::string(rng() % 9000, static_cast<char>('a' + rng() % 3));
    data += "\r\n";
  }
  // The slice takes the third, sixth, ninth end and so on over the whole source, while the cutter
  // starts counting anew in each piece. Both agree because a piece begins right after a counted
  // occurrence, and CR LF cannot overlap itself.
  const auto expected = PythonOffsets(
      "import sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "ends=[]; i=d.find(b'\\r\\n')\n"
      "while i>=0:\n"
      "  if i+2<len(d): ends.append(i+2)\n"
      "  i=d.find(b'\\r\\n',i+1)\n"
      "ends=ends[2::3]\n"  // three occurrences per piece
      "print('\\n'.join(map(str,ends+[len(d)])))\n",
      data);
  const TCutResult r = Cut(data, Occurrences("\r\n", 3, false));
  EXPECT_EQ(expected, r.ends);
}

TEST_F(TextCutTest, OccurrenceAutomaticHeaderIsTakenUpToTheFirstOccurrence) {
  TTextCutSettings s = Occurrences("\n", 2, false);
  s.insertHeader = true;
  const TCutResult r = Cut("head\nl1\nl2\nl3\n", s);
  EXPECT_EQ("head\n", r.header);
  // The header's own occurrence counts in occurrence mode.
  EXPECT_EQ((std::vector<std::string>{"head\nl1\n", "l2\nl3\n"}), r.pieces);
}

TEST_F(TextCutTest, OccurrenceHeaderOfExactlyTheLimitFoundInTheSecondBlock) {
  // The first line feed ends at byte 65536: it is seen in the second block, and copying the
  // header must not disturb the scan of that block.
  const std::string head = std::string(65535, 'h') + "\n";
  TTextCutSettings s = Occurrences("\n", 2, false);
  s.insertHeader = true;
  const TCutResult r = Cut(head + "l1\nl2\nl3\nl4\nl5", s);
  EXPECT_EQ(head, r.header);
  // The header's line feed and the one of l1 make up the 2 of piece 1. The last piece has a single
  // occurrence left and therefore runs to the end of the source.
  EXPECT_EQ((std::vector<std::string>{head + "l1\n", "l2\nl3\n", "l4\nl5"}), r.pieces);
  // The limit is inclusive: a header of exactly 65536 bytes is accepted, while the 70001 bytes in
  // the next test are refused.
  EXPECT_EQ(-1, r.failKind);
}

TEST_F(TextCutTest, AutomaticHeaderAboveTheLimitFailsTheRun) {
  const std::string longLine(70000, 'h');
  for (const bool occurrence : {true, false}) {
    SCOPED_TRACE(occurrence ? "occurrence mode" : "lines mode");
    TTextCutSettings s = occurrence ? Occurrences("\n", 1, false) : Records(kRecordModeLines, 1);
    s.insertHeader = true;
    const TCutResult r = Cut(longLine + "\nabc\n", s);
    EXPECT_TRUE(r.pieces.empty());
    EXPECT_EQ(3, r.failKind);
    // ASSERT rather than EXPECT, because the lines below index the first entry and must not run on
    // an empty list.
    ASSERT_EQ(1u, r.logs.size());
    EXPECT_EQ("The automatic header (1 lines) exceeds 65536 bytes", r.logs[0].text);
    EXPECT_EQ(2, r.logs[0].level);
    EXPECT_TRUE(r.header.empty());
    EXPECT_TRUE(r.positionKept);
  }
}

// ---- Lines and CSV records -----------------------------------------------------------------

TEST_F(TextCutTest, LinesAgreeWithGnuSplit) {
  for (const std::string eol : {"\n", "\r\n"}) {
    for (const bool finalEol : {true, false}) {
      SCOPED_TRACE((eol == "\n" ? std::string("LF") : std::string("CRLF")) +
                   (finalEol ? "" : ", no final line end"));
      // 400 lines include four that are longer than a block. With the tail added there are 401
      // records, and the last one has no line end, which split also counts as a line of its own.
      std::string data = RandomLines(400, 3, eol);
      if (!finalEol) data += "tail without end";
      for (const int64_t perPiece : {1, 7}) {
        const TCutResult r = Cut(data, Records(kRecordModeLines, perPiece));
        EXPECT_EQ(GnuSplit(data, "-l " + std::to_string(perPiece)), r.pieces);
        EXPECT_TRUE(r.positionKept);
      }
    }
  }
}

TEST_F(TextCutTest, AutomaticHeaderStaysInPieceOneAndIsNotCounted) {
  const std::string body = RandomLines(50, 11);
  TTextCutSettings s = Records(kRecordModeLines, 2);
  s.insertHeader = true;
  const TCutResult r = Cut("id,name\n" + body, s);
  EXPECT_EQ("id,name\n", r.header);
  // Only the body goes to split, since the header line must not use up one of the 2 records of
  // piece 1. It is put in front of the first piece afterwards, so piece 1 holds three lines and
  // the others two.
  std::vector<std::string> expected = GnuSplit(body, "-l 2");
  expected[0] = "id,name\n" + expected[0];
  EXPECT_EQ(expected, r.pieces);
}

TEST_F(TextCutTest, AutomaticHeaderLeavesOutTheInsertedByteOrderMark) {
  TTextCutSettings s = Records(kRecordModeLines, 1, kEncodingUtf8Bom);
  s.insertHeader = true;
  s.headerLines = 2;
  // These 3 bytes are left out of the header copy but stay in piece 1, which is cut from the
  // source as it is. Two header lines plus one record make piece 1 the whole source.
  s.insertedBomBytes = 3;
  const TCutResult r = Cut("\xEF\xBB\xBFh1\nh2\nrow\n", s);
  EXPECT_EQ("h1\nh2\n", r.header);
  EXPECT_EQ((std::vector<std::string>{"\xEF\xBB\xBFh1\nh2\nrow\n"}), r.pieces);
}

TEST_F(TextCutTest, MaximumPieceSizeBoundsPiecesAndIsolatesLongRecords) {
  firstOverhead = 10;
  otherOverhead = 20;
  // Limits: piece 1 holds 40 data bytes at most, later pieces 30.
  const std::string data = "aaaaaaaaa\nbbbbbbbbb\ncccccccccc cccccccccc cccccccccc cccccccccc\n"
                           "ddddddddd\neeeeeeeee\nfffffffff\n";
  // The count of 100 is never reached, so size alone decides. The limits are 50 - 10 = 40 and 50 -
  // 20 = 30. Piece 1 takes 10 + 10 bytes, as the 44-byte record would make 64. That record exceeds
  // 30 even alone, so it becomes a piece by itself and is warned about. Piece 3 holds 10 + 10 + 10
  // = 30, which just fits.
  TTextCutSettings s = Records(kRecordModeLines, 100);
  s.recordMaxBytes = 50;
  const TCutResult r = Cut(data, s);
  EXPECT_EQ((std::vector<std::string>{"aaaaaaaaa\nbbbbbbbbb\n",
                                      "cccccccccc cccccccccc cccccccccc cccccccccc\n",
                                      "ddddddddd\neeeeeeeee\nfffffffff\n"}),
            r.pieces);
  ASSERT_EQ(1u, r.logs.size());
  // The size in the message includes the overhead of the piece: 44 data bytes + 20 = 64.
  EXPECT_EQ("Piece 2 holds a single record larger than the maximum piece size (50 bytes): "
            "64 bytes",
            r.logs[0].text);
  EXPECT_EQ(1, r.logs[0].level);
}

TEST_F(TextCutTest, MaximumPieceSizeSpanningBlocks) {
  // Records of 1000 bytes, pieces of at most 100000 bytes: several blocks per piece.
  std::string data;
  for (int i = 0; i < 1000; ++i) data += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
  TTextCutSettings s = Records(kRecordModeLines, 1000000);
  s.recordMaxBytes = 100000;
  const TCutResult r = Cut(data, s);
  // 100 records of 1000 bytes fill the limit exactly, with both overheads at 0. A limit treated as
  // exclusive would give 99 records per piece and differ from split.
  EXPECT_EQ(GnuSplit(data, "-l 100"), r.pieces);
  EXPECT_TRUE(r.logs.empty());
}

// RFC 4180 records, some with quoted line breaks (LF and CR LF) and doubled quotes, one quoted
// field open across each 64 KiB block boundary.
std::string CsvWithQuotedBreaks() {
  std::mt19937 rng(5);
  std::string data;
  auto field = [&rng]() {
    std::string f;
    const std::size_t length = rng() % 40;
    for (std::size_t k = 0; k < length; ++k) f += static_cast<char>('a' + rng() % 26);
    return f;
  };
  for (int64_t boundary = 65536; boundary <= 3 * 65536; boundary += 65536) {
    // Filling stops 500 bytes short of the boundary. A row has at most 162 bytes, so the last one
    // still ends well before the boundary and the quoted field below is sure to open ahead of it.
    while (static_cast<int64_t>(data.size()) < boundary - 500) {
      switch (rng() % 4) {
        case 0: data += field() + ",\"" + field() + "\n" + field() + "\"," + field() + "\n"; break;
        case 1: data += "\"" + field() + "\"\"q\"\"\r\n" + field() + "\",x\r\n"; break;
        default: data += field() + "," + field() + "\n"; break;
      }
    }
    data += "open,\"";
    // The field is kept open for at least 300 bytes past the boundary, with line feeds and doubled
    // quotes inside. A scanner that loses its quote state between two blocks would end a record at
    // one of these line feeds.
    while (static_cast<int64_t>(data.size()) < boundary + 300)
      data += field() + (rng() % 3 == 0 ? "\n" : "\"\"");
    data += "\",closed\n";
  }
  return data;
}

// The generator adds the length of a line at the moment csv.reader asks for it, so when a row
// comes out, pos[0] is the offset where that record ends, also for a row made of several lines.
// latin-1 maps one byte to one character, which makes the lengths byte counts, and cutting at LF
// by hand keeps the CR bytes in them.
constexpr const char* kPythonCsvEnds =
    "import csv,sys\n"
    "d=open(sys.argv[1],'rb').read().decode('latin-1')\n"
    "lines=[]; s=0\n"
    "while s<len(d):\n"
    "  j=d.find('\\n',s)\n"
    "  j=len(d) if j<0 else j+1\n"
    "  lines.append(d[s:j]); s=j\n"
    "pos=[0]\n"
    "def feed():\n"
    "  for l in lines:\n"
    "    pos[0]+=len(l); yield l\n"
    "print('\\n'.join(str(pos[0]) for r in csv.reader(feed())))\n";

TEST_F(TextCutTest, CsvRecordsAgreeWithPythonCsv) {
  const std::string data = CsvWithQuotedBreaks();
  const std::vector<int64_t> expected = PythonOffsets(kPythonCsvEnds, data);
  // Checks the outside answer before it is used: enough records to mean something, and a last
  // offset that accounts for the whole source.
  ASSERT_GT(expected.size(), 100u);
  ASSERT_EQ(static_cast<int64_t>(data.size()), expected.back());
  const TCutResult r = Cut(data, Records(kRecordModeCsv, 1));
  EXPECT_EQ(expected, r.ends);
  // Lines mode ignores the quotes and cuts more often.
  EXPECT_GT(Cut(data, Records(kRecordModeLines, 1)).ends.size(), expected.size());

  std::vector<int64_t> everyFifth;
  // Index 4 is the end of the fifth record, 9 that of the tenth. The last, shorter piece is added
  // only when the number of records is not a multiple of 5, so its end is not listed twice.
  for (std::size_t i = 4; i < expected.size(); i += 5) everyFifth.push_back(expected[i]);
  if (everyFifth.empty() || everyFifth.back() != expected.back()) everyFifth.push_back(expected.back());
  EXPECT_EQ(everyFifth, Cut(data, Records(kRecordModeCsv, 5)).ends);
}

TEST_F(TextCutTest, CsvAutomaticHeaderIsOneCsvRecord) {
  TTextCutSettings s = Records(kRecordModeCsv, 1);
  s.insertHeader = true;
  const TCutResult r = Cut("\"id\nkey\",name\n1,\"a\nb\"\n2,c\n", s);
  EXPECT_EQ("\"id\nkey\",name\n", r.header);
  EXPECT_EQ((std::vector<std::string>{"\"id\nkey\",name\n1,\"a\nb\"\n", "2,c\n"}), r.pieces);
}

// Works on single code units and adds no byte order mark. A caller that wants one puts U+FEFF into
// the text.
std::string EncodeUtf16(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST_F(TextCutTest, Utf16RecordsEndOnlyAtWholeLineFeedUnits) {
  // U+0A0A and U+0D0A hold the byte 0x0A in units that are not line feeds.
  const std::vector<std::u16string> lines = {u"\uFEFFhead\r\n", u"x\u0A0Ay\n", u"\u0D0A\u010A\n",
                                             u"\"q\nq\"\n", u"last"};
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    std::string data;
    std::vector<int64_t> ends;
    for (const auto& line : lines) {
      data += EncodeUtf16(line, bigEndian);
      ends.push_back(static_cast<int64_t>(data.size()));
    }
    TTextCutSettings s = Records(kRecordModeLines, 1, bigEndian ? kEncodingUtf16Be : kEncodingUtf16Le);
    s.insertHeader = true;
    s.insertedBomBytes = 2;
    const TCutResult r = Cut(data, s);
    // Piece 1 holds the header line and one record; lines mode cuts inside the quotes.
    EXPECT_EQ((std::vector<int64_t>{ends[1], ends[2], ends[2] + 6, ends[3], ends[4]}), r.ends);
    EXPECT_EQ(EncodeUtf16(u"head\r\n", bigEndian), r.header);

    // CSV keeps the quoted line break.
    s.recordMode = kRecordModeCsv;
    // Without the header, the first line counts as a record, so ends[0] comes back as a cut.
    s.insertHeader = false;
    EXPECT_EQ((std::vector<int64_t>{ends[0], ends[1], ends[2], ends[3], ends[4]}),
              Cut(data, s).ends);
  }
}

TEST_F(TextCutTest, Utf32RecordsCountFourByteUnits) {
  std::string data;
  for (const char32_t c : std::u32string(U"ab\n\U00010A0Ac\nd")) {
    const uint32_t v = static_cast<uint32_t>(c);
    data += std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                        static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  }
  // U+10A0A is stored as 0A 0A 01 00, two bytes of 0x0A that end no record. "ab" and its line feed
  // take 12 bytes, the next line another 12, and the final "d" 4.
  EXPECT_EQ((std::vector<int64_t>{12, 24, 28}),
            Cut(data, Records(kRecordModeLines, 1, kEncodingUtf32Le)).ends);
}

// ---- Counting records ----------------------------------------------------------------------

TEST_F(TextCutTest, CountedRecordsAgreeWithWc) {
  struct CountCase {
    const char* label;
    std::string data;
    bool header;
    int64_t extra;  // records beyond wc -l's count of line feeds
  };
  const std::vector<CountCase> cases = {
      {"final line end", RandomLines(300, 2), false, 0},
      {"no final line end", RandomLines(300, 2) + "tail", false, 1},
      {"automatic header", RandomLines(300, 2), true, -1},
      {"CRLF", RandomLines(120, 4, "\r\n"), false, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "wc.in", c.data);
    // The file comes in through a redirection so that wc prints the bare number, without a file
    // name after it.
    const auto wc = RunCommand("wc -l < " + ShellQuote(dir / "wc.in"));
    const int64_t lineFeeds = std::stoll(wc.output);
    TTextCutSettings s = Records(kRecordModeLines, 1);
    s.insertHeader = c.header;
    s.recordPieceCount = 7;
    const TCutResult r = Cut(c.data, s, true);
    const int64_t count = lineFeeds + c.extra;
    // Rounded up so that 7 pieces are enough: 300 records give 306 / 7 = 43, and 7 * 43 = 301
    // covers them. Rounding down to 42 would leave 6 records for an eighth piece.
    const int64_t perPiece = (count + 6) / 7;
    EXPECT_EQ(perPiece, perPieceAfterPrepare);
    ASSERT_FALSE(r.logs.empty());
    EXPECT_EQ("Counted " + std::to_string(count) + " records: " + std::to_string(perPiece) +
                  " per piece",
              r.logs[0].text);
    EXPECT_EQ(0, r.logs[0].level);
    EXPECT_LE(r.pieces.size(), 7u);
  }
}

TEST_F(TextCutTest, TenRecordsIntoThreePiecesGiveFourPerPiece) {
  TTextCutSettings s = Records(kRecordModeLines, 1);
  s.recordPieceCount = 3;
  const TCutResult r = Cut("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", s, true);
  // 10 records in 3 pieces need 4 per piece, rounded up, which replaces the 1 in the settings. The
  // pieces then hold 4, 4 and 2 records.
  EXPECT_EQ((std::vector<std::string>{"1\n2\n3\n4\n", "5\n6\n7\n8\n", "9\n10\n"}), r.pieces);
  ASSERT_EQ(1u, r.logs.size());
  EXPECT_EQ("Counted 10 records: 4 per piece", r.logs[0].text);
}

TEST_F(TextCutTest, CsvCountAgreesWithPythonCsv) {
  const std::string data = CsvWithQuotedBreaks();
  const auto records = PythonOffsets(kPythonCsvEnds, data).size();
  TTextCutSettings s = Records(kRecordModeCsv, 1);
  // With a single piece wanted, the records per piece are the record count itself, so it can be
  // compared with Python's directly.
  s.recordPieceCount = 1;
  const TCutResult r = Cut(data, s, true);
  EXPECT_EQ(static_cast<int64_t>(records), perPieceAfterPrepare);
  EXPECT_EQ(1u, r.pieces.size());
}

TEST_F(TextCutTest, BinarySourceInRecordModeIsWarnedAbout) {
  // The length is passed along because a string built from the bare literal would end at the NUL.
  // The line feed is the fourth byte, hence the cuts at 4 and 5.
  const TCutResult r = Cut(std::string("a\0b\nc", 5), Records(kRecordModeLines, 1, kEncodingBinary), true);
  ASSERT_EQ(1u, r.logs.size());
  EXPECT_EQ("The source contains NUL bytes and is not recognised as text: its lines are cut at "
            "each byte 0x0A, as 8-bit text.",
            r.logs[0].text);
  EXPECT_EQ(1, r.logs[0].level);
  EXPECT_EQ((std::vector<int64_t>{4, 5}), r.ends);
}

// ---- Separator expressions -----------------------------------------------------------------

// A text of ~400 KB: records separated by "---" lines (LF or CR LF), "== title" lines of up to
// 6000 bytes placed across the window edges.
std::string SeparatedText() {
  std::mt19937 rng(9);
  std::string data;
  while (data.size() < 400000) {
    const std::size_t length = rng() % 3000;
    // The filler consists of lower-case letters and line feeds, so dashes and equal signs come
    // from the switch below and nowhere else. That keeps the separators clearly apart from the
    // data.
    for (std::size_t k = 0; k < length; ++k)
      data += (k % 61 == 60) ? '\n' : static_cast<char>('a' + rng() % 26);
    switch (rng() % 3) {
      case 0: data += "\n---\n"; break;
      case 1: data += "\r\n---\r\n"; break;
      default: data += "\n== " + std::string(rng() % 6000, 't') + "\n"; break;
    }
  }
  return data;
}

struct SeparatorCase {
  const char* label;
  const char* expr;
  const char* python;  // the same expression for python3's re (bytes, MULTILINE)
  int32_t group;
  bool cutBefore;
};

TEST_F(TextCutTest, SeparatorCutsAgreeWithPythonRe) {
  const std::string data = SeparatedText();
  // The title pattern is spelled differently for Python because its dot stops at a line feed but
  // not at a carriage return. In the last case, a line feed without dashes after it matches while
  // group 1 takes no part.
  const std::vector<SeparatorCase> cases = {
      {"dashes, cut after", R"(\r?\n---\r?\n)", R"(\r?\n---\r?\n)", 0, false},
      {"dashes, cut before", R"(\r?\n---\r?\n)", R"(\r?\n---\r?\n)", 0, true},
      {"titles, cut before", R"(^== .*$)", R"(^== [^\r\n]*$)", 0, true},
      {"titles, cut after the group", R"(^== (t*)$)", R"(^== (t*)$)", 1, false},
      {"group that often takes no part", R"(\n(---)?)", R"(\n(---)?)", 1, true},
  };
  for (const SeparatorCase& c : cases) {
    SCOPED_TRACE(c.label);
    // m.start(g) is negative when the group took no part in the match. The test against last drops
    // a cut at byte 0 or at the previous cut, where the piece would be empty; this mirrors how the
    // cutter passes over a separator at the start of a piece. The end of the data is added unless
    // the last cut is already there.
    const std::string program =
        std::string("import re,sys\n"
                    "d=open(sys.argv[1],'rb').read()\n"
                    "g=") + std::to_string(c.group) + "\n" +
        "cuts=[]; last=0\n"
        "for m in re.finditer(rb'" + c.python + "', d, re.M):\n"
        "  if m.start(g) < 0: continue\n"
        "  at = m.start(g) if " + (c.cutBefore ? "True" : "False") + " else m.end(g)\n"
        "  if at > last: cuts.append(at); last = at\n"
        "if not cuts or cuts[-1] < len(d): cuts.append(len(d))\n"
        "print('\\n'.join(map(str,cuts)))\n";
    const std::vector<int64_t> expected = PythonOffsets(program, data);
    ASSERT_GT(expected.size(), 50u);
    // The fixture adds up the bytes over all cases, so the bound below would fail from a later
    // case on without this reset.
    blockBytes = 0;
    const TCutResult r = Cut(data, Separators(c.expr, c.group, c.cutBefore));
    EXPECT_EQ(expected, r.ends);
    EXPECT_TRUE(r.positionKept);
    // The window re-reads little at its edges: the source is read about once.
    EXPECT_LT(blockBytes, 2 * static_cast<int64_t>(data.size()));
  }
}

TEST_F(TextCutTest, SeparatorGroupThatTakesNoPartIsPassedOver) {
  // ';' matches without group 1: never a separator.
  const TCutResult r = Cut("a;b\nc;d\ne", Separators(R"(;|(\n))", 1, false));
  EXPECT_EQ((std::vector<std::string>{"a;b\n", "c;d\n", "e"}), r.pieces);
}

TEST_F(TextCutTest, EmptyMatchExpressionCutsAtLineStarts) {
  const std::string data = RandomLines(300, 8);
  // "^" matches zero bytes at the start of a line. The match at the piece's own start is not
  // counted, so the third one is the start of the fourth line and a piece holds 3 lines, as with
  // split -l 3.
  const TCutResult r = Cut(data, Separators("^", 0, true, 3));
  EXPECT_EQ(GnuSplit(data, "-l 3"), r.pieces);
}

TEST_F(TextCutTest, SeparatorsWithMaximumSizeAndCountedRecords) {
  const std::string data = SeparatedText();
  // The count is set far above the number of separators, so the size limit alone makes the cuts.
  // It leaves 20000 - 100 = 19900 data bytes per piece.
  TTextCutSettings s = Separators(R"(\r?\n---\r?\n)", 0, false, 1000000);
  s.recordMaxBytes = 20000;
  firstOverhead = otherOverhead = 100;
  blockBytes = 0;
  const TCutResult r = Cut(data, s);
  // A piece that ends before the last separator found searches on from inside the window.
  EXPECT_LT(blockBytes, 2 * static_cast<int64_t>(data.size()));
  std::string joined;
  for (const std::string& piece : r.pieces) {
    joined += piece;
    const bool endsAtSeparator = piece.ends_with("\n---\n") || piece.ends_with("\r\n---\r\n");
    EXPECT_TRUE(endsAtSeparator || &piece == &r.pieces.back());
    // A piece over the limit holds one record, with the warning.
    if (piece.size() > 19900) {
      // 7 bytes is the length of the longer separator, CR LF, three dashes, CR LF. Taking them off
      // removes the piece's own closing separator, so one that is still found would mean a second
      // record.
      const auto inner = piece.substr(0, piece.size() - 7);
      EXPECT_EQ(std::string::npos, inner.find("\n---\n"));
    }
  }
  EXPECT_EQ(data, joined);
  // Greedy: two neighbouring pieces never fit together.
  for (std::size_t i = 0; i + 1 < r.pieces.size(); ++i) {
    const auto next = r.pieces[i + 1];
    const auto firstRecord = next.find("---");
    if (firstRecord == std::string::npos) continue;
    // firstRecord stops at the dashes, so the sum misses up to 5 bytes of the next record, the
    // dashes and its CR LF. The 7 allows for them. A next piece without dashes holds just the data
    // after the last separator and is skipped above.
    EXPECT_GT(r.pieces[i].size() + firstRecord, 19900u - 7u);
  }

  // The count of records (separators plus the data after the last) gives perPiece.
  TTextCutSettings counted = Separators(R"(\r?\n---\r?\n)", 0, false, 1);
  counted.recordPieceCount = 5;
  const TCutResult byCount = Cut(data, counted, true);
  const auto dashes = PythonOffsets(
      "import re,sys\nd=open(sys.argv[1],'rb').read()\n"
      "print(len(re.findall(rb'\\r?\\n---\\r?\\n', d)))\n",
      data);
  ASSERT_EQ(1u, dashes.size());
  const int64_t records = dashes[0] + 1;
  EXPECT_EQ((records + 4) / 5, perPieceAfterPrepare);
  EXPECT_LE(byCount.pieces.size(), 5u);
}

TEST_F(TextCutTest, SeparatorExpressionProblemsAreRefusedWithTheirMessage) {
  struct BadCase {
    const char* label;
    TTextCutSettings settings;
    const char* messageStart;
  };
  // The expression itself is valid, so the encoding is the one thing left to object to.
  TTextCutSettings wide = Separators("x", 0, false);
  wide.encoding = kEncodingUtf16Le;
  const std::vector<BadCase> cases = {
      {"does not compile", Separators("(a", 0, false), "recordSeparatorRegex: missing closing"},
      {"group above the count", Separators("(a)b", 2, false),
       "recordRegexGroup: the expression has 1 group"},
      {"2-byte code units", wide,
       "recordSeparatorRegex needs an 8-bit text encoding (the source is UTF-16 or UTF-32)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(SourcePath(), "abc\n");
    TFile source(SourcePath(), TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
    TCutResult out;
    std::string header;
    TTextCutter cutter(source, 4, c.settings, header, Events(out));
    try {
      cutter.CompileSeparator();
      ADD_FAILURE() << "no error";
    } catch (const TTextCutError& e) {
      // Only the start is compared, because the text after it may carry more detail, such as the
      // regex library's own wording.
      EXPECT_EQ(0u, std::string(e.what()).find(c.messageStart)) << e.what();
    }
  }
  int32_t groups = -1;
  std::string err;
  EXPECT_TRUE(TTextCutter::CheckSeparatorExpression("(a)(?:b)(c)?", &groups, &err));
  // Two, because (?:b) groups without capturing and is not counted, while (c)? is, even though it
  // may take no part in a match.
  EXPECT_EQ(2, groups);
  EXPECT_FALSE(TTextCutter::CheckSeparatorExpression("a)", &groups, &err));
  EXPECT_FALSE(err.empty());
}

TEST_F(TextCutTest, CatastrophicExpressionFailsInsteadOfHanging) {
  // Within one window, so that no window edge can end the match early.
  const std::string data = std::string(30000, 'a') + "b\n";
  WriteFile(SourcePath(), data);
  TFile source(SourcePath(), TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
  TCutResult out;
  std::string header;
  // The nested repetition can split the run of 30000 letters in a huge number of ways, and none
  // succeeds because "b" follows where "$" is needed. A match limit has to end the attempt, and
  // the message must say so.
  TTextCutter cutter(source, static_cast<int64_t>(data.size()), Separators("(a+)+$", 0, false),
                     header, Events(out));
  cutter.CompileSeparator();
  source.Seek(0);
  try {
    cutter.FindCut(1);
    ADD_FAILURE() << "no error";
  } catch (const TTextCutError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("limit")) << e.what();
    EXPECT_EQ(0u, std::string(e.what()).find("The record separator expression stopped at byte"))
        << e.what();
  }
  // The position is also put back when the search leaves by an exception.
  EXPECT_EQ(0, source.Position());
}

TEST_F(TextCutTest, MatchLongerThanTheWindowEndsTheSearch) {
  // No match can be confirmed in a 64 KiB window; the search must still move on.
  const std::string data = std::string(200000, 'a') + "\nzz\n";
  const TCutResult r = Cut(data, Separators("^a+$", 0, false));
  // Where the cuts fall is left open. Required is that the pieces together give the whole source,
  // so that nothing is lost and the run reaches the end.
  std::string joined;
  for (const auto& piece : r.pieces) joined += piece;
  EXPECT_EQ(data, joined);
}

TEST_F(TextCutTest, ReadFailureLeavesTheSearchAndKeepsThePosition) {
  const std::string data = RandomLines(500, 6);
  WriteFile(SourcePath(), data);
  TFile source(SourcePath(), TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
  TCutResult out;
  std::string header;
  TTextCutter cutter(source, static_cast<int64_t>(data.size()), Records(kRecordModeLines, 100000),
                     header, Events(out));
  // A start other than 0 shows that the old position is restored and not simply rewound to the
  // beginning.
  source.Seek(5);
  // Only reads fail, with EIO. A 0 lets the other operations through, including those needed to
  // put the position back.
  SetFileFaultHookForTests([](TFileOp op, const std::string&) { return op == TFileOp::Read ? EIO : 0; });
  EXPECT_THROW(cutter.FindCut(1), std::system_error);
  // The hook is not tied to this source object, so it has to be removed before anything else reads
  // a file. EXPECT_THROW does not leave the test when it fails, so this line is reached in either
  // case.
  SetFileFaultHookForTests(nullptr);
  EXPECT_EQ(5, source.Position());
}

// ---- Abort and progress --------------------------------------------------------------------

TEST_F(TextCutTest, AbortReturnsZeroAndKeepsThePosition) {
  const std::string data = RandomLines(2000, 1);
  // The settings make the first search go past two blocks: lines mode, for one, asks for 1000000
  // records where the source has 2000 lines.
  const std::vector<std::pair<const char*, TTextCutSettings>> modes = {
      {"occurrence", Occurrences("zzzzzz", 1, false)},
      {"lines", Records(kRecordModeLines, 1000000)},
      {"separator", Separators("qqqqqq", 0, false)},
  };
  for (const auto& [label, settings] : modes) {
    SCOPED_TRACE(label);
    // Without clearing these two, the second and third mode would start with a run that is already
    // aborted and would prove nothing about stopping midway.
    blocks = 0;
    aborted = false;
    abortAfterBlocks = 2;
    const TCutResult r = Cut(data, settings);
    EXPECT_TRUE(r.pieces.empty());
    EXPECT_TRUE(r.positionKept);
  }
}

TEST_F(TextCutTest, ProgressRisesToTheEndOfTheSource) {
  const std::string data(10 * 65536, 'x');
  // The pattern does not occur, so one search goes through all ten blocks and its progress covers
  // the whole source.
  const TCutResult r = Cut(data, Occurrences("END", 1, false));
  ASSERT_EQ(1u, r.pieces.size());
  ASSERT_FALSE(percents.empty());
  // Repeated values are accepted; only a step back fails.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GE(percents.back(), 80);
  EXPECT_LE(percents.back(), 100);
  // A lower bound, since a search may read some bytes twice where blocks meet.
  EXPECT_GE(blockBytes, static_cast<int64_t>(data.size()));
}

}  // namespace
}  // namespace kelvra
