/*
 * Drives RunCompanionFromIni and OpenAfterRun with a fake user interface and a fake file opener,
 * comparing the order of calls, the messages, the exit codes and the files on disk. A run reads a
 * Morvel.ini built from the fixture's fields, settles the destination, joins through the fake
 * RunUnite and may then open the result. Both fakes write to one journal, ui.calls, so their steps
 * appear interleaved. Other tests cover destination folders, path expansion, the search for a
 * description and its language file. Tests that change the working folder, TMPDIR, the fault hook
 * or the language put them back.
 */
#include "KelvraCompanionRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraSfuDesc.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// The current folder with a slash at its end, the form in which ResolveDestination returns
// folders; empty when getcwd fails.
std::string Cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) + "/" : std::string();
}

// Records every operation in the order the run calls it; answers from its settings. Open,
// Wait and Close of the fake opener land in the same journal.
class TFakeUI : public TMorvelCompanionUI {
 public:
  std::vector<std::string> calls;    // operation names in call order
  std::vector<std::string> errors;
  std::vector<std::string> logs;

  bool destinationAnswer = true;
  std::string destinationReply;      // typed folder; empty keeps the offered one
  bool overwriteAnswer = true;
  bool startAnswer = true;
  int32_t uniteResult = 0;
  bool uniteSound = true;
  std::string uniteContent = "rebuilt";

  std::string offeredFolder, firstPiece, output, doneMessage;
  bool uniteOverwrite = false, uniteSilent = false;

  void ShowSet(const TMorvelCompanion&) override { calls.push_back("ShowSet"); }
  bool AskDestination(const std::string& fileName, const std::string& defaultFolder,
                      std::string& folder) override {
    calls.push_back("AskDestination");
    offeredFolder = defaultFolder;
    // The folder to edit must come in already holding the default, so that a user interface that
    // leaves it alone accepts the offer.
    EXPECT_EQ(defaultFolder, folder);
    EXPECT_FALSE(fileName.empty());
    if (!destinationReply.empty()) folder = destinationReply;
    return destinationAnswer;
  }
  bool AskOverwrite(const std::string&) override {
    calls.push_back("AskOverwrite");
    return overwriteAnswer;
  }
  bool WaitForStart() override {
    calls.push_back("WaitForStart");
    return startAnswer;
  }
  void Error(const std::string& text) override {
    calls.push_back("Error");
    errors.push_back(text);
  }
  void Log(const std::string& text) override {
    calls.push_back("Log");
    logs.push_back(text);
  }
  void Done(const std::string& outputPath, const std::string& endMessage) override {
    calls.push_back("Done");
    EXPECT_EQ(output, outputPath);
    doneMessage = endMessage;
  }
  void WaitForClose() override { calls.push_back("WaitForClose"); }
  int32_t RunUnite(const std::string& first, const std::string& outputPath, bool overwrite,
                   bool silentRun, bool& everyPieceSound) override {
    calls.push_back("RunUnite");
    EXPECT_FALSE(everyPieceSound);  // comes in false
    firstPiece = first;
    output = outputPath;
    uniteOverwrite = overwrite;
    uniteSilent = silentRun;
    // Only a successful join leaves a file, so a test can tell from the disk whether the output
    // was replaced ("rebuilt") or kept ("old").
    if (uniteResult == 0) WriteFile(outputPath, uniteContent);
    // Set apart from the result code: a join can return 0 and still report pieces that were
    // skipped or damaged, and then the file must not be opened.
    everyPieceSound = uniteSound;
    return uniteResult;
  }
};

class TFakeProcess : public TOpenedProcess {
 public:
  TFakeProcess(std::vector<std::string>* journal, std::function<void()> onWait)
      : calls(journal), wait(std::move(onWait)) {}
  // Journals the moment the run lets go of the process, which makes the lifetime of the handle
  // part of the expected order.
  ~TFakeProcess() override { calls->push_back("Close"); }
  void WaitForExit() override {
    calls->push_back("Wait");
    // Runs while the opened app is supposed to be still alive, so a test can look at the disk at
    // that point.
    if (wait) wait();
  }

 private:
  std::vector<std::string>* calls;
  std::function<void()> wait;
};

