// The split worker driven end to end through PrepareSplit on real files, its owner pumping the
// queue: events on the owner's thread, pieces and companion files checked with outside tools,
// progress and throttling on a test clock, questions, pause, abort and the clean-up of a failed
// run; and the small routines behind them (job codes, ETA, the free-space hook).
#include "KelvraThread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraRun.h"
#include "KelvraTestSupport.h"
#include "KelvraThreadTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::TSplitOwner;
using test::WriteFile;

// Runs real splits in a temporary folder and checks events, pieces, companion files and error
// codes, then calls the routines behind them directly. The fixture supplies a 100000-byte source
// and a request for 20000-byte pieces. A test adjusts the request, calls Prepare, adds hooks or a
// clock, and lets RunToEnd drive the worker; hooks run on the pumping thread, so they can steer
// the run at a known piece. FolderNames gives a sorted listing, so what a run leaves behind can be
// compared with an exact list; a folder that cannot be searched also yields an empty one.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  TSearchRec rec;
  if (LongFindFirst(folder + "/*", kFaAnyFile, rec) == 0) {
    do names.push_back(rec.name); while (LongFindNext(rec) == 0);
    LongFindClose(rec);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SplitWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir / "data.bin";
    // Only the path is set here; a test that needs a file in the folder before the split creates
    // the folder itself.
    dest = dir / "out";
    content = RandomBytes(100000, 11);
    WriteFile(source, content);
    request = DefaultSplitRequest();
    request.source = source;
    request.dest = dest;
    request.pieceSize = 20000;
    // The variable belongs to the whole process, so it is cleared before and after a test; a
    // leftover would limit the disk space of the next one.
    unsetenv("KELVRA_TEST_FREE_BYTES");
  }
  void TearDown() override { unsetenv("KELVRA_TEST_FREE_BYTES"); }

  // Prepares and wires the worker; false (with the refusal in the trace) when refused.
  bool Prepare(bool withQuestions = true) {
    TSplitPrepareResult result;
    if (!PrepareSplit(request, program, queue, &worker, &result)) {
      ADD_FAILURE() << result.message;
      return false;
    }
    planned = result.plannedPieces;
    owner.Wire(*worker, withQuestions);
    return true;
  }
  // Only builds the command line; the caller hands it to RunCommand. The change of folder matters
  // because sha256sum looks up the manifest's relative names from the current folder.
  std::string Run(const std::string& command) {
    return "cd " + ShellQuote(dest) + " && " + command;
  }

  TScopedTempDir dir;
  std::string source;
  std::string dest;
  std::vector<uint8_t> content;
  std::string program;
  TSplitRequest request;
  TSyncQueue queue;
  TSplitOwner owner{queue};
  // Declared after queue and owner on purpose: members are destroyed in reverse order, so the
  // worker goes first, while the recorder its handlers point to and the queue still exist.
  std::unique_ptr<TKelvraThread> worker;
  int64_t planned = 0;
};

