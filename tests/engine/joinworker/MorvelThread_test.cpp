// The join worker driven end to end on sets cut by our splitter and by GNU split, its owner
// pumping the queue: events on the owner's thread and in order, progress thinned on a test clock,
// every question answered by ask id, pause and resume, abort at any point, freeing a busy worker;
// results judged with outside tools (cmp, sha256sum, python3 zlib), damage done with them too.
#include "MorvelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"
#include "MorvelThreadTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::SplitV4Set;
using test::TRecordedAsk;
using test::TScopedTempDir;
using test::TUniteOwner;
using test::WriteFile;

// Runs a shell command that must succeed; its standard output without the last newline.
std::string Sh(const std::string& command) {
  const test::TCommandResult r = RunCommand(command);
  EXPECT_EQ(0, r.exitCode) << command;
  // Every trailing newline goes, not just one, so a command that prints nothing, or only blank
  // lines, gives an empty string. The TempFiles checks depend on this when they compare with "".
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Prefers the fixed path and otherwise leaves the search to the shell's PATH.
std::string Python() {
  return PathExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// cmp exits with 0 only for two readable, identical files. A missing file therefore counts as
// different, and a join that produced nothing cannot pass as equal.
bool SameBytes(const std::string& a, const std::string& b) {
  return RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).exitCode == 0;
}

// Flips the byte at offset, in place.
void FlipByte(const std::string& path, int64_t offset) {
  // XOR with 0xFF changes any byte value, so the damage is certain, and the "r+b" mode keeps the
  // length. The second seek is needed because reading moved the position on by one. An offset past
  // the end makes b[0] raise, which Sh reports as a failed command.
  Sh(Python() + " -c \"import sys; f=open(sys.argv[1],'r+b'); f.seek(int(sys.argv[2])); "
     "b=f.read(1); f.seek(int(sys.argv[2])); f.write(bytes([b[0]^0xFF]))\" " +
     ShellQuote(path) + " " + std::to_string(offset));
}

// zlib's CRC-32 of count bytes of path from offset.
uint32_t ZlibCrc(const std::string& path, int64_t offset, int64_t count) {
  // Python prints the CRC as an unsigned number that may exceed a signed 32-bit range, hence
  // stoul. If the command fails and prints nothing, stoul throws and the test fails there.
  return static_cast<uint32_t>(std::stoul(
      Sh(Python() + " -c \"import sys,zlib; f=open(sys.argv[1],'rb'); f.seek(int(sys.argv[2])); "
         "print(zlib.crc32(f.read(int(sys.argv[3]))))\" " +
         ShellQuote(path) + " " + std::to_string(offset) + " " + std::to_string(count))));
}

// Wraps an answer for TUniteOwner's reply hook, where nullopt would mean "leave it pending". The
// path matters to the row that points the worker at a moved piece; the other rows leave it empty.
std::optional<TAskReply> Reply(int answer, std::string path = std::string()) {
  return TAskReply{answer, std::move(path)};
}

// Holds one owner, one queue and one worker at a time. Members are destroyed in reverse order, so
// the worker goes first, while the queue it was built on, the owner its events refer to and the
// folder it writes in still exist. Keep that order when adding members.
class JoinWorkerTest : public ::testing::Test {
 protected:
  // The hook is set through a free function and so is not tied to the fixture. TearDown also runs
  // after a fatal assertion, which keeps a fault from one test out of the next, and it runs before
  // the worker member is destroyed.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }

  std::string Source() const { return dir / "data.bin"; }
  std::string SetDir() const { return dir / "set"; }
  // The fixture does not create "out". A successful join has to create it, and a verification must
  // leave it absent.
  std::string Dest() const { return dir / "out/data.bin"; }

  // A 100000-byte source cut into three V4 pieces (40000, 40000, 20000 data bytes).
  std::vector<std::string> MakeSet(std::size_t size = 100000, int64_t pieceSize = 40000) {
    // Nothing here removes an earlier set. Tests that call this in a loop delete the set folder
    // first, so that a piece damaged or moved for one row cannot reach the next.
    WriteFile(Source(), RandomBytes(size, static_cast<uint32_t>(size)));
    return SplitV4Set(Source(), SetDir(), pieceSize);
  }
  // Gives back a worker that is wired but not started, so the caller can still change its engine
  // or clock before RunToEnd. The assignment frees the previous worker, after which references to
  // that one are dangling. The 4096-byte buffer is about a tenth of a 40000-byte piece.
  TMorvelThread& NewWorker(const std::string& first, bool withQuestions = true) {
    worker = std::make_unique<TMorvelThread>(queue);
    worker->Engine().firstPiece = first;
    worker->Engine().dest = Dest();
    worker->Engine().bufferSize = 4096;
    owner.Wire(*worker, withQuestions);
    return *worker;
  }
  // The temporary files anywhere under the test folder.
  std::string TempFiles() const { return Sh("find " + ShellQuote(dir.Path()) + " -name '*.kvpart'"); }

  TScopedTempDir dir;
  TSyncQueue queue;
  TUniteOwner owner{queue};
  // Declared last so that it is destroyed first; see the order rule on the class.
  std::unique_ptr<TMorvelThread> worker;
};

// ---- Whole joins -------------------------------------------------------------------------------

TEST_F(JoinWorkerTest, AV4SetIsRebuiltWithEveryEventOnTheOwnersThread) {
  const std::vector<std::string> pieces = MakeSet();
  ASSERT_EQ(3u, pieces.size());
  // The join is given the middle piece, yet the checks below expect it to begin with piece 1: any
  // piece of the set may name it.
  owner.RunToEnd(NewWorker(pieces[1]));

  EXPECT_FALSE(owner.offThread);
  ASSERT_EQ(1, owner.doneCount);
  EXPECT_TRUE(owner.done.ok) << owner.done.message;
  EXPECT_EQ(0, owner.done.code);
  EXPECT_EQ("", owner.done.message);
  EXPECT_EQ(Dest(), owner.done.dest);
  EXPECT_EQ(3, owner.done.totalPieces);
  EXPECT_EQ(100000, owner.done.totalBytes);
  EXPECT_EQ(kUniteVerifiedSoFar, owner.done.verified);
  EXPECT_EQ(kUniteStatusDone, worker->Status());
  EXPECT_TRUE(SameBytes(Source(), Dest()));
  EXPECT_EQ(Sh("sha256sum < " + ShellQuote(Source())), Sh("sha256sum < " + ShellQuote(Dest())));
  EXPECT_EQ("", TempFiles());

  // Pieces: started with their paths, ended with their names; their data tiles the source, and
  // each piece's CRC-32 is zlib's of its stretch of the source.
  EXPECT_EQ(pieces, owner.startedPaths);
  ASSERT_EQ(3u, owner.ended.size());
  // Start of the current piece's data in the source. With pieces of 40000, 40000 and 20000 bytes
  // it runs 0, 40000, 80000 and ends at 100000, which shows that the reported sizes leave no gap
  // and no overlap.
  int64_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i + 1, owner.ended[i].number);
    // The end event carries the bare file name, while the start event carries the full path.
    EXPECT_EQ("data.bin.00" + std::to_string(i + 1), owner.ended[i].name);
    EXPECT_GT(owner.ended[i].size, 0);
    EXPECT_EQ(ZlibCrc(Source(), offset, owner.ended[i].size), owner.ended[i].crc);
    EXPECT_EQ("ok", owner.ended[i].status);
    offset += owner.ended[i].size;
  }
  EXPECT_EQ(100000, offset);
  // Order: each piece ends before the next starts, and the done event comes last.
  std::vector<std::string> pieceEvents;
  // Log and progress events fall between the piece events in numbers that depend on timing, so
  // only the piece events are compared. rfind with position 0 is a prefix test, and no other
  // recorded event begins with "start" or "end".
  for (const std::string& e : owner.order) {
    if (e.rfind("start", 0) == 0 || e.rfind("end", 0) == 0) pieceEvents.push_back(e);
  }
  EXPECT_EQ((std::vector<std::string>{"start 1", "end 1 ok", "start 2", "end 2 ok", "start 3",
                                      "end 3 ok"}),
            pieceEvents);
  EXPECT_EQ("done", owner.order.back());
  ASSERT_FALSE(owner.progress.empty());
  EXPECT_EQ(100, owner.progress.back().total);
  // The last report must carry the full byte count as well as 100 %, so an owner that only watches
  // progress ends on complete figures.
  EXPECT_EQ(100000, owner.progress.back().figures.bytesDone);
  EXPECT_EQ(100000, owner.progress.back().figures.totalBytes);
  // The recorder puts the level and a space before the text, so "0 " here means a log line of
  // level 0.
  EXPECT_TRUE(owner.HasLog("0 United file: " + Dest()));
}

