// Runs whole splits in temporary folders and judges the pieces with tools nobody here wrote:
// GNU split and cmp for raw sets, python3 (struct, zlib.crc32, hashlib.sha256) reading the V4
// trailers back for sets with metadata. Disks are faked through the engine's free-space event.
#include "KelvraCore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"
#include "KelvraSplitRequest.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Reads every piece given on the command line, checks each trailer's body CRC and data CRC,
// rebuilds the file from the data parts in piece order and prints one line per piece, then the
// SHA-256 of the rebuilt data. Knows the format only from its layout description.
constexpr const char* kOracle = R"PY(
import hashlib, struct, sys, zlib
pieces = []
for path in sys.argv[1:]:
    b = open(path, 'rb').read()
    loc = b[-32:]
    assert loc[:8] == b'KELVRA4\0', path + ': no locator'
    version, _, blen, bcrc = struct.unpack('<HHII', loc[8:20])
    body = b[-32 - blen:-32]
    assert zlib.crc32(body) == bcrc, path + ': body crc'
    (idx, count, flags, off, size, pre, suf, dcrc) = struct.unpack('<IIIqqIII', body[16:56])
    fsize = struct.unpack('<q', body[60:68])[0]
    fsha = body[72:104].hex()
    data = b[pre:pre + size]
    assert len(b) == pre + size + suf + blen + 32, path + ': layout'
    assert zlib.crc32(data) == dcrc, path + ': data crc'
    pieces.append((idx, count, flags, off, size, pre, suf, fsize, fsha, data, body[:16].hex(),
                   zlib.crc32(b), hashlib.sha256(b).hexdigest(), b[:pre]))
pieces.sort()
whole = b''
for p in pieces:
    # The pieces must tile the file when the set starts at piece 1.
    assert pieces[0][0] != 1 or p[3] == len(whole), 'offset of piece %d' % p[0]
    whole += p[9]
    print('piece', p[0], p[1], p[2], p[4], p[5], p[6], p[7], p[8], p[10], '%08X' % p[11], p[12],
          p[13].hex() or '-')
print('whole', hashlib.sha256(whole).hexdigest(), len(whole))
)PY";

// One "piece" line of the script's output. fileSha is the source hash stored in the trailer, while
// fileCrc and pieceSha are computed over the whole piece file, trailer included.
struct TOraclePiece {
  int64_t index = 0, count = 0, flags = 0, dataSize = 0, prefix = 0, suffix = 0, fileSize = 0;
  std::string fileSha, setId, fileCrc, pieceSha, prefixHex;
};
// wholeSize stays at -1 when the script ended before its last line, which keeps that case apart
// from an empty source with size 0.
struct TOracle {
  bool ok = false;
  std::string error;
  std::vector<TOraclePiece> pieces;
  std::string wholeSha;
  int64_t wholeSize = -1;
};

// Debian's interpreter when present: a version manager's wrapper costs a second per call.
std::string Python() { return PathExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// This uses the engine's own hash function. It is compared with what hashlib reports for the same
// data, so an error in it would show up there.
std::string Sha256Hex(const std::string& bytes) {
  return Sha256BytesToHex(Sha256OfBuffer(bytes.data(), bytes.size()));
}

// What the engine reported during a run. written and skipped grow together, so entry i of both is
// about the same piece. Tests that run more than one engine reset the whole struct, or messages of
// an earlier run would satisfy a later check.
struct TEvents {
  std::vector<std::pair<std::string, int32_t>> log;
  std::vector<std::pair<int64_t, int32_t>> diskQuestions;  // piece, kind
  std::vector<int64_t> written;
  std::vector<bool> skipped;

  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.first == text; });
  }
  bool LoggedContaining(const std::string& text) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const auto& l) { return l.first.find(text) != std::string::npos; });
  }
};

class CoreTest : public ::testing::Test {
 protected:
  // The hooks capture local variables of the tests by reference, so none may stay installed once a
  // test has ended, also when an ASSERT ended it early.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }

  std::string Source() const { return dir / "source.bin"; }
  std::string Dest() const { return dir / "out"; }

  // The same size and seed give the same bytes, so a test can build its source again and still
  // compare with the earlier contents.
  std::string MakeSource(std::size_t size, uint32_t seed = 1) {
    const std::vector<uint8_t> bytes = RandomBytes(size, seed);
    WriteFile(Source(), bytes);
    return std::string(bytes.begin(), bytes.end());
  }

  // An engine set up as the preparation would, with every event recorded.
  std::unique_ptr<TMoteurKelvra> Engine(int64_t pieceSize) {
    auto engine = std::make_unique<TMoteurKelvra>();
    engine->sourcePath = Source();
    engine->destFolder = Dest();
    engine->pieceSize = pieceSize;
    // A small buffer, so that larger pieces pass through several blocks: 30000 bytes take eight of
    // them. The tests that fail or stop a run in the middle of a piece count on this.
    engine->bufferSize = 4096;
    engine->toRecycleBin = false;
    // This text is stored in the trailer and so takes part in its length.
    // MetadataSetsRebuildTheSource passes the same text when it works out the trailer size.
    engine->creator = std::string(kV4CreatorText);
    engine->OnMessage = [this](const std::string& text, int32_t level) {
      events.log.emplace_back(text, level);
    };
    // The handler lives inside the engine, so a plain pointer back to it is valid as long as the
    // handler is. Returning the unique_ptr moves the ownership and not the engine.
    TMoteurKelvra* raw = engine.get();
    engine->OnPieceWritten = [this, raw](int64_t n) {
      events.written.push_back(n);
      // pieceSkipped describes the piece being reported, so it has to be read during the call and
      // not after the run.
      events.skipped.push_back(raw->pieceSkipped);
    };
    return engine;
  }

  // Error output is merged into the normal output, so the text of a failed Python assertion ends
  // up in the error field and names the piece.
  TOracle Oracle(const std::vector<std::string>& pieces) {
    WriteFile(dir / "oracle.py", std::string(kOracle));
    std::string command = Python() + " " + ShellQuote(dir / "oracle.py");
    for (const std::string& p : pieces) command += " " + ShellQuote(p);
    const test::TCommandResult result = RunCommand(command + " 2>&1");
    TOracle oracle;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string kind;
      f >> kind;
      if (kind == "piece") {
        TOraclePiece p;
        // The order must match the print call in the script. The script writes "-" for an empty
        // prefix because the extraction splits at blanks and an empty last field would not be read
        // at all.
        f >> p.index >> p.count >> p.flags >> p.dataSize >> p.prefix >> p.suffix >> p.fileSize >>
            p.fileSha >> p.setId >> p.fileCrc >> p.pieceSha >> p.prefixHex;
        oracle.pieces.push_back(p);
      } else if (kind == "whole") {
        f >> oracle.wholeSha >> oracle.wholeSize;
      }
    }
    // The exit code decides, not the lines that were parsed: when a later piece fails its check,
    // lines for the earlier ones may already be there. Look at ok before using the pieces.
    oracle.ok = result.exitCode == 0;
    if (!oracle.ok) oracle.error = result.output;
    return oracle;
  }

  // The files of a folder that carry piece names, in name order.
  std::vector<std::string> Files(const std::string& folder) {
    // A folder that does not exist gives an empty list, because the error text is thrown away and
    // nothing is printed. Plain ls also leaves out names that begin with a dot.
    const test::TCommandResult r = RunCommand("ls -1 " + ShellQuote(folder) + " 2>/dev/null");
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) names.push_back(line);
    return names;
  }

  // The names come from the engine's own ExpandPieceName with the fixture's source name. A test
  // with another mask has to pass it here as well.
  std::vector<std::string> PiecePaths(const std::string& folder, int64_t count,
                                      const std::string& mask = "disk{num}.kvd") {
    std::vector<std::string> paths;
    for (int64_t n = 1; n <= count; ++n) {
      paths.push_back(folder + "/" + ExpandPieceName(mask, "source.bin", n));
    }
    return paths;
  }

  // The oracle's verdict on a complete fixed-size metadata set: the data rebuilds the source,
  // every piece carries the final count and the source's SHA-256.
  void ExpectCompleteSet(const std::string& source, int64_t count, const TOracle& oracle) {
    // An ASSERT in here ends this helper only, and the calling test goes on after it.
    ASSERT_TRUE(oracle.ok) << oracle.error;
    ASSERT_EQ(static_cast<std::size_t>(count), oracle.pieces.size());
    EXPECT_EQ(Sha256Hex(source), oracle.wholeSha);
    EXPECT_EQ(static_cast<int64_t>(source.size()), oracle.wholeSize);
    for (const TOraclePiece& p : oracle.pieces) {
      SCOPED_TRACE(p.index);
      EXPECT_EQ(count, p.count);
      EXPECT_EQ(Sha256Hex(source), p.fileSha);
      EXPECT_NE(0, p.flags & kV4FlagHasFileSha256);
      // The flag must be on the last piece and on no other, so both sides are compared for each
      // piece.
      EXPECT_EQ(p.index == count, (p.flags & kV4FlagLastPiece) != 0);
      EXPECT_EQ(oracle.pieces[0].setId, p.setId);
    }
  }

  TScopedTempDir dir;
  TEvents events;
};