class TFakeOpener : public TFileOpener {
 public:
  explicit TFakeOpener(std::vector<std::string>* journal) : calls(journal) {}
  bool succeed = true;
  bool giveProcess = true;
  std::function<void()> onWait;
  std::string path, workFolder;
  std::vector<std::string> params;

  bool Open(const std::string& file, const std::vector<std::string>& args,
            const std::string& folder, std::unique_ptr<TOpenedProcess>* process,
            std::string* err) override {
    calls->push_back("Open");
    path = file;
    params = args;
    workFolder = folder;
    if (!succeed) {
      *err = "no application is registered";
      return false;
    }
    // With giveProcess off, Open succeeds but leaves the pointer null: the file was opened, yet
    // there is nothing to wait for.
    if (giveProcess) *process = std::make_unique<TFakeProcess>(calls, onWait);
    return true;
  }

 private:
  std::vector<std::string>* calls;
};

using TCalls = std::vector<std::string>;

// A set beside its description: Morvel.ini and the piece file.bin.001 in set/, the destination
// out/ (destination 5) so that runs never write into the test's current folder.
class CompanionRun : public testing::Test {
 protected:
  // Makes set/ but not out/. Tests that need something under the output's name before the run
  // create out/ themselves.
  void SetUp() override {
    setFolder = dir / "set";
    outFolder = dir / "out";
    ASSERT_EQ(0, ::mkdir(setFolder.c_str(), 0755));
    WriteFile(setFolder + "/file.bin.001", std::string("piece"));
    options = "destination=5\r\ncustomFolder=" + outFolder + "\r\n";
  }

  std::string Ini() const { return setFolder + "/Morvel.ini"; }
  std::string Output() const { return outFolder + "/file.bin"; }

  // Joins the fields as they stand, so options must end with a line break; otherwise the [pieces]
  // header would be glued to the last option's value and the section would be lost.
  void WriteDescription() {
    WriteFile(Ini(), "[morvel]\r\nformat=1\r\n[set]\r\ntitle=T\r\n[source]\r\nname=" + name +
                         "\r\n[options]\r\n" + options + "[pieces]\r\n" + pieces);
  }

  // Rewrites the description on each call, so a test changes name, options or pieces first and
  // then runs. With languageGiven true, the default, a languageFile in the description is not
  // installed.
  int32_t Run(bool languageGiven = true) {
    WriteDescription();
    return RunCompanionFromIni(Ini(), ui, languageGiven, opener);
  }

  TScopedTempDir dir;
  std::string setFolder, outFolder;
  std::string name = "file.bin";
  std::string options;
  // Listed out of order, so a run that did not sort would take file.bin.002 as its first piece.
  // Only file.bin.001 is on disk, which is enough because the join is faked.
  std::string pieces = "2=file.bin.002|1|0\r\n1=file.bin.001|5|0\r\n";
  TFakeUI ui;
  // Points into ui, so ui is declared first. Resetting with ui = TFakeUI() assigns to the same
  // object, which empties the journal but keeps this pointer valid.
  TFakeOpener opener{&ui.calls};
};

// ---- The sequence -------------------------------------------------------------------------------

TEST_F(CompanionRun, InteractiveRunCallsEveryStepInOrder) {
  options += "messageAtEnd=Bye\\nnow\r\n";
  name = "sub/file.bin";  // a warning from the reader, logged after the set is shown
  EXPECT_EQ(0, Run());
  EXPECT_EQ((TCalls{"ShowSet", "Log", "AskDestination", "WaitForStart", "RunUnite", "Done",
                    "WaitForClose"}),
            ui.calls);
  EXPECT_EQ(setFolder + "/", ui.iniFolder);
  EXPECT_EQ(setFolder + "/file.bin.001", ui.firstPiece);  // the first of the sorted list
  EXPECT_EQ(outFolder + "/", ui.offeredFolder);
  EXPECT_EQ(Output(), ui.output);
  // The join may overwrite although nobody was asked: no output existed, so AskOverwrite was not
  // called.
  EXPECT_TRUE(ui.uniteOverwrite);
  EXPECT_FALSE(ui.uniteSilent);
  // The description holds a backslash and an n, which the reader turns into CR LF before the text
  // reaches Done.
  EXPECT_EQ("Bye\r\nnow", ui.doneMessage);
  EXPECT_TRUE(ui.errors.empty());
}