TEST_F(JoinWorkerTest, ARawSetCutByGnuSplitIsRebuilt) {
  // 70001 bytes cut by 9999 give seven full pieces (69993 bytes) and an eighth of 8 bytes, so a
  // very short last piece is covered as well. GNU split's -d counts from 000 where our splitter
  // starts at 001.
  WriteFile(Source(), RandomBytes(70001, 5));
  Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
     " && split -b 9999 -d -a 3 ../data.bin data.bin.");
  owner.RunToEnd(NewWorker(SetDir() + "/data.bin.000"));
  ASSERT_TRUE(owner.done.ok) << owner.done.message;
  EXPECT_EQ(8, owner.done.totalPieces);
  EXPECT_EQ(70001, owner.done.totalBytes);
  EXPECT_EQ(kUniteUnverifiable, owner.done.verified);  // a raw set carries no checksum
  EXPECT_TRUE(SameBytes(Source(), Dest()));
  EXPECT_EQ(100, owner.progress.back().total);
}

TEST_F(JoinWorkerTest, AVerificationReportsOkWithAnEmptyDestAndCannotBePausedOnceDone) {
  const std::vector<std::string> pieces = MakeSet();
  TMorvelThread& w = NewWorker(pieces[0]);
  w.Engine().verifyOnly = true;
  // Starts as true so that the check below fails if the done event never ran its reaction.
  bool pausedInDone = true;
  owner.onDone = [&](TMorvelThread& sender) {
    // The pause is requested inside the done event, when the work is over but the thread may not
    // have ended. It must be ignored, as must the second request further down, after RunToEnd has
    // seen the thread finish.
    sender.PauseWork();
    pausedInDone = sender.Paused();
  };
  owner.RunToEnd(w);
  EXPECT_TRUE(owner.done.ok) << owner.done.message;
  EXPECT_EQ("", owner.done.dest);
  EXPECT_EQ(kUniteVerifiedSoFar, owner.done.verified);
  EXPECT_EQ(100000, owner.done.totalBytes);
  // The worker was given a destination, but a verification must not even create its folder.
  EXPECT_FALSE(PathExists(dir / "out"));
  EXPECT_FALSE(pausedInDone);
  w.PauseWork();
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(owner.pauses.empty());
}

