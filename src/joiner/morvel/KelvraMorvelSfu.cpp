/*
 * Gives a self-uniting run its questions, messages and join, through one window if it can be
 * opened and through printed text otherwise. HasWindow chooses between the two and builds the view
 * and the runner together on first need. Waits for the user are loops inside WaitForButton, which
 * the click handlers end by setting buttonResult or closing. RunUnite joins through the runner
 * when there is a window and through RunQuiet when there is none; joinRunning tells the close
 * handlers whether a click closes the window or cancels the join.
 */
#include "KelvraMorvelSfu.h"

#include <sys/stat.h>

#include <utility>

#include "KelvraI18n.h"
#include "KelvraMorvelProgram.h"
#include "KelvraMorvelTexts.h"

namespace kelvra {

namespace {

// Text of blanks alone gives an empty string; blanks inside are kept, so " /a b " gives "/a b".
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// stat follows symbolic links, so a link to a file counts; a folder or a missing path does not.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Keeps the picture's proportions at full width: a 300 by 100 picture in 600 gives 600 * 100 / 300
// = 200, or 150 if maxHeight is 150. A maxHeight of 0 or less sets no limit, and the product is
// taken in 64 bits so that it cannot overflow.
int32_t HeaderPaneHeight(int32_t clientWidth, int32_t pictureWidth, int32_t pictureHeight,
                         int32_t maxHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || clientWidth <= 0) return 0;
  int64_t height = static_cast<int64_t>(clientWidth) * pictureHeight / pictureWidth;
  if (maxHeight > 0 && height > maxHeight) height = maxHeight;
  return static_cast<int32_t>(height);
}

// loopOpener is built from env because environment has been moved from by then; env must therefore
// be declared before it in the class.
TSfuCompanionUI::TSfuCompanionUI(TSfuEnvironment environment, bool neverAskFlag,
                                 bool windowlessFlag, bool overwrite)
    : env(std::move(environment)),
      neverAsk(neverAskFlag),
      windowless(windowlessFlag),
      overwriteGiven(overwrite),
      loopOpener(env.opener, env.loop) {}

TSfuCompanionUI::~TSfuCompanionUI() {
  runner.reset();  // before the view whose events it raises
  view.reset();
}

// Not a plain query: the first call that gets past the flags creates the window. After true, both
// view and runner exist, which callers rely on. neverAsk plays no part here, so a run without
// questions can still show its progress.
bool TSfuCompanionUI::HasWindow() {
  if (silent || windowless || windowFailed) return false;
  if (view) return true;
  view = env.makeView(*this);
  if (!view) {
    // Set before Tell, which prints only once this flag is set; it also prevents a second attempt.
    windowFailed = true;
    Tell(Translate("cannot open a window (no display); the run goes on without one"));
    return false;
  }
  runner = std::make_unique<TMorvelRunner>(env.loop, env.dialogs, env.notifierDesktop,
                                           env.notifierTimers);
  runner->OnProgress = [this](int32_t, int32_t totalPercent) {
    view->SetProgress(totalPercent);
    view->SetPercent(std::to_string(totalPercent) + " %");
    view->SetDetail(ProgressText(runner->Progress()));
  };
  runner->OnPieceStart = [this](int64_t number, int32_t pieceCount, const std::string& name) {
    std::string text = FillPlaceholder(Translate("Piece {number} of {total}"), "number",
                                       std::to_string(number));
    text = FillPlaceholder(text, "total", std::to_string(pieceCount));
    view->SetPieceLine(text + ": " + name);
  };
  // Only problems enter the log.
  runner->OnLog = [this](const std::string& text, int32_t level) {
    if (level != kUniteLogInfo) AddToLog(text);
  };
  view->SetCaption(MorvelCaption());
  view->EnableDestination(false);
  view->EnableStart(false);
  view->SetVisible(true);
  return true;
}

// The view takes the whole text each time, so logText keeps every entry, with an empty line
// between them.
void TSfuCompanionUI::AddToLog(const std::string& line) {
  if (line.empty() || !view) return;
  if (!logText.empty()) logText += "\n\n";
  logText += line;
  view->SetLogText(logText);
}

// Undoes only the hiding by Done; a window the user closed leaves hidden false and stays away.
void TSfuCompanionUI::ShowAgain() {
  if (hidden && view) {
    view->SetVisible(true);
    hidden = false;
  }
}

void TSfuCompanionUI::ShowSet(const TMorvelCompanion& companion) {
  options = companion.options;
  if (!HasWindow()) return;
  if (!companion.set.title.empty()) view->SetCaption(companion.set.title);
  view->SetTitle(!companion.set.title.empty() ? companion.set.title : companion.set.name);
  std::string header;
  // The two parts are joined as they are, so iniFolder must end in a slash unless it is empty.
  if (!options.headerImage.empty() && IsRegularFile(iniFolder + options.headerImage)) {
    header = iniFolder + options.headerImage;
  }
  view->SetHeaderPicture(header);
  std::string texts;
  for (const std::string* text :
       {&options.welcome, &options.aboutMessage, &options.messageAtStart}) {
    if (text->empty()) continue;
    if (!texts.empty()) texts += "\n\n";
    texts += *text;
  }
  // Replaces the log instead of adding to it; later entries follow these texts.
  logText = texts;
  view->SetLogText(logText);
  view->SetFileLine(Translate("File name") + ": " + companion.set.name);
  view->SetDestination(ResolveDestination(options, iniFolder));
}

// True without a question leaves folder as the caller passed it; false means the wait ended
// without Start.
bool TSfuCompanionUI::AskDestination(const std::string&, const std::string& defaultFolder,
                                     std::string& folder) {
  if (!HasWindow() || neverAsk) return true;
  view->SetDestination(defaultFolder);
  view->EnableDestination(true);
  const bool started = WaitForButton(TButtonResult::kStart);
  view->EnableDestination(false);
  if (!started) return false;
  folder = Trimmed(view->Destination());
  // The Start click given here also serves WaitForStart, which then returns at once.
  destinationChosen = true;
  return true;
}

// overwriteGiven decides only when no question can be put; otherwise nothing but the first button
// allows overwriting.
bool TSfuCompanionUI::AskOverwrite(const std::string& path) {
  if (!HasWindow() || neverAsk) return overwriteGiven;
  const int answer = env.dialogs.Ask(
      TBoxKind::kQuestion, MorvelCaption(),
      FormatText(Translate("The output file already exists: %s"), {path}),
      {Translate("Overwrite"), Translate("Cancel")}, 1, 1);
  return answer == 0;
}

bool TSfuCompanionUI::WaitForStart() {
  if (!HasWindow() || neverAsk || destinationChosen) return true;
  return WaitForButton(TButtonResult::kStart);
}

// errorShown is set with or without a window; it makes FinishSelfUniting hold the window open even
// for status 0.
void TSfuCompanionUI::Error(const std::string& text) {
  errorShown = true;
  if (!HasWindow()) {
    if (env.printError) env.printError(text);
    return;
  }
  ShowAgain();
  AddToLog(text);
  view->SetStatus(text, true);
}

// Speaks only in place of a window that failed to open; a run meant to have none stays quiet here,
// while Error still prints.
void TSfuCompanionUI::Tell(const std::string& text) {
  if (windowFailed && !text.empty() && env.printError) env.printError(text);
}

void TSfuCompanionUI::Log(const std::string& text) {
  if (!HasWindow()) {
    Tell(text);
    return;
  }
  AddToLog(text);
  view->SetStatus(text, false);
}

void TSfuCompanionUI::Done(const std::string& outputPath, const std::string& endMessage) {
  if (!HasWindow()) {
    Tell(endMessage);
    Tell(FormatText(Translate("Restored: %s"), {outputPath}));
    return;
  }
  view->SetPercent(std::string());
  AddToLog(endMessage);
  const char* templateText = runner->Verified() ? "Restored and checked against the original: %s"
                                                : "Restored: %s";
  const std::string restored = FormatText(Translate(templateText), {outputPath});
  AddToLog(restored);
  view->SetStatus(restored, false);
  // hidden records this, so that Error, WaitForClose or FinishSelfUniting can bring the window
  // back.
  if (options.openAfter && options.waitForEnd) {
    view->SetVisible(false);
    hidden = true;
  }
}

void TSfuCompanionUI::WaitForClose() {
  if (!HasWindow() || neverAsk) return;
  // Set before the wait, so that FinishSelfUniting does not ask for Close a second time.
  closed = true;
  ShowAgain();
  if (!closing) WaitForButton(TButtonResult::kClose);
}

// Tests view and not HasWindow, so that the end of a run never opens a window. It waits only after
// a failure or a shown error, and hands status back unchanged.
int32_t TSfuCompanionUI::FinishSelfUniting(int32_t status) {
  if (view && !neverAsk && !closed && !closing && (status != 0 || errorShown)) {
    ShowAgain();
    WaitForButton(TButtonResult::kClose);
  }
  return status;
}

// Needs an existing view. True means Start was pressed; closing the window or ending the
// application gives false, and the waits for Close ignore the result.
bool TSfuCompanionUI::WaitForButton(TButtonResult awaited) {
  // Forgets an earlier click, which would otherwise end this wait at once.
  buttonResult = TButtonResult::kNone;
  view->EnableStart(awaited == TButtonResult::kStart);
  view->EnableClose(true);
  if (awaited == TButtonResult::kStart) {
    view->FocusStart();
  } else {
    view->FocusClose();
  }
  while (buttonResult == TButtonResult::kNone && !closing && !env.loop.Terminating()) {
    env.loop.Iterate();
  }
  view->EnableStart(false);
  return buttonResult == TButtonResult::kStart && !closing;
}

int32_t TSfuCompanionUI::RunUnite(const std::string& firstPiece, const std::string& outputPath,
                                  bool overwrite, bool silentRun, bool& everyPieceSound) {
  // silentRun is tested first, so that a silent run does not create the window through HasWindow.
  if (silentRun || !HasWindow()) {
    std::string error;
    const int32_t code = RunQuiet(firstPiece, outputPath, overwrite, &error);
    if (code != kMorvelExitOk && !error.empty()) Error(error);
    everyPieceSound = code == kMorvelExitOk;
    return code;
  }
  view->EnableStart(false);
  view->EnableDestination(false);
  // The window was closed before the join began, so nothing is started.
  if (closing) return kMorvelExitAborted;
  view->SetProgress(0);
  view->SetPieceLine(std::string());
  view->SetDetail(std::string());
  view->SetStatus(Translate("Uniting the pieces\u2026"), false);
  cancelAsked = false;
  view->SetCloseCaption(Translate("Cancel"));
  view->EnableClose(true);
  // Start, which had the focus, is disabled now: the focus goes to the one button that acts
  // while the join runs, Cancel. When the join ends, the wait for Close that follows focuses it.
  view->FocusClose();
  runner->SetCaption(MorvelCaption());
  int32_t result;
  // Set before Start, so that from here on a close request cancels the join and does not merely
  // hide the window.
  joinRunning = true;
  if (runner->Start(firstPiece, outputPath, overwrite, neverAsk)) {
    result = runner->WaitDone();
  } else {
    result = runner->ExitCode();
  }
  joinRunning = false;
  everyPieceSound = result == kMorvelExitOk && runner->EveryPieceSound();
  view->SetCloseCaption(Translate("Close"));
  view->EnableClose(true);
  view->SetDetail(std::string());
  if (result != kMorvelExitOk) {
    view->SetPercent(std::string());
    if (result == kMorvelExitAborted) {
      view->SetStatus(Translate("Unite cancelled"), true);
    } else if (result == kMorvelExitResultDiffers) {
      view->SetStatus(Translate("File united with errors") + "\n" + runner->Message(), true);
    } else {
      view->SetStatus(Translate("Unite not completed") + "\n" + runner->Message(), true);
      // An unreadable set fails before the worker's log events are wired, so its reason is added
      // to the log here.
      if (result == kMorvelExitSetUnreadable) AddToLog(runner->Message());
    }
  }
  return result;
}

void TSfuCompanionUI::StartClicked() { buttonResult = TButtonResult::kStart; }

// True means the join is being cancelled, also when an earlier request did it, so the user is not
// asked twice. Abort only asks for the stop; RunUnite keeps waiting for the end and then enables
// the button again.
bool TSfuCompanionUI::CancelJoin() {
  if (cancelAsked) return true;
  if (!neverAsk && !ConfirmCancel(env.dialogs, MorvelCaption())) return false;
  if (!joinRunning) return false;  // it ended while the box was open
  cancelAsked = true;
  view->EnableClose(false);
  runner->Abort();
  return true;
}

void TSfuCompanionUI::CloseClicked() {
  if (!joinRunning) {
    // The run ends on its own now; the window goes at once.
    closing = true;
    buttonResult = TButtonResult::kClose;
    view->SetVisible(false);
    return;
  }
  CancelJoin();
}

// Unlike the Cancel button, a confirmed close during the join also sets closing, so that the later
// waits return at once. The window itself stays until the join has ended.
void TSfuCompanionUI::CloseRequested() {
  if (!joinRunning) {
    CloseClicked();
    return;
  }
  if (CancelJoin()) {
    closing = true;
    buttonResult = TButtonResult::kClose;
  }
}

void TSfuCompanionUI::BrowseClicked() {
  std::string chosen;
  if (env.dialogs.PickFolder(Translate("Select the folder for the restored file"),
                             Trimmed(view->Destination()), &chosen)) {
    view->SetDestination(chosen);
  }
}

void TSfuCompanionUI::AboutClicked() { view->ShowAbout(); }

}  // namespace kelvra
