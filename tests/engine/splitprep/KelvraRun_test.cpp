// The split preparation: every refusal in its order with its exact code and message, the
// planning of the piece count, the write test, the source-in-set and existing-piece checks, and
// the helpers the front ends call before a split.
#include "KelvraRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFile;
using test::TScopedTempDir;
using test::WriteFile;

// Gives each test a request that preparation accepts as it stands: a 10000-byte source, pieces of
// 3000 bytes and a destination folder that does not exist yet. A test then changes the few fields
// it is about, so a refusal can be traced to that change. The queue, worker and result are
// members, so a test that prepares several times hands the same objects in again and sees what the
// last call left in them.
class PrepareSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir / "movie.bin";
    dest = dir / "out";
    WriteFile(source, RandomBytes(10000, 7));
    request = DefaultSplitRequest();
    request.source = source;
    request.dest = dest;
    request.pieceSize = 3000;
    // The environment belongs to the whole process, so a value left by another test or set in the
    // shell would reach preparation here and replace the real free space.
    unsetenv("KELVRA_TEST_FREE_BYTES");
  }
  // The hook is set through a free function and outlives the fixture unless it is cleared. One
  // test's hook captures a local vector by reference, so it must be gone before the next test
  // opens a file. TearDown also runs after a failed ASSERT has left the test early.
  void TearDown() override { SetFileFaultHookForTests({}); }

  // The empty second argument is the path of the companion program. A test that needs a real
  // program, or the createNothing flag, calls PrepareSplit directly.
  bool Prepare() { return PrepareSplit(request, "", queue, &worker, &result); }

  TScopedTempDir dir;
  std::string source;
  std::string dest;
  TSplitRequest request;
  TSyncQueue queue;
  std::unique_ptr<TKelvraThread> worker;
  TSplitPrepareResult result;
};

struct TRefusalCase {
  const char* label;
  // Applied to a fresh valid request, so one case cannot leak into the next.
  std::function<void(TSplitRequest&)> change;
  // The code tells the kind of refusal: -32602 for a bad parameter, -32001 for an unreadable
  // source, -32002 for an unwritable destination, -32003 for pieces without room for data and
  // -32005 for pieces that already exist.
  int32_t code;
  // A trailing blank marks the text as a beginning only, because what follows comes from the
  // system or the regex compiler and may differ between machines.
  std::string message;
};