// ---- Progress ----------------------------------------------------------------------------------

TEST_F(JoinWorkerTest, ProgressIsSentAtMostEvery100MsAndEndsAt100) {
  const std::vector<std::string> pieces = MakeSet(200000, 100000);
  // A clock that moves 7 ms each time it is read: reports must be 100 ms of it apart.
  {
    SCOPED_TRACE("moving clock");
    // The clock's copies share one counter through the shared_ptr, which also keeps it alive as
    // long as the worker holds the clock. It is atomic because the worker's thread reads the clock
    // while the test runs on another.
    auto ticks = std::make_shared<std::atomic<int64_t>>(1000);
    TMorvelThread& w = NewWorker(pieces[0]);
    // 200000 bytes in 1024-byte buffers make about 196 steps. At 7 ms a reading, 100 ms pass after
    // 15 readings (14 give only 98), so there are enough steps for the five reports expected
    // below.
    w.Engine().bufferSize = 1024;
    w.SetClockForTests({[ticks] { return ticks->fetch_add(7); }, nullptr});
    owner.RunToEnd(w);
    ASSERT_TRUE(owner.done.ok) << owner.done.message;
    ASSERT_GE(owner.progress.size(), 5u);
    for (std::size_t i = 1; i < owner.progress.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& prev = owner.progress[i - 1];
      const auto& cur = owner.progress[i];
      // Two reports in a row must differ in the piece's or the total percentage; one that repeats
      // both figures would be noise.
      EXPECT_FALSE(prev.piece == cur.piece && prev.total == cur.total);
      // The report of 100 % is exempt from the spacing, since it must go out even if the previous
      // one was a moment ago.
      if (cur.total < 100) {
        EXPECT_GE(cur.figures.elapsedMs - prev.figures.elapsedMs, 100);
      }
      EXPECT_GE(cur.figures.bytesDone, prev.figures.bytesDone);
    }
    EXPECT_EQ(100, owner.progress.back().total);
    EXPECT_EQ(200000, owner.progress.back().figures.bytesDone);
  }
  // A frozen clock: the first report goes out, later ones only at a total of 100 %.
  {
    SCOPED_TRACE("frozen clock");
    // Without this the first run's reports would be mixed into the checks below, and its done
    // event would still be counted.
    owner.Reset();
    // The first run left its result here, and an existing output makes a join fail.
    Sh("rm -rf " + ShellQuote(dir / "out"));
    TMorvelThread& w = NewWorker(pieces[0]);
    w.Engine().bufferSize = 1024;
    w.SetClockForTests({[] { return int64_t{5000}; }, nullptr});
    owner.RunToEnd(w);
    ASSERT_TRUE(owner.done.ok) << owner.done.message;
    // At least the first report and the one at 100 % must arrive. With no time passing, nothing
    // else could let a second one through.
    ASSERT_GE(owner.progress.size(), 2u);
    for (std::size_t i = 1; i < owner.progress.size(); ++i) {
      EXPECT_EQ(100, owner.progress[i].total) << i;
    }
  }
}

// ---- Questions ---------------------------------------------------------------------------------

struct TAskCase {
  const char* label;
  // Runs after the set is cut and before the worker exists; null leaves the set intact.
  std::function<void(const std::vector<std::string>& pieces, const TScopedTempDir& dir)> damage;
  std::function<void(TMoteurMorvel&)> configure;
  // Called on the owner's thread after the question's event has returned.
  std::function<std::optional<TAskReply>(const TScopedTempDir& dir)> reply;
  const char* queryType;
  // The piece's number for questions about a piece, the number of missing bytes for the question
  // about space.
  int64_t param;
  int32_t code;
  // Not the same as success: skipping a piece or keeping a damaged one still leaves a file at
  // Dest(), reported with kUniteCodeResultDiffers.
  bool finalExists;
  const char* piece2Status;  // OnPieceEnd's status of piece 2; "" when it never ended
};

// Replaces piece 2 with piece 2 of a set that has the same file name, total size and piece size
// but other content, so that name, number and length all look right. A failed ASSERT leaves only
// this function; the calling test goes on.
void MakeOtherSetsPiece2(const std::vector<std::string>& pieces, const TScopedTempDir& dir) {
  Sh("mkdir -p " + ShellQuote(dir / "other") + " && head -c 100000 /dev/zero > " +
     ShellQuote(dir / "other/data.bin"));
  const std::vector<std::string> other = SplitV4Set(dir / "other/data.bin", dir / "other/set", 40000);
  ASSERT_EQ(3u, other.size());
  Sh("cp " + ShellQuote(other[1]) + " " + ShellQuote(pieces[1]));
}