struct TFlagCase {
  const char* label;
  const char* options;
  TCalls calls;
};
const TFlagCase kFlagCases[] = {
    {"autoStart skips the destination and the start",
     "autoStart=1\r\n", {"ShowSet", "RunUnite", "Done", "WaitForClose"}},
    {"lockDestination skips only the destination",
     "lockDestination=1\r\n", {"ShowSet", "WaitForStart", "RunUnite", "Done", "WaitForClose"}},
    {"autoClose skips the close wait",
     "autoClose=1\r\nautoStart=1\r\n", {"ShowSet", "RunUnite", "Done"}},
    {"silent runs the join alone", "silent=1\r\n", {"RunUnite"}},
};

TEST_F(CompanionRun, FlagsSkipSteps) {
  for (const TFlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.label);
    // Each case needs a fresh journal and no output from the case before it. A file left over
    // would make the silent case end with code 4 instead of joining, because askOverwrite is on
    // unless it is cleared.
    ui = TFakeUI();
    ::unlink(Output().c_str());
    const std::string base = options;
    options += c.options;
    EXPECT_EQ(0, Run());
    options = base;
    EXPECT_EQ(c.calls, ui.calls);
    // True for the one label that begins with "silent"; renaming that label would break this
    // check.
    EXPECT_EQ(std::string(c.label).find("silent") == 0, ui.uniteSilent);
  }
}

