// The vocabulary of the command-line mode: what one split job holds once the command line, a
// project file and a batch file have been read (TJob, TOptions), the test that sends the
// desktop program into that mode, the option parser with its messages, the console's reading
// of size values, and the help text. Running the job is another module's work; this one only
// reads and checks what the user typed.
//
// Every message is translated (English text as the key) and then formatted. Stateless apart from
// the translation module's catalogue; any thread may call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraAscii.h"  // AsciiLower, AsciiUpper: options, units and replies compare without case
#include "KelvraSplitRequest.h"

namespace kelvra {

// Exit codes of the command-line mode (also listed at the end of the help text).
constexpr int kExitOk = 0;
constexpr int kExitSourceUnreadable = 1;
constexpr int kExitDestination = 2;
constexpr int kExitInvalidSettings = 3;  // refused combination, unusable project or batch file
constexpr int kExitSplitFailed = 4;      // failed or stopped
constexpr int kExitUsage = 5;            // option error, nothing to do

// TJob::sizeMode values.
constexpr int32_t kSizeModeSize = 0;
constexpr int32_t kSizeModeCount = 1;
constexpr int32_t kSizeModePattern = 2;
constexpr int32_t kSizeModeText = 3;  // lines or CSV records

// The settings of one split as the command line, a project file and a batch file build them.
// The *Given flags record what the command line itself held, so that the run can tell an
// option the user typed (honoured or refused) from the same setting inherited from a project
// (dropped silently where it does not apply). A plain record: copy freely.
struct TJob {
  TSplitRequest request;
  int32_t sizeMode = kSizeModeSize;
  int64_t pieceCount = 0;       // pieces for count mode, or text mode by count
  int64_t linesPerPiece = 0;    // records per piece in text mode; 0 = text mode by count
  bool csv = false;             // records are CSV records, not lines
  int64_t maxSize = 0;          // text mode byte limit; 0 none; -1 the project's is unreadable
  bool maxSizeGiven = false;
  bool metadataChosen = false;  // "--metadata", or a project holding noPieceHeaders
  bool pieceCountGiven = false;
  bool destGiven = false;
  std::string overwriteChoice;  // as typed; empty means "refuse"
  TPieceSizeArray firstSizes;
  bool firstSizesGiven = false;
  bool progressiveEnabled = false;  // the project's progressive sizes are on
  bool firstSizesInvalid = false;   // ... and unreadable
  bool throttleInvalid = false;     // the project's low impact mode has no usable rate
  bool crcFileGiven = false;
  bool manifestGiven = false;
  bool joinScriptGiven = false;
  bool raw = false;
  bool maskGiven = false;
  bool fromEndGiven = false;
  bool morvelGiven = false;
  bool regexGiven = false;
  bool piecesListEmpty = false;  // the project enables a piece list that is blank
  bool regexEmpty = false;       // the project enables an empty record expression
};

// A job plus what the command line says about the run around it.
struct TOptions {
  TJob job;
  std::vector<std::string> sources;  // in order; "-" stands for standard input
  std::string projectPath;
  std::string batchPath;
  std::string logPath;
  bool useProject = false;    // "-c" / "--project"
  bool useBatch = false;      // "-b" / "--batch"
  bool executeBatch = false;  // "-i": run the batch file, else only validate it
  bool silent = false;        // "-s": no output at all, never ask
  bool quiet = false;         // "-q" / "--quiet": no progress, no information lines
  bool neverAsk = false;      // "-n"
  bool checkOnly = false;     // "--check"
  bool writeLog = false;
  bool showHelp = false;
  bool showVersion = false;
  bool sourceIsStdin = false;  // "-" was given
};

// The defaults of a console job: the engine's request defaults, then 1 MiB pieces (not the
// engine's own default), size mode and a piece count of 2.
void InitJob(TJob& job);

// The option tables, in their documented order.
std::span<const std::string_view> ValueOptions();  // 29 options that take the next argument
std::span<const std::string_view> FlagOptions();   // 25 flags
std::span<const std::string_view> OldSwitches();   // "go", "c", "t", "b", "i", "s", "l"

// True when the arguments (the program name excluded) ask the desktop program for the
// command-line mode: some argument is "-h", "-?", "-", an entry of either table or a group of
// old switches. Plain paths, "--lang" and the desktop program's own switches are not.
bool IsConsoleInvocation(std::span<const std::string> args);

// A group of old one-letter switches ("-go", "-b-i-t", any letter case): true with the items
// lower-cased in switches (when given). Run-together forms such as "-bit" are no group.
bool IsOldSwitchGroup(std::string_view arg, std::vector<std::string>* switches);

// Reads the arguments (the program name excluded) into options, setting only what they name,
// so it may run over a record already filled from a project or batch file. False with the
// translated message of the first problem; what was set until then stays set. The caller
// prints the message and the help and exits with kExitUsage.
bool ParseOptions(std::span<const std::string> args, TOptions& options, std::string* error);

// One size: a number ("," or "." as the decimal mark) and an optional unit B, K, KB, KIB, M, MB,
// MIB, G, GB, GIB (any case, blanks allowed between). Fractions need a unit. False for anything
// else, for values outside the signed 64-bit range, and for 0 unless allowZero.
bool ParseConsoleSize(std::string_view text, int64_t& value, bool allowZero);

// The help text, translated, one line each, without the banner.
std::vector<std::string> HelpLines();
// Writes the banner line (when not empty) and the help lines to standard output.
void PrintHelp(std::string_view banner);

}  // namespace kelvra