// ---- Names -------------------------------------------------------------------------------------

struct TNameCase {
  const char* label;
  const char* mask;
  const char* source;
  uint64_t n;
  const char* expected;
};
// The rows show what each placeholder yields: for "report.tar.gz" {ofw} is "report.tar", as only
// the last extension is cut, and {ore} carries its dot. The result is built in one pass. With the
// source "{num}.x" and number 3, the {num} that came in with the name stays as text and only the
// one in the mask becomes 3.
constexpr TNameCase kNameCases[] = {
    {"stem and padded number", "{ofw}.part{oru}", "report.tar.gz", 1, "report.tar.part001"},
    {"padding grows past 3 digits", "{ofw}.part{oru}", "report.tar.gz", 1000, "report.tar.part1000"},
    {"leading dot is no extension", "{ofw}{ore}.{num}", ".profile", 2, ".profile.2"},
    {"no extension", "[{ore}]{num}", "README", 3, "[]3"},
    {"case of placeholders ignored", "{ORF}.{Num}", "a.b", 4, "a.b.4"},
    {"braces in the name stay", "{orf}.{num}", "a{oru}.txt", 7, "a{oru}.txt.7"},
    {"stem with a placeholder text", "{ofw}-{num}{ore}", "{num}.x", 3, "{num}-3.x"},
    {"unknown braces copied", "{x}{num}{", "s", 12, "{x}12{"},
};

TEST(ExpandPieceName, Table) {
  for (const TNameCase& c : kNameCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, ExpandPieceName(c.mask, c.source, c.n));
  }
  // A mask without a number would give all pieces one name. The second check shows that a
  // broken-up placeholder does not count as one.
  EXPECT_TRUE(MaskHasNumber("x{ORU}"));
  EXPECT_FALSE(MaskHasNumber("x{or}u}"));
}

// ---- Raw sets against GNU split ------------------------------------------------------------------

struct TRawCase {
  const char* label;
  std::size_t size;
  int64_t pieceSize;
  int64_t bufferSize;
};
// The sizes sit on the edges of the cutting. 9000 by 3000 must give three pieces and no empty
// fourth, a 65536-byte block spans more than nine pieces of 7000, and 3 * 65536 + 7 leaves a last
// piece of 7 bytes after three pieces of 16 blocks each.
constexpr TRawCase kRawCases[] = {
    {"one byte", 1, 1000, 4096},
    {"uneven last piece", 10000, 3000, 4096},
    {"exact multiple", 9000, 3000, 1024},
    {"blocks larger than pieces", 200000, 7000, 65536},
    {"many blocks per piece", 3 * 65536 + 7, 65536, 4096},
};

TEST_F(CoreTest, RawSetsEqualGnuSplit) {
  for (const TRawCase& c : kRawCases) {
    SCOPED_TRACE(c.label);
    // The size makes the folder name unique, which holds only while no two rows share a size.
    const std::string out = dir / (std::string("raw-") + std::to_string(c.size));
    const std::string ref = out + "-ref";
    MakeSource(c.size, static_cast<uint32_t>(c.size));
    auto engine = Engine(c.pieceSize);
    engine->noMetadata = true;
    engine->destFolder = out;
    engine->bufferSize = c.bufferSize;
    // Three padded digits from 1, the same names that split makes from -a 3 and
    // --numeric-suffixes=1, so the two folders can be compared name by name.
    engine->mask = "p{oru}";
    ASSERT_TRUE(engine->Split());
    ASSERT_EQ(0, RunCommand("mkdir -p " + ShellQuote(ref) + " && split -a 3 -d --numeric-suffixes=1 -b " +
                            std::to_string(c.pieceSize) + " " + ShellQuote(Source()) + " " +
                            ShellQuote(ref + "/p")).exitCode);
    const std::vector<std::string> ours = Files(out);
    // Equal name lists come first: they prove the number of pieces, and the loop then finds a
    // partner in the other folder for each name.
    ASSERT_EQ(Files(ref), ours);
    for (const std::string& name : ours) {
      EXPECT_EQ(0, RunCommand("cmp " + ShellQuote(out + "/" + name) + " " +
                              ShellQuote(ref + "/" + name)).exitCode) << name;
    }
    EXPECT_EQ(static_cast<int64_t>(ours.size()), engine->piecesDone);
  }
}

