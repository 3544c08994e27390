// morvelc, the console joiner: rebuilds a file from a piece set on the console, lists or
// verifies a set, writes the result to a file or to standard output, and asks about missing or
// damaged pieces on the console. Started beside a Self-Uniting description (or with "--ini") it
// runs that description through the companion run with a console adapter.
//
// The join engine runs on the main thread: its events are plain calls into the console, and
// reading a reply blocks the join. A copy of this program travels with piece sets to servers
// without a desktop, so it links nothing of one.
//
// Everything here runs on the main thread of a one-shot process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraInspect.h"
#include "KelvraMorvelcConsole.h"

namespace kelvra {

// Exit codes, shared with the window joiner.
constexpr int kMorvelcExitOk = 0;             // rebuilt; also help, version, listing
constexpr int kMorvelcExitUsage = 1;          // "-o -" on a terminal included
constexpr int kMorvelcExitSetUnreadable = 2;  // or the description
constexpr int kMorvelcExitPieceProblem = 3;   // missing, not of this set, damaged, short, unreadable
constexpr int kMorvelcExitOutputProblem = 4;  // is a piece, exists, cannot be written, no space
constexpr int kMorvelcExitResultDiffers = 5;  // the rebuilt file stays on disk
constexpr int kMorvelcExitAborted = 6;        // stopped by the user
constexpr int kMorvelcExitOther = 7;          // anything else, exceptions

// One console join: what the user asked for.
struct TRun {
  std::string piece;        // any piece of the set
  std::string output;       // "-o"; empty: the folder of the set + the original name
  std::string crcFile;      // "-c": a CRC file to verify a raw set against
  int32_t bufferKB = 64;    // "-b", 1 to 65536
  bool verifyOnly = false;  // "-v"
  bool overwrite = false;   // "-y"
  bool skipBadPieces = false;  // "-k": past missing or damaged pieces without asking
  bool neverAsk = false;    // "-n": every question is answered "stop"
  bool inspectOnly = false;  // "-i"
  bool quiet = false;       // "-q": no progress, no listing, no information lines
  bool noSha = false;       // "--no-sha"
  bool toStdout = false;    // "-o -"
};

// The whole program: arguments (without the program's name) in, exit code out. exePath is the
// running program's path, whose ".ini" beside it is the default description.
int RunMorvelc(const std::vector<std::string>& args, const std::string& exePath,
               TConsoleIO& io);

// The running program's path (/proc/self/exe); "" when unknown.
std::string RunningProgramPath();

// One join on the main thread; the exit code. *everyPieceSound (may be null) is set true only
// when the file was rebuilt with every piece as it was (none skipped, short or damaged).
int RunJoin(const TRun& run, TConsoleIO& io, bool* everyPieceSound = nullptr);

// The usage on the text output, the program banner first when asked.
void PrintUsage(TConsoleIO& io, bool withBanner);

// The set listing on the text output.
void PrintSetInfo(const TUniteSetInfo& info, TConsoleIO& io);

}  // namespace kelvra
