// The Self-Uniting run: a description read beside a copy of the companion joiner becomes a join.
// It checks that the first piece lies beside the description, shows the set, asks for the
// destination and for leave to replace an existing file, waits for a start, runs the join,
// reports the end and may open the rebuilt file. The sequence is written once here against
// TMorvelCompanionUI; the window program and the console joiner each implement its nine
// operations, and tests use a fake.
//
// On Linux the Windows destinations (0 the Windows folder, 1 its system folder) become the
// current folder, with a warning.
//
// One run per process, on the thread that owns the adapter; the adapter must outlive the run.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraCompanionOpen.h"
#include "KelvraSfuReader.h"

namespace kelvra {

// Exit codes of a run (shared with the joiners' own codes).
constexpr int32_t kCompanionExitOk = 0;
constexpr int32_t kCompanionExitSetUnreadable = 2;   // the description cannot be read
constexpr int32_t kCompanionExitPieceProblem = 3;    // the first piece is missing
constexpr int32_t kCompanionExitOutputProblem = 4;   // destination or existing output
constexpr int32_t kCompanionExitResultDiffers = 5;   // the rebuilt file differs from the original
constexpr int32_t kCompanionExitAborted = 6;         // the user gave up before the join
constexpr int32_t kCompanionExitOther = 7;           // anything else

// The joiners' exit code for how a join ended (a join engine result kind, kUnite*): 2 to 6, and
// kCompanionExitOther for any other value, kUniteOk included (callers give 0 for a join that
// succeeded without asking this).
int32_t JoinerExitCode(int32_t resultKind);

// What a Self-Uniting run asks of its front end. The operations are called in the order of the
// table below (slot order), on the run's thread; none may throw.
class TMorvelCompanionUI {
 public:
  virtual ~TMorvelCompanionUI() = default;

  // Set by the run: the description's silent option (false while the description is read), and
  // the absolute folder of the description with a trailing "/".
  bool silent = false;
  std::string iniFolder;

  // 1. The first piece was found (not called when silent): present the set and its texts.
  virtual void ShowSet(const TMorvelCompanion& companion) = 0;
  // 2. Unless silent, lockDestination or autoStart: false means the user gave up; folder comes in
  //    as defaultFolder and returns the chosen folder.
  virtual bool AskDestination(const std::string& fileName, const std::string& defaultFolder,
                              std::string& folder) = 0;
  // 3. The output exists, askOverwrite is set and not silent: true means replace it.
  virtual bool AskOverwrite(const std::string& path) = 0;
  // 4. Unless autoStart or silent: block until the user starts (true) or gives up (false).
  virtual bool WaitForStart() = 0;
  // 5. Every failure: show or print one error.
  virtual void Error(const std::string& text) = 0;
  // 6. Warnings and progress notes: show or print one line.
  virtual void Log(const std::string& text) = 0;
  // 7. After a good join, unless silent: report success and show the end message.
  virtual void Done(const std::string& outputPath, const std::string& endMessage) = 0;
  // 8. At the end, unless autoClose or silent; always after an unreadable description.
  virtual void WaitForClose() = 0;
  // 9. Joins the set from firstPiece into outputPath (overwrite is always true here: the run has
  //    asked already) and returns 0 or a joiner exit code (2 to 7); reports its own failures.
  //    everyPieceSound comes in false and must be set true only when the join used every piece
  //    as it was: none skipped, short or damaged with the user's consent. The rebuilt file is
  //    opened afterwards only then.
  virtual int32_t RunUnite(const std::string& firstPiece, const std::string& outputPath,
                           bool overwrite, bool silentRun, bool& everyPieceSound) = 0;
};

// The whole Self-Uniting run from the description at iniPath; the result is the process exit
// code. languageGiven: the command line chose a language, so the description's language file is
// not installed. The second form opens the rebuilt file through opener (tests).
int32_t RunCompanionFromIni(const std::string& iniPath, TMorvelCompanionUI& ui,
                            bool languageGiven);
int32_t RunCompanionFromIni(const std::string& iniPath, TMorvelCompanionUI& ui,
                            bool languageGiven, TFileOpener& opener);

// The run after the description was read (a record without pieces gives 2). Requires: ui.silent
// and ui.iniFolder set as RunCompanionFromIni sets them.
int32_t RunCompanion(const TMorvelCompanion& companion, TMorvelCompanionUI& ui);
int32_t RunCompanion(const TMorvelCompanion& companion, TMorvelCompanionUI& ui,
                     TFileOpener& opener);

// The folder the file is rebuilt in, absolute and with a trailing "/": 0 and 1 (Windows folders)
// and 3 the current folder, 2 the temporary folder ($TMPDIR, else /tmp), 4 iniFolder, 5
// customFolder (relative to the current folder); an empty result is the current folder. For 0 and
// 1, *warning (may be null) receives the translated note that the current folder stands in.
std::string ResolveDestination(const TMorvelCompanionOptions& options,
                               const std::string& iniFolder, std::string* warning = nullptr);

// Opens the rebuilt file at path with the desktop's default application, openParams as its
// extra arguments (split like a command line, never given to a shell) and the file's folder as
// working folder; waits for the application and deletes the file afterwards when the options ask.
// Only a regular file is opened (a link is not followed). Reports through ui.
void OpenAfterRun(const std::string& path, const TMorvelCompanionOptions& options,
                  TMorvelCompanionUI& ui);
void OpenAfterRun(const std::string& path, const TMorvelCompanionOptions& options,
                  TMorvelCompanionUI& ui, TFileOpener& opener);

// The absolute program path with its extension replaced by ".ini" ("Morvel" gives "Morvel.ini")
// when that regular file exists, else "".
std::string DefaultDescriptionPath(const std::string& exePath);

// Logs "Nothing was written." and returns kCompanionExitAborted.
int32_t NothingWritten(TMorvelCompanionUI& ui);

// The absolute form of path (relative to the current folder), with "." and ".." resolved by name
// and repeated "/" removed; links are not resolved. "" stays "".
std::string ExpandPath(const std::string& path);

}  // namespace kelvra