TEST_F(CoreTest, RawSetKeepsWholeFileCrc) {
  // 50000 bytes in pieces of 8000 make six full pieces and one of 2000, so disk7.kvd, looked at
  // below, is the last one. A raw set has no trailer to keep the checksums, which is why they are
  // read from the engine.
  const std::string source = MakeSource(50000);
  auto engine = Engine(8000);
  engine->noMetadata = true;
  engine->writeCrcFile = true;
  engine->writeManifest = true;
  ASSERT_TRUE(engine->Split());
  const std::string crc = RunCommand(Python() + " -c 'import zlib,sys; print(\"%08X\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                                     ShellQuote(Source())).output;
  // Eight digits, the newline that Python's print adds and the closing zero need 10 bytes.
  char mine[16];
  std::snprintf(mine, sizeof mine, "%08X\n", engine->fileCrcRunning);
  EXPECT_EQ(crc, mine);
  EXPECT_EQ(Sha256Hex(source), engine->fileShaText);
  // The piece hash of the manifest is the hash of the file as written.
  EXPECT_EQ(Sha256Hex(ReadFile(Dest() + "/disk7.kvd")), engine->pieceShaText);
}

// ---- Sets with metadata ------------------------------------------------------------------------

struct TMetaCase {
  // One fixed-size set with metadata. Sizes are given as data bytes and the test adds the trailer,
  // so the rows stay right when the length of the trailer changes.
  const char* label;
  std::size_t size;
  int64_t dataPerPiece;   // pieceSize = this + trailer
  std::vector<int64_t> firstData;  // progressive sizes as data bytes (trailer added)
  bool fillFromEnd;
  bool manifest;
  int64_t reserveFirst;
  std::vector<int64_t> expectedData;  // data bytes of each piece
};

TEST_F(CoreTest, MetadataSetsRebuildTheSource) {
  // In each row the expected sizes add up to the source. Progressive: 1000 and 2000 leave 9000,
  // which become 5000 and 4000. From the end: 10500 leaves 500 for piece 1. With a reserve of 600,
  // three full pieces would leave piece 1 no room for it, so a fourth comes in. Piece 1 may not be
  // empty and gets 1 byte, and the last one drops to 999.
  const std::vector<TMetaCase> cases = {
      {"empty source gives one piece", 0, 1000, {}, false, false, 0, {0}},
      {"one-piece set", 700, 1000, {}, false, true, 0, {700}},
      {"fixed size", 2500, 1000, {}, false, true, 0, {1000, 1000, 500}},
      {"progressive first sizes", 12000, 5000, {1000, 2000}, false, false, 0, {1000, 2000, 5000, 4000}},
      {"fill from the end", 10500, 1000, {}, true, false, 0,
       {500, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
      {"fill from the end, 1-byte floor", 3000, 1000, {}, true, false, 600, {1, 1000, 1000, 999}},
  };
  for (const TMetaCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = dir / c.label;
    const std::string source = MakeSource(c.size, 7);
    // The trailer holds texts, so its length depends on them. The names, set ID and creator given
    // here must be the ones the run uses, or pieceSize would no longer mean the wanted data bytes
    // plus the trailer.
    const int32_t trailer = TMoteurKelvra::TrailerSizeFor(
        "source.bin", "disk{num}.kvd", "", "", "", "{11111111-2222-4333-8444-555555555555}",
        std::string(kV4CreatorText), "");
    auto engine = Engine(c.dataPerPiece + trailer);
    engine->destFolder = out;
    engine->setIdText = "{11111111-2222-4333-8444-555555555555}";
    for (int64_t d : c.firstData) engine->firstSizes.push_back(d + trailer);
    engine->fillFromEnd = c.fillFromEnd;
    engine->writeManifest = c.manifest;
    engine->reserveFirst = c.reserveFirst;
    ASSERT_TRUE(engine->Split());
    const auto count = static_cast<int64_t>(c.expectedData.size());
    EXPECT_EQ(count, engine->piecesDone);
    EXPECT_EQ(count, static_cast<int64_t>(Files(out).size()));  // no temporary left
    const TOracle oracle = Oracle(PiecePaths(out, count));
    ExpectCompleteSet(source, count, oracle);
    for (std::size_t i = 0; i < oracle.pieces.size(); ++i) {
      EXPECT_EQ(c.expectedData[i], oracle.pieces[i].dataSize) << "piece " << i + 1;
    }
    EXPECT_EQ(Sha256Hex(source), engine->fileShaText);
    // Final CRCs and SHA-256s of patched pieces are derived, not re-read: they must match.
    for (int64_t n = 2; n <= count; ++n) {
      // Piece 1 is not asked for here: it is written last, when the count and the source hash are
      // known, and so needs no patch. From piece 2 on, the engine's derived checksum is held
      // against the one computed from the file on disk.
      uint32_t crc = 0;
      ASSERT_TRUE(engine->FinalPieceCrc(n, &crc)) << n;
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", crc);
      EXPECT_EQ(oracle.pieces[n - 1].fileCrc, hex) << n;
      std::string sha;
      // The hash of a final piece is available only when a manifest was asked for. Without one the
      // call must return false and not hand out an empty or outdated text.
      EXPECT_EQ(c.manifest, engine->FinalPieceSha(n, &sha));
      if (c.manifest) {
        EXPECT_EQ(oracle.pieces[n - 1].pieceSha, sha) << n;
      }
    }
  }
}

TEST_F(CoreTest, PrefixAndSuffixLayout) {
  // Eight bytes of header and six lines of four make 32 bytes, and the mark in front brings the
  // source to 35.
  const std::string text = "id;name\n1;a\n2;b\n3;c\n4;d\n5;e\n6;f\n";
  const std::string source = "\xEF\xBB\xBF" + text;
  WriteFile(Source(), source);
  auto engine = Engine(0);
  const int32_t trailer = engine->TrailerSize(1);
  // pieceSize limits the whole file, so trailer, footer and prefix all take room from the data.
  // After the addition further down, a piece has 23 bytes for prefix and data together: piece 1
  // takes 23 data bytes and piece 2 the remaining 12 behind its 11-byte prefix.
  engine->pieceSize = 12 + trailer + 3;  // 12 data bytes, footer "END"
  engine->insertHeader = true;           // automatic: the first line of the source
  engine->insertBom = true;
  engine->bom = "\xEF\xBB\xBF";
  engine->insertFooter = true;
  engine->footerStream = "END";
  engine->encoding = 4;
  engine->pieceSize += 3 + 8;  // pieces after 1 also hold the mark and the header "id;name\n"
  ASSERT_TRUE(engine->Split());
  // The source starts with the byte order mark, but the header taken from it must not contain it.
  // Otherwise the later pieces would carry the mark twice, once from the bom field and once from
  // the header.
  EXPECT_EQ("id;name\n", engine->headerStream);
  const TOracle oracle = Oracle(PiecePaths(Dest(), engine->piecesDone));
  // The script joins only the data parts, so this also proves that repeated headers and footers
  // are recorded as prefix and suffix and do not leak into the rebuilt file.
  ExpectCompleteSet(source, engine->piecesDone, oracle);
  ASSERT_GE(oracle.pieces.size(), 2u);
  EXPECT_EQ("-", oracle.pieces[0].prefixHex);
  EXPECT_EQ(12 + 11, oracle.pieces[0].dataSize);  // piece 1 has room for prefix bytes as data
  for (std::size_t i = 1; i < oracle.pieces.size(); ++i) {
    EXPECT_EQ("efbbbf69643b6e616d650a", oracle.pieces[i].prefixHex);
    EXPECT_EQ(3, oracle.pieces[i].suffix);
  }
}

TEST_F(CoreTest, AutomaticHeaderOverLimitIsRefused) {
  // The first line of 70000 bytes is over the limit of 65536 but would fit the piece size of
  // 100000, so it is the limit that refuses it and not the lack of room in a piece.
  WriteFile(Source(), std::string(70000, 'x') + "\nrest\n");
  auto engine = Engine(100000);
  engine->insertHeader = true;
  EXPECT_FALSE(engine->Split());
  EXPECT_EQ(kSplitErrorNoRoom, engine->errorKind);
  EXPECT_TRUE(events.Logged("The automatic header (1 lines) exceeds 65536 bytes"));
  EXPECT_TRUE(Files(Dest()).empty());
}

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(CoreTest, SelectionWritesOnlyChosenPieces) {
  const std::string source = MakeSource(10000);
  {
    auto engine = Engine(2000);
    engine->noMetadata = true;
    engine->mask = "p{oru}";
    ASSERT_TRUE(ParsePieceSelection("2-3", engine->selection));
    ASSERT_TRUE(engine->Split());
    // piecesDone counts the pieces of the set, here 10000 / 2000 = 5, while selectedWritten counts
    // those that reached the disk. Piece 2 still starts at byte 2000 although piece 1 was not
    // written.
    EXPECT_EQ(5, engine->piecesDone);
    EXPECT_EQ(2, engine->selectedWritten);
    EXPECT_EQ((std::vector<std::string>{"p002", "p003"}), Files(Dest()));
    EXPECT_EQ(source.substr(2000, 2000), ReadFile(Dest() + "/p002"));
  }
  {
    auto engine = Engine(3000);
    engine->destFolder = dir / "meta";
    ASSERT_TRUE(ParsePieceSelection("3", engine->selection));
    ASSERT_TRUE(engine->Split());
    EXPECT_EQ((std::vector<std::string>{"disk3.kvd"}), Files(dir / "meta"));
    // With piece 3 alone the script skips its offset check, which needs a set that starts at piece
    // 1. The piece must still carry the full count and the hash of the whole source, so the engine
    // has to go through the parts it does not write as well.
    const TOracle oracle = Oracle({dir / "meta/disk3.kvd"});
    ASSERT_TRUE(oracle.ok) << oracle.error;
    EXPECT_EQ(engine->piecesDone, oracle.pieces[0].count);
    EXPECT_EQ(Sha256Hex(source), oracle.pieces[0].fileSha);
  }
  {
    auto engine = Engine(3000);
    engine->destFolder = dir / "none";
    // A selection that is valid but lies past the end of the set is not an error: the run
    // succeeds, writes nothing and says so in the log.
    ASSERT_TRUE(ParsePieceSelection("9-", engine->selection));
    EXPECT_TRUE(engine->Split());
    EXPECT_TRUE(Files(dir / "none").empty());
    EXPECT_TRUE(events.LoggedContaining("None of the pieces asked for is in the set (4 pieces)"));
  }
}

// ---- Overwrite policies ----------------------------------------------------------------------

TEST_F(CoreTest, RefusePolicyNeverReplacesAPiece) {
  MakeSource(10000);
  ASSERT_TRUE(LongForceDirectories(Dest()));
  WriteFile(Dest() + "/disk3.kvd", "keep me");
  auto engine = Engine(3000);
  engine->refuseExisting = true;
  EXPECT_FALSE(engine->Split());
  EXPECT_EQ(kSplitErrorPiecesExist, engine->errorKind);
  EXPECT_TRUE(events.Logged("Pieces already exist: disk3.kvd"));
  // The refusal covers the whole set: one existing piece stops the run, and the loop after this
  // makes sure that no temporary of another piece is left either.
  EXPECT_EQ("keep me", ReadFile(Dest() + "/disk3.kvd"));
  for (const std::string& name : Files(Dest())) EXPECT_EQ(std::string::npos, name.find(".kvpart"));
}

TEST_F(CoreTest, OverwritePolicyReplacesAPiece) {
  const std::string source = MakeSource(10000);
  ASSERT_TRUE(LongForceDirectories(Dest()));
  WriteFile(Dest() + "/disk2.kvd", "old");
  // This is the very name the run needs for piece 2, so the old temporary must neither block it
  // nor mix into the new piece.
  WriteFile(Dest() + "/disk2.kvd.kvpart", "stale temporary");
  auto engine = Engine(3000);
  ASSERT_TRUE(engine->Split());
  ExpectCompleteSet(source, 4, Oracle(PiecePaths(Dest(), 4)));
  EXPECT_FALSE(PathExists(Dest() + "/disk2.kvd.kvpart"));
}

// What a killed run leaves: the temporary of the piece it was writing, under any number (an
// earlier run may have had more pieces). A run of the same set removes them all first; names of
// other sets, other extensions, final names and folders stay.
TEST_F(CoreTest, TemporariesOfThisSetLeftByAKilledRunAreRemoved) {
  struct TLeftover {
    const char* name;
    bool isRemoved;
  };
  // Two of the names that stay fit the mask but hold no usable piece number: 0 lies below the
  // first piece, and 99999999999 is more than 32 bits can hold. The two-digit disk12 shows that
  // numbers beyond the four pieces of this run are still found.
  const TLeftover leftovers[] = {
      {"disk9.kvd.kvpart", true},         {"disk1.kvd.kvpart", true},
      {"disk12.kvd.kvpart", true},        {"other7.kvd.kvpart", false},
      {"disk9.kvd.KVPART", false},        {"disk9.kvd", false},
      {"disk0.kvd.kvpart", false},        {"disk99999999999.kvd.kvpart", false},
      {"disk9.kvd.kvpart.kvpart", false},
  };
  const std::string source = MakeSource(10000);
  ASSERT_TRUE(LongForceDirectories(Dest() + "/disk8.kvd.kvpart"));  // a folder stays
  for (const TLeftover& l : leftovers) WriteFile(Dest() + "/" + l.name, "left by a killed run");
  auto engine = Engine(3000);
  ASSERT_TRUE(engine->Split());
  ExpectCompleteSet(source, 4, Oracle(PiecePaths(Dest(), 4)));
  EXPECT_TRUE(PathExists(Dest() + "/disk8.kvd.kvpart"));
  for (const TLeftover& l : leftovers) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(!l.isRemoved, PathExists(Dest() + "/" + l.name));
    // The log is checked in both directions: a removed file must be named, and one that stays must
    // not be reported as removed.
    EXPECT_EQ(l.isRemoved,
              events.Logged(std::string("Temporary piece of an interrupted run removed: ") + l.name));
  }
}

// A temporary of this set's names that another run is still writing (it holds it) is not a
// leftover: the clean-up leaves it and says so, and removes the one nobody holds. When this run
// comes to write that very piece, it stops there and says why, and the other's file stays.
TEST_F(CoreTest, TemporaryThatALiveRunHoldsIsLeftInPlace) {
  struct TCase {
    const char* label;
    const char* heldName;    // a piece this run writes, or one beyond its count
    bool isRunComplete;
  };
  const TCase cases[] = {
      {"beyond this run's pieces", "disk9.kvd.kvpart", true},
      {"a piece this run writes", "disk2.kvd.kvpart", false},
  };
  MakeSource(10000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // In the first round the folder does not exist yet and deleting it may fail, so either a
    // successful deletion or a missing folder is accepted.
    ASSERT_TRUE(DeleteFolder(Dest(), false) || !PathExists(Dest()));
    ASSERT_TRUE(LongForceDirectories(Dest()));
    events = TEvents{};
    const std::string held = Dest() + "/" + c.heldName;
    WriteFile(held, "another run is writing this");
    WriteFile(Dest() + "/disk7.kvd.kvpart", "left by a killed run");
    // The descriptor stands in for the other run. It has to stay open until Split has returned,
    // because the file counts as held only while its holder is there.
    const int holder = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(HoldTemporary(holder));
    auto engine = Engine(3000);
    EXPECT_EQ(c.isRunComplete, engine->Split());
    ::close(holder);
    EXPECT_EQ("another run is writing this", ReadFile(held));
    EXPECT_TRUE(events.Logged(std::string("Temporary piece of a run still writing left in place: ") +
                              c.heldName));
    EXPECT_FALSE(PathExists(Dest() + "/disk7.kvd.kvpart"));
    EXPECT_TRUE(events.Logged("Temporary piece of an interrupted run removed: disk7.kvd.kvpart"));
    if (c.isRunComplete) {
      ExpectCompleteSet(ReadFile(Source()), 4, Oracle(PiecePaths(Dest(), 4)));
    } else {
      // Piece 2 is where this run meets the held file. The error must name another run as the
      // cause, and no final disk2.kvd may appear.
      EXPECT_EQ(kSplitErrorAnotherRun, engine->errorKind);
      EXPECT_TRUE(events.Logged("Another run is writing the same piece: " + Dest() + "/disk2.kvd"));
      EXPECT_FALSE(PathExists(Dest() + "/disk2.kvd"));
    }
  }
}

// Another run in the folder takes a piece's name under this run: its temporary while it is
// written, or the final piece once placed. This run never publishes or keeps the other's file as
// its own: it fails, names the piece, and leaves the other's file as it is.
TEST_F(CoreTest, PieceReplacedByAnotherRunFailsTheRun) {
  enum class TWhen { WhileWritten, AfterPlaced, WhilePatched };
  struct TCase {
    const char* label;
    TWhen when;
  };
  const TCase cases[] = {{"temporary replaced", TWhen::WhileWritten},
                         {"placed piece replaced", TWhen::AfterPlaced},
                         {"replaced as the final count is written", TWhen::WhilePatched}};
  MakeSource(10000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(DeleteFolder(Dest(), false) || !PathExists(Dest()));
    events = TEvents{};
    const std::string piece2 = Dest() + "/disk2.kvd";
    // The name the other run takes: the temporary while piece 2 is being written, the final name
    // in the two later cases.
    const std::string taken = c.when == TWhen::WhileWritten ? piece2 + ".kvpart" : piece2;
    // What the other run does: its own file, held, put under the name by a rename.
    int otherFd = -1;
    // The descriptor refers to the file and not to its name, so the hold survives the rename. The
    // rename swaps the name in one step, and this run's own file loses its name at that moment.
    const auto replace = [&] {
      WriteFile(Dest() + "/other", "the other run's piece");
      otherFd = ::open((Dest() + "/other").c_str(), O_RDONLY | O_CLOEXEC);
      return HoldTemporary(otherFd) && ::rename((Dest() + "/other").c_str(), taken.c_str()) == 0;
    };
    auto engine = Engine(3000);
    // The exchange lets the swap happen once only, whichever thread calls the hook and however
    // often the operation comes up.
    std::atomic<bool> isReplaced{false};
    if (c.when == TWhen::WhileWritten) {
      SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
        if (op == TFileOp::Write && path == taken && !isReplaced.exchange(true)) replace();
        // Returning 0 lets the engine's own operation go on without an error, so the engine has to
        // notice the swap by itself.
        return 0;
      });
    } else if (c.when == TWhen::WhilePatched) {
      // The piece is opened by its name again only to take the set's final count.
      SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
        if (op == TFileOp::Open && path == taken && !isReplaced.exchange(true)) replace();
        return 0;
      });
    } else {
      // This takes the place of the handler set by Engine, so events.written stays empty in this
      // case.
      engine->OnPieceWritten = [&](int64_t n) {
        if (n == 2 && !isReplaced.exchange(true)) {
          EXPECT_TRUE(replace());
        }
      };
    }
    EXPECT_FALSE(engine->Split());
    // The hook refers to variables of this loop round and must be gone before they are. The checks
    // below also read the taken file without it.
    SetFileFaultHookForTests(nullptr);
    ::close(otherFd);
    EXPECT_TRUE(isReplaced.load());
    EXPECT_EQ(kSplitErrorAnotherRun, engine->errorKind);
    EXPECT_TRUE(events.Logged("Another run replaced the piece: " + piece2));
    EXPECT_EQ("the other run's piece", ReadFile(taken));
    // A file counted as placed would be deleted by RemovePlacedPieces, so the other run's piece
    // must not be on that list.
    EXPECT_FALSE(engine->IsPlacedByThisRun(taken));
  }
}

