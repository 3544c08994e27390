/*
 * Carries one join from the loading of its set to an exit code, while a worker thread does the
 * uniting. Start loads the set on the calling thread, wires the worker's events and launches it;
 * progress, piece and log events go on to the owner at once. WorkerDone stores the outcome, and
 * WorkerAsks stores a question that AskPieceQuestion puts to the user in a later turn of the loop.
 * The flag running ties them together: Start sets it, WorkerDone clears it, and WaitDone turns the
 * loop until then.
 */
#include "KelvraMorvelRunner.h"

#include <exception>
#include <vector>

#include "KelvraCompanionRun.h"
#include "KelvraI18n.h"
#include "KelvraMorvelTexts.h"

namespace kelvra {

namespace {

constexpr int32_t kBufferBytes = 65536;

// A path without a slash comes back whole; one that ends in a slash gives an empty string, which
// QuestionFor replaces.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root keeps its slash: "/a.001" gives "/", "/d/a.001" gives "/d", and a bare "a.001" gives an
// empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// What a question offers; the answer each button gives.
enum class TButton { kRetry, kLocate, kSkip, kContinue, kStop };

struct TQuestion {
  std::string title;
  std::string text;
  std::vector<TButton> buttons;
};

std::string ButtonText(TButton button) {
  switch (button) {
    case TButton::kRetry: return Translate("Retry");
    case TButton::kLocate: return Translate("Locate\u2026");
    case TButton::kSkip: return Translate("Skip this piece");
    case TButton::kContinue: return Translate("Continue anyway");
    case TButton::kStop: return Translate("Stop");
  }
  return std::string();
}

// Stop must stay the last button of every question, because AskPieceQuestion takes the last index
// for it; the first button is the default. The name is filled in after the number, so a file name
// that itself contains "{param}" is shown unchanged.
TQuestion QuestionFor(const std::string& kind, int64_t param, const std::string& path) {
  const std::string number = std::to_string(param);
  std::string name = FileNameOf(path);
  if (name.empty()) name = FillPlaceholder(Translate("piece {param}"), "param", number);
  const auto fill = [&](const char* templateText) {
    std::string text = FillPlaceholder(Translate(templateText), "param", number);
    return FillPlaceholder(text, "name", name);
  };
  if (kind == kAskPieceMissing) {
    return {fill("Piece {param} is missing"),
            fill("{name} was not found. Insert the disk that holds it and retry, locate the "
                 "file, or skip it (the united file will then be incomplete)."),
            {TButton::kRetry, TButton::kLocate, TButton::kSkip, TButton::kStop}};
  }
  if (kind == kAskPieceInvalid) {
    return {fill("{name} is not piece {param} of this set"),
            fill("It belongs to another set or is the wrong piece. Locate the right file, or "
                 "skip it (the united file will then be incomplete)."),
            {TButton::kRetry, TButton::kLocate, TButton::kSkip, TButton::kStop}};
  }
  if (kind == kAskPieceShort) {
    return {fill("Piece {param} is shorter than announced"),
            fill("{name} holds fewer bytes than the set says. Continue with what was read, or "
                 "stop."),
            {TButton::kContinue, TButton::kStop}};
  }
  if (kind == kAskPieceCrcMismatch) {
    return {fill("Piece {param} is damaged"),
            fill("The checksum after {name} differs from the one in the set. Continue anyway "
                 "(the united file will not match the original), or stop."),
            {TButton::kContinue, TButton::kStop}};
  }
  // Every kind not matched above ends here, and param is then an amount for SizeText, not a piece
  // number.
  return {Translate("Not enough space for the united file"),
          FillPlaceholder(Translate("{size} more are needed. Free some space on the disk, then "
                                    "retry."),
                          "size", SizeText(param)),
          {TButton::kRetry, TButton::kStop}};
}

}  // namespace

// Only index 0, Stop, confirms; any other answer lets the join go on.
bool ConfirmCancel(TMorvelDialogs& dialogs, const std::string& caption) {
  const int answer = dialogs.Ask(
      TBoxKind::kQuestion, caption,
      Translate("Cancel the unite? The file is not restored and what was written so far is "
                "deleted."),
      {Translate("Stop"), Translate("Continue")}, 1, 1);
  return answer == 0;
}

TMorvelRunner::TMorvelRunner(TMorvelLoop& mainLoop, TMorvelDialogs& boxes,
                             TNotifierDesktop& notifierDesktop, TNotifierTimers& notifierTimers)
    : loop(mainLoop), dialogs(boxes), notifier(notifierDesktop, notifierTimers) {}

TMorvelRunner::~TMorvelRunner() {
  loop.RemoveDeferred(this);
  thread.reset();  // aborts and joins while pumping: the temporary output goes
}

bool TMorvelRunner::Start(const std::string& piece, const std::string& output, bool overwrite,
                          bool neverAskFlag) {
  // A second Start must leave the running job's results and worker untouched, so this test
  // precedes every reset.
  if (running) return false;
  // An OnDone call still queued from the previous job would otherwise reach the owner as the end
  // of the new one.
  loop.RemoveDeferred(this);
  thread.reset();
  neverAsk = neverAskFlag;
  message.clear();
  outputPath.clear();
  verified = kUniteUnverifiable;
  everyPieceSound = false;
  pieceNotSound = false;
  exitCode = kMorvelExitOther;
  askId = 0;
  progress = TSplitProgress{};

  // The worker stays in a local until its set is loaded; on failure it is destroyed on return,
  // thread stays empty and running stays false.
  auto worker = std::make_unique<TMorvelThread>(loop.SyncQueue());
  TMoteurMorvel& engine = worker->Engine();
  engine.firstPiece = piece;
  engine.dest = output;
  engine.overwrite = overwrite;
  engine.bufferSize = kBufferBytes;
  // Runs before the thread exists, so a bad set is reported by the return value alone and OnDone
  // is not raised.
  if (!engine.LoadSet()) {
    message = engine.resultMessage;
    exitCode = kMorvelExitSetUnreadable;
    return false;
  }
  pieceCount = static_cast<int32_t>(engine.setInfo.pieceCount);

  // The handler is copied before the call, here and in the other events, so that it may replace or
  // clear the member while it runs.
  worker->OnProgress = [this](TMorvelThread& sender, int32_t piecePercent, int32_t totalPercent) {
    progress = sender.Progress();
    notifier.SetProgress(totalPercent, 100);
    const auto handler = OnProgress;
    if (handler) handler(piecePercent, totalPercent);
  };
  worker->OnPieceStart = [this](TMorvelThread&, int64_t number, const std::string& path,
                                int64_t) {
    const auto handler = OnPieceStart;
    if (handler) handler(number, pieceCount, FileNameOf(path));
  };
  // One piece with another status marks the whole job, even if the join then succeeds.
  worker->OnPieceEnd = [this](TMorvelThread&, int64_t, const std::string&, int64_t, uint32_t,
                              const std::string& status) {
    if (status != "ok") pieceNotSound = true;
  };
  worker->OnLog = [this](TMorvelThread&, const std::string& text, int32_t level) {
    const auto handler = OnLog;
    if (handler) handler(text, level);
  };
  worker->OnDone = [this](TMorvelThread& sender, bool ok, int32_t code, const std::string& text,
                          const std::string& dest, int64_t, int64_t, int32_t value) {
    // Decided before WorkerDone, so that the flag is ready when the owner's OnDone runs.
    if (ok && !pieceNotSound && !sender.Engine().damageSeen) everyPieceSound = true;
    WorkerDone(ok, code, text, dest, value);
  };
  worker->OnAskUser = [this](TMorvelThread&, int id, const std::string& kind, int64_t param,
                             const std::string& path) { WorkerAsks(id, kind, param, path); };
  // The event handlers use thread, and WaitDone watches running, so both are set before the worker
  // can raise its first event.
  thread = std::move(worker);
  running = true;
  thread->Start();
  return true;
}

// Only asks the worker to stop: running stays true until WorkerDone has been called.
void TMorvelRunner::Abort() {
  if (running && thread) thread->Abort();
}

// The order of the tests matters: a join that succeeded counts as a success even if Abort came
// late, and an aborted one gives 6 whatever its code. Only the remaining failures are told apart
// by the engine's result kind.
void TMorvelRunner::WorkerDone(bool ok, int32_t code, const std::string& text,
                               const std::string& dest, int32_t value) {
  if (ok) {
    exitCode = kMorvelExitOk;
  } else if (thread->Aborted()) {
    exitCode = kMorvelExitAborted;
  } else if (code == kUniteCodeFailed) {
    exitCode = kMorvelExitOther;
  } else {
    exitCode = JoinerExitCode(thread->Engine().resultKind);
  }
  message = text;
  outputPath = dest;
  verified = value;
  // Ends the loop in WaitDone, which does not wait for the OnDone call deferred below, and lets
  // that handler start another job.
  running = false;
  // A cancelled job leaves no finished state on the launcher.
  notifier.Finish(exitCode == kMorvelExitOk, exitCode == kMorvelExitAborted);
  if (OnDone) {
    loop.Defer(this, [this] {
      const auto handler = OnDone;
      if (handler) handler();
    });
  }
}

void TMorvelRunner::WorkerAsks(int id, const std::string& kind, int64_t param,
                               const std::string& path) {
  // Nobody may be asked, so the first problem that needs an answer stops the join.
  if (neverAsk) {
    thread->AnswerAsk(id, kUniteAnswerStop, std::string());
    return;
  }
  notifier.ShowWaiting();
  askId = id;
  askKind = kind;
  askParam = param;
  askPath = path;
  loop.Defer(this, [this, id] { AskPieceQuestion(id); });
}

// The job can end, be aborted or move to another question before the deferred call runs or while a
// box is open. An answer is therefore given only if this id is both the last one recorded here and
// the one the worker still waits for.
bool TMorvelRunner::QuestionStillPending(int id) const {
  return running && thread && !thread->Aborted() && askId == id &&
         thread->PendingAskId() == id;
}

void TMorvelRunner::AskPieceQuestion(int id) {
  for (;;) {
    if (!QuestionStillPending(id)) return;
    const TQuestion question = QuestionFor(askKind, askParam, askPath);
    std::vector<std::string> buttons;
    for (TButton button : question.buttons) buttons.push_back(ButtonText(button));
    const int stopIndex = static_cast<int>(question.buttons.size()) - 1;
    const int pressed = dialogs.Ask(TBoxKind::kWarning, caption,
                                    question.title + "\n\n" + question.text, buttons, 0,
                                    stopIndex);
    if (!QuestionStillPending(id)) return;
    // An answer outside the buttons counts as Stop: with four buttons stopIndex is 3, so -1 or 4
    // stops the join.
    const TButton button = pressed >= 0 && pressed <= stopIndex ? question.buttons[pressed]
                                                                : TButton::kStop;
    switch (button) {
      // Both give the worker the same answer, with an empty path because no other file was chosen.
      case TButton::kRetry:
      case TButton::kContinue:
        thread->AnswerAsk(id, kUniteAnswerGoOn, std::string());
        return;
      case TButton::kSkip:
        thread->AnswerAsk(id, kUniteAnswerSkip, std::string());
        return;
      case TButton::kStop:
        thread->AnswerAsk(id, kUniteAnswerStop, std::string());
        return;
      case TButton::kLocate: {
        std::string chosen;
        const bool picked = dialogs.PickFile(Translate("Select a piece\u2026"), FolderOf(askPath),
                                             FileNameOf(askPath), &chosen);
        if (!QuestionStillPending(id)) return;
        if (picked && !chosen.empty()) {
          thread->AnswerAsk(id, kUniteAnswerGoOn, chosen);
          return;
        }
        // Leaves only the switch; the loop then checks again that the question is still open.
        break;  // cancelled: the same question again
      }
    }
  }
}

// Returns the last exit code at once when no job runs. During termination no deferred question is
// served, so the abort is what ends a worker that waits for an answer; its final event still needs
// the pump to clear running.
int32_t TMorvelRunner::WaitDone() {
  while (running) {
    if (loop.Terminating()) {
      if (thread) thread->Abort();
      loop.SyncQueue().Pump(100);
    } else {
      loop.Iterate();
    }
  }
  return exitCode;
}

}  // namespace kelvra