TEST_F(JoinWorkerTest, EveryQuestionIsAnsweredByItsAskId) {
  const auto removePiece2 = [](const std::vector<std::string>& p, const TScopedTempDir&) {
    Sh("rm " + ShellQuote(p[1]));
  };
  // Offset 100 lies within the piece's data, so the piece keeps its length and its trailer and
  // only its checksum no longer agrees.
  const auto flipPiece2 = [](const std::vector<std::string>& p, const TScopedTempDir&) {
    FlipByte(p[1], 100);
  };
  // The first query reports 1000 bytes free, and 100000 - 1000 gives the 99000 missing bytes the
  // rows expect. Later queries return -1, with which the retried join goes through. The counter is
  // shared so that copies of the function count together.
  const auto spaceOnce = [](TMoteurMorvel& e) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    e.OnFreeSpace = [calls](const std::string&) -> int64_t {
      return calls->fetch_add(1) == 0 ? 1000 : -1;  // asked on the worker's thread
    };
  };
  // Piece 1 is left intact in each row, so the set can be opened and the question concerns piece 2
  // or the space. In the short row, head keeps bytes 1 to 100 and tail resumes at byte 111, which
  // drops exactly ten.
  const std::vector<TAskCase> cases = {
      {"missing piece skipped", removePiece2, nullptr,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerSkip); }, kAskPieceMissing, 2,
       kUniteCodeResultDiffers, true, "skipped"},
      {"missing piece found elsewhere",
       [](const std::vector<std::string>& p, const TScopedTempDir& d) {
         Sh("mkdir " + ShellQuote(d / "moved") + " && mv " + ShellQuote(p[1]) + " " +
            ShellQuote(d / "moved/data.bin.002"));
       },
       nullptr, [](const TScopedTempDir& d) { return Reply(kUniteAnswerGoOn, d / "moved/data.bin.002"); },
       kAskPieceMissing, 2, kUniteCodeOk, true, "ok"},
      {"missing piece stops", removePiece2, nullptr,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerStop); }, kAskPieceMissing, 2,
       kUniteCodePieceMissing, false, ""},
      {"piece of another set stops", MakeOtherSetsPiece2, nullptr,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerStop); }, kAskPieceInvalid, 2,
       kUniteCodePieceInvalid, false, ""},
      {"short piece stops",
       [](const std::vector<std::string>& p, const TScopedTempDir&) {
         // Ten data bytes cut out of the middle: the trailer stays intact.
         Sh("{ head -c 100 " + ShellQuote(p[1]) + "; tail -c +111 " + ShellQuote(p[1]) + "; } > " +
            ShellQuote(p[1] + ".cut") + " && mv " + ShellQuote(p[1] + ".cut") + " " +
            ShellQuote(p[1]));
       },
       nullptr, [](const TScopedTempDir&) { return Reply(kUniteAnswerStop); }, kAskPieceShort, 2,
       kUniteCodePieceShort, false, ""},
      {"damaged piece kept", flipPiece2, nullptr,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerGoOn); }, kAskPieceCrcMismatch, 2,
       kUniteCodeResultDiffers, true, "crcMismatch"},
      {"damaged piece stops", flipPiece2, nullptr,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerStop); }, kAskPieceCrcMismatch, 2,
       kUniteCodePieceDamaged, false, "crcMismatch"},
      {"not enough space, retried", nullptr, spaceOnce,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerGoOn); }, kAskNotEnoughSpace, 99000,
       kUniteCodeOk, true, "ok"},
      {"not enough space, stopped", nullptr, spaceOnce,
       [](const TScopedTempDir&) { return Reply(kUniteAnswerStop); }, kAskNotEnoughSpace, 99000,
       kUniteCodeNoSpace, false, ""},
  };
  for (const TAskCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Leftovers would change the next row: an old result counts as existing output, and the plain
    // mkdir of "moved" fails if the folder is there.
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out") + " " +
       ShellQuote(dir / "other") + " " + ShellQuote(dir / "moved"));
    owner.Reset();
    const std::vector<std::string> pieces = MakeSet();
    ASSERT_EQ(3u, pieces.size());
    if (c.damage) c.damage(pieces, dir);
    TMorvelThread& w = NewWorker(pieces[0]);
    if (c.configure) c.configure(w.Engine());
    // The reaction refers to this row and must not outlive it; Reset drops it before the next row
    // starts.
    owner.reply = [&](TMorvelThread&, const TRecordedAsk&) { return c.reply(dir); };
    owner.RunToEnd(w);

    EXPECT_FALSE(owner.offThread);
    // One question exactly: an answer settles the matter, and a retry that finds enough space does
    // not ask again.
    ASSERT_EQ(1u, owner.questions.size());
    const TRecordedAsk& ask = owner.questions[0];
    // Each row has a new worker, and the first question of a worker has id 1.
    EXPECT_EQ(1, ask.askId);
    EXPECT_EQ(c.queryType, ask.queryType);
    EXPECT_EQ(c.param, ask.param);
    if (ask.queryType == kAskNotEnoughSpace) {
      EXPECT_EQ("", ask.path);
    } else {
      // The question names the path where the piece was expected, even in the row where the file
      // has been moved elsewhere.
      EXPECT_EQ(pieces[1], ask.path);
    }
    ASSERT_EQ(1, owner.doneCount);
    EXPECT_EQ(c.code, owner.done.code) << owner.done.message;
    EXPECT_EQ(c.code == kUniteCodeOk, owner.done.ok);
    EXPECT_EQ(c.code == kUniteCodeOk, owner.done.message.empty()) << owner.done.message;
    // The done event names a destination only when a file was really left there.
    EXPECT_EQ(c.finalExists ? Dest() : std::string(), owner.done.dest);
    EXPECT_EQ(c.finalExists, PathExists(Dest()));
    if (c.code == kUniteCodeOk) {
      EXPECT_TRUE(SameBytes(Source(), Dest()));
    }
    EXPECT_EQ("", TempFiles());
    // Stays empty if piece 2 never ended, which is how the table marks a join stopped before that
    // point.
    std::string status2;
    for (const auto& e : owner.ended) {
      if (e.number == 2) status2 = e.status;
    }
    EXPECT_EQ(c.piece2Status, status2);
    EXPECT_EQ(0, w.PendingAskId());
  }
}