// A rename reported as failed that was done all the same: the piece is this run's, and the
// failed run counts it among those it placed (so that it is removed with them); the temporary's
// name, which another run has taken meanwhile, is left to that run.
TEST_F(CoreTest, ARefusedRenameThatWasDoneLeavesTheTemporaryNameToItsOwner) {
  MakeSource(10000);
  ASSERT_TRUE(LongForceDirectories(Dest()));
  const std::string piece2 = Dest() + "/disk2.kvd";
  const std::string temp = piece2 + ".kvpart";
  int otherFd = -1;
  std::atomic<bool> isDone{false};
  // Steps in at the first rename of piece 2's temporary only. It does the rename itself, puts a
  // held file under the old name and then returns EIO, so the engine is told of a failure although
  // the piece already has its final name.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    if (op != TFileOp::Rename || path != temp || isDone.exchange(true)) return 0;
    // The rename happens, its reply is lost, and another run creates its temporary there.
    if (::rename(temp.c_str(), piece2.c_str()) != 0) return 0;
    WriteFile(temp, "the other run's temporary");
    otherFd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_TRUE(HoldTemporary(otherFd));
    return EIO;
  });
  auto engine = Engine(3000);
  EXPECT_FALSE(engine->Split());
  SetFileFaultHookForTests(nullptr);
  ASSERT_TRUE(isDone.load());
  EXPECT_EQ(kSplitErrorPieceNotRenamed, engine->errorKind);
  EXPECT_TRUE(events.Logged("The piece cannot be renamed: " + temp + " -> " + piece2));
  EXPECT_EQ("the other run's temporary", ReadFile(temp));
  // Split failed, yet the piece counts as placed. That is what lets the removal below delete it,
  // while the file now under the temporary name has to survive both the failed run and that
  // removal.
  EXPECT_TRUE(engine->IsPlacedByThisRun(piece2));
  EXPECT_TRUE(engine->RemovePlacedPieces().empty());
  EXPECT_FALSE(PathExists(piece2));
  EXPECT_EQ("the other run's temporary", ReadFile(temp));
  ::close(otherFd);
}