TEST_F(SplitWorkerTest, MetadataSetWithManifestPassesOutsideChecks) {
  request.writeManifest = true;
  ASSERT_TRUE(Prepare());
  owner.RunToEnd(*worker);
  EXPECT_FALSE(owner.offThread);
  ASSERT_EQ(1, owner.doneCount);
  EXPECT_TRUE(owner.doneOk) << owner.doneMessage;
  EXPECT_EQ(0, owner.doneCode);
  EXPECT_EQ("", owner.doneMessage);
  EXPECT_EQ(planned, owner.donePieces);
  EXPECT_EQ(100000, owner.doneBytes);
  EXPECT_EQ(kSplitStatusDone, worker->Status());

  // The planned trailer size is the real one: every piece but the last is exactly pieceSize.
  const TMorvelPieceList& pieces = worker->Pieces();
  ASSERT_EQ(static_cast<std::size_t>(planned), pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(pieces[i].name);
    // The list is in piece order counted from 1, whatever order the pieces were written in.
    EXPECT_EQ(i + 1, pieces[i].number);
    const std::string path = dest + "/" + pieces[i].name;
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(20000, LongFileSize(path));
    }
    EXPECT_EQ(LongFileSize(path), pieces[i].size);
    // The CRC handed over is the file's as it stands after the final trailer patch.
    const auto crc = RunCommand("python3 -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],"
                                "\"rb\").read()))' " + ShellQuote(path));
    // Python's print ends the number with a line break, so the expected text gets one too.
    EXPECT_EQ(std::to_string(pieces[i].crc32) + "\n", crc.output);
  }
  ASSERT_EQ(dest + "/data.bin.sha256", worker->ManifestPath());
  EXPECT_TRUE(owner.HasLog("0 SHA-256 manifest written: " + dest + "/data.bin.sha256"));
  // The manifest also names the original: put a copy beside the pieces.
  WriteFile(dest + "/data.bin", content);
  // With --strict a badly formed manifest line fails the check as well, not just a wrong hash.
  const auto check = RunCommand(Run("sha256sum -c --strict data.bin.sha256"));
  EXPECT_EQ(0, check.exitCode) << check.output;
  // sha256sum prints one line per entry: the planned pieces plus the original.
  EXPECT_EQ(planned + 1, std::count(check.output.begin(), check.output.end(), '\n'));
  // Progress: the last report is 100 %, and the figures add up.
  ASSERT_FALSE(owner.progress.empty());
  EXPECT_EQ(100, owner.progress.back().total);
  EXPECT_EQ(100000, owner.progress.back().figures.bytesDone);
  EXPECT_EQ(100000, owner.progress.back().figures.totalBytes);
}

TEST_F(SplitWorkerTest, RawSetWithCompanionFilesRebuildsWithCommonTools) {
  request.noPieceHeaders = true;
  request.writeCrcFile = true;
  request.writeManifest = true;
  request.writeJoinScript = true;
  // 100000 bytes in raw pieces of 30000 give three full pieces and one of 10000, hence the four
  // expected below.
  request.pieceSize = 30000;
  ASSERT_TRUE(Prepare());
  owner.RunToEnd(*worker);
  ASSERT_TRUE(owner.doneOk) << owner.doneMessage;
  EXPECT_EQ(4, owner.donePieces);
  // GNU split cuts the same pieces.
  const std::string gnu = dir / "gnu";
  ASSERT_TRUE(LongForceDirectories(gnu));
  // The options -d -a 1 give one-digit numeric suffixes from 0, so x0 to x3 match disk1 to disk4;
  // this is why the loop compares n with n - 1.
  ASSERT_EQ(0, RunCommand("cd " + ShellQuote(gnu) + " && split -b 30000 -d -a 1 " +
                          ShellQuote(source) + " x").exitCode);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(0, RunCommand("cmp " + ShellQuote(dest + "/disk" + std::to_string(n) + ".kvd") +
                            " " + ShellQuote(gnu + "/x" + std::to_string(n - 1))).exitCode);
  }
  // The CRC file against zlib.
  const std::string crcText = ReadFile(dest + "/data.bin.crc");
  const auto crc = RunCommand("python3 -c 'import sys,zlib;print(\"%08X\" % zlib.crc32(open("
                              "sys.argv[1],\"rb\").read()))' " + ShellQuote(source));
  // %08X prints eight digits for a 32-bit value; substr drops the line break after them.
  EXPECT_NE(std::string::npos, crcText.find("crc32=" + crc.output.substr(0, 8))) << crcText;
  EXPECT_NE(std::string::npos, crcText.find("size=100000"));
  // The shell script rebuilds the file by itself.
  EXPECT_EQ(dest + "/data.bin.join.sh", worker->JoinShPath());
  EXPECT_EQ(dest + "/data.bin.join.bat", worker->JoinBatPath());
  // Input comes from /dev/null, so a script that asked something would read end of file instead of
  // hanging the test.
  const auto join = RunCommand(Run("bash ./data.bin.join.sh </dev/null"));
  EXPECT_EQ(0, join.exitCode) << join.output;
  EXPECT_EQ(0, RunCommand("cmp " + ShellQuote(source) + " " + ShellQuote(dest + "/data.bin")).exitCode);
  // Has to follow the join: the manifest also lists data.bin, which exists in this folder only
  // once the script has rebuilt it.
  EXPECT_EQ(0, RunCommand(Run("sha256sum -c --strict data.bin.sha256")).exitCode);
}

