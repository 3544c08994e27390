// RunJoin: one console join on the main thread, with the console receiving the engine's events.

#include <unistd.h>

#include <exception>

#include "KelvraCompanionRun.h"
#include "KelvraI18n.h"
#include "KelvraMorvelc.h"
#include "MorvelCore.h"

namespace kelvra {

namespace {

// Performs one join from request to exit code. RunJoin copies the request into an engine, attaches
// a TConsole to its events, loads the set, then lists it or has the engine unite it. While the
// engine works it calls back into TConsole, which prints, asks and remembers two things: whether a
// progress line is still open, to be ended before other text, and whether a piece ended unsound,
// which RunJoin reads after a successful join.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ASCII letters only, so the bytes of a UTF-8 path pass unchanged. The result is used for
// comparing replies, never as a path.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

const char* PieceStatusText(int32_t status) {
  switch (status) {
    case kUnitePieceStatusSkipped: return "skipped";
    case kUnitePieceStatusShort: return "short";
    case kUnitePieceStatusDamaged: return "crcMismatch";
    default: return "ok";
  }
}

// The progress holder and event receiver of one console join. Borrows the console.
class TConsole {
 public:
  TConsole(TConsoleIO& console, const TRun& run)
      : io(console),
        quiet(run.quiet),
        neverAsk(run.neverAsk),
        skipBadPieces(run.skipBadPieces),
        progressFormat(Translate("  %3d %% (piece %3d %%)")) {}

  // The lambdas hold this object's address, so it must outlive the engine's calls; RunJoin
  // declares it before the engine for that order of destruction.
  void Attach(TMoteurMorvel& engine) {
    engine.OnPercent = [this](int32_t piece, int32_t total) { OnPercent(piece, total); };
    engine.OnPieceBegin = [this](int64_t number, int64_t size, const std::string& path) {
      OnPieceBegin(number, size, path);
    };
    engine.OnPieceDone = [this](int64_t number, const std::string&, int64_t, uint32_t,
                                int32_t status) { OnPieceDone(number, status); };
    engine.OnMessage = [this](const std::string& text, int32_t level) { OnMessage(text, level); };
    engine.OnQuestion = [this](TUniteAskQuery kind, int64_t param, const std::string& path,
                               int32_t& answer, std::string& answerPath) {
      answer = OnQuestion(kind, param, path, &answerPath);
    };
  }

  // A piece ended skipped, short or damaged.
  bool PieceNotSound() const { return pieceNotSound; }

 private:
  // Harmless to call when no progress line is open, so callers need not test first.
  void EndProgressLine() {
    if (!progressLineOpen) return;
    io.Write("\n");
    progressLineOpen = false;
  }

  void OnPercent(int32_t piecePercent, int32_t totalPercent) {
    // Only a change of the total redraws: with the total at 10, a piece going from 40 to 41 writes
    // nothing.
    if (quiet || totalPercent == lastTotalPercent) return;
    lastTotalPercent = totalPercent;
    // The carriage return writes over the previous text. The %3d fields keep the width constant
    // from 0 to 100, so no old digits remain.
    io.Write("\r" + FormatText(progressFormat, {totalPercent, piecePercent}));
    progressLineOpen = true;
    if (totalPercent >= 100) EndProgressLine();
  }

  void OnPieceBegin(int64_t number, int64_t size, const std::string& path) {
    if (quiet) return;
    EndProgressLine();
    io.Line(FormatText(Translate("Piece %d: %s (%d bytes)"),
                       {number, PrintableLine(FileNameOf(path)), size}));
    // Makes the next percentage draw even if the total has not moved, since the piece's line has
    // ended the old progress line.
    lastTotalPercent = -1;
  }

  void OnPieceDone(int64_t number, int32_t status) {
    // Recorded before the quiet test, because RunJoin needs it even when nothing is shown.
    if (status != kUnitePieceStatusOk) pieceNotSound = true;
    if (quiet) return;
    EndProgressLine();
    if (status != kUnitePieceStatusOk) {
      io.Line(FormatText(Translate("  piece %d: %s"), {number, PieceStatusText(status)}));
    }
  }

  void OnMessage(const std::string& text, int32_t level) {
    // Anything but information goes to standard error, and "-q" does not silence it.
    if (level != kUniteLogInfo) {
      EndProgressLine();
      io.ErrorLine(PrintableText(text));
    } else if (!quiet) {
      EndProgressLine();
      io.Line(PrintableText(text));
    }
  }