// A piece name too long for ".kvpart" gets a shortened temporary name; it is found all the same
// when the number stays in the part that is kept.
TEST_F(CoreTest, ShortenedTemporariesOfThisSetAreRemoved) {
  MakeSource(10000);
  // One digit and 250 letters make 251 characters. With the seven of ".kvpart" that would be 258,
  // more than the 255 bytes a file name may have on common Linux file systems.
  const std::string mask = "{num}" + std::string(250, 'x');
  const std::string stale = TempPieceName(std::to_string(7) + std::string(250, 'x'));
  // Makes sure the case is what it claims to be: the tilde appears only if the name was really
  // shortened.
  ASSERT_NE(std::string::npos, stale.find('~'));
  ASSERT_TRUE(LongForceDirectories(Dest()));
  WriteFile(Dest() + "/" + stale, "left by a killed run");
  auto engine = Engine(3000);
  engine->mask = mask;
  ASSERT_TRUE(engine->Split());
  EXPECT_FALSE(PathExists(Dest() + "/" + stale));
}

TEST_F(CoreTest, SkipPolicyKeepsMatchingPiecesAndAdoptsTheSetId) {
  const std::string source = MakeSource(10000);
  auto first = Engine(3000);
  ASSERT_TRUE(first->Split());
  const std::string firstId = SetIdToText(first->setId);
  // A piece 2 of the right size from another set.
  auto other = Engine(3000);
  // The second engine splits the same source with the same sizes, so its piece 2 differs from the
  // wanted one in the set ID and not in length. A check of the size alone would keep it.
  other->destFolder = dir / "other";
  ASSERT_TRUE(other->Split());
  const std::string foreign = ReadFile(dir / "other/disk2.kvd");
  WriteFile(Dest() + "/disk2.kvd", foreign);
  struct stat before {};
  ASSERT_EQ(0, ::stat((Dest() + "/disk3.kvd").c_str(), &before));

  events = TEvents{};
  auto again = Engine(3000);
  again->skipExisting = true;
  ASSERT_TRUE(again->Split());
  // The kept pieces carry the old ID, so the piece written again must carry it too. With a fresh
  // ID the set would be mixed, which the final check on the set ID of each piece would catch.
  EXPECT_EQ(firstId, SetIdToText(again->setId));
  EXPECT_TRUE(events.Logged("Set ID \"" + firstId + "\" of the existing pieces taken over"));
  EXPECT_TRUE(events.Logged(
      "Existing piece disk2.kvd does not match this run (piece of another set): written again"));
  // Piece 2 written, the others kept.
  std::map<int64_t, bool> kept;
  // Collected by piece number, so the comparison does not depend on the order in which the engine
  // reports the pieces.
  for (std::size_t i = 0; i < events.written.size(); ++i) kept[events.written[i]] = events.skipped[i];
  EXPECT_EQ((std::map<int64_t, bool>{{1, true}, {2, false}, {3, true}, {4, true}}), kept);
  struct stat after {};
  ASSERT_EQ(0, ::stat((Dest() + "/disk3.kvd").c_str(), &after));
  // An unchanged inode shows that piece 3 was really kept. A copy written to a temporary and
  // renamed over it would have the same bytes but another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  ExpectCompleteSet(source, 4, Oracle(PiecePaths(Dest(), 4)));
}