TEST_F(JoinWorkerTest, AQuestionNobodyListensToIsAnsweredStopAtOnce) {
  const std::vector<std::string> pieces = MakeSet();
  // With no listener for questions the worker must not wait for an answer, or RunToEnd would run
  // into its limit. The removed piece then ends the join as a Stop answer would, with the missing
  // path in the message.
  Sh("rm " + ShellQuote(pieces[2]));
  owner.RunToEnd(NewWorker(pieces[0], /*withQuestions=*/false));
  EXPECT_TRUE(owner.questions.empty());
  EXPECT_EQ(kUniteCodePieceMissing, owner.done.code);
  EXPECT_NE(std::string::npos, owner.done.message.find(pieces[2])) << owner.done.message;
  EXPECT_EQ(kUniteStatusFailed, worker->Status());
  EXPECT_FALSE(PathExists(Dest()));
  EXPECT_EQ("", TempFiles());
}

// ---- Pause and abort -----------------------------------------------------------------------------

TEST_F(JoinWorkerTest, APauseHoldsTheJoinUntilResumedAndItsTimeIsNotCounted) {
  const std::vector<std::string> pieces = MakeSet();
  TMorvelThread& w = NewWorker(pieces[0]);
  // A frozen clock that the pause moves by ten seconds: elapsed time must not see them.
  auto ticks = std::make_shared<std::atomic<int64_t>>(1000);
  w.SetClockForTests({[ticks] { return ticks->load(); }, nullptr});
  bool resumeNow = false;
  int64_t blockedAt = -1;
  owner.onProgress = [&](TMorvelThread& sender, int32_t) {
    // The recorder stores the report before calling this reaction, so the size is 1 at the first
    // one. Without the condition every later report would pause the join again.
    if (owner.progress.size() == 1) sender.PauseWork();
  };
  owner.onPaused = [&](TMorvelThread& sender, bool paused) {
    EXPECT_EQ(paused, sender.PausedNow());
    if (!paused) return;
    // The worker is already held when this event runs. If the pause were counted, every later
    // report would show 10000 ms instead of 0.
    ticks->fetch_add(10000);
    // Resuming is left to afterPump, so that the event returns first and the queue can be checked
    // while the worker is still held.
    resumeNow = true;
    // "paused" is already in the list at this point, so the count includes it and any growth is a
    // later event.
    blockedAt = static_cast<int64_t>(owner.order.size());
  };
  owner.afterPump = [&](TMorvelThread& sender) {
    if (!resumeNow) return;
    // The worker waits: nothing more arrives while it is paused.
    queue.Pump(0);
    EXPECT_EQ(blockedAt, static_cast<int64_t>(owner.order.size()));
    resumeNow = false;
    sender.ResumeWork();
  };
  owner.RunToEnd(w);
  ASSERT_TRUE(owner.done.ok) << owner.done.message;
  EXPECT_EQ((std::vector<bool>{true, false}), owner.pauses);
  EXPECT_FALSE(w.PausedNow());
  EXPECT_TRUE(SameBytes(Source(), Dest()));
  // Outside the pause the clock stands still, so any value but 0 can only come from the pause.
  for (const auto& p : owner.progress) EXPECT_EQ(0, p.figures.elapsedMs);
}

struct TAbortCase {
  const char* label;
  // Runs on a wired worker that has not started; it either acts at once or leaves reactions for
  // RunToEnd to trigger.
  std::function<void(JoinWorkerTest&, TUniteOwner&, TMorvelThread&,
                     const std::vector<std::string>&)>
      arrange;
  std::vector<bool> pauses;
};

