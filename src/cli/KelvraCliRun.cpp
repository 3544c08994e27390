// RunConsole: from the arguments to the exit code; and the copy of standard input.

#include "KelvraCliRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ctime>
#include <filesystem>
#include <vector>

#include "KelvraBanner.h"
#include "KelvraCliClash.h"
#include "KelvraCliProject.h"
#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPrefs.h"
#include "KelvraProgramFolder.h"
#include "KelvraRun.h"
#include "KelvraSfuDesc.h"

namespace kelvra {

namespace {

// Carries a command-line run from its arguments to the exit code. RunConsole sets up signals and
// descriptors, then RunConsoleSteps layers preferences, project or batch file and options into one
// TOptions, settles sources and destinations, and splits source by source. Options are parsed
// twice: once to learn which files to load, once more to lay the options over them. The TConsole
// and TStdinCopy belong to RunConsole, so after an exception or early return the input copy is
// still removed and the log still written. Standard input is copied to a private file first, since
// the split works on named files.
constexpr std::size_t kStdinBlockBytes = 1048576;
constexpr int kStdinNameAttempts = 16;
constexpr const char* kStdinFileName = "stdin";
// An empty folder gives the bare name, not "/name", so the result stays relative instead of moving
// to the root.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The file name without its last extension; a leading dot starts no extension.
std::string StemOf(const std::string& path) {
  // "archive.tar.gz" gives "archive.tar"; ".profile" stays whole because its only dot is at
  // position 0.
  const std::string name = SourceNameOf(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A descriptor of 0, 1 or 2 that is closed would be handed to the next file opened, and the
// console's lines would land in a piece: each closed one is held by /dev/null instead.
void HoldClosedStandardFds() {
  // Goes upward because open returns the lowest free descriptor: with 0 and 1 already held, a
  // closed 2 is normally what open returns, and no dup2 is needed. Errors other than EBADF do not
  // mean a closed descriptor, so they are passed over.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The mask a source is split with (text mode renames the default mask).
std::string EffectiveMask(const TJob& job) {
  return job.sizeMode == kSizeModeText ? TextModeMask(job.request.pieceNameMask)
                                       : job.request.pieceNameMask;
}

// Placeholders are matched in any case. A mask with one of them gives sources of different names
// different piece names, so DestinationFor then needs no folder per source.
bool MaskNamesSource(const std::string& mask) {
  const std::string lower = AsciiLower(mask);
  return lower.find("{orf}") != std::string::npos || lower.find("{ofw}") != std::string::npos;
}

// Step 15's destination of one source.
std::string DestinationFor(const TOptions& options, const std::string& source, bool isStdin,
                           bool hasSeveral) {
  std::string dest;
  std::error_code ec;
  // A given destination wins. The copy of standard input lies in a temporary folder that is
  // removed at the end, so its pieces go to the current folder; any other source's pieces go
  // beside it.
  if (options.job.destGiven) {
    dest = options.job.request.dest;
  } else if (isStdin) {
    dest = std::filesystem::current_path(ec).string();
  } else {
    dest = std::filesystem::absolute(source, ec).parent_path().string();
  }
  // Several sources under a mask such as "disk{num}.kvd" would write the same names, so each gets
  // a subfolder: "/data/a.bin" goes to "/data/a". Two sources with the same stem can still meet
  // there, which RefuseClashingSets catches.
  if (hasSeveral && !MaskNamesSource(EffectiveMask(options.job))) {
    dest = JoinPath(dest, StemOf(source));
  }
  return dest;
}

// A count of pieces that is at least the one the split will write, for comparing names; 0 when
// it cannot be told before the split (text modes, occurrences, spanned sets).
int64_t PiecesAtMost(const TJob& job, const std::string& source) {
  const int64_t size = LongFileSize(source);
  if (size < 0) return 0;
  if (job.sizeMode == kSizeModeCount) return job.pieceCount;
  if (job.sizeMode != kSizeModeSize || job.request.spanned || job.request.pieceSize <= 0) return 0;
  int64_t overhead = job.request.reserveOtherPieces;
  if (!job.request.noPieceHeaders) {
    overhead += PlannedTrailerSize(job.request, SourceNameOf(source), std::string());
  }
  // At least one data byte per piece is assumed, so an overhead as large as the piece cannot lead
  // to a division by zero or a negative count.
  const int64_t data = std::max<int64_t>(job.request.pieceSize - overhead, 1);
  // The 2 covers the rounded-off remainder and leaves one spare. With 1000 source bytes, pieces of
  // 100 and an overhead of 20, data is 80 and 1000 / 80 + 2 = 14, while 13 pieces are enough. Each
  // listed first size may add one more.
  return size / data + 2 + static_cast<int64_t>(job.firstSizes.size());
}

// Several sets in one folder must not write the same names: not the same pieces, and not the
// Self-Uniting app with its description, whose fixed names the second set would replace.
bool RefuseClashingSets(const TOptions& options, const std::vector<std::string>& sources,
                        const std::vector<std::string>& dests, TConsole& console) {
  if (sources.size() < 2) return false;
  const TJob& job = options.job;
  // The plan uses the same effective mask and destination that the splits will use; a comparison
  // of the raw mask would miss the text-mode renaming.
  std::vector<TPlannedSet> plan;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    TPlannedSet set;
    set.source = sources[i];
    set.dest = dests[i];
    set.pieceNameMask = EffectiveMask(job);
    set.sourceName = SourceNameOf(sources[i]);
    set.plannedPieces = PiecesAtMost(job, sources[i]);
    plan.push_back(std::move(set));
  }
  std::size_t first = 0;
  std::size_t second = 0;
  if (FindPieceNameClash(plan, first, second)) {
    console.WriteError(PieceNameClashMessage(plan[first], plan[second]));
    return true;
  }
  // Follows the rule of RunConsoleSplit's step 6: a list of pieces to write drops the app unless
  // it was asked for explicitly, and an app that will not be written cannot clash.
  const bool writesApp = job.request.createMorvel &&
                         (job.morvelGiven || job.request.pieces.find_first_not_of(" \t") ==
                                                 std::string::npos);
  if (!writesApp) return false;
  const std::string app = SourceNameOf(FindSelfUnitingProgram(ProgramFolder()));
  // The plan is reused for a second comparison with the app's file name in place of the mask, so
  // sources and destinations keep their indexes for the message.
  for (TPlannedSet& set : plan) {
    set.pieceNameMask = app;  // a name without a number: one name per set
    set.plannedPieces = 1;
  }
  if (FindPieceNameClash(plan, first, second)) {
    console.WriteError(FormatText(
        Translate("%s and %s would both write the Self-Uniting app %s in %s: nothing was split; "
                  "give each source its own destination"),
        {plan[first].source, plan[second].source, app, plan[first].dest}));
    return true;
  }
  return false;
}

// Steps 2 to 15; step 16 is the caller's.
int RunConsoleSteps(bool attachConsole, std::span<const std::string> args, TOptions& options,
                    TConsole& console, TStdinCopy& stdinCopy) {
  TConsoleState& state = ConsoleState();
  // 2.
  std::string language;
  // The language is looked for before the real parse because that parse may already fail with a
  // translated message. The last --lang wins, and one without a value counts as empty.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang") language = i + 1 < args.size() ? args[i + 1] : std::string();
  }
  TKelvraOptions prefs;
  LoadOptions(prefs);
  LoadLanguage(ResolveLanguage(language, prefs.language));
  UseUtf8Console();
  // 3.
  InitJob(options.job);
  std::vector<std::string> batchSources;
  // 4.
  std::string error;
  // First pass: it finds usage errors early and tells which project or batch file to load. The
  // console's quiet and silent flags are not set yet, so the error is printed directly here.
  if (!ParseOptions(args, options, &error)) {
    if (state.outputAvailable && !options.silent) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::fflush(stderr);
      PrintHelp("");
    }
    return kExitUsage;
  }
  // 5.
  if (options.showHelp) {
    if (state.outputAvailable) PrintHelp(ProgramBanner("Kelvra"));
    return kExitOk;
  }
  if (options.showVersion) {
    if (state.outputAvailable) {
      std::string folder = ConfigFolder();
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      const std::string text =
          ProgramBanner("Kelvra") + "\n" +
          FormatText(Translate(IsPortable() ? "Settings: %s (portable)" : "Settings: %s"),
                     {folder}) +
          "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    return kExitOk;
  }
  // 6.
  if (options.silent) {
    // A silent run shows no question either, so nobody could answer one; it therefore implies both
    // other flags.
    options.quiet = true;
    options.neverAsk = true;
  }
  console.quiet = options.quiet;
  console.silent = options.silent;
  // Output on a parent's terminal would otherwise continue on the line where its prompt stands.
  if (attachConsole && state.outputAvailable && !options.quiet && state.outputIsConsole) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Without output a question could not be seen, so it is answered with "stop" as if the user had
  // asked for that.
  console.neverAsk = options.neverAsk || !state.outputAvailable;
  // 7.
  console.log.push_back(FormatText(Translate(kLogHeading),
                                   {kProductVersion, LocalTimeText()}));
  // 8.
  InitJob(options.job);
  // The job was just reset, which drops what the first pass put into it. From here the layers go
  // on in rising priority: preferences, default project, named project, batch file, and at step 11
  // the options.
  options.job.request.moveToRecycleBin = prefs.moveToRecycleBin;
  if (!prefs.defaultProject.empty()) {
    console.runFiles.push_back(prefs.defaultProject);
    if (!LongFileExists(prefs.defaultProject)) {
      console.WriteError(FormatText(Translate("Default project not found, not loaded: %s"),
                                    {prefs.defaultProject}));
    } else {
      // Loaded into a copy because a failed load leaves the fields it had already set. The default
      // project is optional: when it is missing or unusable the run goes on with the job as it
      // was.
      TJob loaded = options.job;
      if (LoadProjectFile(prefs.defaultProject, loaded, &error)) {
        options.job = loaded;
        console.log.push_back(
            FormatText(Translate("Default project: %s"), {prefs.defaultProject}));
      } else {
        console.WriteError(FormatText(Translate("Default project not loaded: %s"), {error}));
      }
    }
  }
  // 9.
  if (options.useProject) {
    console.runFiles.push_back(options.projectPath);
    // Unlike the default project, this one was asked for by name, so a failure ends the run and a
    // half-filled job does no harm.
    if (!LoadProjectFile(options.projectPath, options.job, &error)) {
      console.WriteError(error);
      return kExitInvalidSettings;
    }
    console.log.push_back(FormatText(Translate("Project: %s"), {options.projectPath}));
  }
  // 10.
  if (options.useBatch) {
    console.runFiles.push_back(options.batchPath);
    if (!LoadBatchFile(options.batchPath, options.job, batchSources, options.logPath, &error)) {
      console.WriteError(error);
      return kExitInvalidSettings;
    }
    console.log.push_back(FormatText(Translate("Batch: %s"), {options.batchPath}));
    if (!options.logPath.empty()) options.writeLog = true;
  }
  // 11.
  options.sources.clear();
  options.projectPath.clear();
  options.batchPath.clear();
  const std::string savedLog = options.logPath;
  options.logPath.clear();
  options.writeLog = false;
  if (!ParseOptions(args, options, &error)) {
    console.WriteError(error);
    return kExitUsage;
  }
  // No log path among the options: the batch file's path comes back, if it gave one. With an empty
  // path writeLog is still set, and RunConsole tests both before it writes.
  if (options.logPath.empty()) {
    options.logPath = savedLog;
    options.writeLog = true;
  }
  // 12.
  std::string stdinPath;
  if (options.sourceIsStdin) {
    if (options.useProject || options.useBatch) {
      console.WriteError(Translate("- (standard input) cannot be used with -c or -b: the project "
                                   "or batch file names its own source"));
      return kExitUsage;
    }
    if (!CreateStdinCopy(stdinCopy, &error)) {
      console.WriteError(error);
      // A copy cut short by a stop signal counts as a failed split, not as an unreadable source.
      return ConsoleStopRequested() ? kExitSplitFailed : kExitSourceUnreadable;
    }
    stdinPath = stdinCopy.Path();
    for (std::string& source : options.sources) {
      if (source == "-") source = stdinPath;
    }
    // Standard input is used up as data, so no reply can be read from it; RunConsoleSplit tests
    // this flag before it asks about existing pieces.
    state.inputAvailable = false;
  }
  // 13.
  if (!batchSources.empty()) options.sources = batchSources;
  if (options.sources.empty() && !options.job.request.source.empty()) {
    options.sources.push_back(options.job.request.source);
  }
  if (options.sources.empty()) {
    console.WriteError(Translate("No source file given"));
    if (state.outputAvailable && !options.quiet && !options.silent) PrintHelp("");
    return kExitUsage;
  }
  // The log may overwrite none of these files, so the sources are listed before any split starts.
  console.runFiles.insert(console.runFiles.end(), options.sources.begin(), options.sources.end());
  // 14.
  const bool checkOnly = options.checkOnly || (options.useBatch && !options.executeBatch);
  // 15.
  const bool hasSeveral = options.sources.size() > 1;
  std::vector<std::string> dests;
  for (const std::string& source : options.sources) {
    dests.push_back(DestinationFor(options, source, !stdinPath.empty() && source == stdinPath,
                                   hasSeveral));
  }
  // Tested for all sources before the first split, so a refusal leaves no set behind.
  if (RefuseClashingSets(options, options.sources, dests, console)) return kExitInvalidSettings;
  int exitCode = kExitOk;
  for (std::size_t i = 0; i < options.sources.size(); ++i) {
    if (ConsoleStopRequested()) {
      console.WriteError(Translate("Stopped by a signal"));
      return exitCode != kExitOk ? exitCode : kExitSplitFailed;
    }
    if (i > 0) console.WriteInfo("");
    const std::string& source = options.sources[i];
    const int result = RunConsoleSplit(options, source, dests[i], checkOnly, console,
                                       !stdinPath.empty() && source == stdinPath);
    // The first failure decides the exit code. A source that is unreadable or refused does not
    // keep the next ones from running, but a failed split ends the loop: after results
    // "unreadable" and "split failed" the code is "unreadable" and the third source is not tried.
    if (result != kExitOk && exitCode == kExitOk) exitCode = result;
    if (result == kExitSplitFailed) break;
  }
  return exitCode;
}

}  // namespace

std::string TextModeMask(const std::string& mask) {
  // Compared exactly, so a default mask typed by the user is renamed too. The result is not the
  // default mask, so applying this twice changes nothing more.
  return mask == "disk{num}.kvd" ? "{ofw}_{oru}{ore}" : mask;
}

int RunConsole(bool attachConsole, std::span<const std::string> args) {
  // Declared first and so destroyed last: the signal handling covers the whole run, including the
  // removal of the input copy and the writing of the log.
  TConsoleStopSignals stopSignals;
  if (attachConsole) AttachParentConsole();
  // Comes after AttachParentConsole, which takes stock of the handles the program received; a
  // descriptor already held by /dev/null would look usable to it.
  HoldClosedStandardFds();
  TOptions options;
  TConsole console;
  TStdinCopy stdinCopy;
  // An exception leaves this value in place, so a run that ended that way reports failure.
  int exitCode = kExitSplitFailed;
  try {
    exitCode = RunConsoleSteps(attachConsole, args, options, console, stdinCopy);
  } catch (const std::exception& e) {
    // The clean-up below still runs: the copy of standard input goes, the log is written.
    console.WriteError(FormatText(Translate("Error: %s"), {e.what()}));
  }
  // 16.
  stdinCopy.Remove();
  if (options.writeLog && !options.logPath.empty()) {
    std::string reason;
    // errno is read right after this call, before anything else can change it. Apart from the
    // cancelled wait, a log that cannot be written leaves the exit code as it is.
    const bool written = console.WriteLogFile(options.logPath, &reason);
    // A stop signal that ended the wait for the log's reader stopped the run.
    if (!written && errno == ECANCELED && exitCode == kExitOk) exitCode = kExitSplitFailed;
    // Printed directly, since the log that WriteError would add to has just failed. Only missing
    // output suppresses this message, not --silent.
    if (!written && ConsoleState().outputAvailable) {
      std::fprintf(stderr, "%s\n",
                   FormatText(Translate("Cannot write the log file %s: %s"),
                              {options.logPath, reason})
                       .c_str());
      std::fflush(stderr);
    }
  }
  return exitCode;
}

// ---- Standard input ----------------------------------------------------------------------------

std::string TStdinCopy::TempFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A variable that names no existing folder is passed over, so the next candidate gets its
    // turn.
    if (LongDirectoryExists(folder)) return folder;
  }
  return "/tmp";
}