// ---- Spanned sets on faked disks -------------------------------------------------------------

// Disks of a fixed capacity: free = capacity - the files in the folder, as the test hook does.
struct TFakeDisks {
  int64_t capacity = 0;
  std::vector<std::string> folders;
  // Adds up the sizes of the regular files directly in the folder, so free space shrinks as the
  // engine writes, temporaries included. The result stops at 0 and does not turn negative when the
  // folder holds more than the capacity.
  int64_t Free(const std::string& folder) const {
    int64_t used = 0;
    const test::TCommandResult r =
        RunCommand("find " + ShellQuote(folder) + " -maxdepth 1 -type f -printf '%s\\n'");
    std::istringstream sizes(r.output);
    for (int64_t s; sizes >> s;) used += s;
    return std::max<int64_t>(0, capacity - used);
  }
};

TEST_F(CoreTest, SpannedSetAsksForDisksAndPiece1Back) {
  const std::string source = MakeSource(10000);
  TFakeDisks disks{4000, {}};
  for (int i = 1; i <= 5; ++i) {
    disks.folders.push_back(dir / ("disk" + std::to_string(i)));
    ASSERT_TRUE(LongForceDirectories(disks.folders.back()));
  }
  auto engine = Engine(0);
  // Without a fixed size the free space that OnFreeSpace reports limits each piece, so the size
  // passed to Engine is 0.
  engine->fixedSize = false;
  engine->destFolder = disks.folders[0];
  engine->OnFreeSpace = [&](const std::string& folder) { return disks.Free(folder); };
  // Folder 0 is the destination the run starts in, so the first new disk is number 1. With at(), a
  // run that asks for more disks than there are throws instead of reading past the list.
  std::size_t next = 1;
  engine->OnDiskRequest = [&](int64_t piece, int32_t kind, int64_t, std::string& folder) {
    events.diskQuestions.emplace_back(piece, kind);
    folder = kind == kDiskRequestFirst ? disks.folders[0] : disks.folders.at(next++);
  };
  ASSERT_TRUE(engine->Split());
  const int64_t count = engine->piecesDone;
  // Two full disks take about 7600 of the 10000 bytes and the third holds the rest. Piece 1 comes
  // last, when the count is known, so its disk is asked for again after piece 3.
  ASSERT_EQ(3, count);  // 4000-byte disks, about 3800 data bytes each
  const std::vector<std::pair<int64_t, int32_t>> asked = {
      {2, kDiskRequestNext}, {3, kDiskRequestNext}, {1, kDiskRequestFirst}};
  EXPECT_EQ(asked, events.diskQuestions);
  std::vector<std::string> paths;
  for (int64_t n = 1; n <= count; ++n) {
    paths.push_back(disks.folders[n - 1] + "/disk" + std::to_string(n) + ".kvd");
    EXPECT_LE(test::ReadFile(paths.back()).size(), 4000u);
    EXPECT_EQ(1u, Files(disks.folders[n - 1]).size());
  }
  const TOracle oracle = Oracle(paths);
  // ExpectCompleteSet cannot be used here because it wants the final count in each piece. In this
  // set piece 1 carries it and the pieces on the other disks keep 0.
  ASSERT_TRUE(oracle.ok) << oracle.error;
  EXPECT_EQ(Sha256Hex(source), oracle.wholeSha);
  EXPECT_EQ(count, oracle.pieces[0].count);
  EXPECT_NE(0, oracle.pieces[0].flags & kV4FlagSpanned);
  EXPECT_EQ(0, oracle.pieces[1].count);  // other disks are not patched
}

TEST_F(CoreTest, SpannedSetStoppedAtADiskQuestion) {
  MakeSource(10000);
  auto engine = Engine(0);
  engine->fixedSize = false;
  // The same free space is reported for any folder, so the run has to ask for a disk before piece
  // 3 as well.
  engine->OnFreeSpace = [](const std::string&) { return int64_t{4000}; };
  int asked = 0;
  engine->OnDiskRequest = [&](int64_t, int32_t, int64_t, std::string& folder) {
    // The first question gets a folder and the second an empty answer, which means stop. The run
    // then ends as aborted, and piece 2, finished before that, stays where it is.
    folder = ++asked == 1 ? dir / "second" : "";
  };
  EXPECT_FALSE(engine->Split());
  EXPECT_TRUE(engine->aborted);
  EXPECT_TRUE(PathExists(dir / "second/disk2.kvd"));
  EXPECT_FALSE(PathExists(Dest() + "/disk1.kvd"));  // piece 1 comes last: never written
}

TEST_F(CoreTest, FixedSizeSetMovesOnWhenADiskIsFull) {
  const std::string source = MakeSource(10000);
  auto engine = Engine(3000);
  // Only the destination is small, any other folder reports 2 to the power of 40 bytes. The folder
  // given for piece 3 is also used for piece 4, so a single question is expected.
  const TFakeDisks small{5000, {}};
  engine->OnFreeSpace = [&](const std::string& folder) {
    return folder == Dest() ? small.Free(folder) : int64_t{1} << 40;
  };
  engine->OnDiskRequest = [&](int64_t piece, int32_t kind, int64_t, std::string& folder) {
    events.diskQuestions.emplace_back(piece, kind);
    folder = dir / "more";
  };
  ASSERT_TRUE(engine->Split());
  // 5000 bytes hold pieces 1 and 2 (as planned: data only); piece 3 asks for room.
  EXPECT_EQ((std::vector<std::pair<int64_t, int32_t>>{{3, kDiskRequestNoSpace}}),
            events.diskQuestions);
  std::vector<std::string> paths = {Dest() + "/disk1.kvd", Dest() + "/disk2.kvd",
                                    dir / "more/disk3.kvd", dir / "more/disk4.kvd"};
  // The final patch finds pieces in whichever folder they were written.
  ExpectCompleteSet(source, 4, Oracle(paths));

  events = TEvents{};
  auto refused = Engine(3000);
  refused->destFolder = dir / "full";
  // 100 bytes hold no piece and the handler leaves the folder empty. For a set of fixed size this
  // counts as lack of space, and spaceFolder and missingBytes tell the caller where and how much.
  refused->OnFreeSpace = [](const std::string&) { return int64_t{100}; };
  refused->OnDiskRequest = [](int64_t, int32_t, int64_t, std::string& folder) { folder.clear(); };
  EXPECT_FALSE(refused->Split());
  EXPECT_EQ(kSplitErrorNoSpace, refused->errorKind);
  EXPECT_EQ(dir / "full", refused->spaceFolder);
  EXPECT_GT(refused->missingBytes, 0);
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(CoreTest, WriteFailureLeavesNoPartialPiece) {
  MakeSource(20000);
  int writes = 0;
  const std::string temp = TempPieceName(Dest() + "/disk2.kvd");
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    // The condition is tested from left to right, so only writes to piece 2's temporary are
    // counted. A piece of 8000 bytes needs two blocks of 4096, so the second write fails when the
    // temporary already holds data.
    return op == TFileOp::Write && path == temp && ++writes == 2 ? ENOSPC : 0;
  });
  auto engine = Engine(8000);
  // A system error in the middle of writing comes out as an exception, while the refusals in other
  // tests make Split return false and set errorKind.
  EXPECT_THROW(engine->Split(), std::system_error);
  EXPECT_TRUE(Files(Dest()).empty());  // no piece 2, no temporary (piece 1 comes last)
}