TEST_F(JoinWorkerTest, AnAbortAnywhereStopsTheJoinAndLeavesNoTemporaryFile) {
  const std::vector<TAbortCase> cases = {
      {"before the start",
       [](JoinWorkerTest&, TUniteOwner&, TMorvelThread& w, const std::vector<std::string>&) {
         // RunToEnd still starts the thread afterwards. The request must survive the start, and
         // the done event must arrive as in the other rows.
         w.Abort();
       },
       {}},
      {"while the second piece is written",
       [](JoinWorkerTest&, TUniteOwner& o, TMorvelThread&, const std::vector<std::string>&) {
         // Piece 1 has been copied by then, so there is partial output to clean up.
         o.onPieceStart = [](TMorvelThread& sender, int64_t n) {
           if (n == 2) sender.Abort();
         };
       },
       {}},
      {"while paused",
       [](JoinWorkerTest&, TUniteOwner& o, TMorvelThread&, const std::vector<std::string>&) {
         o.onProgress = [&o](TMorvelThread& sender, int32_t) {
           if (o.progress.size() == 1) sender.PauseWork();
         };
         o.onPaused = [](TMorvelThread& sender, bool paused) {
           // Nobody calls ResumeWork in this row, so the abort itself has to wake the held worker.
           if (paused) sender.Abort();
         };
       },
       {true}},  // and no "false" before the done event
      {"while a question is pending",
       [](JoinWorkerTest&, TUniteOwner& o, TMorvelThread&, const std::vector<std::string>& p) {
         Sh("rm " + ShellQuote(p[2]));
         o.reply = [](TMorvelThread& sender, const TRecordedAsk&) -> std::optional<TAskReply> {
           // Returning nullopt makes RunToEnd give no answer, which leaves the abort as the only
           // thing that can end the wait.
           sender.Abort();
           return std::nullopt;
         };
       },
       {}},
  };
  for (const TAbortCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out"));
    owner.Reset();
    const std::vector<std::string> pieces = MakeSet();
    TMorvelThread& w = NewWorker(pieces[0]);
    c.arrange(*this, owner, w, pieces);
    owner.RunToEnd(w);
    ASSERT_EQ(1, owner.doneCount);
    EXPECT_FALSE(owner.done.ok);
    EXPECT_EQ(kUniteCodeStopped, owner.done.code);
    EXPECT_EQ("Unite aborted", owner.done.message);
    EXPECT_EQ("", owner.done.dest);
    EXPECT_EQ(kUniteStatusStopped, w.Status());
    EXPECT_EQ(c.pauses, owner.pauses);
    EXPECT_EQ("done", owner.order.back());
    EXPECT_FALSE(PathExists(Dest()));
    EXPECT_EQ("", TempFiles());
    EXPECT_EQ(0, w.PendingAskId());
    // An answer that comes after the end is refused, also in the row where question 1 was really
    // asked and left open.
    EXPECT_FALSE(w.AnswerAsk(1, kUniteAnswerGoOn, std::string()));
  }
}

TEST_F(JoinWorkerTest, ClearedEventsStillReportThePause) {
  const std::vector<std::string> pieces = MakeSet();
  TMorvelThread& w = NewWorker(pieces[0]);
  bool resumeNow = false;
  owner.onProgress = [](TMorvelThread& sender, int32_t) {
    // The order matters: the pause is requested after the events are cleared, so what arrives next
    // shows that OnPaused is kept when the others are dropped.
    sender.ClearEvents();  // from inside an event: the rest of the run goes unreported
    sender.PauseWork();
  };
  owner.onPaused = [&](TMorvelThread&, bool paused) { resumeNow = paused; };
  // No other event arrives that could trigger the resume. Without this hook the worker would stay
  // paused until RunToEnd gives up.
  owner.afterPump = [&](TMorvelThread& sender) {
    if (resumeNow) sender.ResumeWork();
    resumeNow = false;
  };
  // OnDone was cleared with the rest, so waiting for it would never end; the thread's own end is
  // the signal here.
  owner.RunToEnd(w, /*waitForDone=*/false);
  // From the first progress on, only the pause and its end arrive.
  const auto first = std::find(owner.order.begin(), owner.order.end(), "progress");
  EXPECT_EQ((std::vector<std::string>{"progress", "paused", "resumed"}),
            std::vector<std::string>(first, owner.order.end()));
  EXPECT_EQ(0, owner.doneCount);
  // With no done event, the outcome has to be read from the worker itself.
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(kUniteStatusDone, w.Status());
  EXPECT_TRUE(SameBytes(Source(), Dest()));
}

// ---- Failures and job codes --------------------------------------------------------------------

TEST(ResultKindToCode, EveryKindHasTheJobCodeOfItsMeaning) {
  struct TCase {
    int32_t kind;
    int32_t code;
    const char* meaning;
  };
  // The last two rows are values that belong to no kind; they must fall back to the general code
  // instead of being passed through.
  constexpr TCase kCases[] = {
      {kUniteOk, 0, "ok"},
      {kUniteSetUnreadable, -32010, "the set cannot be read"},
      {kUniteOutputUnusable, -32002, "unusable output"},
      {kUniteOutputExists, -32005, "existing output"},
      {kUniteNoSpace, -32003, "missing space"},
      {kUnitePieceMissing, -32011, "a piece is missing or cannot be opened"},
      {kUnitePieceInvalid, -32012, "a piece is not the expected piece of this set"},
      {kUnitePieceDamaged, -32013, "a piece's CRC-32 or SHA-256 differs"},
      {kUnitePieceShort, -32014, "a piece is shorter than announced"},
      {kUnitePieceUnreadable, -32016, "a piece cannot be read"},
      {kUniteResultDiffers, -32015, "the rebuilt file differs from the original"},
      {kUniteAborted, -32004, "stopped by the user"},
      {-1, -32000, "unknown"},
      {12, -32000, "unknown"},
  };
  for (const TCase& c : kCases) {
    EXPECT_EQ(c.code, ResultKindToCode(c.kind)) << c.kind << ": " << c.meaning;
  }
}