TEST_F(SplitWorkerTest, SelfUnitingAppIsWrittenAfterAGoodSplit) {
  // Set before Prepare, which passes the path on to PrepareSplit. A small script is enough, since
  // the test compares the bytes and does not run the result.
  program = dir / "Morvel";
  WriteFile(program, "#!/bin/sh\necho joiner\n");
  request.createMorvel = true;
  ASSERT_TRUE(Prepare());
  owner.RunToEnd(*worker);
  ASSERT_TRUE(owner.doneOk) << owner.doneMessage;
  EXPECT_TRUE(worker->Companion().ok) << worker->Companion().message;
  EXPECT_EQ(ReadFile(program), ReadFile(dest + "/Morvel"));
  EXPECT_TRUE(PathExists(dest + "/Morvel.ini"));
  EXPECT_TRUE(owner.HasLog("0 Creating the Self-Uniting app: Morvel"));
  EXPECT_TRUE(owner.HasLog("0 Self-Uniting app written: " + dest + "/Morvel (Morvel)"));
}

TEST_F(SplitWorkerTest, ProgressIsThinnedOnAFrozenClock) {
  request.noPieceHeaders = true;
  request.bufferSize = 1024;  // many blocks, many reports
  ASSERT_TRUE(Prepare());
  // The clock stays at 5000 and waiting does not advance it, so no time passes between two
  // reports. That leaves reaching 100 % as the only reason for a later one. Set before RunToEnd,
  // which starts the thread.
  worker->SetClockForTests({[] { return int64_t{5000}; }, [](int64_t) { return int64_t{0}; }});
  owner.RunToEnd(*worker);
  ASSERT_TRUE(owner.doneOk);
  ASSERT_GE(owner.progress.size(), 2u);
  // The first report goes out; later ones only when the total reaches 100 %, never twice alike.
  for (std::size_t i = 1; i < owner.progress.size(); ++i) {
    EXPECT_EQ(100, owner.progress[i].total) << i;
    EXPECT_FALSE(owner.progress[i].piece == owner.progress[i - 1].piece &&
                 owner.progress[i].total == owner.progress[i - 1].total);
  }
}

TEST_F(SplitWorkerTest, ThrottleKeepsTheRateAcrossAPause) {
  // Replaces the file from SetUp, so content no longer matches the source in this test. 1000000
  // bytes in pieces of 250000 make four pieces, one second each at the throttled rate.
  WriteFile(source, RandomBytes(1000000, 3));
  request.noPieceHeaders = true;
  request.pieceSize = 250000;
  request.throttleBytesPerSec = 250000;
  ASSERT_TRUE(Prepare());
  // Atomic because the pause hook moves the clock on the owner's thread while the worker uses it.
  // The plain waited is changed only by the wait function and read after the run has ended.
  std::atomic<int64_t> now{100000};
  int64_t waited = 0;
  worker->SetClockForTests({[&] { return now.load(); },
                            [&](int64_t ms) {
                              waited += ms;
                              now += ms;
                              return int64_t{0};
                            }});
  owner.onPieceStart = [](TKelvraThread& w, int64_t number, const std::string&) {
    if (number == 2) w.PauseWork();
  };
  owner.onPaused = [&](TKelvraThread& w, bool paused) {
    if (!paused) return;
    // Moved before ResumeWork, so the five seconds fall wholly inside the pause. If the throttle
    // counted them as working time, it would wait less than 4000 ms in all.
    now += 5000;  // the user looks away for five seconds
    w.ResumeWork();
  };
  owner.RunToEnd(*worker);
  ASSERT_TRUE(owner.doneOk) << owner.doneMessage;
  EXPECT_EQ((std::vector<bool>{true, false}), owner.pauses);
  // 1 MB at 250 kB/s takes 4 s of waiting; the pause adds its 5 s and is not made up for.
  EXPECT_EQ(4000, waited);
  // Start value plus 4000 ms of waiting and 5000 ms of pause.
  EXPECT_EQ(100000 + 9000, now.load());
  const TSplitProgress& last = owner.progress.back().figures;
  // The pause is left out of the elapsed time; otherwise it would read 9000 and the rate would
  // drop to about 111111 bytes per second.
  EXPECT_EQ(4000, last.elapsedMs);
  EXPECT_EQ(250000, last.bytesPerSec);
  EXPECT_EQ(0, last.etaMs);
}

