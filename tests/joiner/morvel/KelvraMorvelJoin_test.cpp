// The join window's behaviour against a recording view and scripted boxes.
#include "KelvraMorvelJoin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "KelvraMorvelTexts.h"
#include "MorvelTestSupport.h"

namespace kelvra {
namespace {

using test::IterateUntil;
using test::TIdleTimers;
using test::TRecordingDesktop;
using test::TScriptedDialogs;
using test::TSetFolder;

// Stands in for the real window. Setters and getters share the same fields, so a test types into
// the window by assigning a field and reads back what the presenter last showed. Assigning a field
// raises no event, so the presenter learns of typed text only when it calls a getter.
class TFakeJoinView : public TJoinView {
 public:
  void SetPiece(const std::string& path) override { piece = path; }
  std::string Piece() override { return piece; }
  void SetInfo(const std::string& text) override { info = text; }
  void SetFolder(const std::string& text) override { folder = text; }
  std::string Folder() override { return folder; }
  void SetName(const std::string& text) override { name = text; }
  std::string Name() override { return name; }
  void SetOverwrite(bool checked) override { overwrite = checked; }
  bool Overwrite() override { return overwrite; }
  void SetPieceLine(const std::string& text) override { pieceLine = text; }
  void SetProgress(int32_t percent) override { progress = percent; }
  void SetPercent(const std::string&) override {}
  void SetDetail(const std::string&) override {}
  void SetResult(const std::string& text, bool isError) override {
    result = text;
    resultIsError = isError;
  }
  void EnableEditing(bool enabled) override { editing = enabled; }
  void EnableClose(bool enabled) override { closeEnabled = enabled; }
  void SetCloseCaption(const std::string& text) override { closeCaption = text; }
  // Where the focus went: the caption Close had then, and whether editing was on.
  void FocusClose() override {
    // The state is written down at the moment of the call, so the order of the presenter's calls
    // matters: with caption "Close" still disabled and editing off, the entry is "Close
    // (disabled), editing off".
    closeFocused.push_back(closeCaption + (closeEnabled ? "" : " (disabled)") +
                           (editing ? ", editing on" : ", editing off"));
  }
  // Only noted: view and presenter live on, so tests can read the exit code and the result after
  // closing. Nothing sets the flag back.
  void CloseWindow() override { closed = true; }
  void ShowAbout() override {}

  std::string piece, info, folder, name, pieceLine, result;
  std::string closeCaption;
  std::vector<std::string> closeFocused;
  bool overwrite = false, resultIsError = false, editing = true, closeEnabled = true;
  bool closed = false;
  int32_t progress = -1;
};

class JoinWindowTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so window must stay last: it is given the others here,
  // and it is destroyed before them.
  JoinWindowTest() : window({loop, dialogs, desktop, timers}) { window.AttachView(view); }
  // Unite, then the loop until the job's end was shown.
  void UniteToEnd() {
    window.UniteClicked();
    // Not running is not enough, as the view may still have to be told. The wait also needs the
    // Close caption, so a test whose join never starts must not rely on this unless an earlier
    // join left that caption.
    IterateUntil(loop, [this] { return !window.Running() && view.closeCaption == "Close"; });
    loop.RunDeferred();
  }

