// One source of the command-line mode: the request with its checks, the description lines, the
// question about existing pieces, and the worker driven from the main thread.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "KelvraCliRun.h"
#include "KelvraCoreNames.h"
#include "KelvraDestCheck.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPieceV4.h"
#include "KelvraProgramFolder.h"
#include "KelvraRun.h"
#include "KelvraSfuDesc.h"
#include "KelvraTextDetect.h"
#include "KelvraThread.h"
#include "KelvraWorker.h"

namespace kelvra {

namespace {

// Splits one source for the command line, from the merged job to an exit code. RunConsoleSplit
// copies the job's request, settles conflicts between settings, plans the piece size in count mode
// and prints the description. A preparation then creates the worker or says why not; existing
// pieces may lead to a question and a second preparation. RunWorker starts the worker and pumps
// its queued calls on the main thread, so TConsole's handlers run there and leave the result in
// the console's fields. ReportSuccess reads the companion files from the worker before it is
// freed.
bool IsBlankText(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

// Blocks the stop signals in the calling thread while it lives: a worker started meanwhile
// inherits the mask, so the signals reach only the main thread, whose loop handles them.
class TStopSignalsBlocked {
 public:
  TStopSignalsBlocked() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The previous mask is kept so that the destructor restores exactly that; plainly unblocking
    // both signals would also open one the caller had blocked. A stop that arrives meanwhile stays
    // pending and is delivered after the restore.
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
  }
  ~TStopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  TStopSignalsBlocked(const TStopSignalsBlocked&) = delete;
  TStopSignalsBlocked& operator=(const TStopSignalsBlocked&) = delete;

 private:
  sigset_t saved;
};

// Source size in count mode; false with the reason.
bool ReadSourceSize(const std::string& source, int64_t* size, std::string* reason) {
  int err = 0;
  const int fd = OpenRegularFileForRead(source, &err);
  if (fd < 0) {
    *reason = source + ": " + std::strerror(err != 0 ? err : EINVAL);
    return false;
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  // Saved before close, which may overwrite errno.
  const int statErr = errno;
  ::close(fd);
  if (!ok) {
    *reason = source + ": " + std::strerror(statErr);
    return false;
  }
  *size = st.st_size;
  return true;
}

// Step 11: the piece size that cuts the source into the asked count with every overhead.
bool PlanPieceCount(const TJob& job, TSplitRequest& r, std::string* reason) {
  int64_t sourceSize = 0;
  if (!ReadSourceSize(r.source, &sourceSize, reason)) return false;
  int32_t bomBytes = 0;
  if (r.insertBOM) {
    std::string bomText;
    DetectBom(r.source, &bomText, &bomBytes);
  }
  const int32_t encoding = SourceEncoding(r.source);
  int64_t headerBytes = 0;
  if (r.insertCustomHeader) {
    if (!r.customHeader.empty()) {
      // A negative size from the encoder counts as no header, so it cannot make the planned
      // overhead smaller than it is.
      headerBytes = std::max<int64_t>(EncodedTextSize(r.customHeader, encoding), 0);
    } else if (!r.useOccurrence) {
      // An automatic header is taken from the source's own first lines. When it cannot be
      // measured, the plan goes on with a header of 0 bytes.
      int64_t measured = 0;
      if (MeasureAutoHeader(r.source, r.headerLines, r.recordMode == kRecordModeCsv,
                            &measured)) {
        headerBytes = measured;
        // The BOM is handed over as its own overhead below, so it is taken out here to count once:
        // a measured 120 bytes with a 3-byte BOM leaves 117.
        if (r.insertBOM && headerBytes >= bomBytes) headerBytes -= bomBytes;
      }
    }
  }
  const int64_t footerBytes =
      r.insertFooter ? std::max<int64_t>(EncodedTextSize(r.footer, encoding), 0) : 0;
  const int64_t trailerBytes = PlannedTrailerSize(r, SourceNameOf(r.source), std::string());
  int64_t first = 0;
  int64_t other = 0;
  // Two overheads come out because the first piece need not carry the same extra bytes as the
  // others.
  CombinePieceOverheads(r, headerBytes, bomBytes, footerBytes, trailerBytes, &first, &other);
  // The size replaces whatever the job held, and DescribeRun shows this computed value. The asked
  // count travels along as the target.
  r.pieceSize = PieceSizeForCount(sourceSize, job.pieceCount, first, other);
  r.pieceCountTarget = job.pieceCount;
  return true;
}

// Prints the adjusted request rather than the job, so the user sees what will really be used. With
// --quiet the lines still reach the log.
void DescribeRun(const TJob& job, const TSplitRequest& r, bool sourceIsStdinCopy,
                 TConsole& console) {
  console.WriteInfo(sourceIsStdinCopy
                        ? FormatText(Translate("Source:      standard input (copied to %s)"),
                                     {r.source})
                        : FormatText(Translate("Source:      %s"), {r.source}));
  console.WriteInfo(FormatText(Translate("Destination: %s"), {r.dest}));
  console.WriteInfo(FormatText(Translate("Pieces:      %s, names %s"),
                               {DescribePieces(r, job.sizeMode, job.pieceCount),
                                r.pieceNameMask}));
  console.WriteInfo(DescribeMetadata(r, r.source));
  if (r.emptyDestFolder) {
    console.WriteInfo(
        r.moveToRecycleBin
            ? Translate("Emptied first: the destination folder content goes to the Recycle Bin")
            : Translate("Emptied first: the destination folder content is deleted"));
  }
  if (!r.firstPieceSizes.empty()) {
    console.WriteInfo(FormatText(
        Translate("Progressive:  the first %d piece(s) take the sizes listed, then %d bytes each"),
        {static_cast<int64_t>(r.firstPieceSizes.size()), r.pieceSize}));
  }
  // Either limit alone is enough for this line; the other then shows as 0.
  if (r.throttleBytesPerSec > 0 || r.throttlePauseMs > 0) {
    console.WriteInfo(FormatText(
        Translate("Low impact:  at most %d bytes per second (0 = no limit), %d ms pause after "
                  "each block"),
        {r.throttleBytesPerSec, r.throttlePauseMs}));
  }
  if (r.fillFromEnd) {
    console.WriteInfo(Translate("From the end: the last pieces are full, piece 1 takes the rest"));
  }
  if (!IsBlankText(r.pieces)) {
    console.WriteInfo(
        FormatText(Translate("Only pieces: %s (the others are read, not written)"), {r.pieces}));
  }
}

// Step 17: the worker runs while the main thread pumps its calls; a stop signal aborts it.
void RunWorker(TSyncQueue& queue, TKelvraThread& worker, TConsole& console) {
  // One console serves all sources of a run, so the flags and piece lines of the previous split
  // are reset before the worker can raise its first event.
  console.thread = &worker;
  console.done = false;
  console.lastTotalPercent = -1;
  console.ForgetPieces();
  console.AttachTo(worker);
  try {
    // The block ends with the try scope, as soon as the worker has started. The main thread must
    // receive the signals again, or the loop below would not see a stop.
    TStopSignalsBlocked blocked;
    worker.Start();
  } catch (const std::exception& e) {
    worker.ClearEvents();
    // The worker did not start, so its done event will not come; the failure is recorded through
    // the same handler, and the caller reads one kind of result.
    console.SplitDone(false, kSplitCodeFailed, e.what(), 0, 0);
    return;
  }
  // Finished() guards against a worker that ends without its done event (an exception past the
  // engine's own guard): the loop must not wait for an event that never comes.
  while (!console.done && !worker.Finished()) {
    // The worker waits inside each event until the main thread has run it, so without this call it
    // would stand still at its first event.
    queue.Pump(TWorkerThread::kPumpSliceMs);
    // Abort is asked for once and the loop goes on pumping, because the worker may still raise
    // events while it cleans up and ends.
    if (ConsoleStopRequested() && !worker.Aborted()) worker.Abort();
  }
  // The events are detached only after the thread has ended, so they do not change under a running
  // worker.
  worker.WaitFor();
  worker.ClearEvents();
  if (!console.done) {
    // Fills in the result that no event delivered, so RunConsoleSplit does not read the previous
    // source's ok flag.
    console.done = true;
    console.ok = false;
    console.code = kSplitCodeFailed;
    console.message = worker.ExecuteFailed() ? worker.ExecuteFailure() : Translate("Split aborted");
  }
}

void ReportSuccess(const TKelvraThread& worker, int64_t seconds, TConsole& console) {
  // Listed first so that the log written at the end cannot replace a companion file. An empty path
  // stands for a file that was not made.
  for (const std::string& path : {worker.Companion().exe, worker.Companion().ini,
                                  worker.ManifestPath(), worker.CrcPath(), worker.JoinBatPath(),
                                  worker.JoinShPath()}) {
    if (!path.empty()) console.runFiles.push_back(path);
  }
  console.WriteInfo(FormatText(Translate("Done: %d piece(s), %d bytes, %d s"),
                               {console.pieceCount, console.byteCount, seconds}));
  if (worker.createMorvel) {
    const TMorvelEmitResult& app = worker.Companion();
    if (app.ok && !app.exe.empty()) {
      console.WriteInfo(FormatText(Translate("Self-Uniting app: %s"), {app.exe}));
    } else {
      // A missing app is reported as an error, but the pieces are complete, so the exit code stays
      // that of a good split.
      console.WriteError(FormatText(Translate("Self-Uniting app not created: %s"), {app.message}));
    }
  }
  if (worker.writeManifest && !worker.ManifestPath().empty()) {
    console.WriteInfo(FormatText(Translate("SHA-256 manifest: %s"), {worker.ManifestPath()}));
    // The source's own checksum goes only to the log; the screen shows just the manifest's path.
    console.log.push_back("  SHA-256 " + worker.Engine().fileShaText + "  " +
                          SourceNameOf(worker.Engine().sourcePath));
  }
  if (worker.writeCrcFile && !worker.CrcPath().empty()) {
    console.WriteInfo(FormatText(Translate("Checksum file: %s"), {worker.CrcPath()}));
  }
  // The scripts are announced as a pair; with only one path set nothing is printed.
  if (worker.writeJoinScript && !worker.JoinBatPath().empty() && !worker.JoinShPath().empty()) {
    console.WriteInfo(FormatText(Translate("Join scripts: %s, %s"),
                                 {worker.JoinBatPath(), worker.JoinShPath()}));
  }
}

}  // namespace

// Used for preparations only. Existing pieces and missing space count as invalid settings, because
// nothing has been written and other settings could help. A code not listed here becomes a failed
// split.
int SplitExitCode(int32_t code) {
  switch (code) {
    case kSplitCodeOk:
      return kExitOk;
    case kSplitCodeSourceUnreadable:
      return kExitSourceUnreadable;
    case kSplitCodeDestUnusable:
      return kExitDestination;
    case kSplitCodeInvalidParams:
    case kSplitCodePiecesExist:
    case kSplitCodeNoSpace:
      return kExitInvalidSettings;
    default:
      return kExitSplitFailed;
  }
}

std::string DescribePieces(const TSplitRequest& request, int32_t sizeMode, int64_t pieceCount) {
  // Tested before the size mode because spanning overrides it: the pieces follow the disks.
  if (request.spanned) return Translate("disk-spanned pieces");
  switch (sizeMode) {
    case kSizeModePattern:
      return FormatText(Translate("pieces ending at %d occurrence(s) of the pattern %s"),
                        {request.occurrenceNumber, request.occurrencePattern});
    case kSizeModeText: {
      const bool isCsv = request.recordMode == kRecordModeCsv;
      std::string text;
      // Lines per piece come before the count of pieces, the same order in which RunConsoleSplit
      // fills the two fields.
      if (request.recordsPerPiece > 0) {
        text = FormatText(Translate(isCsv ? "pieces of %d CSV records" : "pieces of %d lines"),
                          {request.recordsPerPiece});
      } else {
        text = FormatText(
            Translate(isCsv ? "%d pieces by count of CSV records" : "%d pieces by count of lines"),
            {request.recordPieceCount});
      }
      // Each further limit wraps the text built so far: "pieces of 100 lines" becomes "pieces of
      // 100 lines, at most 5000 bytes per piece". A translation can therefore place the whole
      // phrase freely.
      if (request.recordMaxBytes > 0) {
        text = FormatText(Translate("%s, at most %d bytes per piece"),
                          {text, request.recordMaxBytes});
      }
      if (!request.recordSeparatorRegex.empty()) {
        text = FormatText(Translate("%s, a record ending at each match of %s"),
                          {text, request.recordSeparatorRegex});
      }
      return text;
    }
    case kSizeModeCount:
      // In this mode the piece size is the one PlanPieceCount computed, so this must be called
      // after it.
      return FormatText(Translate("%d pieces (%d bytes each)"), {pieceCount, request.pieceSize});
    default:
      return FormatText(Translate("pieces of %d bytes"), {request.pieceSize});
  }
}

std::string DescribeMetadata(const TSplitRequest& request, const std::string& source) {
  if (request.noPieceHeaders) return Translate("Metadata:    none (raw pieces)");
  std::string encodingName;
  // The encoding is looked up only for splits at a pattern or at records. Its name goes into the
  // size calculation below; a binary source passes an empty one.
  if (request.useOccurrence || request.recordMode != kRecordModeNone) {
    const int32_t encoding = SourceEncoding(source);
    if (encoding != kEncodingBinary) encodingName = EncodingName(encoding);
  }
  const int32_t trailerBytes = PlannedTrailerSize(request, SourceNameOf(source), encodingName);
  std::string idText;
  TV4SetId id{};
  // Three cases: a complete id is shown in its normal form, an empty text or "none" in any case
  // means a fresh id, and any other text is a label put before a fresh id.
  if (ParseSetId(request.pieceSetID, &id)) {
    idText = SetIdToText(id);
  } else if (request.pieceSetID.empty() || AsciiLower(request.pieceSetID) == "none") {
    idText = Translate("a new UUID at each run");
  } else {
    idText = FormatText(Translate("label \"%s\" + a new UUID at each run"), {request.pieceSetID});
  }
  return FormatText(Translate("Metadata:    V4, %d bytes at the end of every piece, set id %s"),
                    {trailerBytes, idText});
}

std::string AskDestinationConflict(const TSplitRequest& request, int64_t plannedPieces,
                                   TConsole& console) {
  TPieceSelection selection;
  // A list that cannot be read is treated as no selection, so the check covers the whole set.
  if (!ParsePieceSelection(request.pieces, selection)) selection.clear();
  TDestCheck check;
  // The destination is looked at again here because the preparation's result has no list of the
  // names to show.
  CheckDestination(request.source, request.dest, request.pieceNameMask, plannedPieces, &check,
                   selection);
  console.EndProgressLine();
  const bool canPrint = ConsoleState().outputAvailable;
  // Printed even with --quiet: the user is being asked about these files.
  const auto say = [&](const std::string& line) {
    console.log.push_back(line);
    if (canPrint) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
  };
  say(FormatText(TranslatePlural("%d piece of this set already exists in %s:",
                                 "%d pieces of this set already exist in %s:",
                                 check.existingCount),
                 {check.existingCount, request.dest}));
  for (const std::string& name : check.existing) say("  " + name);
  const int64_t listed = static_cast<int64_t>(check.existing.size());
  // The check may list fewer names than it counted: 25 existing pieces with 10 listed print "… and
  // 15 more".
  if (check.existingCount > listed) {
    say(FormatText(Translate("  … and %d more"), {check.existingCount - listed}));
  }
  if (check.leftovers > 0) {
    say(FormatText(TranslatePlural("%d file left by an interrupted split or unite (%s) can be "
                                   "deleted",
                                   "%d files left by an interrupted split or unite (%s) can be "
                                   "deleted",
                                   check.leftovers),
                   {check.leftovers, check.leftoverExample}));
  }
  // A disk-spanned set offers no skip, and an "S" typed anyway is treated as a stop below.
  const std::string prompt = request.spanned ? Translate("[O]verwrite, [R]ename, [Q]uit: ")
                                             : Translate("[O]verwrite, [R]ename, [S]kip, [Q]uit: ");
  if (canPrint) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
  }
  // ReadAnswer gives "Q" when nothing can be read, so a closed or finished input stops the split
  // instead of overwriting.
  const std::string reply = AsciiUpper(ReadAnswer());
  console.log.push_back(prompt + reply);
  // Only the single letter counts, in either case. A full word such as "overwrite", an empty line
  // or a typing mistake gives the empty answer, which stops and leaves the pieces alone.
  if (reply == "O") return "overwrite";
  if (reply == "R") return "rename";
  if (reply == "S" && !request.spanned) return "skip";
  return std::string();
}

int RunConsoleSplit(const TOptions& options, const std::string& source, const std::string& dest,
                    bool checkOnly, TConsole& console, bool sourceIsStdinCopy) {
  const TJob& job = options.job;
  // A copy, because the steps below change it for this source; the next source starts again from
  // the job as it was given.
  TSplitRequest r = job.request;
  r.source = source;
  r.dest = dest;
  r.useOccurrence = job.sizeMode == kSizeModePattern;
  const auto refuse = [&console](const std::string& message) {
    console.WriteError(message);
    return kExitInvalidSettings;
  };

  // 1.
  if (job.csv && job.sizeMode == kSizeModePattern) {
    return refuse(
        Translate("--csv cannot be combined with --pattern: use --lines <N> or --pieces <N>"));
  }
  // 2.
  if (job.sizeMode == kSizeModeText) {
    r.recordMode = job.csv ? kRecordModeCsv : kRecordModeLines;
    // Lines per piece win when both are there. The count of pieces is used only if it was really
    // given, since the field may hold a value nobody chose for text mode.
    if (job.linesPerPiece >= 1) {
      r.recordsPerPiece = job.linesPerPiece;
    } else if (job.pieceCountGiven && job.pieceCount >= 1) {
      r.recordPieceCount = job.pieceCount;
    } else {
      return refuse(Translate("Text mode needs --lines <N> (lines per piece) or --pieces <N>"));
    }
    // Trailers at the end of text pieces would show up as stray bytes in an editor, so text mode
    // writes raw pieces unless metadata was chosen explicitly.
    if (!job.metadataChosen) r.noPieceHeaders = true;
    // With code units wider than a byte, as in UTF-16, a piece without a BOM does not tell its
    // byte order, so each piece gets one even if the job did not ask.
    if (CodeUnitLayout(SourceEncoding(source)).unitSize > 1) r.insertBOM = true;
    r.pieceNameMask = TextModeMask(r.pieceNameMask);
    r.recordMaxBytes = job.maxSize;
  } else if (job.maxSizeGiven) {
    return refuse(Translate("--max-size works only in text mode (--lines or --csv)"));
  }
  // 3.
  if (r.fillFromEnd && !job.fromEndGiven && (job.sizeMode >= kSizeModePattern || r.spanned)) {
    r.fillFromEnd = false;
  }
  // 4.
  const bool keepRegex = job.regexGiven || (job.sizeMode == kSizeModeText && !job.csv);
  if (!keepRegex) {
    r.recordSeparatorRegex.clear();
  } else if (job.regexEmpty && !job.regexGiven) {
    return refuse(Translate("The project's regular expression is empty (recordRegex)"));
  }
  // 5.
  if (job.piecesListEmpty) {
    return refuse(Translate("The project's list of pieces to write is empty (pieces)"));
  }
  // 6.
  if (!IsBlankText(r.pieces)) {
    // The app and the join scripts are meant for a complete set, so a partial one goes without
    // them unless they were asked for by option.
    if (!job.morvelGiven) r.createMorvel = false;
    if (!job.joinScriptGiven) r.writeJoinScript = false;
  }
  // 7.
  if (r.writeCrcFile && !r.noPieceHeaders && !job.crcFileGiven) r.writeCrcFile = false;
  if (r.spanned) {
    if (!job.manifestGiven) r.writeManifest = false;
    if (!job.joinScriptGiven) r.writeJoinScript = false;
  }
  // 8.
  if (job.firstSizesGiven) {
    // Sizes given as an option are refused in a mode that cannot use them, while a project's
    // progressive sizes are just ignored there. The option also wins when both exist.
    if (job.sizeMode != kSizeModeSize || r.spanned) {
      return refuse(Translate("--first-sizes works only with --size (not with --pieces, "
                              "--pattern, --lines, --csv or --spanned)"));
    }
    r.firstPieceSizes = job.firstSizes;
  } else if (job.progressiveEnabled && job.sizeMode == kSizeModeSize && !r.spanned) {
    if (job.firstSizesInvalid) {
      return refuse(Translate("The project's progressive sizes cannot be read (progressiveSizes)"));
    }
    r.firstPieceSizes = job.firstSizes;
  }
  // 9.
  if (job.throttleInvalid) {
    return refuse(Translate("The project's low impact mode has no rate (throttleMBps)"));
  }
  // 10.
  const std::string policy = job.overwriteChoice.empty() ? "refuse" : job.overwriteChoice;
  if (policy != "refuse" && policy != "overwrite" && policy != "skip" && policy != "rename" &&
      policy != "ask") {
    return refuse(FormatText(
        Translate("Unknown overwrite policy: %s (refuse, overwrite, skip, rename or ask)"),
        {job.overwriteChoice}));
  }
  // "ask" is prepared as "refuse": the preparation then reports existing pieces without changing
  // them, and that report leads to the question in step 14.
  r.overwritePolicy = policy == "ask" ? "refuse" : policy;
  // 11.
  if (job.sizeMode == kSizeModeCount) {
    std::string reason;
    if (!PlanPieceCount(job, r, &reason)) {
      console.WriteError(FormatText(Translate("Source file not readable: %s"), {reason}));
      return kExitSourceUnreadable;
    }
  }
  // 12.
  DescribeRun(job, r, sourceIsStdinCopy, console);

  // 13. The queue belongs to this thread and outlives the worker (declared first).
  TSyncQueue queue;
  std::unique_ptr<TKelvraThread> worker;
  const std::string selfUniting = FindSelfUnitingProgram(ProgramFolder());
  // A check leaves nothing behind: the preparation then tests the destination without making
  // its folders or a write-test file.
  const auto prepare = [&](TSplitPrepareResult* result) {
    return PrepareSplit(r, selfUniting, queue, &worker, result, checkOnly);
  };
  TSplitPrepareResult prepared;
  if (!prepare(&prepared)) {
    // 14.
    const TConsoleState& state = ConsoleState();
    // Only existing pieces can be settled by a question. A check does not ask, since it writes
    // nothing, and both directions of the console must work to show the question and read the
    // reply.
    const bool mayAsk = prepared.code == kSplitCodePiecesExist && policy == "ask" && !checkOnly &&
                        !console.neverAsk && state.outputAvailable && state.inputAvailable;
    if (!mayAsk) {
      console.WriteError(prepared.message);
      return SplitExitCode(prepared.code);
    }
    // 15.
    const std::string answer = AskDestinationConflict(r, prepared.plannedPieces, console);
    if (answer.empty()) {
      console.WriteError(FormatText(Translate("Stopped: pieces already exist: %s"),
                                    {SourceNameOf(prepared.path)}));
      return kExitSplitFailed;
    }
    r.overwritePolicy = answer;
    // Emptied so that the code, message and path of the refused attempt do not mix with the second
    // result. If that attempt fails too, its message ends the run without another question.
    prepared = TSplitPrepareResult{};
    if (!prepare(&prepared)) {
      console.WriteError(prepared.message);
      return SplitExitCode(prepared.code);
    }
  }
  // 16.
  if (prepared.renamed) {
    console.WriteInfo(FormatText(Translate("Pieces already exist: the new set is named %s"),
                                 {prepared.pieceNameMask}));
  }
  if (checkOnly) {
    console.WriteInfo(Translate("OK: the settings are valid, no piece written"));
    // The worker was prepared but not started; it is freed here, while the queue it was given
    // still exists.
    worker.reset();
    return kExitOk;
  }
  if (prepared.freeBytesHookSet) {
    console.WriteInfo(Translate("Test hook KELVRA_TEST_FREE_BYTES is set: the free space of the "
                                "listed folders is simulated"));
  }
  // Catches a stop that came during the preparation or the question, before the first piece is
  // written.
  if (ConsoleStopRequested()) {
    console.WriteError(Translate("Stopped by a signal"));
    return kExitSplitFailed;
  }
  // 17.
  const auto start = std::chrono::steady_clock::now();
  RunWorker(queue, *worker, console);
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  int exitCode = kExitOk;
  if (console.ok) {
    // 18.
    console.TakeFinalPieceChecksums(*worker);
    ReportSuccess(*worker, seconds, console);
  } else {
    // 19.
    console.WriteError(
        FormatText(Translate("Failed (%d): %s"), {console.code, console.message}));
    // Once the worker runs, only an unusable destination keeps its own exit code. Any other
    // failure, even one that SplitExitCode maps differently, counts as a failed split and so ends
    // the loop over the sources.
    exitCode = console.code == kSplitCodeDestUnusable ? kExitDestination : kExitSplitFailed;
  }
  // The console only borrows the worker, so its pointer is cleared before the worker is freed and
  // does not dangle into the next source.
  console.thread = nullptr;
  worker.reset();
  return exitCode;
}

}  // namespace kelvra