TEST_F(SplitWorkerTest, AbortMidRunRemovesEverythingItWrote) {
  ASSERT_TRUE(Prepare());
  owner.onPieceStart = [](TKelvraThread& w, int64_t number, const std::string&) {
    if (number == 4) w.Abort();  // piece 4 is being written: its .kvpart must go too
  };
  owner.RunToEnd(*worker);
  EXPECT_FALSE(owner.doneOk);
  EXPECT_EQ(-32004, owner.doneCode);
  EXPECT_EQ("Split aborted", owner.doneMessage);
  EXPECT_EQ(kSplitStatusStopped, worker->Status());
  EXPECT_EQ(0, owner.donePieces);
  // Starts at 2 because a set with metadata leaves piece 1 until after the others; in the raw sets
  // piece 1 is written in its turn.
  EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), owner.started);
  EXPECT_EQ((std::vector<std::string>{}), FolderNames(dest));  // no piece, no .kvpart
}

TEST_F(SplitWorkerTest, FailedRunKeepsAFileItNeverReplaced) {
  request.overwritePolicy = "overwrite";
  ASSERT_TRUE(LongForceDirectories(dest));
  // An older file under the name of a coming piece. The abort arrives when piece 3 starts, while
  // the new data is still in a .kvpart file and this one is untouched, so the clean-up must not go
  // by piece names alone.
  WriteFile(dest + "/disk3.kvd", "the only copy of something");
  ASSERT_TRUE(Prepare());
  owner.onPieceStart = [](TKelvraThread& w, int64_t number, const std::string&) {
    if (number == 3) w.Abort();
  };
  owner.RunToEnd(*worker);
  EXPECT_EQ(-32004, owner.doneCode);
  EXPECT_EQ((std::vector<std::string>{"disk3.kvd"}), FolderNames(dest));
  EXPECT_EQ("the only copy of something", ReadFile(dest + "/disk3.kvd"));
}

// Another run in the folder puts its own piece 2 in place of this run's: this run fails, names
// the piece, and removes only the pieces that are still its own.
TEST_F(SplitWorkerTest, FailedRunLeavesAPieceAnotherRunPutInItsPlace) {
  request.overwritePolicy = "overwrite";
  ASSERT_TRUE(Prepare());
  owner.onPieceEnd = [this](TKelvraThread&, int64_t number) {
    if (number != 2) return;
    WriteFile(dest + "/other", "the other run's piece 2");
    // The rename puts a different file under the name. Writing straight into disk2.kvd would only
    // have changed this run's own file, which is another case.
    ASSERT_EQ(0, ::rename((dest + "/other").c_str(), (dest + "/disk2.kvd").c_str()));
  };
  owner.RunToEnd(*worker);
  EXPECT_FALSE(owner.doneOk);
  EXPECT_EQ(-32000, owner.doneCode);
  EXPECT_EQ("Another run replaced the piece: " + dest + "/disk2.kvd", owner.doneMessage);
  // The pieces this run wrote are gone; the foreign disk2.kvd stays although its name belongs to
  // the set.
  EXPECT_EQ((std::vector<std::string>{"disk2.kvd"}), FolderNames(dest));
  EXPECT_EQ("the other run's piece 2", ReadFile(dest + "/disk2.kvd"));
}

