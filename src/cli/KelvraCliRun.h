// The command-line mode from start to exit code: language, preferences, default project, project
// or batch file and options (two passes, so that options override the files), standard input as
// a source, one split per source with its checks, description lines and overwrite question, the
// split worker driven from the main thread, and the log file written once at the end.
//
// TConsole is the console and log of one run and the receiver of the split worker's events. The
// worker raises them as blocking synchronised calls that the main thread runs while it pumps its
// queue in 20 ms slices, so the handlers, the prompts and the log never run at the same time.
//
// Threads: everything here runs on the main thread; the worker touches nothing of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "KelvraCliOptions.h"
#include "KelvraSplitRequest.h"

namespace kelvra {

class TKelvraThread;

// Process-wide console state. outputAvailable: standard output can be written (else nothing is
// printed and nothing asked; the log file still works). inputAvailable: replies can be read from
// standard input (off once standard input became the source). outputIsConsole: standard output
// is a terminal of a program that attached to its parent's console.
struct TConsoleState {
  bool outputAvailable = true;
  bool inputAvailable = true;
  bool outputIsConsole = false;
};
TConsoleState& ConsoleState();

// The log's first line: the version, then the local time of the run ("yyyy-mm-dd hh:nn:ss").
// An existing file whose first line is not this heading is never replaced by a log.
constexpr const char* kLogHeading = "Kelvra %s command line — %s";

// The console and log of one run. Borrows the worker of the split in progress (thread), which
// the run frees before the console.
class TConsole {
 public:
  TKelvraThread* thread = nullptr;  // not owned
  bool quiet = false;               // no information lines, no progress
  bool silent = false;              // no error lines either
  bool neverAsk = false;            // questions are answered "stop" without asking
  std::vector<std::string> log;     // every line for the log file, in order
  // Every file the run reads or writes by name (sources, project and batch files, pieces,
  // companion files): the log file is never one of them.
  std::vector<std::string> runFiles;
  int32_t lastTotalPercent = -1;    // on the open progress line; -1 when none is open
  // The end of the run, as the worker reported it.
  bool done = false;
  bool ok = false;
  int32_t code = 0;
  std::string message;
  int32_t pieceCount = 0;
  int64_t byteCount = 0;

  // The log and, unless quiet, standard output.
  void WriteInfo(const std::string& text);
  // The log and, unless silent, standard error.
  void WriteError(const std::string& text);
  // A line break on standard output when a progress line is open.
  void EndProgressLine();

  // The worker's events.
  void ShowProgress(int32_t piecePercent, int32_t totalPercent);
  void ShowPieceStart(int64_t number, const std::string& path, int64_t size, bool isSkipped);
  void LogPieceEnd(int64_t number, int64_t size, const std::string& name, uint32_t crc32,
                   bool isSkipped, const std::string& sha256);
  void ShowLog(const std::string& text, int32_t level);
  void SplitDone(bool isOk, int32_t jobCode, const std::string& text, int32_t pieces,
                 int64_t bytes);
  void AskOnConsole(int askId, const std::string& queryType, int64_t param,
                    const std::string& path, int64_t remainingBytes);

  // Assigns the six handlers above to the worker's events (OnPaused stays unassigned).
  void AttachTo(TKelvraThread& worker);
  // After a good run: the piece lines of the log take the final CRC-32 and SHA-256 of each
  // piece, which the worker knows only once the trailers are complete.
  void TakeFinalPieceChecksums(const TKelvraThread& worker);
  // Starts a new run's piece bookkeeping (the log itself goes on).
  void ForgetPieces() { pieceLines.clear(); }

  // The log as UTF-8 with CR LF line ends, written as the shell's ">" would: into a stream (a
  // device, a FIFO, a descriptor the program was given such as "/dev/stdout") where it stands;
  // into a new file; or over an existing file in place, which keeps its owner, mode and other
  // names, and only when it is an empty file or a log (its first line is kLogHeading) and none
  // of runFiles (told by identity: links and hard links count). False with the reason and errno
  // set; ECANCELED when a stop signal ended the wait for a stream's stalled reader.
  bool WriteLogFile(const std::string& path, std::string* reason) const;