// A refusal at either question ends with code 6, a log line and the close wait, before RunUnite is
// reached.
TEST_F(CompanionRun, RefusalsWriteNothing) {
  struct Case {
    const char* label;
    std::function<void(TFakeUI&)> set;
    int32_t code;
    TCalls calls;
  };
  const Case cases[] = {
      {"destination refused", [](TFakeUI& u) { u.destinationAnswer = false; }, 6,
       {"ShowSet", "AskDestination", "Log", "WaitForClose"}},
      {"start refused", [](TFakeUI& u) { u.startAnswer = false; }, 6,
       {"ShowSet", "AskDestination", "WaitForStart", "Log", "WaitForClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui = TFakeUI();
    c.set(ui);
    EXPECT_EQ(c.code, Run());
    EXPECT_EQ(c.calls, ui.calls);
    EXPECT_EQ((TCalls{"Nothing was written."}), ui.logs);
    EXPECT_FALSE(PathExists(Output()));
  }
}

TEST_F(CompanionRun, ExistingOutput) {
  ASSERT_EQ(0, ::mkdir(outFolder.c_str(), 0755));
  struct Case {
    const char* label;
    const char* options;
    bool overwriteAnswer;
    int32_t code;
    TCalls calls;
    const char* error;
  };
  const Case cases[] = {
      {"asked and refused", "", false, 4,
       {"ShowSet", "AskDestination", "AskOverwrite", "Log", "WaitForClose"}, nullptr},
      {"asked and accepted", "", true, 0,
       {"ShowSet", "AskDestination", "AskOverwrite", "WaitForStart", "RunUnite", "Done",
        "WaitForClose"},
       nullptr},
      {"silent with askOverwrite fails without a question", "silent=1\r\n", true, 4, {"Error"},
       "The output file already exists: "},
      {"silent without askOverwrite replaces it", "silent=1\r\naskOverwrite=0\r\n", true, 0,
       {"RunUnite"}, nullptr},
      {"askOverwrite cleared replaces without asking", "askOverwrite=0\r\nautoStart=1\r\n", true,
       0, {"ShowSet", "RunUnite", "Done", "WaitForClose"}, nullptr},
  };
  const std::string base = options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Put back before each case, since the accepted cases replace it with "rebuilt".
    WriteFile(Output(), std::string("old"));
    ui = TFakeUI();
    ui.overwriteAnswer = c.overwriteAnswer;
    options = base + c.options;
    EXPECT_EQ(c.code, Run());
    EXPECT_EQ(c.calls, ui.calls);
    EXPECT_EQ(c.code == 0 ? "rebuilt" : "old", ReadFile(Output()));
    if (c.error) {
      ASSERT_EQ(1u, ui.errors.size());
      EXPECT_EQ(c.error + Output(), ui.errors[0]);
    }
    // Code 4 has two sources here. A refusal by the user is logged as "Nothing was written.",
    // while a silent run, which cannot ask, reports an error that names the file.
    if (c.code == 4 && !c.error) {
      EXPECT_EQ((TCalls{"Nothing was written."}), ui.logs);
    }
  }
}

// Something other than a regular file under the output's name is never written through, even
// when the description allows replacing without a question.
TEST_F(CompanionRun, OutputThatIsNotARegularFileIsLeftAlone) {
  ASSERT_EQ(0, ::mkdir(outFolder.c_str(), 0755));
  // If a join wrote through the link, this file's text would change, since the fake RunUnite
  // writes to the output path it is given.
  WriteFile(dir / "target", std::string("precious"));
  options += "askOverwrite=0\r\nautoStart=1\r\n";
  struct Case {
    const char* label;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to a file",
       [&] { ASSERT_EQ(0, ::symlink((dir / "target").c_str(), Output().c_str())); }},
      {"dangling link",
       [&] { ASSERT_EQ(0, ::symlink((dir / "none").c_str(), Output().c_str())); }},
      {"folder", [&] { ASSERT_EQ(0, ::mkdir(Output().c_str(), 0755)); }},
      {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(Output().c_str(), 0600)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui = TFakeUI();
    // Each case puts its own entry under the output's name, so the loop removes it afterwards:
    // unlink takes links and the FIFO, rmdir takes the folder, and the call that does not fit
    // simply fails.
    c.make();
    EXPECT_EQ(4, Run());
    // No RunUnite: the check comes after the set is shown and before the join, and autoStart keeps
    // the questions out of the list.
    EXPECT_EQ((TCalls{"ShowSet", "Error", "WaitForClose"}), ui.calls);
    EXPECT_EQ("The output file already exists and is not a regular file: " + Output(),
              ui.errors.at(0));
    EXPECT_EQ("precious", ReadFile(dir / "target"));
    ::unlink(Output().c_str());
    ::rmdir(Output().c_str());
  }
  // Creating a file through the dangling link would have made its target appear.
  EXPECT_FALSE(PathExists(dir / "none"));
}

TEST_F(CompanionRun, FailuresBeforeTheJoin) {
  // The first piece missing.
  pieces = "1=file.bin.000|1|0\r\n";
  // The piece is looked for before the set is shown, so ShowSet is missing from the calls.
  EXPECT_EQ(3, Run());
  EXPECT_EQ((TCalls{"Error", "WaitForClose"}), ui.calls);
  EXPECT_EQ("The first piece is not next to the app: " + setFolder + "/file.bin.000",
            ui.errors.at(0));

  // A folder under the first piece's name is not a piece.
  ui = TFakeUI();
  // Same name and same code as the missing piece, so a plain test for existence would not be
  // enough.
  ASSERT_EQ(0, ::mkdir((setFolder + "/file.bin.000").c_str(), 0755));
  EXPECT_EQ(3, Run());

  // The description unreadable: the error, then the close wait even when it would be silent.
  ui = TFakeUI();
  // The options, silent among them, are unknown when the description cannot be read, so the run
  // behaves as an interactive one and waits for the close.
  EXPECT_EQ(2, RunCompanionFromIni(dir / "none.ini", ui, true, opener));
  EXPECT_EQ((TCalls{"Error", "WaitForClose"}), ui.calls);
  EXPECT_EQ("File not found: " + (dir / "none.ini"), ui.errors.at(0));

  // The destination cannot be created: a file stands where a folder must go.
  ui = TFakeUI();
  pieces = "1=file.bin.001|1|0\r\n";
  WriteFile(dir / "blocker", std::string("x"));
  // Making blocker/sub must fail because blocker is a plain file. The error comes after ShowSet,
  // with code 4 and the expanded folder, its final slash included.
  options = "destination=5\r\ncustomFolder=" + (dir / "blocker") + "/sub\r\nautoStart=1\r\n";
  EXPECT_EQ(4, Run());
  EXPECT_EQ((TCalls{"ShowSet", "Error", "WaitForClose"}), ui.calls);
  EXPECT_EQ("Cannot create the destination folder: " + (dir / "blocker") + "/sub/",
            ui.errors.at(0));
}

TEST_F(CompanionRun, JoinFailureEndsTheRunWithItsCode) {
  // The code of RunUnite is returned unchanged. Done is left out and the run adds no error of its
  // own, but the close wait still happens.
  ui.uniteResult = 5;
  EXPECT_EQ(5, Run());
  EXPECT_EQ((TCalls{"ShowSet", "AskDestination", "WaitForStart", "RunUnite", "WaitForClose"}),
            ui.calls);
}

TEST_F(CompanionRun, ChosenFolderIsExpandedAndCreated) {
  // The reply is trimmed, then cleaned: a/.. cancels out and the double slash becomes one, which
  // leaves out/b/c. Nothing in this test makes those folders, so the run has to.
  ui.destinationReply = "  " + outFolder + "/a/../b//c  ";
  EXPECT_EQ(0, Run());
  EXPECT_EQ(outFolder + "/b/c/file.bin", ui.output);
  EXPECT_EQ("rebuilt", ReadFile(outFolder + "/b/c/file.bin"));

  // A blank reply keeps the offered folder.
  ui = TFakeUI();
  // Spaces alone count as no reply once trimmed, so the file goes to the offered out/ folder.
  ui.destinationReply = "   ";
  ::unlink(Output().c_str());
  EXPECT_EQ(0, Run());
  EXPECT_EQ(Output(), ui.output);
}

// ---- Opening the rebuilt file -----------------------------------------------------------------

TEST_F(CompanionRun, OpensOnlyAfterASoundJoin) {
  // The parameters use the quoting of SplitArguments: three words come out, and $HOME stays as
  // text because nothing is expanded.
  options += "autoStart=1\r\nautoClose=1\r\nopenAfter=1\r\nopenParams=--view \"a b\" 'c$HOME'\r\n";
  EXPECT_EQ(0, Run());
  EXPECT_EQ((TCalls{"ShowSet", "RunUnite", "Done", "Open", "Log", "Close"}), ui.calls);
  EXPECT_EQ(Output(), opener.path);
  EXPECT_EQ(outFolder + "/", opener.workFolder);
  EXPECT_EQ((TCalls{"--view", "a b", "c$HOME"}), opener.params);
  EXPECT_EQ("Opened file.bin", ui.logs.back());

  ui = TFakeUI();
  // The run still returns 0 and calls Done; only the opening is dropped, and a log line gives the
  // reason.
  ui.uniteSound = false;  // a piece was skipped with the user's consent
  ::unlink(Output().c_str());
  EXPECT_EQ(0, Run());
  EXPECT_EQ((TCalls{"ShowSet", "RunUnite", "Done", "Log"}), ui.calls);
  EXPECT_EQ("The rebuilt file is not opened: pieces were skipped or damaged.", ui.logs.back());
}

// Tests OpenAfterRun alone, on a file that is already there, without a description or a join.
class OpenAfter : public testing::Test {
 protected:
  void SetUp() override { WriteFile(file, std::string("data")); }

  TScopedTempDir dir;
  std::string file = dir / "movie.mkv";
  TFakeUI ui;
  TFakeOpener opener{&ui.calls};
  TMorvelCompanionOptions options = DefaultCompanionOptions();
};

TEST_F(OpenAfter, WaitsThenDeletes) {
  options.waitForEnd = true;
  options.deleteAfterRun = true;
  opener.onWait = [&] { EXPECT_TRUE(PathExists(file)); };  // still there while the app runs
  OpenAfterRun(file, options, ui, opener);
  // The second Log reports the deletion. Close comes last, so the process handle is held until the
  // file is gone.
  EXPECT_EQ((TCalls{"Open", "Log", "Wait", "Log", "Close"}), ui.calls);
  EXPECT_EQ((TCalls{"Opened movie.mkv", "Deleted movie.mkv"}), ui.logs);
  EXPECT_EQ(dir.Path() + "/", opener.workFolder);
  EXPECT_TRUE(opener.params.empty());
  EXPECT_FALSE(PathExists(file));
}

TEST_F(OpenAfter, Cases) {
  // Each case starts from the default options, lets set change them and the opener, and lists the
  // journal it expects. In error, %p stands for the file's path, which is known only at run time.
  struct Case {
    const char* label;
    std::function<void(TMorvelCompanionOptions&, TFakeOpener&, const std::string&)> set;
    TCalls calls;
    const char* error;  // message after the path, or null
    bool fileKept;
  };
  const Case cases[] = {
      {"open only", [](auto&, auto&, auto&) {}, {"Open", "Log", "Close"}, nullptr, true},
      {"silent logs nothing", [](auto& o, auto&, auto&) { o.silent = true; },
       {"Open", "Close"}, nullptr, true},
      {"wait without delete",
       [](auto& o, auto&, auto&) { o.waitForEnd = true; },
       {"Open", "Log", "Wait", "Close"}, nullptr, true},
      {"delete without wait deletes nothing",
       [](auto& o, auto&, auto&) { o.deleteAfterRun = true; },
       {"Open", "Log", "Close"}, nullptr, true},
      {"no process to wait for",
       [](auto& o, auto& op, auto&) {
         // Without a process the end of the app cannot be seen, so the file is kept and an error
         // says so. Close is missing because no process object was made.
         o.waitForEnd = o.deleteAfterRun = true;
         op.giveProcess = false;
       },
       {"Open", "Log", "Error"},
       "Could not wait for the app that opened %p: the file was not deleted", true},
      {"opener fails", [](auto&, auto& op, auto&) { op.succeed = false; }, {"Open", "Error"},
       "Could not open %p: no application is registered", true},
      {"unclosed quote", [](auto& o, auto&, auto&) { o.openParams = "--a \"b"; }, {"Error"},
       "Could not open %p: the parameters to open it with have an unclosed quote", true},
      {"delete fails",
       [](auto& o, auto&, const std::string& f) {
         o.waitForEnd = o.deleteAfterRun = true;
         // Takes f by copy because the hook is called after this lambda has returned. It fails
         // only the unlink of this one file with EACCES and lets other operations through by
         // returning 0.
         SetFileFaultHookForTests([f](TFileOp op, const std::string& p) {
           return op == TFileOp::Unlink && p == f ? EACCES : 0;
         });
       },
       {"Open", "Log", "Wait", "Error", "Close"}, "Could not delete %p", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui = TFakeUI();
    TFakeOpener fake(&ui.calls);
    TMorvelCompanionOptions o = DefaultCompanionOptions();
    c.set(o, fake, file);
    OpenAfterRun(file, o, ui, fake);
    // Cleared after every case, not just the one that sets it, so that a fault cannot reach the
    // next case or another test.
    SetFileFaultHookForTests(nullptr);
    EXPECT_EQ(c.calls, ui.calls);
    if (c.error) {
      std::string want = c.error;
      want.replace(want.find("%p"), 2, file);
      ASSERT_EQ(1u, ui.errors.size());
      EXPECT_EQ(want, ui.errors[0]);
    }
    EXPECT_EQ(c.fileKept, PathExists(file));
  }
}

TEST_F(OpenAfter, OnlyARegularFileIsOpened) {
  // The link leads to a good regular file and is still refused, so the check looks at the link
  // itself. No "Open" in the journal means that the opener was not reached in these three calls.
  const std::string link = dir / "link.mkv";
  ASSERT_EQ(0, ::symlink(file.c_str(), link.c_str()));
  OpenAfterRun(link, options, ui, opener);
  OpenAfterRun(dir.Path(), options, ui, opener);
  OpenAfterRun(dir / "missing.mkv", options, ui, opener);
  EXPECT_EQ((TCalls{"Error", "Error", "Error"}), ui.calls);
  EXPECT_EQ("Could not open " + link + ": not a regular file", ui.errors[0]);
  EXPECT_EQ("Could not open " + dir.Path() + ": not a regular file", ui.errors[1]);
  // Only the start is compared: for a missing file the text after the path is left open.
  EXPECT_EQ(0u, ui.errors[2].find("Could not open " + (dir / "missing.mkv") + ": "));
}

// ---- Destinations -------------------------------------------------------------------------------

TEST(CompanionDestination, PerKind) {
  TScopedTempDir dir;
  const std::string cwd = Cwd();
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer be good after setenv changes the
  // variable.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", (dir / "tmp/").c_str(), 1);

  struct Case {
    const char* label;
    int32_t destination;
    std::string custom;
    std::string want;
    bool warns;
  };
  // Kinds 0 and 1 have no counterpart here and fall back to the current folder with a warning.
  // Number 9 falls back too, but without one. A relative custom folder is joined to the current
  // folder, and a blank one counts as not given.
  const Case cases[] = {
      {"0 Windows folder", 0, "", cwd, true},
      {"1 system folder", 1, "", cwd, true},
      {"2 temporary folder", 2, "", dir / "tmp/", false},
      {"3 current folder", 3, "", cwd, false},
      {"4 description folder", 4, "", dir / "set/", false},
      {"5 custom, absolute", 5, dir / "x/./y/../z", dir / "x/z/", false},
      {"5 custom, relative", 5, "rel/sub/", cwd + "rel/sub/", false},
      {"5 custom, blank", 5, "  ", cwd, false},
      {"out of range", 9, "", cwd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TMorvelCompanionOptions o = DefaultCompanionOptions();
    o.destination = c.destination;
    o.customFolder = c.custom;
    std::string warning;
    EXPECT_EQ(c.want, ResolveDestination(o, dir / "set/", &warning));
    EXPECT_EQ(c.warns, !warning.empty()) << warning;
    if (c.warns) {
      // Drops the final slash, so the warning may name the folder with or without it.
      EXPECT_NE(std::string::npos, warning.find(cwd.substr(0, cwd.size() - 1)));
      EXPECT_EQ(std::string::npos, warning.find("System32"));
    }
  }
  // An unset variable and an empty one differ, so the variable is removed again if it was not
  // there before.
  if (oldTmp) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // With the old environment back, destination 2 gives /tmp/ when TMPDIR is unset. The call leaves
  // out the warning argument, which is optional.
  TMorvelCompanionOptions o = DefaultCompanionOptions();
  o.destination = 2;
  EXPECT_EQ(oldTmp && *oldTmp ? ExpandPath(savedTmp) + "/" : std::string("/tmp/"),
            ResolveDestination(o, "/x/"));
}

// Destinations 0 and 1 are logged as warnings by the run, after the description's own.
TEST_F(CompanionRun, WindowsDestinationIsLogged) {
  options = "destination=1\r\nsilent=1\r\naskOverwrite=0\r\n";
  const std::string cwd = Cwd();
  // Destination 1 resolves to the current folder, so the test moves into its temporary folder
  // first; otherwise file.bin would land wherever the tests were started.
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  // Kept in a variable so that the folder is changed back before the result is checked.
  const int32_t code = Run();
  ASSERT_EQ(0, ::chdir(cwd.c_str()));
  EXPECT_EQ(0, code);
  // Silent drops the questions and the display, but this warning is still logged.
  EXPECT_EQ((TCalls{"Log", "RunUnite"}), ui.calls);
  EXPECT_EQ(dir.Path() + "/file.bin", ui.output);
}

TEST(CompanionPaths, ExpandPath) {
  const std::string cwd = Cwd();
  struct Case { std::string given, want; };
  // An empty path stays empty and does not become the current folder. Going up from the root stays
  // at the root, and a final slash is dropped except in "/" itself.
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"/a/b/", "/a/b"},
      {"//a///b", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},
      {"x", cwd + "x"},
      {"./x/..", cwd.substr(0, cwd.size() - 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ExpandPath(c.given)) << c.given;
}

TEST(CompanionPaths, DefaultDescriptionPath) {
  TScopedTempDir dir;
  WriteFile(dir / "Morvel", std::string("program"));
  WriteFile(dir / "app.bin", std::string("program"));
  // The program alone is not enough: while no Morvel.ini stands beside it, the answer is the empty
  // string.
  EXPECT_EQ("", DefaultDescriptionPath(dir / "Morvel"));
  WriteFile(dir / "Morvel.ini", std::string("[source]"));
  WriteFile(dir / "app.ini", std::string("[source]"));
  EXPECT_EQ(dir / "Morvel.ini", DefaultDescriptionPath(dir / "Morvel"));
  // The extension is replaced, not added to: app.bin gives app.ini, not app.bin.ini.
  EXPECT_EQ(dir / "app.ini", DefaultDescriptionPath(dir / "app.bin"));
  ASSERT_EQ(0, ::mkdir((dir / "morvelc.ini").c_str(), 0755));  // a folder is no description
  EXPECT_EQ("", DefaultDescriptionPath(dir / "morvelc"));

  const std::string cwd = Cwd();
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  // A relative program path must give an absolute description path, since it is compared after the
  // working folder has changed back.
  const std::string relative = DefaultDescriptionPath("./Morvel");
  ASSERT_EQ(0, ::chdir(cwd.c_str()));
  EXPECT_EQ(dir / "Morvel.ini", relative);
}

// ---- The description's language file ---------------------------------------------------------

const char kGermanPo[] =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Language: de\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
    "\n"
    "msgid \"Nothing was written.\"\n"
    "msgstr \"Es wurde nichts geschrieben.\"\n"
    "\n"
    "msgid \"The first piece is not next to the app: %s\"\n"
    "msgstr \"Das erste Teilstück liegt nicht neben dem Programm: %s\"\n";

// Gives each test an English start and a German catalogue beside the description. Refusing the
// destination ends each run with a known translatable line, so the last log shows which language
// was in use.
class CompanionLanguage : public CompanionRun {
 protected:
  void SetUp() override {
    CompanionRun::SetUp();
    LoadLanguage("en");
    WriteFile(setFolder + "/de.po", std::string(kGermanPo));
    ui.destinationAnswer = false;  // every run logs "Nothing was written."
  }
  // The chosen language outlives the test object, and other tests compare English messages.
  void TearDown() override { LoadLanguage("en"); }
};

TEST_F(CompanionLanguage, CatalogueIsAValidPoFile) {
  // Sends stderr into the output, because the shell's "not found" message is how a missing msgfmt
  // is told apart from a bad catalogue.
  const auto check = RunCommand("msgfmt --check-format -o /dev/null " +
                                ShellQuote(setFolder + "/de.po") + " 2>&1");
  if (check.exitCode == -1 || check.output.find("not found") != std::string::npos) {
    GTEST_SKIP() << "msgfmt is not available";
  }
  EXPECT_EQ(0, check.exitCode) << check.output;
}

TEST_F(CompanionLanguage, InstalledFromBesideTheDescription) {
  options += "languageFile=../elsewhere/de.po\r\n";  // reduced to de.po beside the description
  // Code 6 comes from the refused destination, not from the language file.
  EXPECT_EQ(6, Run(/*languageGiven=*/false));
  EXPECT_EQ("de", CurrentLanguage());
  EXPECT_EQ("Es wurde nichts geschrieben.", ui.logs.back());
}

// None of these values may change the language or stop the run: it still ends with the refusal's
// code 6 and the English line.
TEST_F(CompanionLanguage, NotInstalled) {
  struct Case {
    const char* label;
    const char* value;
    bool languageGiven;
  };
  const Case cases[] = {
      {"the command line chose a language", "de.po", true},
      {"an older catalogue", "de.KVL", false},
      {"a missing file", "fr.po", false},
      {"a folder", "sub", false},
  };
  ASSERT_EQ(0, ::mkdir((setFolder + "/sub").c_str(), 0755));
  // Holds the same valid text as de.po, so only its name can be the reason for leaving it out.
  WriteFile(setFolder + "/de.KVL", std::string(kGermanPo));
  const std::string base = options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui = TFakeUI();
    ui.destinationAnswer = false;
    options = base + "languageFile=" + c.value + "\r\n";
    EXPECT_EQ(6, Run(c.languageGiven));
    EXPECT_EQ("en", CurrentLanguage());
    EXPECT_EQ("Nothing was written.", ui.logs.back());
  }
}

}  // namespace
}  // namespace kelvra