TEST_F(SplitWorkerTest, FullDiskWithoutQuestionHandlerStopsAtOnce) {
  // The entry has a slash at its end and still has to match the destination, which is given
  // without one.
  setenv("KELVRA_TEST_FREE_BYTES", (dest + "/=50000").c_str(), 1);
  request.noPieceHeaders = true;
  ASSERT_TRUE(Prepare(/*withQuestions=*/false));
  owner.RunToEnd(*worker);
  EXPECT_EQ(-32003, owner.doneCode);
  EXPECT_EQ(kSplitStatusFailed, worker->Status());
  // Pieces 1 and 2 fill 40000 of the 50000 bytes; piece 3 finds 10000 of its 20000.
  EXPECT_EQ("Not enough space on " + dest + ": 10000 bytes missing", owner.doneMessage);
  EXPECT_EQ((std::vector<std::string>{}), FolderNames(dest));
}

TEST_F(SplitWorkerTest, QuestionsAreAnsweredByTheirIdOnly) {
  setenv("KELVRA_TEST_FREE_BYTES", (dest + "=50000").c_str(), 1);
  ASSERT_TRUE(Prepare());
  // Both start as true, so the test also fails if the hook does not run at all.
  bool wrongId = true;
  bool repeated = true;
  owner.onAsk = [&](TKelvraThread& w, const test::TRecordedQuestion& q) {
    EXPECT_EQ(q.askId, w.PendingAskId());
    // The order matters: a wrong id must leave the question open, then the right id is accepted
    // once, and a second answer to it is refused. The late 1 must not overturn the 0 already
    // given.
    wrongId = w.AnswerAsk(q.askId + 1, 1, "");
    EXPECT_TRUE(w.AnswerAsk(q.askId, 0, ""));
    repeated = w.AnswerAsk(q.askId, 1, "");
  };
  owner.RunToEnd(*worker);
  EXPECT_FALSE(wrongId);
  EXPECT_FALSE(repeated);
  ASSERT_EQ(1u, owner.questions.size());
  EXPECT_EQ("notEnoughSpace", owner.questions[0].queryType);
  EXPECT_EQ(20000 - PlannedTrailerSize(request, "data.bin", ""), owner.questions[0].param);
  EXPECT_EQ(dest, owner.questions[0].path);
  // Declining the question ends the run with the disk space code, not the abort code.
  EXPECT_EQ(-32003, owner.doneCode);
}

TEST_F(SplitWorkerTest, AbortDuringAQuestionEndsTheRun) {
  setenv("KELVRA_TEST_FREE_BYTES", (dest + "=50000").c_str(), 1);
  ASSERT_TRUE(Prepare());
  owner.onAsk = [](TKelvraThread& w, const test::TRecordedQuestion& q) {
    w.Abort();
    EXPECT_FALSE(w.AnswerAsk(q.askId, 1, ""));  // Abort answered it already
  };
  owner.RunToEnd(*worker);
  // The abort decides the code: a question merely answered with 0 would end in -32003, as in the
  // test before.
  EXPECT_EQ(-32004, owner.doneCode);
  EXPECT_EQ("Split aborted", owner.doneMessage);
  EXPECT_EQ((std::vector<std::string>{}), FolderNames(dest));
}

TEST_F(SplitWorkerTest, AbortWhilePausedEndsWithoutResuming) {
  ASSERT_TRUE(Prepare());
  owner.onPieceStart = [](TKelvraThread& w, int64_t number, const std::string&) {
    if (number == 3) w.PauseWork();
  };
  owner.onPaused = [](TKelvraThread& w, bool paused) {
    if (paused) w.Abort();
  };
  owner.RunToEnd(*worker);
  // A single entry: aborting a paused run sends no event for the end of the pause.
  EXPECT_EQ((std::vector<bool>{true}), owner.pauses);
  EXPECT_EQ(-32004, owner.doneCode);
  EXPECT_EQ((std::vector<std::string>{}), FolderNames(dest));
  worker->PauseWork();  // after the end: ignored
  EXPECT_FALSE(worker->Paused());
}