TEST_F(PrepareSplitTest, RefusalsCarryTheirCodeAndExactMessage) {
  // The first case breaks two rules at once, an empty dest and spanned with useOccurrence, and
  // expects the complaint about dest, which pins the order of the checks. The case of the long
  // name counts bytes: 253 letters, one digit and ".x" make 256, one more than the 255 a Linux
  // file name may have.
  const std::vector<TRefusalCase> cases = {
      {"the order: dest before spanned with useOccurrence",
       [](TSplitRequest& r) { r.dest.clear(); r.spanned = true; r.useOccurrence = true; },
       -32602, "Invalid params: dest"},
      {"no source", [](TSplitRequest& r) { r.source.clear(); }, -32602, "Invalid params: source"},
      {"buffer too small", [](TSplitRequest& r) { r.bufferSize = 1023; }, -32602,
       "Invalid params: bufferSize"},
      {"spanned and occurrences", [](TSplitRequest& r) { r.spanned = true; r.useOccurrence = true; },
       -32602, "Invalid params: spanned with useOccurrence"},
      {"records without a count",
       [](TSplitRequest& r) { r.recordMode = kRecordModeLines; },
       -32602,
       "Invalid params: recordMode needs recordsPerPiece or recordPieceCount (one of them, 1 or more)"},
      {"record limit without records", [](TSplitRequest& r) { r.recordMaxBytes = 10; }, -32602,
       "Invalid params: recordMaxBytes needs recordMode (lines or csv)"},
      {"pause too long", [](TSplitRequest& r) { r.throttlePauseMs = 60001; }, -32602,
       "Invalid params: throttlePauseMs"},
      {"first sizes with spanned",
       [](TSplitRequest& r) { r.firstPieceSizes = {100}; r.spanned = true; }, -32602,
       "Invalid params: firstPieceSizes needs fixed-size pieces (not spanned, useOccurrence or "
       "recordMode)"},
      {"bad selection", [](TSplitRequest& r) { r.pieces = "3-1"; }, -32602,
       "Invalid params: pieces"},
      {"selection with join script",
       [](TSplitRequest& r) { r.pieces = "2"; r.writeJoinScript = true; }, -32602,
       "Invalid params: pieces cannot be used with writeJoinScript (the scripts would build an "
       "incomplete file)"},
      {"separator that does not compile",
       [](TSplitRequest& r) {
         r.recordMode = kRecordModeLines;
         r.recordsPerPiece = 1;
         // An unclosed group, so the compiler's own explanation follows the fixed part of the
         // message.
         r.recordSeparatorRegex = "(";
       },
       -32602, "Invalid params: recordSeparatorRegex: "},
      {"group beyond the expression's",
       [](TSplitRequest& r) {
         r.recordMode = kRecordModeLines;
         r.recordsPerPiece = 1;
         // One capturing group, while the next line asks for group 2. The message must give the
         // number of groups the expression really has.
         r.recordSeparatorRegex = "(a)";
         r.recordRegexGroup = 2;
       },
       -32602, "Invalid params: recordRegexGroup: the expression has 1 group"},
      {"unknown policy", [](TSplitRequest& r) { r.overwritePolicy = "merge"; }, -32602,
       "Invalid params: overwritePolicy"},
      {"CRC file with metadata", [](TSplitRequest& r) { r.writeCrcFile = true; }, -32602,
       "Invalid params: writeCrcFile needs pieces without metadata (noPieceHeaders)"},
      {"line break in the program name",
       [](TSplitRequest& r) { r.createMorvel = true; r.sfu.programName = "Mor\nvel"; }, -32602,
       "Invalid params: sfu.programName"},
      {"custom folder left blank",
       [](TSplitRequest& r) {
         r.createMorvel = true;
         r.sfu.destination = kSfuDestCustomFolder;
         // Two blanks rather than an empty text: a folder name made of blanks counts as not given.
         r.sfu.customFolder = "  ";
       },
       -32602, "Invalid params: sfu.customFolder"},
      {"mask without a number", [](TSplitRequest& r) { r.pieceNameMask = "piece.kvd"; }, -32602,
       "Invalid params: pieceNameMask"},
      {"mask with a folder", [](TSplitRequest& r) { r.pieceNameMask = "../{num}"; }, -32602,
       "Invalid params: pieceNameMask"},
      {"mask with a control character", [](TSplitRequest& r) { r.pieceNameMask = "a\t{num}"; },
       -32602, "Invalid params: pieceNameMask"},
      {"name of piece 1 too long",
       [](TSplitRequest& r) { r.pieceNameMask = std::string(253, 'a') + "{num}.x"; }, -32602,
       "Invalid params: pieceNameMask: name too long"},
      {"empty pattern", [](TSplitRequest& r) { r.useOccurrence = true; }, -32602,
       "Invalid params: occurrencePattern"},
      {"broken escape in the footer",
       [](TSplitRequest& r) { r.insertFooter = true; r.footer = "end0xZZ"; }, -32602,
       "Invalid params: footer"},
      {"source missing", [](TSplitRequest& r) { r.source += ".gone"; }, -32001,
       "Source file not readable: "},
      {"no room for data", [](TSplitRequest& r) { r.pieceSize = 100; }, -32003,
       "The piece size leaves no room for data"},
      {"progressive size without room",
       [](TSplitRequest& r) { r.firstPieceSizes = {5000, 20}; }, -32003,
       "The size of piece 2 leaves no room for data"},
      {"record limit without room",
       [](TSplitRequest& r) {
         r.recordMode = kRecordModeLines;
         r.recordsPerPiece = 1;
         // The piece size stays at a workable 3000, so it is the record limit of 50 bytes that
         // cannot hold the metadata, and the message speaks of the maximum size instead of the
         // piece size.
         r.recordMaxBytes = 50;
       },
       -32003, "The maximum piece size leaves no room for data"},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The whole request is rebuilt, not just the field the last case changed, since the lambdas
    // may set several fields.
    request = DefaultSplitRequest();
    request.source = source;
    request.dest = dest;
    request.pieceSize = 3000;
    c.change(request);
    EXPECT_FALSE(Prepare());
    // No case in this loop succeeds, so the worker must still be null: a refusal hands out no
    // thread that a caller could start by mistake.
    EXPECT_EQ(nullptr, worker);
    EXPECT_EQ(c.code, result.code);
    // Messages that end in a system or compiler text are compared up to it.
    if (c.message.back() == ' ') {
      // If the message is shorter than the expected beginning, substr returns what there is and
      // the comparison fails as it should.
      EXPECT_EQ(c.message, result.message.substr(0, c.message.size())) << result.message;
      // Something must follow the beginning, or the user would read a sentence that stops at its
      // colon.
      EXPECT_GT(result.message.size(), c.message.size());
    } else {
      EXPECT_EQ(c.message, result.message);
    }
  }
}