// Success means on disk: a piece or its folder that cannot be flushed fails the run.
TEST_F(CoreTest, AFailingFlushFailsTheRun) {
  // Two different flushes: one for the piece under its final name, and one for the folder, without
  // which the new name itself may be lost in a power cut.
  for (const std::string& flushed : {Dest() + "/disk2.kvd", Dest()}) {
    SCOPED_TRACE(flushed);
    MakeSource(20000);
    SetFileFaultHookForTests([flushed](TFileOp op, const std::string& path) {
      return op == TFileOp::Fsync && path == flushed ? EIO : 0;
    });
    auto engine = Engine(8000);
    EXPECT_THROW(engine->Split(), std::system_error);
    SetFileFaultHookForTests(nullptr);
    // A second run in the same folder with the hook removed must succeed, so whatever the failed
    // run left does not stand in its way.
    auto again = Engine(8000);
    EXPECT_TRUE(again->Split());
  }
}

TEST_F(CoreTest, RenameFailureRemovesTheTemporary) {
  MakeSource(20000);
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Rename && path == Dest() + "/disk2.kvd" ? EACCES : 0;
  });
  auto engine = Engine(8000);
  // A raw set is written in order from piece 1, so disk1.kvd is in place by the time piece 2
  // fails, and it stays.
  engine->noMetadata = true;
  EXPECT_FALSE(engine->Split());
  EXPECT_EQ(kSplitErrorPieceNotRenamed, engine->errorKind);
  EXPECT_EQ((std::vector<std::string>{"disk1.kvd"}), Files(Dest()));
}

TEST_F(CoreTest, SourceChangedDuringTheSplitFails) {
  MakeSource(10000);
  auto engine = Engine(3000);
  engine->OnPieceWritten = [&](int64_t n) {
    if (n == 2) {
      // UTIME_OMIT leaves the access time alone and only the modification time is moved. Size and
      // contents are the same as before, so the time alone must be enough for the run to fail.
      const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      ::utimensat(AT_FDCWD, Source().c_str(), times, 0);
    }
  };
  EXPECT_FALSE(engine->Split());
  EXPECT_EQ(kSplitErrorSourceChanged, engine->errorKind);
  EXPECT_TRUE(events.Logged("The source file changed during the split: " + Source()));
}

// A source cut short while it is read has changed: no system error happened, and what was
// written of the set goes.
TEST_F(CoreTest, SourceShrinkingDuringTheSplitFailsAsChanged) {
  for (const bool noMetadata : {false, true}) {
    SCOPED_TRACE(noMetadata ? "raw" : "metadata");
    events = TEvents();
    MakeSource(10000);
    auto engine = Engine(3000);
    engine->noMetadata = noMetadata;
    engine->OnPieceWritten = [&](int64_t n) {
      // Pieces 1 and 2 need at most 6000 bytes, so the cut at 7000 spares what piece 2 has read
      // and makes a later read come up short.
      if (n == 2) ::truncate(Source().c_str(), 7000);
    };
    EXPECT_FALSE(engine->Split());
    EXPECT_EQ(kSplitErrorSourceChanged, engine->errorKind);
    const std::string changed = "The source file changed during the split: " + Source();
    // Exactly one message: the short read and the check for a changed source must not both report
    // it.
    EXPECT_EQ(1, std::count_if(events.log.begin(), events.log.end(),
                               [&](const auto& l) { return l.first == changed; }));
    for (const std::string& name : Files(Dest())) {
      EXPECT_TRUE(name.find(".kvpart") == std::string::npos) << name;
    }
  }
}

TEST_F(CoreTest, VerificationReadsThePieceBack) {
  const std::string source = MakeSource(10000);
  auto good = Engine(3000);
  good->verify = true;
  ASSERT_TRUE(good->Split());
  ExpectCompleteSet(source, 4, Oracle(PiecePaths(Dest(), 4)));

  // A piece altered between its rename and the check.
  const std::string victim = dir / "v/disk2.kvd";
  // The altered byte goes in just before the engine opens the piece under its final name to check
  // it. Opening with "r+b" does not create a file, so nothing happens while the piece is not there
  // yet.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    if (op == TFileOp::Open && path == victim) {
      FILE* f = std::fopen(victim.c_str(), "r+b");
      if (f) {
        std::fputc('!', f);
        std::fclose(f);
      }
    }
    return 0;
  });
  auto bad = Engine(3000);
  bad->destFolder = dir / "v";
  bad->verify = true;
  EXPECT_FALSE(bad->Split());
  EXPECT_EQ(kSplitErrorVerification, bad->errorKind);
  EXPECT_TRUE(events.Logged("Verification failed: " + victim));
}