struct TFailureCase {
  const char* label;
  // Called after NewWorker, so it may override the first piece, destination or checksum file set
  // there.
  std::function<void(JoinWorkerTest&, TMorvelThread&, const std::vector<std::string>&)> arrange;
  int32_t code;
  // Looked up as a part of the message, so the rest of the wording may change.
  const char* messagePart;
  bool destIsTemporary;  // the result was kept under its temporary name
};

// The rows' functions receive the fixture as a plain JoinWorkerTest&, through which its protected
// members cannot be reached. They cast it to this class, which is valid because the test using the
// table is built on it.
class JoinWorkerFailures : public JoinWorkerTest {
 public:
  TUniteOwner& Owner() { return owner; }
  std::string Dir(const std::string& name) const { return dir / name; }
};

TEST_F(JoinWorkerFailures, EachFailureReachesOnDoneWithItsJobCode) {
  const std::vector<TFailureCase> cases = {
      {"set unreadable",
       [](JoinWorkerTest&, TMorvelThread& w, const std::vector<std::string>& p) {
         w.Engine().firstPiece = p[0] + ".txt";
         WriteFile(p[0] + ".txt", "no set here");
       },
       kUniteCodeSetUnreadable, "", false},
      {"output is a piece",
       [](JoinWorkerTest&, TMorvelThread& w, const std::vector<std::string>& p) {
         // The output would overwrite a piece still to be read, so the join must refuse before
         // writing anything.
         w.Engine().dest = p[1];
       },
       kUniteCodeOutputUnusable, "one of the pieces", false},
      {"output exists",
       [](JoinWorkerTest& t, TMorvelThread& w, const std::vector<std::string>&) {
         // The fixture's cleanup has just removed the folder, so it is made again to hold the file
         // in the way.
         Sh("mkdir -p " + ShellQuote(static_cast<JoinWorkerFailures&>(t).Dir("out")));
         WriteFile(w.Engine().dest, "keep me");
       },
       kUniteCodeOutputExists, "already exists", false},
      {"piece unreadable",
       [](JoinWorkerTest& t, TMorvelThread&, const std::vector<std::string>& p) {
         // Reads of piece 2 fail once its data is being copied (the check before reads it too).
         auto copying = std::make_shared<std::atomic<bool>>(false);
         // The flag is true from the start of piece 2 until another piece starts, which lets the
         // earlier check of the same file succeed.
         static_cast<JoinWorkerFailures&>(t).Owner().onPieceStart =
             [copying](TMorvelThread&, int64_t n) { copying->store(n == 2); };
         const std::string victim = p[1];
         SetFileFaultHookForTests([copying, victim](TFileOp op, const std::string& path) {
           // Returning 0 lets the operation go ahead; an errno value makes it fail with that
           // error. Only reads of this one path are affected.
           return op == TFileOp::Read && path == victim && copying->load() ? EIO : 0;
         });
       },
       kUniteCodePieceUnreadable, "cannot be read", false},
      {"result differs from a CRC file",
       [](JoinWorkerTest& t, TMorvelThread& w, const std::vector<std::string>&) {
         const std::string crcFile = static_cast<JoinWorkerFailures&>(t).Dir("wrong.crc");
         // The name and size agree with the source and only the CRC is wrong, so nothing but the
         // final comparison can fail.
         WriteFile(crcFile, "filename=data.bin\r\nsize=100000\r\ncrc32=01234567\r\n");
         w.Engine().checksumFile = crcFile;
         // Uses the raw set, whose pieces carry no checksums of their own: 100000 bytes by 30000
         // make four pieces, the last of 10000.
         w.Engine().firstPiece = static_cast<JoinWorkerFailures&>(t).Dir("raw/data.bin.000");
       },
       kUniteCodeResultDiffers, "does not match", true},
      {"an exception escaping the engine",
       [](JoinWorkerTest& t, TMorvelThread&, const std::vector<std::string>&) {
         // Thrown on the owner's thread while the event is being pumped. It must reach the worker
         // and end as a failed join with this text, not escape from the pump into the test.
         static_cast<JoinWorkerFailures&>(t).Owner().onPieceStart = [](TMorvelThread&, int64_t n) {
           if (n == 2) throw std::runtime_error("the owner refused piece 2");
         };
       },
       kUniteCodeFailed, "the owner refused piece 2", false},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetFileFaultHookForTests(nullptr);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out") + " " +
       ShellQuote(dir / "raw"));
    owner.Reset();
    const std::vector<std::string> pieces = MakeSet();
    // Must follow MakeSet, which writes the data.bin that is cut here. Both sets thus come from
    // the same source.
    Sh("mkdir " + ShellQuote(dir / "raw") + " && cd " + ShellQuote(dir / "raw") +
       " && split -b 30000 -d -a 3 ../data.bin data.bin.");
    TMorvelThread& w = NewWorker(pieces[0]);
    c.arrange(*this, w, pieces);
    owner.RunToEnd(w);
    SetFileFaultHookForTests(nullptr);
    ASSERT_EQ(1, owner.doneCount);
    EXPECT_FALSE(owner.done.ok);
    EXPECT_EQ(c.code, owner.done.code) << owner.done.message;
    EXPECT_FALSE(owner.done.message.empty());
    EXPECT_NE(std::string::npos, owner.done.message.find(c.messagePart)) << owner.done.message;
    EXPECT_EQ(kUniteStatusFailed, w.Status());
    if (c.destIsTemporary) {
      // Every piece was sound: the result stays under its temporary name, reported as dest.
      EXPECT_EQ(TempPieceName(Dest()), owner.done.dest);
      // The file equals the source although the checksum file disagrees, so keeping it preserves a
      // usable result.
      EXPECT_TRUE(SameBytes(Source(), owner.done.dest));
      EXPECT_FALSE(PathExists(Dest()));
    } else {
      EXPECT_EQ("", owner.done.dest);
      EXPECT_EQ("", TempFiles());
      if (c.code == kUniteCodeOutputExists) {
        // The refused join must leave the file that was already there unchanged.
        EXPECT_EQ("keep me", ReadFile(Dest()));
      } else {
        EXPECT_FALSE(PathExists(Dest()));
      }
    }
  }
}