TEST_F(PrepareSplitTest, PlansTheCountOfEachMode) {
  // Ten bytes fit in one piece of 1000 even with the metadata counted in.
  WriteFile(source, std::string(10, 'x'));
  request.pieceSize = 1000;
  ASSERT_TRUE(Prepare()) << result.message;
  EXPECT_EQ(1, result.plannedPieces);
  EXPECT_EQ(10, result.sourceSize);
  EXPECT_EQ("disk{num}.kvd", result.pieceNameMask);
  EXPECT_FALSE(result.renamed);

  WriteFile(source, RandomBytes(10000, 1));
  // Without metadata a piece holds data alone, so the count is plain division: 10000 bytes at 3000
  // give three full pieces and one of 1000, four in all.
  request.noPieceHeaders = true;
  request.pieceSize = 3000;
  ASSERT_TRUE(Prepare());
  EXPECT_EQ(4, result.plannedPieces);

  request.firstPieceSizes = {1000, 2000};  // 1000 + 2000, then 7000 in pieces of 3000
  ASSERT_TRUE(Prepare());
  EXPECT_EQ(5, result.plannedPieces);
  // Must be emptied before the next mode, because firstPieceSizes is refused together with
  // useOccurrence or spanned.
  request.firstPieceSizes.clear();

  request.useOccurrence = true;
  request.occurrencePattern = "0x0A";
  ASSERT_TRUE(Prepare());
  // Zero stands for a count that is not known yet: it depends on where the pattern occurs in the
  // data.
  EXPECT_EQ(0, result.plannedPieces);
  // Switched off again since spanned with useOccurrence is itself a refusal.
  request.useOccurrence = false;

  request.spanned = true;
  ASSERT_TRUE(Prepare());
  // A spanned set reports one planned piece, although 10000 bytes at 3000 would make four in the
  // fixed-size mode.
  EXPECT_EQ(1, result.plannedPieces);
}

TEST_F(PrepareSplitTest, PieceSmallerThanItsTrailerLeavesNoRoom) {
  // Taken from the same helper the front ends can call, so the test finds the exact border without
  // knowing how the trailer is laid out.
  const int32_t trailer = PlannedTrailerSize(request, "movie.bin", "");
  request.pieceSize = trailer;
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32003, result.code);
  EXPECT_EQ("The piece size leaves no room for data", result.message);
  // One byte above the trailer leaves one byte of data per piece, hence 10000 pieces for 10000
  // bytes. The exact count also shows that the plan and the helper agree on the trailer's size.
  request.pieceSize = trailer + 1;
  ASSERT_TRUE(Prepare()) << result.message;
  EXPECT_EQ(10000, result.plannedPieces);
}

TEST_F(PrepareSplitTest, CompanionThatTakesTheOnlyRoomIsNamed) {
  const std::string program = dir / "Morvel";
  WriteFile(program, std::string(50000, 'p'));
  request.createMorvel = true;
  // With ignoreSize on, as it is by default, the app would not be counted against the size of
  // piece 1 and the refusal would not come.
  request.sfu.ignoreSize = false;
  const int64_t companion = CompanionSize(program, request.sfu);
  // More than the program's own 50000 bytes, because the files that go with it are part of the
  // sum.
  ASSERT_GT(companion, 50000);
  request.pieceSize = companion;  // room enough without the app, none with it
  // Called directly because Prepare passes no program path.
  ASSERT_FALSE(PrepareSplit(request, program, queue, &worker, &result));
  EXPECT_EQ(-32003, result.code);
  EXPECT_EQ("Piece 1 has no room for data once the Self-Uniting app and its files (" +
                std::to_string(companion) + " bytes) are counted in it",
            result.message);
  // The size is reported with the refusal too, so a caller can tell the user how much room the app
  // needs.
  EXPECT_EQ(companion, result.companionBytes);
}