TEST_F(CoreTest, APieceIsNeverWrittenOverTheSource) {
  struct TCase {
    const char* label;
    const char* sourceName;
  };
  // Either name would destroy the source: the temporary as soon as piece 2 is begun, the final
  // name at its rename.
  const TCase cases[] = {{"final name", "disk2.kvd"}, {"temporary name", "disk2.kvd.kvpart"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder of its own for each case, because the source lies in the destination and must be
    // the only file there at the start.
    TScopedTempDir folder;
    const std::vector<uint8_t> bytes = RandomBytes(10000, 3);
    const std::string original(bytes.begin(), bytes.end());
    WriteFile(folder / c.sourceName, original);
    // The source reached under another spelling of the folder and through a link.
    ASSERT_EQ(0, ::symlink(folder.Path().c_str(), (folder / "alias").c_str()));
    auto engine = Engine(3000);
    engine->sourcePath = folder / c.sourceName;
    // The destination is spelled through the link, so comparing path texts would not find the
    // match. The engine has to recognise that both paths lead to the same file.
    engine->destFolder = folder / "alias";
    engine->noMetadata = true;
    engine->mask = "disk{num}.kvd";
    EXPECT_FALSE(engine->Split());
    EXPECT_EQ(kSplitErrorPieceIsSource, engine->errorKind);
    EXPECT_EQ(original, ReadFile(folder / c.sourceName));
  }
}

TEST_F(CoreTest, PatchPassesOverATrailerThatWouldChangeLength) {
  const std::string source = MakeSource(10000);
  auto engine = Engine(3000);
  engine->OnPieceWritten = [&](int64_t n) {
    if (n != 2) return;
    // Rewrite piece 2's trailer with two bytes more in its body (readers ignore them).
    const std::string path = Dest() + "/disk2.kvd";
    std::string bytes = ReadFile(path);
    TV4Locator locator;
    // The last 32 bytes of a piece are the locator, which gives the length of the trailer body
    // before it.
    ASSERT_TRUE(ParseV4Locator(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 32, 32), &locator));
    std::string body = bytes.substr(bytes.size() - 32 - locator.bodyLength, locator.bodyLength);
    body += std::string(2, '\0');
    // The locator is built anew over the longer body, so its length and checksum are right and the
    // piece stays valid for a reader. Only its length differs from what the engine wrote.
    const auto newLocator = EncodeV4Locator(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    // Cuts off body and locator, so the new pair follows the data directly and the two extra bytes
    // are the only growth.
    bytes.resize(bytes.size() - 32 - locator.bodyLength);
    bytes += body + std::string(newLocator.begin(), newLocator.end());
    WriteFile(path, bytes);
  };
  ASSERT_TRUE(engine->Split());
  const TOracle oracle = Oracle(PiecePaths(Dest(), 4));
  ASSERT_TRUE(oracle.ok) << oracle.error;
  EXPECT_EQ(0, oracle.pieces[1].count);  // passed over
  EXPECT_EQ(4, oracle.pieces[2].count);
  uint32_t crc = 0;
  // The engine can derive the final checksum only for a piece it patched. For piece 2 it has to
  // say that it has none, while piece 3, patched as usual, still gets one.
  EXPECT_FALSE(engine->FinalPieceCrc(2, &crc));
  EXPECT_TRUE(engine->FinalPieceCrc(3, &crc));
}

TEST_F(CoreTest, AbortRemovesTheTemporary) {
  MakeSource(100000);
  auto engine = Engine(30000);
  engine->noMetadata = true;
  int blocks = 0;
  engine->OnBlockDone = [&](int64_t) {
    // Piece 1 takes eight blocks, seven of 4096 bytes and a rest of 1328, so the tenth block is
    // the second one of piece 2.
    if (++blocks == 10) engine->Abort();  // inside piece 2
  };
  EXPECT_FALSE(engine->Split());
  // The finished piece 1 stays after an abort, and the half-written piece 2 leaves neither a final
  // file nor a temporary.
  EXPECT_EQ((std::vector<std::string>{"disk1.kvd"}), Files(Dest()));
}

// ---- Emptying the destination ----------------------------------------------------------------

TEST_F(CoreTest, EmptyingRemovesEntriesButKeepsTheFolder) {
  const std::string source = MakeSource(5000);
  ASSERT_TRUE(LongForceDirectories(Dest() + "/sub/deeper"));
  WriteFile(Dest() + "/old.txt", "x");
  WriteFile(Dest() + "/sub/deeper/f", "y");
  struct stat before {};
  // The inode identifies the folder. If it is the same after the run, the folder was emptied in
  // place and not deleted and created again.
  ASSERT_EQ(0, ::stat(Dest().c_str(), &before));
  auto engine = Engine(3000);
  engine->emptyDest = true;
  ASSERT_TRUE(engine->Split());
  EXPECT_EQ((std::vector<std::string>{"disk1.kvd", "disk2.kvd"}), Files(Dest()));
  struct stat after {};
  ASSERT_EQ(0, ::stat(Dest().c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(CoreTest, EmptyingRefusesAFolderHoldingTheSource) {
  ASSERT_TRUE(LongForceDirectories(Dest() + "/in"));
  const std::vector<uint8_t> bytes = RandomBytes(5000, 9);
  WriteFile(Dest() + "/in/source.bin", bytes);
  WriteFile(Dest() + "/other.txt", "x");
  auto engine = Engine(3000);
  engine->sourcePath = Dest() + "/in/source.bin";
  engine->emptyDest = true;
  // A refused emptying does not fail the run: it is logged and the pieces are written beside what
  // is there. The unrelated other.txt must survive too, so the refusal has to come before anything
  // is deleted.
  ASSERT_TRUE(engine->Split());
  EXPECT_TRUE(events.Logged("The destination folder " + Dest() + " could not be emptied"));
  EXPECT_TRUE(PathExists(Dest() + "/other.txt"));
  EXPECT_TRUE(PathExists(Dest() + "/in/source.bin"));

  std::string reason;
  EXPECT_FALSE(CanEmptyFolder("/", {}, &reason));
  // A path to be kept counts by where it lies, also when it does not exist yet. The folder of the
  // last check holds none of the given paths and may be emptied.
  EXPECT_FALSE(CanEmptyFolder(dir.Path(), {dir / "x/y/not-yet"}, &reason));
  EXPECT_TRUE(CanEmptyFolder(Dest(), {dir / "elsewhere"}, &reason)) << reason;
}

// ---- Text mode ---------------------------------------------------------------------------------

TEST_F(CoreTest, OccurrenceCutsThroughTheEngine) {
  // With two occurrences per piece the cut falls right after the second END, which stays in piece
  // 1. The one occurrence left does not fill a group, so the rest becomes the last piece.
  WriteFile(Source(), "aENDbENDcENDd");
  auto engine = Engine(0);
  engine->textMode = true;
  engine->noMetadata = true;
  engine->pattern = "END";
  engine->perPiece = 2;
  ASSERT_TRUE(engine->Split());
  EXPECT_EQ("aENDbEND", ReadFile(Dest() + "/disk1.kvd"));
  EXPECT_EQ("cENDd", ReadFile(Dest() + "/disk2.kvd"));

  // A pattern that does not occur is an error of its own kind and does not quietly give a set with
  // one piece.
  auto missing = Engine(0);
  missing->destFolder = dir / "m";
  missing->textMode = true;
  missing->pattern = "zzz";
  EXPECT_FALSE(missing->Split());
  EXPECT_EQ(kSplitErrorNotFound, missing->errorKind);
}

TEST_F(CoreTest, LineSetsEqualGnuSplitAndCarryMetadata) {
  std::string text;
  // The product runs through the numbers 0 to 999 in a scattered order, so lines of different
  // length are mixed and pieces with the same number of lines differ in bytes.
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  WriteFile(Source(), text);
  auto engine = Engine(0);
  engine->textMode = true;
  engine->recordMode = 1;
  // 1000 lines by 300 make four pieces, the last with 100 lines.
  engine->perPiece = 300;
  engine->noMetadata = true;
  engine->mask = "p{oru}";
  ASSERT_TRUE(engine->Split());
  ASSERT_EQ(0, RunCommand("mkdir -p " + ShellQuote(dir / "ref") + " && split -a 3 -d "
                          "--numeric-suffixes=1 -l 300 " + ShellQuote(Source()) + " " +
                          ShellQuote(dir / "ref/p")).exitCode);
  ASSERT_EQ(Files(dir / "ref"), Files(Dest()));
  for (const std::string& name : Files(Dest())) {
    EXPECT_EQ(ReadFile(dir / ("ref/" + name)), ReadFile(Dest() + "/" + name)) << name;
  }

  // The same cuts once more with trailers: the count of four and the rebuilt source show that the
  // metadata does not move the line limits.
  auto meta = Engine(0);
  meta->destFolder = dir / "meta";
  meta->textMode = true;
  meta->recordMode = 1;
  meta->perPiece = 300;
  ASSERT_TRUE(meta->Split());
  ExpectCompleteSet(text, 4, Oracle(PiecePaths(dir / "meta", 4)));
}

}  // namespace
}  // namespace kelvra