// ---- Freeing -------------------------------------------------------------------------------------

struct TFreeCase {
  const char* label;
  // Brings the worker into the state it is freed in; the owner pumps only inside.
  std::function<void(JoinWorkerTest&, TUniteOwner&, TSyncQueue&, TMorvelThread&,
                     const std::vector<std::string>&)>
      arrange;
};

// Pumps until done() holds, at most a minute.
void PumpUntil(TSyncQueue& queue, const std::function<bool()>& done) {
  // The condition is tested before each pump, so nothing more is delivered once it holds. A failed
  // ASSERT returns to the caller without ending the test.
  for (int slice = 0; !done(); ++slice) {
    ASSERT_LT(slice, 3000) << "the state never came";
    queue.Pump(TWorkerThread::kPumpSliceMs);
  }
}

// Waits, without pumping, until the worker has a call queued.
void WaitForQueuedCall(TSyncQueue& queue) {
  // Pumping here would deliver the call and release the worker. Leaving it queued holds the worker
  // at a known point, and 60000 waits of 1 ms bound the loop at about a minute.
  for (int spin = 0; queue.PendingCount() == 0; ++spin) {
    ASSERT_LT(spin, 60000) << "the worker never raised an event";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(JoinWorkerTest, FreeingABusyWorkerReturnsAndReportsNothingMore) {
  const std::vector<TFreeCase> cases = {
      {"blocked in an event nobody pumps",
       [](JoinWorkerTest&, TUniteOwner&, TSyncQueue& q, TMorvelThread& w,
          const std::vector<std::string>&) {
         // Nothing is pumped after the start, so the worker stays blocked in the first event it
         // raises.
         w.Start();
         WaitForQueuedCall(q);
       }},
      {"paused",
       [](JoinWorkerTest&, TUniteOwner& o, TSyncQueue& q, TMorvelThread& w,
          const std::vector<std::string>&) {
         o.onProgress = [](TMorvelThread& sender, int32_t) { sender.PauseWork(); };
         w.Start();
         // Ends once the owner has received the pause; the worker is then held and nobody resumes
         // it.
         PumpUntil(q, [&o] { return !o.pauses.empty(); });
       }},
      {"with its pause report queued",
       [](JoinWorkerTest&, TUniteOwner& o, TSyncQueue& q, TMorvelThread& w,
          const std::vector<std::string>&) {
         o.onProgress = [](TMorvelThread& sender, int32_t) { sender.PauseWork(); };
         w.Start();
         PumpUntil(q, [&o] { return !o.progress.empty(); });
         WaitForQueuedCall(q);  // the next call after the progress is the pause report
       }},
      {"waiting for an answer",
       [](JoinWorkerTest&, TUniteOwner& o, TSyncQueue& q, TMorvelThread& w,
          const std::vector<std::string>& p) {
         // No reply is set and RunToEnd is not used, so the question is delivered but stays
         // unanswered.
         Sh("rm " + ShellQuote(p[1]));
         w.Start();
         PumpUntil(q, [&o] { return !o.questions.empty(); });
       }},
  };
  for (const TFreeCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out"));
    owner.Reset();
    // Two pieces of 200000 bytes with a 4096-byte buffer leave much of the copying undone when the
    // worker is freed.
    const std::vector<std::string> pieces = MakeSet(400000, 200000);
    TMorvelThread& w = NewWorker(pieces[0]);
    c.arrange(*this, owner, queue, w, pieces);
    // Taken after the last pump of the row, so any later growth comes from freeing the worker.
    const std::size_t seen = owner.order.size();
    worker.reset();  // must return: events detached, aborted, joined while pumping
    EXPECT_EQ(seen, owner.order.size()) << "an event arrived while the worker was freed";
    EXPECT_EQ(0, owner.doneCount);
    // A call left in the queue would refer to a worker that no longer exists and would run at the
    // next pump.
    EXPECT_EQ(0u, queue.PendingCount());
    EXPECT_FALSE(PathExists(Dest()));
    EXPECT_EQ("", TempFiles());
  }
}

}  // namespace
}  // namespace kelvra
