/*
 * Checks how text files become a filled TJob: LoadProjectFile reads a JSON project file,
 * LoadBatchFile reads an INI-like batch file, and the JSON readers and UnitMultiplier are also
 * called directly. Both fixtures start from InitJob, and their Load writes the given text to a
 * temporary file before running the loader on it. The job is not reset between two Loads in one
 * test, so a second Load shows which fields a loader overwrites and which it leaves; a test that
 * needs the defaults back calls InitJob again. A batch file can name a project file, which is
 * applied before the batch's own keys. Many messages are compared in full, so rewording an error
 * means changing its test too.
 */
#include "KelvraCliProject.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// A project file around the given members of "project".
std::string Project(const std::string& members) {
  // The members are pasted unchanged between the braces, so an empty string gives a valid empty
  // "project" object, while a trailing comma would make the whole text invalid JSON.
  return R"({"format": "kelvra-config", "version": 5, "savedAt": "2026-01-02T03:04:05.678Z",
             "project": {)" +
         members + "}}";
}

// GoogleTest builds a new fixture for each test, so job, path and error never carry over from one
// test to the next, while the file fault hook is global state that would.
class KelvraCliProject : public testing::Test {
 protected:
  void SetUp() override { InitJob(job); }
  // Clearing the hook here also covers a test that leaves early through a failed ASSERT. The hook
  // set in ReadFailures refers to a local variable of that test, so it must not be called once the
  // test body has returned.
  ~KelvraCliProject() override { SetFileFaultHookForTests(nullptr); }

  // Writes the text to a project file and loads it into job.
  bool Load(const std::string& text) {
    // The same file name is rewritten on each call. Tests read path after Load to build the
    // expected messages, so it is set here and not in SetUp.
    path = dir / "p.kvc";
    WriteFile(path, text);
    error.clear();
    return LoadProjectFile(path, job, &error);
  }

  TScopedTempDir dir;
  std::string path;
  TJob job;
  std::string error;
};