  TSetFolder set;
  TPumpLoop loop;
  TScriptedDialogs dialogs;
  TRecordingDesktop desktop;
  TIdleTimers timers;
  TFakeJoinView view;
  TfmMorvel window;
};

TEST_F(JoinWindowTest, ShowsTheSetAndProposesItsFolder) {
  // Given the second piece on purpose: the set must be found from any of its pieces, not just the
  // first.
  window.Setup(set.pieces[1], "", false, false);
  EXPECT_EQ(view.folder, set.SetDir());
  EXPECT_EQ(view.name, "data.bin");
  const std::string info = view.info;
  EXPECT_NE(info.find("Format: Kelvra pieces with metadata\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Original file: data.bin\n"), std::string::npos);
  // 100,000 / 1024 = 97.66, shown with one decimal.
  EXPECT_NE(info.find("Original size: 97.7 KB (100,000 bytes)\n"), std::string::npos);
  EXPECT_NE(info.find("Pieces: 3 pieces"), std::string::npos);
  // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
  const std::string sha = test::RunCommand("sha256sum " + test::ShellQuote(set.Source())).output;
  EXPECT_NE(info.find("Checksum: SHA-256 " + sha.substr(0, 64)), std::string::npos) << info;
  EXPECT_EQ(view.result, "");
}

TEST_F(JoinWindowTest, MissingPiecesUsePluralTexts) {
  // 90,000 bytes in pieces of 20,000 make four full pieces and one of 10,000.
  TSetFolder five(90000, 20000);
  ASSERT_EQ(five.pieces.size(), 5u);
  std::filesystem::remove(five.pieces[1]);
  std::filesystem::remove(five.pieces[3]);
  window.Setup(five.pieces[0], "", false, false);
  EXPECT_NE(view.info.find("Pieces: 5 pieces, 2 pieces missing"), std::string::npos) << view.info;
  // With the last piece gone too, only the first and third are left, yet the total must stay 5: it
  // cannot come from counting files or from the highest number found.
  std::filesystem::remove(five.pieces[4]);
  window.LoadPieceSet(five.pieces[0]);
  EXPECT_NE(view.info.find("Pieces: 5 pieces, 3 pieces missing"), std::string::npos) << view.info;
}

TEST_F(JoinWindowTest, UnreadableFileIsShownInRed) {
  test::WriteFile(set.dir / "notes.txt", "hello");
  window.Setup(set.dir / "notes.txt", "", false, false);
  // rfind from position 0 is a prefix test, as the reason follows on the next line of the text.
  EXPECT_EQ(view.result.rfind("This file cannot be united\n", 0), 0u);
  EXPECT_TRUE(view.resultIsError);
}

TEST_F(JoinWindowTest, EmptyFieldsUseTheSetsFolderAndName) {
  window.Setup(set.pieces[0], "", false, false);
  // A folder of blanks only must count as empty, not as a folder named by a space.
  view.folder = " ";
  view.name = "";
  UniteToEnd();
  EXPECT_EQ(window.ExitCode(), 0);
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  EXPECT_EQ(view.result, "Restored and checked against the original: " + set.Rebuilt());
  EXPECT_FALSE(view.resultIsError);
  EXPECT_FALSE(view.closed);
  EXPECT_TRUE(view.editing);
  EXPECT_EQ(view.pieceLine, "Piece 3 of 3: data.bin.003");
}

// Long paths go to the window whole: its lines limit them to their own room.
TEST_F(JoinWindowTest, LongPathsAreGivenWhole) {
  // With ".003" added the name has 124 characters, still within the 255 bytes Linux file systems
  // commonly allow. The two folder names below keep to that limit as well.
  const std::string longName(120, 'n');
  test::WriteFile(set.dir / longName, test::RandomBytes(50000, 3));
  const std::string longSet = set.dir / "long-set";
  const std::vector<std::string> pieces = test::SplitV4Set(set.dir / longName, longSet, 20000);
  ASSERT_EQ(pieces.size(), 3u);
  // Neither nested folder exists yet, so the join has to make both.
  const std::string folder = longSet + "/" + std::string(150, 'f') + "/" + std::string(150, 'g');
  window.Setup(pieces[0], folder + "/copy.bin", false, false);
  UniteToEnd();
  ASSERT_EQ(window.ExitCode(), 0) << view.result;
  EXPECT_EQ(view.result, "Restored and checked against the original: " + folder + "/copy.bin");
  EXPECT_EQ(view.pieceLine, "Piece 3 of 3: " + longName + ".003");
}

// Unite goes disabled under the focus when a join starts: Cancel takes it, and keeps it, as
// Close, when the join ends, whether it ended well, failed or was cancelled.
TEST_F(JoinWindowTest, CloseHoldsTheFocusThroughAJoin) {
  // No "(disabled)" in either entry: the button must be enabled and have its new caption before
  // the focus moves to it.
  const std::vector<std::string> cancelAndClose = {"Cancel, editing off", "Close, editing on"};
  window.Setup(set.pieces[0], "", false, false);
  UniteToEnd();
  ASSERT_EQ(window.ExitCode(), 0);
  EXPECT_EQ(view.closeFocused, cancelAndClose);

  view.closeFocused.clear();
  UniteToEnd();  // the output exists now and the box asking to replace it says Cancel
  EXPECT_EQ(view.closeFocused, std::vector<std::string>{});  // nothing started: focus stays

  view.closeFocused.clear();
  // Without this the first question would be about the existing output, and the script below is
  // meant for the missing piece.
  view.overwrite = true;
  std::filesystem::rename(set.pieces[1], set.dir / "away.bin");
  // The hook runs while the missing piece is being asked about. It clears itself first because
  // CloseClicked asks for confirmation, which would run it again. "Stop" goes to the front so that
  // this inner question takes it and "Retry" is left for the outer one.
  dialogs.beforeAnswer = [this] {  // asked for the missing piece: cancel the join then
    dialogs.beforeAnswer = nullptr;
    dialogs.answers.push_front("Stop");
    window.CloseClicked();
  };
  dialogs.answers = {"Retry"};
  window.UniteClicked();
  IterateUntil(loop, [this] { return !window.Running() && view.closeCaption == "Close"; });
  EXPECT_EQ(window.ExitCode(), kMorvelExitAborted) << view.result;
  EXPECT_EQ(view.closeFocused, cancelAndClose);
}

TEST_F(JoinWindowTest, TypedPieceIsLoadedBeforeUniting) {
  window.Setup(set.pieces[0], "", false, false);
  TSetFolder other(50000, 30000);
  // Set without any event, so Unite itself must notice that the field no longer names the loaded
  // set.
  view.piece = other.pieces[1];
  view.folder = "";  // still the first set's folder in a real window; emptied here
  UniteToEnd();
  EXPECT_EQ(window.ExitCode(), 0);
  EXPECT_TRUE(other.SameAsSource(other.Rebuilt()));
  EXPECT_FALSE(test::PathExists(set.Rebuilt()));
}

TEST_F(JoinWindowTest, OutputOptionFillsFolderAndName) {
  window.Setup(set.pieces[0], set.dir / "out/copy.bin", false, false);
  EXPECT_EQ(view.folder, set.dir / "out");
  EXPECT_EQ(view.name, "copy.bin");
  UniteToEnd();
  EXPECT_TRUE(set.SameAsSource(set.dir / "out/copy.bin"));  // the folder was made
}

TEST_F(JoinWindowTest, ExistingOutputIsAskedAbout) {
  test::WriteFile(set.Rebuilt(), "keep me");
  window.Setup(set.pieces[0], "", false, false);
  dialogs.answers = {"Cancel"};
  // Called directly, not through UniteToEnd: after Cancel no job starts, so there is no end to
  // wait for.
  window.UniteClicked();
  EXPECT_FALSE(window.Running());
  EXPECT_EQ(test::ReadFile(set.Rebuilt()), "keep me");
  dialogs.answers = {"Overwrite"};
  UniteToEnd();
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  // The first entry comes from the cancelled click.
  EXPECT_EQ(dialogs.asked[0], "The output file already exists: " + set.Rebuilt());
}

TEST_F(JoinWindowTest, NeverAskWithExistingOutputEndsWithFourAndCloses) {
  test::WriteFile(set.Rebuilt(), "keep me");
  window.Setup(set.pieces[0], "", false, true);
  // With never-ask on, showing the window starts the join, with no click on Unite.
  window.Shown();
  window.Shown();  // shown again: one start only
  IterateUntil(loop, [this] { return view.closed; });
  EXPECT_EQ(window.ExitCode(), 4);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(test::ReadFile(set.Rebuilt()), "keep me");
}

TEST_F(JoinWindowTest, ClosingDuringTheJobAbortsAndClosesAtItsEnd) {
  // The missing piece raises a question in the middle of the job, which gives the hook a moment to
  // close the window while the join is running.
  std::filesystem::rename(set.pieces[1], set.dir / "away.bin");
  window.Setup(set.pieces[0], "", false, false);
  dialogs.beforeAnswer = [this] {
    dialogs.beforeAnswer = nullptr;
    dialogs.answers.push_front("Stop");  // the cancel confirmation, asked first
    // False refuses the close for now: the job has to wind up first, and the presenter then closes
    // the window itself through CloseWindow.
    EXPECT_FALSE(window.CloseRequested());
    EXPECT_FALSE(view.closeEnabled);
  };
  dialogs.answers = {"Retry"};
  window.UniteClicked();
  IterateUntil(loop, [this] { return view.closed; });
  EXPECT_EQ(window.ExitCode(), 6);
  EXPECT_EQ(view.result, "Unite cancelled");
  EXPECT_EQ(set.LeftoverTemporaries(), 0);
}

TEST_F(JoinWindowTest, EmptyPieceAndDrops) {
  // No Setup came before, so the piece field is empty.
  window.UniteClicked();
  EXPECT_EQ(view.result, "No piece set selected");
  EXPECT_TRUE(view.resultIsError);
  EXPECT_EQ(window.ExitCode(), 0);  // recorded only with never-ask
  // Of several dropped files the first in the list is taken, here the third piece, not the lowest
  // number.
  window.FilesDropped({set.pieces[2], set.pieces[0]});
  EXPECT_EQ(view.piece, set.pieces[2]);
  EXPECT_EQ(view.name, "data.bin");
}

TEST_F(JoinWindowTest, CloseButtonAndEscapeWhileIdle) {
  window.EscapePressed();
  EXPECT_TRUE(view.closed);
  // While idle nothing holds the window back, so the request is granted at once.
  EXPECT_TRUE(window.CloseRequested());
}

}  // namespace
}  // namespace kelvra
