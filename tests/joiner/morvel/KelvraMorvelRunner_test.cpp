// The job runner over real join workers and sets cut by our splitter; boxes and file dialogs
// answer from scripts, the notifier records what the launcher would show.
#include "KelvraMorvelRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "MorvelTestSupport.h"

namespace kelvra {
namespace {

using test::IterateUntil;
using test::TIdleTimers;
using test::TRecordingDesktop;
using test::TScriptedDialogs;
using test::TSetFolder;

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : runner(loop, dialogs, desktop, timers) {
    runner.OnDone = [this] { ++doneCount; };
  }
  // Moves piece n away, so the join asks for it; returns where it went.
  std::string HidePiece(int n) {
    // Pieces count from 1, so HidePiece(2) moves pieces[1], data.bin.002. The new place is beside
    // the set folder and not in it, so the join can't find the piece under its name. A second call
    // in one test would replace the first hidden file.
    const std::string hidden = set.dir / "elsewhere.bin";
    EXPECT_EQ(::rename(set.pieces[n - 1].c_str(), hidden.c_str()), 0);
    return hidden;
  }
  int32_t RunToEnd() {
    // WaitDone gives the exit code, but OnDone may still be waiting in the loop, so the loop turns
    // until it has come. doneCount is never reset, which makes this good for one job per test.
    const int32_t code = runner.WaitDone();
    IterateUntil(loop, [this] { return doneCount > 0; });
    return code;
  }

  TSetFolder set;
  TPumpLoop loop;
  TScriptedDialogs dialogs;
  TRecordingDesktop desktop;
  TIdleTimers timers;
  // Declared after the loop, dialogs, desktop and timers it works with, so it is built after them
  // and destroyed before them.
  TMorvelRunner runner;
  int doneCount = 0;
};

TEST_F(RunnerTest, JoinsTheSetAndReportsAfterTheLastEvent) {
  std::vector<std::string> pieceLines;
  runner.OnPieceStart = [&](int64_t number, int32_t count, const std::string& name) {
    pieceLines.push_back(std::to_string(number) + "/" + std::to_string(count) + " " + name);
  };
  // The empty output means the set's folder and the original name, which is what Rebuilt()
  // returns. The two flags are overwrite and never ask.
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, false));
  EXPECT_EQ(RunToEnd(), kMorvelExitOk);
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  EXPECT_EQ(runner.OutputPath(), set.Rebuilt());
  EXPECT_TRUE(runner.Verified());
  EXPECT_TRUE(runner.EveryPieceSound());
  // 100000 bytes cut at 40000 give pieces of 40000, 40000 and 20000 bytes of data, hence three
  // lines.
  EXPECT_EQ(pieceLines, (std::vector<std::string>{"1/3 data.bin.001", "2/3 data.bin.002",
                                                  "3/3 data.bin.003"}));
  ASSERT_FALSE(desktop.updates.empty());
  EXPECT_EQ(desktop.updates.back(), "normal 1000");
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(RunnerTest, UnreadableSetStartsNothing) {
  const std::string notAPiece = set.dir / "notes.txt";
  test::WriteFile(notAPiece, "hello");
  // A set that can't be read is refused at once: the exit code and message are there without
  // WaitDone.
  EXPECT_FALSE(runner.Start(notAPiece, "", false, false));
  EXPECT_EQ(runner.ExitCode(), kMorvelExitSetUnreadable);
  EXPECT_FALSE(runner.Message().empty());
  EXPECT_FALSE(runner.Running());
}

TEST_F(RunnerTest, SecondStartWhileRunningIsRefused) {
  // The missing piece holds the job at a question, which gives a moment when it is certainly
  // running.
  HidePiece(2);
  dialogs.beforeAnswer = [this] {
    // The job waits for this answer: a second start changes nothing.
    EXPECT_FALSE(runner.Start(set.pieces[0], set.dir / "other.bin", true, true));
    EXPECT_TRUE(runner.Running());
    // While the job runs the code reads as "other", and the refused start must leave it so.
    EXPECT_EQ(runner.ExitCode(), kMorvelExitOther);
  };
  dialogs.answers = {"Stop"};
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, false));
  EXPECT_EQ(RunToEnd(), kMorvelExitPieceProblem);
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_FALSE(test::PathExists(set.dir / "other.bin"));
  EXPECT_EQ(set.LeftoverTemporaries(), 0);
}