TEST_F(KelvraCliProject, SettingsMapOntoTheJob) {
  // Most values differ from what InitJob would leave, so that a key mapped to the wrong field
  // shows up. The unknown key someFutureKey must not make the load fail.
  ASSERT_TRUE(Load(Project(R"(
      "sourceFile": "/data/big.iso", "destFolder": "/out", "pieceSize": 1048576.9,
      "clearDestFolder": true, "overwritePolicy": "SKIP", "verifyEachPiece": true,
      "writeCrcFile": true, "writeManifest": true, "writeJoinScript": true,
      "createMorvel": true, "bufferSize": -5, "sizeMode": "count", "pieceCountTarget": 7,
      "occurrencePattern": "0x0A", "occurrenceNumber": 3, "occurrenceSplitBefore": true,
      "pieceNameMask": "{orf}.{oru}", "noPieceHeaders": false, "insertCustomHeader": true,
      "customHeader": "H", "headerLines": 4, "headerOnFirstPiece": true, "insertFooter": true,
      "footer": "F", "insertBOM": true, "reserveFirstPiece": 10, "reserveOtherPieces": 20,
      "pieceSetTitle": "T", "pieceSetAuthor": "A", "pieceSetDesc": "D", "pieceSetID": "",
      "sfuProgramName": "Join", "sfuWelcome": "W", "sfuMessageAtStart": "S",
      "sfuMessageAtEnd": "E", "sfuAboutMessage": "About", "sfuCustomFolder": "/c",
      "sfuOpenParams": "-x", "sfuHeaderImage": "h.png", "sfuLanguageFile": "fr.po",
      "sfuIgnoreSize": false, "sfuLockDestination": true, "sfuAskOverwrite": false,
      "sfuOpenAfter": true, "sfuWaitForEnd": true, "sfuDeleteAfterRun": true,
      "sfuAutoClose": true, "sfuAutoStart": true, "sfuSilent": true,
      "sfuDestination": 4294967301, "someFutureKey": {"x": 1})")))
      << error;
  const TSplitRequest& r = job.request;
  EXPECT_EQ("/data/big.iso", r.source);
  EXPECT_EQ("/out", r.dest);
  EXPECT_TRUE(job.destGiven);
  EXPECT_EQ(1048576, r.pieceSize);  // truncated toward zero
  EXPECT_TRUE(r.emptyDestFolder);
  EXPECT_EQ("SKIP", job.overwriteChoice);  // as stored; the run refuses capitals
  EXPECT_TRUE(r.verifyEachPiece && r.writeCrcFile && r.writeManifest && r.writeJoinScript &&
              r.createMorvel);
  EXPECT_EQ(-5, r.bufferSize);  // left to the split preparation
  EXPECT_EQ(kSizeModeCount, job.sizeMode);
  EXPECT_EQ(7, job.pieceCount);
  EXPECT_TRUE(job.pieceCountGiven);
  EXPECT_EQ("0x0A", r.occurrencePattern);
  EXPECT_EQ(3, r.occurrenceNumber);
  EXPECT_TRUE(r.occurrenceSplitBefore);
  EXPECT_EQ("{orf}.{oru}", r.pieceNameMask);
  EXPECT_FALSE(r.noPieceHeaders);
  EXPECT_TRUE(job.metadataChosen);  // the key is present, whatever its value
  EXPECT_TRUE(r.insertCustomHeader);
  EXPECT_EQ("H", r.customHeader);
  EXPECT_EQ(4, r.headerLines);
  EXPECT_TRUE(r.headerOnFirstPiece && r.insertFooter && r.insertBOM);
  EXPECT_EQ("F", r.footer);
  EXPECT_EQ(10, r.reserveFirstPiece);
  EXPECT_EQ(20, r.reserveOtherPieces);
  EXPECT_EQ("T", r.pieceSetTitle);
  EXPECT_EQ("A", r.pieceSetAuthor);
  EXPECT_EQ("D", r.pieceSetDesc);
  // The text "none" comes from InitJob, not from the file.
  EXPECT_EQ("none", r.pieceSetID);  // an empty id keeps the current one
  EXPECT_EQ("Join", r.sfu.programName);
  EXPECT_EQ("W", r.sfu.welcome);
  EXPECT_EQ("S", r.sfu.messageAtStart);
  EXPECT_EQ("E", r.sfu.messageAtEnd);
  EXPECT_EQ("About", r.sfu.aboutMessage);
  EXPECT_EQ("/c", r.sfu.customFolder);
  EXPECT_EQ("-x", r.sfu.openParams);
  EXPECT_EQ("h.png", r.sfu.headerImage);
  EXPECT_EQ("fr.po", r.sfu.languageFile);
  EXPECT_FALSE(r.sfu.ignoreSize);
  EXPECT_FALSE(r.sfu.askOverwrite);
  EXPECT_TRUE(r.sfu.lockDestination && r.sfu.openAfter && r.sfu.waitForEnd &&
              r.sfu.deleteAfterRun && r.sfu.autoClose && r.sfu.autoStart && r.sfu.silent);
  // The stored 4294967301 is 4294967296 + 5, so dropping everything above the low 32 bits leaves
  // 5. Only values that fit 64 bits get this far; a larger one is refused, as
  // UnusableFilesAndTheirMessages shows.
  EXPECT_EQ(5, r.sfu.destination);  // low 32 bits
}

TEST_F(KelvraCliProject, WrongTypesAndMissingKeysLeaveFields) {
  job.request.pieceSetTitle = "kept";
  // A value of the wrong type is treated like an absent key: the load still succeeds. The string
  // "5" is not converted to a number, and the number 1 is not taken as true.
  ASSERT_TRUE(Load(Project(R"("pieceSize": "5", "spanned": 1, "pieceSetTitle": null,
                              "destFolder": "")")))
      << error;
  // This is the default from InitJob, so the string "5" had no effect.
  EXPECT_EQ(1048576, job.request.pieceSize);
  EXPECT_FALSE(job.request.spanned);
  EXPECT_EQ("kept", job.request.pieceSetTitle);
  EXPECT_FALSE(job.destGiven);  // an empty folder is read but names no destination
  EXPECT_FALSE(job.metadataChosen);
}

TEST_F(KelvraCliProject, OverwriteChoice) {
  ASSERT_TRUE(Load(Project(R"("overwritePieces": true)")));
  EXPECT_EQ("overwrite", job.overwriteChoice);
  // An explicit overwritePolicy wins over the overwritePieces flag, which by itself means
  // "overwrite".
  ASSERT_TRUE(Load(Project(R"("overwritePieces": true, "overwritePolicy": "rename")")));
  EXPECT_EQ("rename", job.overwriteChoice);
}

// The rate is megabytes times 1048576, truncated: 1.5 gives 1572864, and 7999999999.9 gives
// 8388607999895142.4, stored without the fraction. Zero is accepted, 8000000000 is the first
// refused value at the top, and negative, null or absent rates are refused too. A refused rate
// does not fail the load; it sets throttleInvalid and leaves the rate at 0.
TEST_F(KelvraCliProject, LowImpactRate) {
  const struct {
    const char* members;
    int64_t bytesPerSec;
    int64_t pauseMs;
    bool invalid;
  } cases[] = {
      {R"("lowImpact": true, "throttleMBps": 1.5, "throttlePauseMs": 20)", 1572864, 20, false},
      {R"("lowImpact": true, "throttleMBps": 0)", 0, 0, false},
      {R"("lowImpact": true, "throttleMBps": 7999999999.9)", 8388607999895142, 0, false},
      {R"("lowImpact": true, "throttleMBps": 8000000000)", 0, 0, true},
      {R"("lowImpact": true, "throttleMBps": -1)", 0, 0, true},
      {R"("lowImpact": true, "throttleMBps": null)", 0, 0, true},
      {R"("lowImpact": true)", 0, 0, true},
      {R"("lowImpact": false, "throttleMBps": 3, "throttlePauseMs": 9)", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    InitJob(job);
    // These three presets match no expected row as a whole, so a loader that skipped the fields
    // would be caught. The last row needs them most: with lowImpact false, the old rate, pause and
    // invalid mark must all be cleared, and the 3 and 9 in the file ignored.
    job.request.throttleBytesPerSec = 99;
    job.request.throttlePauseMs = 99;
    job.throttleInvalid = true;
    ASSERT_TRUE(Load(Project(c.members))) << error;
    EXPECT_EQ(c.bytesPerSec, job.request.throttleBytesPerSec);
    EXPECT_EQ(c.pauseMs, job.request.throttlePauseMs);
    EXPECT_EQ(c.invalid, job.throttleInvalid);
  }
}

TEST_F(KelvraCliProject, ProgressivePiecesAndRegex) {
  // Preset to true so the check below proves that sizes from the project clear the mark.
  job.firstSizesGiven = true;
  ASSERT_TRUE(Load(Project(R"("progressiveEnabled": true, "progressiveSizes": "10MB; 1KB",
                              "piecesEnabled": true, "pieces": " \t ",
                              "recordRegexEnabled": true, "recordRegex": "",
                              "recordRegexGroup": 2, "recordRegexBefore": true)")));
  // The list is split at the semicolon and blanks around an entry are dropped: "10MB" is 10 *
  // 1048576 = 10485760 and "1KB" is 1024.
  EXPECT_EQ((TPieceSizeArray{10485760, 1024}), job.firstSizes);
  EXPECT_TRUE(job.progressiveEnabled);
  EXPECT_FALSE(job.firstSizesGiven);
  EXPECT_FALSE(job.firstSizesInvalid);
  // The \t in the raw string is a JSON escape, so the loader sees blanks around a tab; text made
  // only of white space counts as an empty list.
  EXPECT_TRUE(job.piecesListEmpty);
  EXPECT_TRUE(job.regexEmpty);
  EXPECT_EQ(2, job.request.recordRegexGroup);
  EXPECT_TRUE(job.request.recordRegexCutBefore);

  ASSERT_TRUE(Load(Project(R"("progressiveEnabled": true, "piecesEnabled": true,
                              "pieces": "1,3-5", "recordRegexEnabled": true,
                              "recordRegex": "^--$")")));
  EXPECT_TRUE(job.firstSizesInvalid);  // missing sizes count as empty, which is unreadable
  EXPECT_TRUE(job.firstSizes.empty());
  EXPECT_EQ("1,3-5", job.request.pieces);
  EXPECT_FALSE(job.piecesListEmpty);
  EXPECT_EQ("^--$", job.request.recordSeparatorRegex);
  // The first load set the group to 2 and the cut to before the match. An enabled regex without
  // those keys puts them back to 0 and false, unlike plain fields, which keep their value when the
  // key is absent.
  EXPECT_EQ(0, job.request.recordRegexGroup);
  EXPECT_FALSE(job.request.recordRegexCutBefore);
  EXPECT_FALSE(job.regexEmpty);

  ASSERT_TRUE(Load(Project(R"("progressiveEnabled": false, "piecesEnabled": false,
                              "pieces": "2", "recordRegexEnabled": false, "recordRegex": "x")")));
  // Switching a feature off clears what an earlier load stored, even though the file still carries
  // text for it: neither "2" nor "x" reaches the request.
  EXPECT_FALSE(job.progressiveEnabled);
  EXPECT_FALSE(job.firstSizesInvalid);
  EXPECT_EQ("", job.request.pieces);
  EXPECT_EQ("", job.request.recordSeparatorRegex);
}

// In maxSize, 0 means no limit was enabled and -1 marks an enabled limit that cannot be used;
// neither makes the load fail. The size times its unit is rounded to the nearest byte, so 0.5 B
// becomes 1, while 0.4 B becomes 0 and is refused. Unit names are case-sensitive here: "KB" works,
// "kb" gives -1.
TEST_F(KelvraCliProject, TextModeAndRecordLimit) {
  const struct {
    const char* members;
    int64_t maxSize;
  } limits[] = {
      {R"("recordMaxEnabled": true, "recordMaxSize": 1.5, "recordMaxUnit": "KB")", 1536},
      {R"("recordMaxEnabled": true, "recordMaxSize": 2)", 2097152},  // MB when missing
      {R"("recordMaxEnabled": true, "recordMaxSize": 2, "recordMaxUnit": "kb")", -1},
      {R"("recordMaxEnabled": true, "recordMaxSize": 0.5, "recordMaxUnit": "B")", 1},
      {R"("recordMaxEnabled": true, "recordMaxSize": 0.4, "recordMaxUnit": "B")", -1},
      {R"("recordMaxEnabled": true, "recordMaxSize": -3)", -1},
      {R"("recordMaxEnabled": true, "recordMaxSize": 1e300, "recordMaxUnit": "GB")", -1},
      {R"("recordMaxEnabled": true)", -1},
      {R"("recordMaxEnabled": false, "recordMaxSize": 5)", 0},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.members);
    // A value that no row expects, so a row passes only if the load really wrote maxSize. The last
    // row relies on this to show that a disabled limit is reset to 0.
    job.maxSize = 12345;
    ASSERT_TRUE(Load(Project(c.members))) << error;
    EXPECT_EQ(c.maxSize, job.maxSize);
  }
  ASSERT_TRUE(Load(Project(R"("sizeMode": "lines", "recordsPerPiece": 100, "csvQuoted": true,
                              "recordsByPieceCount": true)")));
  EXPECT_EQ(kSizeModeText, job.sizeMode);
  // With recordsByPieceCount set, the 100 from recordsPerPiece is not taken over.
  EXPECT_EQ(0, job.linesPerPiece);
  EXPECT_TRUE(job.csv);
  ASSERT_TRUE(Load(Project(R"("sizeMode": "what")")));
  // An unknown mode falls back to splitting by size instead of keeping the text mode of the load
  // before.
  EXPECT_EQ(kSizeModeSize, job.sizeMode);
}

TEST_F(KelvraCliProject, SpannedWinsOverModes) {
  ASSERT_TRUE(Load(Project(R"("spanned": true, "sizeMode": "lines", "useOccurrence": true)")));
  // A spanned project is held to size mode, although both sizeMode and useOccurrence ask for
  // something else.
  EXPECT_EQ(kSizeModeSize, job.sizeMode);
  // Without this reset spanned would still be true, since an absent key leaves its field alone,
  // and the next load could not show that useOccurrence by itself selects pattern mode.
  InitJob(job);
  ASSERT_TRUE(Load(Project(R"("useOccurrence": true)")));
  EXPECT_EQ(kSizeModePattern, job.sizeMode);
}

TEST_F(KelvraCliProject, HeaderLinesOutsideRangeAreIgnored) {
  ASSERT_TRUE(Load(Project(R"("headerLines": 0)")));
  EXPECT_EQ(1, job.request.headerLines);
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds. It still fits 64 bits, so the
  // key is skipped and the load succeeds; a value like 1e300 fails the load instead.
  ASSERT_TRUE(Load(Project(R"("headerLines": 2147483648)")));
  EXPECT_EQ(1, job.request.headerLines);
}

TEST_F(KelvraCliProject, ByteOrderMarkAndVersionIgnored) {
  // The three bytes are the UTF-8 byte order mark, which must be skipped before the JSON is
  // parsed.
  ASSERT_TRUE(Load("\xEF\xBB\xBF" + Project(R"("pieceSize": 4096)")));
  EXPECT_EQ(4096, job.request.pieceSize);
  // Neither another version number nor the absence of savedAt stops a load; the format marker and
  // the "project" object are what the loader insists on.
  ASSERT_TRUE(Load(R"({"format": "kelvra-config", "version": 4, "project": {"pieceSize": 9}})"));
  EXPECT_EQ(9, job.request.pieceSize);
}

TEST_F(KelvraCliProject, UnusableFilesAndTheirMessages) {
  const struct {
    const char* label;
    std::string text;
    // The refused whole numbers sit just past their limits: 9223372036854775808 is 2^63, one above
    // the largest signed 64-bit value, and 18446744073709551615 is 2^64 - 1. Floats are reported
    // in the short form of the JSON library, so 1e30 appears as 1e+30.
    std::string message;  // %P stands for the path
  } cases[] = {
      {"previous version", "  \r\n<?xml version=\"1.0\"?><root/>",
       "%P is a Kelvra 3 project file: open it in Kelvra 4 and save it again, then use the new "
       "file"},
      {"not an object", "[1, 2]", "%P: not a Kelvra configuration file"},
      {"other format", R"({"format": "kelvra-presets", "project": {}})",
       "%P: not a Kelvra configuration file (format marker missing)"},
      {"no format", R"({"project": {}})",
       "%P: not a Kelvra configuration file (format marker missing)"},
      {"project is an array", R"({"format": "kelvra-config", "project": []})",
       "%P: no \"project\" object"},
      {"no project", R"({"format": "kelvra-config"})", "%P: no \"project\" object"},
      // Numbers that no 64-bit field can hold are refused rather than converted.
      {"huge float", Project(R"("pieceSize": 1e30)"),
       "%P: the value of pieceSize is out of range: 1e+30"},
      {"huge unsigned", Project(R"("bufferSize": 9223372036854775808)"),
       "%P: the value of bufferSize is out of range: 9223372036854775808"},
      {"huge negative", Project(R"("reserveOtherPieces": -1e19)"),
       "%P: the value of reserveOtherPieces is out of range: -1e+19"},
      {"huge header lines", Project(R"("headerLines": 1e300)"),
       "%P: the value of headerLines is out of range: 1e+300"},
      {"huge destination kind", Project(R"("sfuDestination": 18446744073709551615)"),
       "%P: the value of sfuDestination is out of range: 18446744073709551615"},
      // The system would cut each of these at the NUL and use another file or folder.
      {"NUL in the source", Project(R"("sourceFile": "/etc/passwd\u0000.x")"),
       "%P: \"sourceFile\" holds a NUL character, which no path or file name can hold"},
      {"NUL in the destination", Project(R"("destFolder": "/out\u0000/x")"),
       "%P: \"destFolder\" holds a NUL character, which no path or file name can hold"},
      {"NUL in the mask", Project(R"("pieceNameMask": "{num}\u0000.kvd")"),
       "%P: \"pieceNameMask\" holds a NUL character, which no path or file name can hold"},
      {"NUL in a companion folder", Project(R"("sfuCustomFolder": "/c\u0000d")"),
       "%P: \"sfuCustomFolder\" holds a NUL character, which no path or file name can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(Load(c.text));
    std::string expected = c.message;
    // Load must have run first, because it sets path. One replacement is enough, as a message
    // holds a single %P.
    expected.replace(expected.find("%P"), 2, path);
    EXPECT_EQ(expected, error);
  }
  EXPECT_FALSE(Load("{\"format\": "));
  // A result of 0 from find means that error starts with this text. What follows the prefix is
  // left open, so a differently worded parser detail does not break the test.
  EXPECT_EQ(0u, error.find("Project file " + path + " is not valid JSON: ")) << error;
  EXPECT_FALSE(Load("no json"));
  EXPECT_EQ(0u, error.find("Project file " + path + " is not valid JSON: ")) << error;
}

TEST_F(KelvraCliProject, FieldsBeforeAFailureStaySet) {
  // Loading is not all or nothing. The 7 is stored, bufferSize then fails, and spanned is never
  // applied, so a caller must not use the job after a false return as if it were unchanged.
  EXPECT_FALSE(Load(Project(R"("pieceSize": 7, "bufferSize": 1e30, "spanned": true)")));
  EXPECT_EQ(7, job.request.pieceSize);
  EXPECT_FALSE(job.request.spanned);
}

TEST_F(KelvraCliProject, ReadFailures) {
  const std::string missing = dir / "missing.kvc";
  EXPECT_FALSE(LoadProjectFile(missing, job, &error));
  EXPECT_EQ("Cannot read the project file " + missing + ": No such file or directory", error);

  // A FIFO is refused at once, never waited on.
  const std::string fifo = dir / "fifo.kvc";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a loader that simply opened the path would hang the test.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(LoadProjectFile(fifo, job, &error));
  EXPECT_EQ(0u, error.find("Cannot read the project file " + fifo + ": ")) << error;

  const std::string denied = dir / "denied.kvc";
  WriteFile(denied, Project(""));
  // The hook returns the errno value to inject, or 0 to let the operation through. This gives a
  // denied open even when the tests run as root, where removing the file's permissions would have
  // no effect.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& p) {
    return op == TFileOp::Open && p == denied ? EACCES : 0;
  });
  EXPECT_FALSE(LoadProjectFile(denied, job, &error));
  EXPECT_EQ("Cannot read the project file " + denied + ": Permission denied", error);
}

// A reader returns true when the key exists with a fitting type and value, and false otherwise.
// For integers, outOfRange tells the two kinds of failure apart: it is set for a number that 64
// bits cannot hold and cleared for a wrong type or an absent key.
TEST(KelvraCliProjectJson, Readers) {
  const auto object = nlohmann::ordered_json::parse(
      R"({"s": "", "b": false, "i": -7, "f": -2.9, "u": 18446744073709551615, "n": null,
          "big": 9.3e18, "edge": -9223372036854775808})");
  std::string s = "x";
  // An empty string counts as read and replaces the old "x".
  EXPECT_TRUE(ReadJsonString(object, "s", s));
  EXPECT_EQ("", s);
  EXPECT_FALSE(ReadJsonString(object, "b", s));
  bool b = true;
  EXPECT_TRUE(ReadJsonBool(object, "b", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ReadJsonBool(object, "n", b));
  int64_t i = 0;
  // Starts as true to prove that a successful read clears it.
  bool outOfRange = true;
  EXPECT_TRUE(ReadJsonInt64(object, "i", i, &outOfRange));
  EXPECT_EQ(-7, i);
  EXPECT_FALSE(outOfRange);
  // The outOfRange argument may be left out. Fractions are cut toward zero, so -2.9 gives -2 and
  // not -3.
  EXPECT_TRUE(ReadJsonInt64(object, "f", i));
  EXPECT_EQ(-2, i);
  EXPECT_TRUE(ReadJsonInt64(object, "edge", i));
  EXPECT_EQ(INT64_MIN, i);
  EXPECT_FALSE(ReadJsonInt64(object, "n", i, &outOfRange));
  EXPECT_FALSE(outOfRange);
  EXPECT_FALSE(ReadJsonInt64(object, "missing", i, &outOfRange));
  EXPECT_FALSE(outOfRange);
  EXPECT_FALSE(ReadJsonInt64(object, "u", i, &outOfRange));
  EXPECT_TRUE(outOfRange);
  // 9.3e18 lies above 2^63, which is about 9.22e18, so converting this float to int64_t would be
  // undefined behaviour in C++; the range has to be checked first.
  EXPECT_FALSE(ReadJsonInt64(object, "big", i, &outOfRange));
  EXPECT_TRUE(outOfRange);
}

// ---- Batch files ---------------------------------------------------------------------------

class KelvraCliBatch : public testing::Test {
 protected:
  void SetUp() override { InitJob(job); }

  bool Load(const std::string& text) {
    path = dir / "batch.txt";
    WriteFile(path, text);
    // The sources and the error are emptied before each load, but job and logPath are kept, so a
    // test can see whether a later file leaves them alone.
    sources.clear();
    error.clear();
    return LoadBatchFile(path, job, sources, logPath, &error);
  }

  TScopedTempDir dir;
  std::string path;
  TJob job;
  std::vector<std::string> sources;
  // A recognisable start value, so that a load that must not touch the log path can be checked.
  std::string logPath = "previous.log";
  std::string error;
};

TEST_F(KelvraCliBatch, Windows1252TextIsConverted) {
  // "Café – n°1" written by the old program in its ANSI code page.
  ASSERT_TRUE(Load("[Main]\r\nTitle=Caf\xE9 \x96 n\xB0" "1\r\nAuthor=\x80uro\r\n")) << error;
  // The bytes E9, 96 and B0 become the two- and three-byte UTF-8 forms of the same characters. The
  // literal is split before the 1 because a hex escape takes in all hex digits that follow it, and
  // 1 would be read as part of \xB0.
  EXPECT_EQ("Caf\xC3\xA9 \xE2\x80\x93 n\xC2\xB0" "1", job.request.pieceSetTitle);
  EXPECT_EQ("\xE2\x82\xAC" "uro", job.request.pieceSetAuthor);
  // UTF-8 text stays as it is.
  ASSERT_TRUE(Load("[Main]\nTitle=Caf\xC3\xA9\n")) << error;
  EXPECT_EQ("Caf\xC3\xA9", job.request.pieceSetTitle);
}

// A size is the number, times the suffix in its text, times the separate unit key: 100KB with unit
// K is 100 * 1024 * 1024 = 104857600. A fraction needs a suffix that makes it whole bytes, so
// 1.5MB passes and 1.5 does not. 8G with unit GB is 2^33 * 2^30 = 2^63, one byte beyond the signed
// 64-bit range, and is refused.
TEST_F(KelvraCliBatch, PieceSizes) {
  const struct {
    const char* main;
    bool ok;
    // Compared only when ok is true; the 0 in the failing rows is a filler.
    int64_t pieceSize;
    const char* sizeText;  // for the message
  } cases[] = {
      {"PieSize=100\nPieSizeUnit=KB", true, 102400, ""},
      {"PieSizes=3\nPieSizesUnit=m", true, 3145728, ""},
      {"PieSizes=3\nPieSize=5", true, 5, ""},  // the later key wins
      {"PieSize=1.5MB\nPieSizesUnit=Bytes", true, 1572864, ""},
      {"PieSize=100KB\nPieSizeUnit=K", true, 104857600, ""},
      {"PieSize=", true, 1048576, ""},  // empty text changes nothing
      {"SplitMethod=7\nPieSize=9", true, 9, ""},
      {"PieSize=1.5", false, 0, "1.5"},
      {"PieSize=0", false, 0, "0"},
      {"PieSize=abc", false, 0, "abc"},
      // The product of the text and the unit is checked as well.
      {"PieSize=8G\nPieSizeUnit=GB", false, 0, "8G"},
      {"PieSize=9223372036854775807\nPieSizeUnit=K", false, 0, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    InitJob(job);
    job.sizeMode = kSizeModeCount;
    const bool ok = Load(std::string("[Main]\n") + c.main + "\n");
    EXPECT_EQ(c.ok, ok);
    if (c.ok) {
      EXPECT_EQ(c.pieceSize, job.request.pieceSize);
    } else {
      EXPECT_EQ("Invalid PieSize in " + path + ": " + c.sizeText, error);
    }
  }
}

TEST_F(KelvraCliBatch, SplitMethods) {
  // Section and key names match in any letter case.
  ASSERT_TRUE(Load("[main]\nsplitmethod=1\npienumber=5\n"));
  EXPECT_EQ(kSizeModeCount, job.sizeMode);
  EXPECT_EQ(5, job.pieceCount);
  InitJob(job);
  ASSERT_TRUE(Load("[Main]\nSplitMethod=1\nPieNumber=five\n"));
  // A count that is not a number leaves the default of 2 from InitJob and does not fail the load.
  EXPECT_EQ(2, job.pieceCount);

  ASSERT_TRUE(Load("[Main]\nSplitMethod=2\nPattern=0x0A\nNumberOccurrences=4\n"
                   "SplitBeforePattern=1\n"));
  EXPECT_EQ(kSizeModePattern, job.sizeMode);
  EXPECT_EQ("0x0A", job.request.occurrencePattern);
  EXPECT_EQ(4, job.request.occurrenceNumber);
  EXPECT_TRUE(job.request.occurrenceSplitBefore);
  // No InitJob comes before this load, so the pattern and the count of 4 from the previous file
  // are expected to survive. SplitBeforePattern=2 counts as off.
  ASSERT_TRUE(Load("[Main]\nSplitMethod=2\nSplitBeforePattern=2\n"));
  EXPECT_EQ("0x0A", job.request.occurrencePattern);  // the current pattern stays
  EXPECT_EQ(4, job.request.occurrenceNumber);
  EXPECT_FALSE(job.request.occurrenceSplitBefore);

  InitJob(job);
  ASSERT_TRUE(Load("[Main]\nTypePieSpanned=1\nSplitMethod=1\nPieNumber=9\n"));
  EXPECT_TRUE(job.request.spanned);
  EXPECT_EQ(kSizeModeSize, job.sizeMode);
  // With TypePieSpanned on, the split method is passed over, and PieNumber=9 with it.
  EXPECT_EQ(2, job.pieceCount);
}

TEST_F(KelvraCliBatch, SourcesDestinationAndTexts) {
  ASSERT_TRUE(Load("[Main]\r\nMulFiles=1\r\nDestFolder=/out\r\nPieMask=p{num}\r\n"
                   "Description=d\r\nNoPieHeader=1\r\nLogFile=run.log\r\n"
                   "[FileList]\r\n[FilesList]\r\n/a one.bin\r\n; comment\r\n  \r\n"
                   "/b=c.bin\r\n"));
  // An empty [FileList] makes the loader turn to [FilesList]. List lines are taken whole, so
  // "/b=c.bin" is not split at the equals sign; blank lines and lines starting with a semicolon
  // are dropped.
  EXPECT_EQ((std::vector<std::string>{"/a one.bin", "/b=c.bin"}), sources);
  EXPECT_EQ("/out", job.request.dest);
  EXPECT_TRUE(job.destGiven);
  EXPECT_EQ("p{num}", job.request.pieceNameMask);
  EXPECT_EQ("d", job.request.pieceSetDesc);
  EXPECT_TRUE(job.request.noPieceHeaders);
  EXPECT_EQ("run.log", logPath);

  ASSERT_TRUE(Load("[Main]\nMulFiles=1\n[FileList]\n/first\n[FilesList]\n/second\n"));
  // When both sections have entries, [FileList] wins and the two are not merged.
  EXPECT_EQ(std::vector<std::string>{"/first"}, sources);

  ASSERT_TRUE(Load("[Main]\nMulFiles=0\nSource=/one.bin\n[FileList]\n/ignored\n"));
  EXPECT_EQ(std::vector<std::string>{"/one.bin"}, sources);
  EXPECT_EQ("run.log", logPath);  // no LogFile: unchanged

  // A comment does not count as an entry, so the list is empty, and asking for several files
  // without naming one is an error.
  EXPECT_FALSE(Load("[Main]\nMulFiles=1\n[FileList]\n; only a comment\n"));
  EXPECT_EQ("MulFiles=1 but the [FileList] section is empty in " + path, error);
}

TEST_F(KelvraCliBatch, CustomHeader) {
  const struct {
    const char* value;
    bool insert;
    const char* header;
  } cases[] = {
      {"0", false, "keep"},
      {"1", true, ""},
      {"2", true, "Name;Size"},
      {"3", true, "keep"},
      {"x", true, "keep"},
  };
  // 0 turns the header off but keeps its text, 1 inserts an empty header, and 2 takes the text
  // from CustomHeaderText. With other values the header stays on with its current text, and
  // CustomHeaderText is ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    job.request.insertCustomHeader = true;
    job.request.customHeader = "keep";
    ASSERT_TRUE(Load(std::string("[Main]\nCustomHeaderText=Name;Size\nCustomHeader=") +
                     c.value + "\n"));
    EXPECT_EQ(c.insert, job.request.insertCustomHeader);
    EXPECT_EQ(c.header, job.request.customHeader);
  }
}

TEST_F(KelvraCliBatch, ConfigFileIsLoadedFirst) {
  const std::string project = dir / "base.kvc";
  WriteFile(project, Project(R"("pieceSetTitle": "from project", "pieceSize": 4096)"));
  ASSERT_TRUE(Load("[Main]\nConfigFile=" + project + "\nTitle=from batch\n")) << error;
  // Both files set the title and the batch value wins; the piece size, set only by the project,
  // comes through.
  EXPECT_EQ("from batch", job.request.pieceSetTitle);
  EXPECT_EQ(4096, job.request.pieceSize);

  WriteFile(project, "[1]");
  EXPECT_FALSE(Load("[Main]\nConfigFile=" + project + "\n"));
  // A failure in the project file fails the batch load too, and the message names the project
  // file, not the batch file.
  EXPECT_EQ(project + ": not a Kelvra configuration file", error);
}

// The system would cut each of these at the NUL and use another file or folder; nothing of the
// file is taken, not even the keys before the one that holds it.
TEST_F(KelvraCliBatch, ANulInAnyValueTakenRefusesTheFile) {
  using namespace std::string_literals;
  // The s suffix builds each string from its full length; without it the text would end at the
  // first NUL and the case would test nothing. The character after \0 must not be an octal digit,
  // or it would become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"[Main]\nSource=/in/small.bin\0.secret\n"s, "Source"},
      {"[Main]\nDestFolder=/out\0/../../evil\n"s, "DestFolder"},
      {"[Main]\nTitle=t\nPieMask=p{num}\0.kvd\n"s, "PieMask"},
      {"[Main]\nLogFile=run.log\0x\n"s, "LogFile"},
      {"[Main]\nConfigFile=/p.kvc\0x\n"s, "ConfigFile"},
      {"[Main]\nTitle=a\0b\n"s, "Title"},
      {"[Main]\nMulFiles=1\n[FileList]\n/a.bin\n/b.bin\0.x\n"s, "FileList"},
      {"[Main]\nMulFiles=1\n[FilesList]\n/b.bin\0.x\n"s, "FilesList"},
  };
  // A job straight from InitJob, the baseline for showing that a refused file changed nothing.
  TJob untouched;
  InitJob(untouched);
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(key);
    InitJob(job);
    logPath = "previous.log";
    EXPECT_FALSE(Load(text));
    EXPECT_EQ(path + ": \"" + key + "\" holds a NUL character, which no path or file name can hold",
              error);
    EXPECT_TRUE(sources.empty());
    // The PieMask row matters most here: its valid Title=t comes before the bad key, so this holds
    // only if the values are checked before any is stored.
    EXPECT_EQ(untouched.request.pieceSetTitle, job.request.pieceSetTitle);
    EXPECT_EQ("previous.log", logPath);
  }
  // A NUL that the reader trims off a line's end reaches no name.
  ASSERT_TRUE(Load("[Main]\nSource=/in/small.bin\0\n"s)) << error;
  EXPECT_EQ(std::vector<std::string>{"/in/small.bin"}, sources);
}

TEST_F(KelvraCliBatch, MissingAndUnreadable) {
  const std::string missing = dir / "none.txt";
  EXPECT_FALSE(LoadBatchFile(missing, job, sources, logPath, &error));
  // An absent file has its own wording, while a path that exists but cannot be read gets the
  // "Cannot read" message checked below.
  EXPECT_EQ("Batch file not found: " + missing, error);

  const std::string fifo = dir / "fifo.txt";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(LoadBatchFile(fifo, job, sources, logPath, &error));
  EXPECT_EQ(0u, error.find("Cannot read the batch file " + fifo + ": ")) << error;
}

// Blanks around the unit and its letter case are ignored. Text that is not a known unit, such as
// KiB or an empty string, means a factor of 1 and not an error, so a misspelt unit leaves the size
// in bytes.
TEST(KelvraCliBatchUnits, UnitMultiplier) {
  EXPECT_EQ(1024, UnitMultiplier(" kb "));
  EXPECT_EQ(1024, UnitMultiplier("K"));
  EXPECT_EQ(1048576, UnitMultiplier("Mb"));
  EXPECT_EQ(1048576, UnitMultiplier("m"));
  EXPECT_EQ(1073741824, UnitMultiplier("GB"));
  EXPECT_EQ(1073741824, UnitMultiplier("g"));
  EXPECT_EQ(1, UnitMultiplier("Bytes"));
  EXPECT_EQ(1, UnitMultiplier("KiB"));
  EXPECT_EQ(1, UnitMultiplier(""));
}

}  // namespace
}  // namespace kelvra