bool TStdinCopy::Create(int* fd, std::string* reason) {
  // One object holds one copy at a time; an earlier one is deleted before its paths are replaced.
  Remove();
  const std::string temp = TempFolder();
  for (int attempt = 0; attempt < kStdinNameAttempts; ++attempt) {
    std::string digits = NewSetId();
    digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
    const std::string candidate =
        JoinPath(temp, "kelvra-stdin-" + std::to_string(::getpid()) + "-" + digits + ".tmp");
    // A private folder of our own: the file inside it is named "stdin", the name that stands for
    // standard input in piece names and metadata.
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      // Only a name already taken is worth another id. Any other error, such as a missing
      // permission, would come back with each name.
      if (errno == EEXIST) continue;
      *reason = std::strerror(errno);
      return false;
    }
    const std::string file = candidate + "/" + kStdinFileName;
    const int opened =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened < 0) {
      *reason = std::strerror(errno);
      ::rmdir(candidate.c_str());
      return false;
    }
    // The paths are stored only after both creations succeeded, so Remove touches nothing this
    // object did not make. The open descriptor passes to the caller, who closes it.
    folder = candidate;
    path = file;
    *fd = opened;
    return true;
  }
  *reason = FormatText(Translate("no free name in %s"), {temp});
  return false;
}