TEST_F(RunnerTest, LocateCancelledAsksTheSameQuestionAgain) {
  const std::string hidden = HidePiece(2);
  dialogs.answers = {"Locate\u2026", "Locate\u2026"};
  // The queues advance together: the first Locate takes "" and leads back to the question, the
  // second takes the hidden path and the join goes on.
  dialogs.files = {"", hidden};  // cancelled, then the piece where it was moved
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, false));
  EXPECT_EQ(RunToEnd(), kMorvelExitOk);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0], dialogs.asked[1]);
  // rfind with position 0 tests only the beginning, so the text after it may vary.
  EXPECT_EQ(dialogs.asked[0].rfind("Piece 2 is missing\n\ndata.bin.002 was not found.", 0), 0u)
      << dialogs.asked[0];
  EXPECT_EQ(dialogs.fileDialogs[0], "Select a piece\u2026 | " + set.SetDir() + " | data.bin.002");
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  // The launcher showed the wait, then the end.
  EXPECT_EQ(desktop.updates.front(), "paused 0") << "the pieces are checked before any progress";
  EXPECT_EQ(desktop.updates.back(), "normal 1000");
}

TEST_F(RunnerTest, QuestionAnswers) {
  struct TCase {
    const char* answer;
    int32_t exitCode;
  };
  // Stop ends the join on the piece; skipping carries on to a result that can't match the
  // original, which has its own code.
  const TCase cases[] = {{"Stop", kMorvelExitPieceProblem},
                         {"Skip this piece", kMorvelExitResultDiffers}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each row needs a set of its own because it deletes a piece and may leave an output behind.
    TSetFolder other;
    ASSERT_EQ(::unlink(other.pieces[1].c_str()), 0);
    TScriptedDialogs boxes;
    boxes.answers = {c.answer};
    TMorvelRunner job(loop, boxes, desktop, timers);
    ASSERT_TRUE(job.Start(other.pieces[0], "", false, false));
    EXPECT_EQ(job.WaitDone(), c.exitCode);
    EXPECT_FALSE(job.EveryPieceSound());
  }
}

TEST_F(RunnerTest, NeverAskStopsAtTheFirstQuestion) {
  HidePiece(3);
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, true));
  EXPECT_EQ(RunToEnd(), kMorvelExitPieceProblem);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(test::PathExists(set.Rebuilt()));
}

TEST_F(RunnerTest, AbortGivesSixAndLeavesNothing) {
  HidePiece(2);
  // The script is empty, so the box still returns its cancel button after Abort. The abort has to
  // win over that answer: the code is the aborted one, not the piece problem.
  dialogs.beforeAnswer = [this] { runner.Abort(); };
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, false));
  EXPECT_EQ(RunToEnd(), kMorvelExitAborted);
  EXPECT_EQ(set.LeftoverTemporaries(), 0);
  EXPECT_FALSE(test::PathExists(set.Rebuilt()));
  EXPECT_EQ(desktop.updates.back(), "clear -1");  // a cancelled job leaves no finished state
}

TEST_F(RunnerTest, TerminationAbortsTheJob) {
  HidePiece(2);
  dialogs.beforeAnswer = [this] { loop.Terminate(); };
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, false));
  // Calls WaitDone directly, since OnDone should not be awaited from a loop that has been told to
  // terminate.
  EXPECT_EQ(runner.WaitDone(), kMorvelExitAborted);
  EXPECT_EQ(set.LeftoverTemporaries(), 0);
}

TEST_F(RunnerTest, ExistingOutputWithoutOverwrite) {
  test::WriteFile(set.Rebuilt(), "keep me");
  // Never ask is on, so no box can settle the conflict: the job has to fail and leave the old
  // content alone.
  ASSERT_TRUE(runner.Start(set.pieces[0], "", false, true));
  EXPECT_EQ(RunToEnd(), kMorvelExitOutputProblem);
  EXPECT_EQ(test::ReadFile(set.Rebuilt()), "keep me");
}

TEST_F(RunnerTest, ConfirmCancelIsTrueOnlyForStop) {
  dialogs.answers = {"Stop", "Continue"};
  EXPECT_TRUE(ConfirmCancel(dialogs, "Morvel 4"));
  EXPECT_FALSE(ConfirmCancel(dialogs, "Morvel 4"));
  EXPECT_FALSE(ConfirmCancel(dialogs, "Morvel 4"));  // closed: the cancel button, Continue
}

TEST(RunQuiet, ExitCodesAndOutput) {
  TSetFolder set;
  EXPECT_EQ(RunQuiet(set.pieces[1], set.dir / "out.bin", false, nullptr), kMorvelExitOk);
  EXPECT_TRUE(set.SameAsSource(set.dir / "out.bin"));
  std::string error;
  // Relies on the first run having written out.bin: the same call now meets an existing file
  // without leave to overwrite.
  EXPECT_EQ(RunQuiet(set.pieces[1], set.dir / "out.bin", false, &error), kMorvelExitOutputProblem);
  EXPECT_FALSE(error.empty());
  // The error string still holds the previous text, so only the code is checked here.
  EXPECT_EQ(RunQuiet(set.dir / "nothing.001", "", false, &error), kMorvelExitSetUnreadable);
}

}  // namespace
}  // namespace kelvra