TEST_F(PrepareSplitTest, NoPieceMayBeTheSourceItself) {
  const std::string part = dir / "part.3";
  WriteFile(part, RandomBytes(10000, 3));
  // With the mask part.{num}, piece 3 gets the name of the source. At 3000 bytes a piece, 10000
  // bytes need at least four pieces, so piece 3 is really part of the plan.
  request.source = part;
  request.dest = dir.Path() + "/./";  // the same folder, spelt otherwise
  request.pieceNameMask = "part.{num}";
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32602, result.code);
  // The path comes back in its plain spelling, without the "/./" of the request. A comparison of
  // the two folder texts alone would have missed the clash.
  EXPECT_EQ("Piece 3 would be the source file itself: " + part, result.message);
  EXPECT_EQ(part, result.path);
  EXPECT_EQ(RandomBytes(10000, 3).size(), ReadFile(part).size());
}

TEST_F(PrepareSplitTest, SetLimitAppliesOnlyWithMetadata) {
  WriteFile(source, std::string(1000001, 'z'));
  // One byte of data per piece turns 1000001 bytes into 1000001 pieces, one past the limit.
  request.pieceSize = PlannedTrailerSize(request, "movie.bin", "") + 1;
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32602, result.code);
  EXPECT_EQ("Invalid params: A set is limited to 1000000 pieces: 1000001 planned", result.message);

  // The same count passes once the pieces carry no metadata. The size drops to 1 because the whole
  // piece is now data.
  request.noPieceHeaders = true;
  request.pieceSize = 1;
  ASSERT_TRUE(Prepare()) << result.message;
  EXPECT_EQ(1000001, result.plannedPieces);
}

TEST_F(PrepareSplitTest, EmptyingAFolderThatHoldsTheSourceIsRefused) {
  const std::string inner = dir / "a/b";
  ASSERT_TRUE(LongForceDirectories(inner));
  WriteFile(inner + "/src.bin", RandomBytes(5000, 4));
  // The link makes dest and source share no common beginning as texts, so the check has to resolve
  // both paths before it compares them.
  ASSERT_EQ(0, ::symlink((dir / "a").c_str(), (dir / "link").c_str()));
  request.source = inner + "/src.bin";
  request.dest = dir / "link";  // contains the source, by another name
  request.emptyDestFolder = true;
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32602, result.code);
  EXPECT_EQ("Invalid params: dest contains the source and emptyDestFolder is on", result.message);

  // A folder beside the source's own folder: both lie under "a", but emptying "c" cannot reach the
  // source. emptyDestFolder is still on, so the acceptance rests on the path alone.
  request.dest = dir / "a/c";
  EXPECT_TRUE(Prepare()) << result.message;
}

TEST_F(PrepareSplitTest, ExistingPiecesAreRefusedOrTheMaskRenamed) {
  ASSERT_TRUE(LongForceDirectories(dest));
  WriteFile(dest + "/disk2.kvd", "someone's");
  WriteFile(dest + "/Disk1.kvd", "another name on Linux");
  // The policy is left empty and overwritePieces is off, which means refuse. Disk1.kvd differs
  // from piece 1 in its capital letter and must not be reported.
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32005, result.code);
  EXPECT_EQ("Pieces already exist: disk2.kvd", result.message);
  EXPECT_EQ(dest + "/disk2.kvd", result.path);

  request.pieces = "1, 3-";  // piece 2 will not be written: no clash
  EXPECT_TRUE(Prepare()) << result.message;
  // Back to all pieces, so that the existing disk2.kvd counts again for the rename below.
  request.pieces.clear();

  WriteFile(dest + "/disk1.kvd", "x");
  // The plain mask and the prefix "(2) " are now both taken, so the first free one is "(3) ". A
  // single clash is enough to rule out a prefix for the whole set.
  WriteFile(dest + "/(2) disk1.kvd", "x");
  request.overwritePolicy = "rename";
  request.pieceCountTarget = 4;
  ASSERT_TRUE(Prepare()) << result.message;
  EXPECT_TRUE(result.renamed);
  EXPECT_EQ("(3) disk{num}.kvd", result.pieceNameMask);
  // The new mask has to reach the engine as well as the result, or the pieces would be written
  // under the names that were just found taken.
  EXPECT_EQ("(3) disk{num}.kvd", worker->Engine().mask);
  // The companion's files get the same prefix as the pieces and so stay recognisable as one set.
  EXPECT_EQ("(3) ", worker->companionPrefix);
  // The request said 3000. With a target count set and the mask longer by the four characters of
  // "(3) ", the engine's piece size is 4 bytes larger.
  EXPECT_EQ(3000 + 4, worker->Engine().pieceSize);
}