TEST_F(SplitWorkerTest, SpannedSetStoppedAtDiskThreeKeepsAndDescribesItsPieces) {
  // Sibling folders play the separate disks. With 30000 bytes free apiece, a disk takes one piece
  // of 20000 and the 10000 left over are too few for a second, so a new disk is needed for the
  // next piece.
  const std::string disk2 = dir / "disk2";
  const std::string disk3 = dir / "disk3";
  ASSERT_TRUE(LongForceDirectories(disk2));
  setenv("KELVRA_TEST_FREE_BYTES",
         (dest + "=30000;" + disk2 + "=30000;" + disk3 + "=30000").c_str(), 1);
  request.spanned = true;
  ASSERT_TRUE(Prepare());
  owner.onAsk = [&](TKelvraThread& w, const test::TRecordedQuestion& q) {
    // The parameter is the number of the disk asked for. The blanks around the path check that the
    // worker trims the answer before using it as a folder.
    if (q.param == 2) {
      w.AnswerAsk(q.askId, 1, "  " + disk2 + " ");
    } else {
      w.AnswerAsk(q.askId, 2, "");  // anything but 1 stops
    }
  };
  owner.RunToEnd(*worker);
  ASSERT_EQ(2u, owner.questions.size());
  EXPECT_EQ("nextDiskRequired", owner.questions[0].queryType);
  EXPECT_EQ(2, owner.questions[0].param);
  // The question names the folder in use so far: dest when disk 2 is asked for, disk2 when disk 3
  // is.
  EXPECT_EQ(dest, owner.questions[0].path);
  EXPECT_EQ("nextDiskRequired", owner.questions[1].queryType);
  EXPECT_EQ(3, owner.questions[1].param);
  EXPECT_EQ(disk2, owner.questions[1].path);
  EXPECT_EQ(-32004, owner.doneCode);
  // Same code as an abort but a different outcome: stopping at a disk question keeps finished
  // pieces, so one is reported here where an abort reports 0.
  EXPECT_EQ("Split stopped: the pieces already written are kept", owner.doneMessage);
  EXPECT_EQ(1, owner.donePieces);
  EXPECT_TRUE(owner.HasLog("0 Incomplete spanned set: pieces 2 were written on disks 2 and are "
                           "kept; piece 1 was not written"));
  // Piece 2 is the only one written, because piece 1 comes last in this set and the run stopped
  // before it.
  EXPECT_EQ((std::vector<std::string>{"disk2.kvd"}), FolderNames(disk2));
  EXPECT_TRUE(worker->StoppedAtDisk());
}

// ---- Routines ---------------------------------------------------------------------------------