void TStdinCopy::Remove() {
  // The file goes first because rmdir removes only an empty folder. The cleared paths make a
  // second call do nothing, which matters as RunConsole calls this before the destructor does.
  if (!path.empty()) ::unlink(path.c_str());
  if (!folder.empty()) ::rmdir(folder.c_str());
  path.clear();
  folder.clear();
}

bool CopyStdin(int in, int out, std::string* reason) {
  std::vector<char> buffer(kStdinBlockBytes);
  for (;;) {
    // Waiting here rather than in read lets a stop signal end the copy even while the sender is
    // idle.
    if (!WaitForInput(in)) {
      *reason = Translate("Stopped by a signal");
      return false;
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      // None of these is the end of the input: the loop goes back to WaitForInput, which waits for
      // data or reports the stop.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      *reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the rest of the block is offered again from where
    // it stopped.
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t written = ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        *reason = std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(written);
    }
  }
}

bool CreateStdinCopy(TStdinCopy& copy, std::string* error) {
  int fd = -1;
  std::string reason;
  if (!copy.Create(&fd, &reason)) {
    *error = FormatText(Translate("Standard input could not be copied to %s: %s"),
                        {TStdinCopy::TempFolder(), reason});
    return false;
  }
  bool ok = CopyStdin(STDIN_FILENO, fd, &reason);
  // Some file systems report a write error only at close, so its result counts too. The descriptor
  // is closed in either case, and an earlier failure keeps its own reason.
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (!ok) {
    *error = FormatText(Translate("Standard input could not be copied to %s: %s"),
                        {copy.Path(), reason});
    // Follows the message, because Remove clears the path that the message names.
    copy.Remove();
    return false;
  }
  return true;
}

}  // namespace kelvra