 private:
  struct TPieceLine {
    int64_t number = 0;
    std::size_t index = 0;  // of its line in log
    std::string name;
    int64_t size = 0;
  };
  std::vector<TPieceLine> pieceLines;
};

// The entry: returns the exit code (kExit*). args are the program's arguments without its name.
// attachConsole is for the desktop program: it checks which standard handles it received; a
// console program passes false and keeps outputAvailable and inputAvailable on.
int RunConsole(bool attachConsole, std::span<const std::string> args);

// One source into dest; returns its exit code. sourceIsStdinCopy: the source is the copy of
// standard input (named "stdin", which stands for it in piece names and metadata).
int RunConsoleSplit(const TOptions& options, const std::string& source, const std::string& dest,
                    bool checkOnly, TConsole& console, bool sourceIsStdinCopy = false);

// Desktop program: takes stock of the standard handles it was started with (see TConsoleState).
// A missing standard error becomes standard output. True when output is available.
bool AttachParentConsole();
// One reply line from standard input, trimmed; "Q" when nothing can be read (no console, the
// input used up, at its end, a failed or interrupted read).
std::string ReadAnswer();

// The overwrite question for existing pieces: "overwrite", "rename", "skip" or "" (stop).
std::string AskDestinationConflict(const TSplitRequest& request, int64_t plannedPieces,
                                   TConsole& console);
// "pieces of 1048576 bytes", "3 pieces (350 bytes each)", ...
std::string DescribePieces(const TSplitRequest& request, int32_t sizeMode, int64_t pieceCount);
// "Metadata:    none (raw pieces)" or the V4 line with the planned trailer size and set id.
std::string DescribeMetadata(const TSplitRequest& request, const std::string& source);
// The exit code of a preparation's job code.
int SplitExitCode(int32_t code);
// The piece name mask of a text-mode split: the default mask "disk{num}.kvd" becomes
// "{ofw}_{oru}{ore}"; any other mask stays.
std::string TextModeMask(const std::string& mask);

// The copy of standard input: a private folder "kelvra-stdin-<pid>-<32 hex>.tmp" (mode 0700,
// created exclusively) in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, holding the file "stdin"
// (mode 0600, created exclusively). Removes both on destruction.
class TStdinCopy {
 public:
  TStdinCopy() = default;
  ~TStdinCopy() { Remove(); }
  TStdinCopy(const TStdinCopy&) = delete;
  TStdinCopy& operator=(const TStdinCopy&) = delete;

  // Creates the folder and the empty file; false with the reason. fd receives the open file.
  bool Create(int* fd, std::string* reason);
  void Remove();
  const std::string& Folder() const { return folder; }
  const std::string& Path() const { return path; }
  // The folder the copy is made in (without trailing "/").
  static std::string TempFolder();

 private:
  std::string folder;
  std::string path;
};
// Creates the copy and fills it from standard input in 1 MiB blocks until its end. False with
// the message "Standard input could not be copied to %s: %s" in *error.
bool CreateStdinCopy(TStdinCopy& copy, std::string* error);
// Copies from in to out until in ends; false with the reason (also when interrupted by a stop
// signal).
bool CopyStdin(int in, int out, std::string* reason);

// SIGINT and SIGTERM while a run is in progress: a flag the main loop looks at between pump
// slices (it then aborts the worker, which removes its temporary files); SIGPIPE and SIGXFSZ
// are ignored (a gone reader and a file-size limit are write errors).
// Installed for the lifetime of the object, restored afterwards.
class TConsoleStopSignals {
 public:
  TConsoleStopSignals();
  ~TConsoleStopSignals();
  TConsoleStopSignals(const TConsoleStopSignals&) = delete;
  TConsoleStopSignals& operator=(const TConsoleStopSignals&) = delete;
};
bool ConsoleStopRequested();
// Waits until fd can be read (or is at its end or in error): true; false as soon as a stop
// signal came (also when it came before the wait).
bool WaitForInput(int fd);

}  // namespace kelvra