TEST(SplitJobCodes, EveryErrorKindHasItsCodeAndMessage) {
  // The engine runs no split here; it only carries the fields the messages are built from. The two
  // folders differ, so a message that took the wrong one would show.
  TMoteurKelvra engine;
  engine.destFolder = "/media/stick";
  engine.spaceFolder = "/media/full";
  engine.missingBytes = 4096;
  engine.sourcePath = "/home/u/a.iso";
  struct TCase {
    int32_t kind;
    int32_t code;
    std::string message;
  };
  // Three groups: kinds with a fixed or filled-in message, kinds that pass the engine's own text
  // through, and values without an error of their own (0 and 99), which get the general code and
  // ignore that text. Several kinds share a code, so the message is needed to tell them apart.
  const TCase cases[] = {
      {kSplitErrorDestination, -32002, "The destination folder is not available: /media/stick"},
      {kSplitErrorNoSpace, -32003, "Not enough space on /media/full: 4096 bytes missing"},
      {kSplitErrorNoRoom, -32003, "The piece size leaves no room for data"},
      {kSplitErrorNotFound, -32006, "The occurrence pattern was not found"},
      {kSplitErrorIncomplete, -32007, "A piece could not be written completely"},
      {kSplitErrorVerification, -32008, "A piece failed verification"},
      {kSplitErrorSourceChanged, -32009, "The source file changed during the split: /home/u/a.iso"},
      {kSplitErrorPieceIsSource, -32602, "engine says"},
      {kSplitErrorPiecesExist, -32005, "engine says"},
      {kSplitErrorTooManyPieces, -32602, "engine says"},
      {kSplitErrorAnotherRun, -32000, "engine says"},
      {kSplitErrorPieceNotRenamed, -32002, "engine says"},
      {0, -32000, "Split failed"},
      {99, -32000, "Split failed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    const TSplitJobError error = SplitErrorForKind(c.kind, engine, "engine says");
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
  }
}

TEST(ComputeEta, Table) {
  struct TCase {
    int64_t done, total, elapsed, totalBytes, rate, eta;
  };
  // For example, 500 of 1000 bytes in 1000 ms is 500 bytes per second, and the 500 left need
  // another 1000 ms. -1 marks an unknown total or remaining time; with an unknown total the rate
  // is still worked out, 500 bytes in 2000 ms being 250.
  const TCase cases[] = {
      {500, 1000, 999, 1000, 0, -1},        // under a second: no rate yet
      {500, 1000, 1000, 1000, 500, 1000},
      {0, 1000, 5000, 1000, 0, -1},
      {500, 0, 2000, -1, 250, -1},          // unknown total
      {2000, 1000, 2000, 1000, 1000, -1},   // past the total
      {500, 1000, -5, 1000, 0, -1},         // a clock that went back counts as 0
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << "/" << c.total << " in " << c.elapsed);
    const TSplitProgress p = ComputeEta(c.done, c.total, c.elapsed);
    EXPECT_EQ(c.totalBytes, p.totalBytes);
    EXPECT_EQ(c.rate, p.bytesPerSec);
    EXPECT_EQ(c.eta, p.etaMs);
  }
}

TEST(FreeBytesHook, FilesInTheFolderAreTakenOff) {
  TScopedTempDir dir;
  const std::string disk = dir / "disk";
  ASSERT_TRUE(LongForceDirectories(disk + "/sub"));
  WriteFile(disk + "/a", std::string(100, 'a'));
  WriteFile(disk + "/b", std::string(200, 'b'));
  WriteFile(disk + "/sub/c", std::string(5000, 'c'));  // not directly in it
  const TFreeBytesList list =
      ParseFreeBytesHook("/nowhere=5;" + disk + "/=1000;" + dir.Path() + "=junk;broken");
  // Four entries go in: "broken" has no equals sign and is dropped, while "junk" stays in the list
  // with a count of 0.
  ASSERT_EQ(3u, list.size());
  int64_t bytes = -1;
  ASSERT_TRUE(HookedFreeBytes(list, disk, &bytes));
  // 1000 less the 100 and 200 bytes of a and b. The 5000 bytes in sub would have used up the whole
  // count had they been included.
  EXPECT_EQ(700, bytes);
  ASSERT_TRUE(HookedFreeBytes(list, disk + "/sub/..", &bytes));  // the same folder by identity
  EXPECT_EQ(700, bytes);
  ASSERT_TRUE(HookedFreeBytes(list, dir.Path(), &bytes));  // unreadable count: 0
  EXPECT_EQ(0, bytes);
  // A listed parent does not cover its subfolders; without an entry of its own the folder has no
  // simulated limit.
  EXPECT_FALSE(HookedFreeBytes(list, disk + "/sub", &bytes));
}

TEST(Sha256OfFile, AgreesWithSha256sum) {
  TScopedTempDir dir;
  WriteFile(dir / "f", RandomBytes(200000, 5));
  std::string hex;
  std::string error;
  ASSERT_TRUE(Sha256OfFile(dir / "f", &hex, &error));
  // sha256sum prints the 64 hex digits first and the file name after them.
  EXPECT_EQ(RunCommand("sha256sum " + ShellQuote(dir / "f")).output.substr(0, 64), hex);
  EXPECT_FALSE(Sha256OfFile(dir / "missing", &hex, &error));
  // The string still held the hash from the successful call, so this shows that a failure clears
  // it and leaves no stale result.
  EXPECT_EQ("", hex);
  EXPECT_NE("", error);
}

}  // namespace
}  // namespace kelvra