TEST_F(PrepareSplitTest, ExistingPieceFoundAmongAMillionPlanned) {
  WriteFile(source, std::string(3000000, 'z'));
  // Needed for this count: with metadata a set of 3000000 pieces would be refused by the limit of
  // 1000000.
  request.noPieceHeaders = true;
  request.pieceSize = 1;
  // This form pads the number to three digits, so 42 gives p042 while 2999999 keeps its seven
  // digits.
  request.pieceNameMask = "p{oru}.raw";
  ASSERT_TRUE(LongForceDirectories(dest));
  WriteFile(dest + "/p2999999.raw", "x");
  // Reading the digits as a number would give 42 and a false clash. A file counts only when its
  // name is exactly the one the mask makes for that number.
  WriteFile(dest + "/p0042.raw", "not piece 42: that is p042.raw");
  ASSERT_FALSE(Prepare());
  EXPECT_EQ("Pieces already exist: p2999999.raw", result.message);
  WriteFile(dest + "/p042.raw", "x");
  ASSERT_FALSE(Prepare());
  // Both p042.raw and p2999999.raw exist now, and the lower piece number is the one reported.
  EXPECT_EQ("Pieces already exist: p042.raw", result.message);
}

TEST_F(PrepareSplitTest, WriteTestNeverTouchesAnExistingFile) {
  ASSERT_TRUE(LongForceDirectories(dest));
  // The very name the write test uses for its own file, so a careless test would overwrite or
  // delete what the user has there.
  const std::string testFile = dest + "/.kelvra-write-test.tmp";
  WriteFile(testFile, "keep me");
  ASSERT_TRUE(Prepare()) << result.message;
  EXPECT_EQ("keep me", ReadFile(testFile));
  // Nothing else is left behind.
  int entries = 0;
  TSearchRec rec;
  if (LongFindFirst(dest + "/*", kFaAnyFile, rec) == 0) {
    // The first entry is already in rec when LongFindFirst returns 0, so the loop counts before it
    // asks for the next one. The search is closed only if it was opened.
    do ++entries; while (LongFindNext(rec) == 0);
    LongFindClose(rec);
  }
  // The one entry is the file put there above. Preparation has therefore removed its own test file
  // and written no piece yet.
  EXPECT_EQ(1, entries);
}

TEST_F(PrepareSplitTest, UnwritableDestinationIsNamed) {
  // A nonzero return value makes the operation fail with that errno, and 0 lets it through. Unlike
  // permission bits, this also works when the tests run as root.
  SetFileFaultHookForTests([](TFileOp op, const std::string& path) {
    return op == TFileOp::Open && path.find(".kelvra-write-test") != std::string::npos ? EACCES : 0;
  });
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32002, result.code);
  EXPECT_EQ("Destination not writable: " + dest, result.message);

  // Without this the second half would still fail on the forced EACCES and prove nothing about the
  // path below.
  SetFileFaultHookForTests({});
  WriteFile(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so the destination cannot be created.
  request.dest = dir / "file/sub";
  ASSERT_FALSE(Prepare());
  EXPECT_EQ(-32002, result.code);
}

