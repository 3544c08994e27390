/*
 * Pins what the command line reports about a split: the exit status for a job code, and the
 * wording that describes the pieces and their metadata. Each table row runs under its own trace,
 * so a failure names the row. Requests start from DefaultSplitRequest() and change a few fields,
 * so the expected texts also rest on those defaults.
 */
#include "KelvraCliRun.h"

#include <gtest/gtest.h>

#include <string>

#include "KelvraThread.h"

namespace kelvra {
namespace {

TEST(SplitExitCode, MapsEveryJobCode) {
  struct TCase {
    int32_t code;
    int exitCode;
  };
  // Several codes share a status, so a caller can't recover the job code from it. The bare -1
  // expects 4, like a stopped or failed job.
  const TCase cases[] = {{kSplitCodeOk, 0},
                         {kSplitCodeSourceUnreadable, 1},
                         {kSplitCodeDestUnusable, 2},
                         {kSplitCodeInvalidParams, 3},
                         {kSplitCodePiecesExist, 3},
                         {kSplitCodeNoSpace, 3},
                         {kSplitCodeStopped, 4},
                         {kSplitCodeFailed, 4},
                         {kSplitCodePatternNotFound, 4},
                         {kSplitCodeSourceChanged, 4},
                         {-1, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.exitCode, SplitExitCode(c.code));
  }
}

TEST(DescribePieces, EveryMode) {
  struct TCase {
    const char* label;
    int32_t sizeMode;
    // A plain function pointer, so the lambdas in the rows can't capture anything.
    void (*fill)(TSplitRequest&);
    const char* expected;
  };
  const TCase cases[] = {
      {"size", kSizeModeSize, [](TSplitRequest& r) { r.pieceSize = 1048576; },
       "pieces of 1048576 bytes"},
      {"spanned wins", kSizeModeSize, [](TSplitRequest& r) { r.spanned = true; },
       "disk-spanned pieces"},
      {"count", kSizeModeCount, [](TSplitRequest& r) { r.pieceSize = 350; },
       "3 pieces (350 bytes each)"},
      {"pattern", kSizeModePattern,
       [](TSplitRequest& r) {
         r.occurrenceNumber = 2;
         r.occurrencePattern = "0x0A";
       },
       "pieces ending at 2 occurrence(s) of the pattern 0x0A"},
      {"lines", kSizeModeText,
       [](TSplitRequest& r) {
         r.recordMode = kRecordModeLines;
         r.recordsPerPiece = 100;
       },
       "pieces of 100 lines"},
      {"csv by count, limit and expression", kSizeModeText,
       [](TSplitRequest& r) {
         r.recordMode = kRecordModeCsv;
         r.recordPieceCount = 4;
         r.recordMaxBytes = 5000;
         r.recordSeparatorRegex = "^--";
       },
       "4 pieces by count of CSV records, at most 5000 bytes per piece, a record ending at each "
       "match of ^--"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TSplitRequest request = DefaultSplitRequest();
    c.fill(request);
    // The 3 is the piece count and shows in the "count" row alone; the CSV row's 4 comes from
    // recordPieceCount.
    EXPECT_EQ(c.expected, DescribePieces(request, c.sizeMode, 3));
  }
}

TEST(DescribeMetadata, RawAndSetIds) {
  TSplitRequest request = DefaultSplitRequest();
  request.noPieceHeaders = true;
  EXPECT_EQ("Metadata:    none (raw pieces)", DescribeMetadata(request, "/nowhere/f.bin"));

  struct TCase {
    const char* id;
    const char* ending;
  };
  // 32 hex digits become a lower-case UUID grouped 8-4-4-4-12. Empty and "NONE" read alike, and
  // other text becomes a label before the new UUID.
  const TCase cases[] = {
      {"0123456789ABCDEF0123456789abcdef", "set id {01234567-89ab-cdef-0123-456789abcdef}"},
      {"", "set id a new UUID at each run"},
      {"NONE", "set id a new UUID at each run"},
      {"Backup 2025", "set id label \"Backup 2025\" + a new UUID at each run"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    // Starting afresh also drops noPieceHeaders, which would give the raw text again.
    request = DefaultSplitRequest();
    request.pieceSetID = c.id;
    const std::string text = DescribeMetadata(request, "/nowhere/f.bin");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(0u, text.rfind("Metadata:    V4, ", 0)) << text;
    EXPECT_NE(std::string::npos, text.find(" bytes at the end of every piece, ")) << text;
    // The last match must begin exactly the ending's length before the end.
    EXPECT_EQ(text.size() - std::string(c.ending).size(), text.rfind(c.ending)) << text;
  }
}

}  // namespace
}  // namespace kelvra