  int32_t OnQuestion(TUniteAskQuery kind, int64_t param, const std::string& path,
                     std::string* answerPath) {
    // The engine skips foreign, short and damaged pieces by itself with "-k"; a missing piece
    // is asked about, and "-k" answers for the user.
    if (skipBadPieces && kind == uaqPieceMissing) return kUniteAnswerSkip;
    // Comes after the "-k" test: with both "-k" and "-n" a missing piece is skipped, while every
    // other question stops the join.
    if (neverAsk) return kUniteAnswerStop;
    EndProgressLine();
    const std::string shownPath = PrintableLine(path);
    std::string line;
    std::string prompt;
    switch (kind) {
      case uaqPieceMissing:
        line = FormatText(Translate("Piece %d not found: %s"), {param, shownPath});
        prompt = Translate("Enter its path, S to skip it, Q to stop: ");
        break;
      case uaqPieceInvalid:
        line = FormatText(Translate("%s is not piece %d of this set."), {shownPath, param});
        prompt = Translate("Enter the path of the right piece, S to skip it, Q to stop: ");
        break;
      case uaqPieceShort:
        line = FormatText(Translate("Piece %d is shorter than announced: %s"), {param, shownPath});
        prompt = Translate("C to continue with what was read, Q to stop: ");
        break;
      case uaqPieceCrcMismatch:
        line = FormatText(Translate("Piece %d is damaged (CRC mismatch): %s"), {param, shownPath});
        prompt = Translate("C to continue anyway, Q to stop: ");
        break;
      case uaqNotEnoughSpace:
        line = FormatText(Translate("Not enough space for the output: %d bytes missing."), {param});
        prompt = Translate("R to retry after freeing space, Q to stop: ");
        break;
    }
    io.Line(line);
    std::string reply;
    if (!io.Ask(prompt, &reply)) return kUniteAnswerStop;  // a stop signal: the engine aborts
    // The whole reply is compared, not its first letter: "s" skips, but "stop" is taken as a path.
    // A file really named "s" can be given as "./s".
    const std::string upper = Upper(reply);
    switch (kind) {
      case uaqPieceMissing:
      case uaqPieceInvalid:
        if (upper == "S") return kUniteAnswerSkip;
        // An empty reply, which is also what the end of the input gives, stops rather than being
        // taken as a path.
        if (upper.empty() || upper == "Q") return kUniteAnswerStop;
        *answerPath = reply;
        return kUniteAnswerGoOn;
      case uaqPieceShort:
      case uaqPieceCrcMismatch:
        // Only the exact letter goes on, in either case, so a mistyped reply such as "yes" does
        // not accept a short or damaged piece.
        return upper == "C" ? kUniteAnswerGoOn : kUniteAnswerStop;
      case uaqNotEnoughSpace:
        return upper == "R" ? kUniteAnswerGoOn : kUniteAnswerStop;
    }
    return kUniteAnswerStop;
  }

  TConsoleIO& io;
  const bool quiet;
  const bool neverAsk;
  const bool skipBadPieces;
  const std::string progressFormat;  // translated once: the progress line is the hot one
  // -1 matches no percentage, so the first report is drawn.
  int32_t lastTotalPercent = -1;
  bool progressLineOpen = false;
  bool pieceNotSound = false;
};

}  // namespace

int RunJoin(const TRun& run, TConsoleIO& io, bool* everyPieceSound) {
  // Cleared first, so that each early return and each exception leaves it false.
  if (everyPieceSound != nullptr) *everyPieceSound = false;
  try {
    TConsole console(io, run);
    TMoteurMorvel engine;
    // A reader that stalls holds the join only until a stop signal aborts it.
    TUniteFdOutput standardOutput(STDOUT_FILENO, "standard output",
                                  [&engine] { return engine.aborted.load(); });
    // Without "-o -" the stream object exists but the engine is not given it.
    if (run.toStdout) engine.outputStream = &standardOutput;
    engine.firstPiece = run.piece;
    engine.dest = run.output;
    engine.checksumFile = run.crcFile;
    engine.verifyOnly = run.verifyOnly;
    engine.overwrite = run.overwrite;
    engine.skipBadPieces = run.skipBadPieces;
    engine.checkSha256 = !run.noSha;
    // Kilobytes to bytes: 64 gives 65536, and the largest allowed value, 65536, gives 67108864,
    // which still fits 32 bits.
    engine.bufferSize = run.bufferKB * 1024;
    console.Attach(engine);
    // Declared after the engine, so that it lets go of the engine before the engine ends.
    const TStopWatch watch(engine);

    // Must come first: the listing and the checksum test below read the setInfo it loads.
    if (!engine.LoadSet()) {
      io.ErrorLine(PrintableText(engine.resultMessage));
      return kMorvelcExitSetUnreadable;
    }
    // Returns before Unite, so nothing is rebuilt. The listing was asked for, so it is printed
    // even with "-q".
    if (run.inspectOnly) {
      PrintSetInfo(engine.setInfo, io);
      return kMorvelcExitOk;
    }
    // A warning only: the verification goes ahead, and "-q" does not hide the line.
    if (run.verifyOnly && !HasChecksum(engine.setInfo)) {
      io.ErrorLine(Translate(
          "Warning: this set has no checksum; only the pieces' presence and sizes are checked"));
    }
    if (!run.quiet) PrintSetInfo(engine.setInfo, io);
    // A successful join may still include pieces the user accepted as damaged or skipped, so
    // soundness needs both the console's record and the engine's damageSeen to be clear.
    if (engine.Unite()) {
      if (everyPieceSound != nullptr) {
        *everyPieceSound = !console.PieceNotSound() && !engine.damageSeen;
      }
      return kMorvelcExitOk;
    }
    return JoinerExitCode(engine.resultKind);
  } catch (const std::exception& e) {
    // The engine and its watch are already destroyed here; only the caller's console is used.
    io.ErrorLine(FormatText(Translate("Error: %s"), {PrintableText(e.what())}));
    return kMorvelcExitOther;
  }
}

}  // namespace kelvra