// A check tests the destination without making anything: no folder, no write-test file, not even
// for a moment (the file layer's hook sees every open).
TEST_F(PrepareSplitTest, CheckOnlyCreatesNothing) {
  std::vector<std::string> opened;
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    // rfind with position 0 tests for a beginning only, so this records opens at or below dest.
    // Opening the source stays allowed.
    if (op == TFileOp::Open && path.rfind(dest, 0) == 0) opened.push_back(path);
    return 0;
  });
  // Two levels are missing, so a check that created only the parent would be caught as well.
  request.dest = dest + "/deeper";
  ASSERT_TRUE(PrepareSplit(request, "", queue, &worker, &result, /*createNothing=*/true))
      << result.message;
  EXPECT_FALSE(LongDirectoryExists(dest));
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(opened.empty()) << opened.front();

  WriteFile(dir / "file", "x");
  // Creating nothing must not mean finding nothing: a destination below a regular file is still
  // refused, with the same code as in a real run.
  request.dest = dir / "file/sub";
  ASSERT_FALSE(PrepareSplit(request, "", queue, &worker, &result, /*createNothing=*/true));
  EXPECT_EQ(-32002, result.code);
}

TEST_F(PrepareSplitTest, FreeBytesHookReachesTheWorker) {
  // The format is folder=bytes, with entries separated by semicolons.
  setenv("KELVRA_TEST_FREE_BYTES", (dest + "=1000;/x=2").c_str(), 1);
  ASSERT_TRUE(Prepare());
  // Removed before the worker is looked at, so the list seen below must have been read during
  // preparation.
  unsetenv("KELVRA_TEST_FREE_BYTES");
  EXPECT_TRUE(result.freeBytesHookSet);
  ASSERT_EQ(2u, worker->freeBytesList.size());
  EXPECT_EQ(dest, worker->freeBytesList[0].folder);
  // The amount is handed on as text, not as a number.
  EXPECT_EQ("1000", worker->freeBytesList[0].bytes);
}

TEST_F(PrepareSplitTest, HeaderOnFirstPieceNeedsASourceWithoutMark) {
  // The first three bytes are the UTF-8 byte order mark. A header written in front of them would
  // leave the mark in the middle of piece 1.
  WriteFile(source, "\xEF\xBB\xBFline one\nline two\n");
  request.insertCustomHeader = true;
  request.customHeader = "id;name0x0A";
  request.headerOnFirstPiece = true;
  request.pieceSize = 1000;
  ASSERT_FALSE(Prepare());
  EXPECT_EQ("Invalid params: headerOnFirstPiece needs a source without a byte order mark (the "
            "header would precede it)",
            result.message);
}

// ---- Helpers --------------------------------------------------------------------------------

TEST(PieceSizeForCount, Table) {
  // first is what piece 1 carries besides data, and other is what each later piece carries.
  struct TCase {
    int64_t size, count, first, other, expected;
  };
  // The result is (size + first + (count - 1) * other) / count, rounded up. For 1000 bytes in 2
  // pieces with 100 and 50 it is 1150 / 2 = 575, and 1001 in 4 gives 251, since 250 would leave a
  // byte over. A count of 0 is treated as 1, hence 1010.
  const TCase cases[] = {
      {1000, 4, 0, 0, 250},   {1001, 4, 0, 0, 251},   {1000, 0, 10, 5, 1010},
      {1000, 2, 100, 50, 575}, {0, 3, 0, 0, 0},
      {INT64_MAX, 2, INT64_MAX, 0, INT64_MAX / 2 + 1},  // saturates instead of wrapping
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.count);
    EXPECT_EQ(c.expected, PieceSizeForCount(c.size, c.count, c.first, c.other));
  }
}

TEST(DetectBom, MarksInTheirOrder) {
  TScopedTempDir dir;
  struct TCase {
    std::string bytes, text;
  };
  // The four-byte mark FF FE 00 00 begins with the two-byte mark FF FE, so the longer one has to
  // be tried first. Texts with zero bytes are built with an explicit length, because a plain C
  // string would end at the first zero.
  const TCase cases[] = {
      {std::string("\xFF\xFE\x00\x00", 4), "0xFF0xFE0x000x00"},
      {std::string("\xFF\xFE\x41\x00", 4), "0xFF0xFE"},
      {std::string("\x00\x00\xFE\xFF", 4), "0x000x000xFE0xFF"},
      {"\xEF\xBB\xBFx", "0xEF0xBB0xBF"},
      {"\xEF\xBB", ""},  // a mark needs all its bytes
      {"\xFE\xFF", "0xFE0xFF"},
      {"plain", ""},
  };
  for (const TCase& c : cases) {
    WriteFile(dir / "f", c.bytes);
    std::string text;
    // A value the function cannot produce, so a result it forgot to set shows up.
    int32_t size = -1;
    DetectBom(dir / "f", &text, &size);
    EXPECT_EQ(c.text, text);
    // Each byte of the mark is written as four characters, such as 0xEF, so the text's length
    // divided by 4 is the size in bytes.
    EXPECT_EQ(static_cast<int32_t>(c.text.size() / 4), size);
  }
  std::string text = "x";
  int32_t size = 9;
  // A missing file gives the same answer as one without a mark, and the old values of both results
  // must be replaced.
  DetectBom(dir / "missing", &text, &size);
  EXPECT_EQ("", text);
  EXPECT_EQ(0, size);
}

TEST(MeasureAutoHeader, RecordsOfTheSourceEncoding) {
  TScopedTempDir dir;
  int64_t size = 0;
  // As CSV, the line break inside the quotes belongs to the first record, which ends after 16
  // bytes. As plain lines, the first one ends at that break, after 10.
  WriteFile(dir / "a.csv", "id,\"multi\nline\"\nrow1\nrow2\n");
  ASSERT_TRUE(MeasureAutoHeader(dir / "a.csv", 1, true, &size));
  EXPECT_EQ(16, size);
  ASSERT_TRUE(MeasureAutoHeader(dir / "a.csv", 1, false, &size));
  EXPECT_EQ(10, size);
  ASSERT_TRUE(MeasureAutoHeader(dir / "a.csv", 9, false, &size));  // short file counts whole
  EXPECT_EQ(26, size);
  // The literal is split after \xFE because a hex escape would otherwise take the letter a as a
  // further digit. The header measures 6: two bytes of mark, two for the letter and two for the
  // line break.
  WriteFile(dir / "u16", std::string("\xFF\xFE" "a\0\n\0b\0\n\0", 10));
  ASSERT_TRUE(MeasureAutoHeader(dir / "u16", 1, false, &size));
  EXPECT_EQ(6, size);
  WriteFile(dir / "long", std::string(70000, 'x'));
  // No line break within 70000 bytes means no usable header, whereas the 26-byte file that merely
  // had too few lines was counted whole.
  EXPECT_FALSE(MeasureAutoHeader(dir / "long", 1, false, &size));
}

TEST(PieceOverhead, ComputedAndCombinedAgree) {
  TScopedTempDir dir;
  // After the three bytes of the mark, the first line "head" with its line break is 5 bytes, which
  // is the automatic header's size.
  WriteFile(dir / "t.txt", "\xEF\xBB\xBFhead\nbody\nbody\n");
  TSplitRequest r = DefaultSplitRequest();
  r.source = dir / "t.txt";
  r.dest = dir / "out";
  r.insertBOM = true;
  r.insertCustomHeader = true;  // automatic: the first line without the mark
  r.insertFooter = true;
  r.footer = "--0x0A";
  int64_t first = 0, other = 0;
  int32_t code = -1;
  std::string message;
  ASSERT_TRUE(ComputePieceOverhead(r, &first, &other, &code, &message)) << message;
  const int64_t trailer = PlannedTrailerSize(r, "t.txt", "");
  // Piece 1 starts with the source's own mark and first line, so neither is added to it again.
  EXPECT_EQ(3 + trailer, first);                  // footer and trailer
  EXPECT_EQ(5 + 3 + 3 + trailer, other);          // header, mark, footer, trailer
  int64_t first2 = 0, other2 = 0;
  // The parts are given as numbers here, 5 for the header and 3 each for mark and footer, and must
  // lead to the same sums as measuring the file did.
  CombinePieceOverheads(r, 5, 3, 3, trailer, &first2, &other2);
  EXPECT_EQ(first, first2);
  EXPECT_EQ(other, other2);

  r.source = dir / "none";
  ASSERT_FALSE(ComputePieceOverhead(r, &first, &other, &code, &message));
  // An unreadable source has the same code here as in PrepareSplit.
  EXPECT_EQ(-32001, code);
}

}  // namespace
}  // namespace kelvra
