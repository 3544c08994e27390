// RunMorvelc: the language, the arguments, and the choice between a Self-Uniting run and a
// console join.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include "KelvraBanner.h"
#include "KelvraCompanionRun.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraMorvelc.h"
#include "KelvraMorvelcCompanion.h"

namespace kelvra {

namespace {

// The usage after the title; the two lines that show only the command syntax stay as they are
// in every language.
struct TUsageLine {
  std::string_view text;
  bool translated;
};
constexpr TUsageLine kUsageLines[] = {
    {"Morvel 4 — reassembles a piece set", true},
    {"morvelc <piece> [-o <output>] [-c <file.crc>] [-b <KB>] [-v] [-y] [-k] [-n] [-i] [-q] "
     "[--no-sha]",
     false},
    {"morvelc [--ini <file.ini>]   Self-Uniting mode: the .ini next to the app", true},
    {"morvelc --help | --version", false},
    {"  -o  output file (default: folder of the set + original name; - = standard output)", true},
    {"  -c  Total Commander .crc to verify a raw set against", true},
    {"  -b  buffer size in KB (default 64)", true},
    {"  -v  verify only, write nothing     -y  overwrite the output", true},
    {"  -k  skip bad pieces without asking -n  never ask, stop on a problem", true},
    {"  -i  inspect only                   -q  quiet", true},
    {"  --no-sha  do not check the SHA-256 of the result (Kelvra 4 sets; the CRC-32 checks stay)",
     true},
    {"  --lang <code>  language of the messages (fr, zh_TW...; default: the system's)", true},
    {"Exit: 0 ok, 1 usage, 2 set unreadable, 3 stopped on a piece, 4 output problem,", true},
    {"      5 result differs from the original (output kept), 6 aborted, 7 other error", true},
};

constexpr std::string_view kBannerName = "Morvel";

// "-b"'s value: a decimal integer, else 0 (which the range check refuses).
int32_t IntegerOrZero(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Standard output can carry the rebuilt file: it is open and no terminal.
bool StandardOutputRedirected() {
  return ::fcntl(STDOUT_FILENO, F_GETFL) >= 0 && ::isatty(STDOUT_FILENO) == 0;
}

// The language named by the last "--lang" that has a value after it; "" when there is none.
std::string LanguageArgument(const std::vector<std::string>& args) {
  std::string lang;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang") lang = i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return lang;
}

int UsageError(TConsoleIO& io, const std::string& offending) {
  if (!offending.empty()) io.ErrorLine(FormatText(Translate("Unknown option: %s"), {offending}));
  PrintUsage(io, false);
  return kMorvelcExitUsage;
}

}  // namespace

std::string RunningProgramPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    if (path.size() >= 65536) return std::string();
    path.resize(path.size() * 2);
  }
}

void PrintUsage(TConsoleIO& io, bool withBanner) {
  if (withBanner) io.Line(ProgramBanner(kBannerName));
  for (const TUsageLine& line : kUsageLines) {
    io.Line(line.translated ? Translate(std::string(line.text)) : std::string(line.text));
  }
}

int RunMorvelc(const std::vector<std::string>& args, const std::string& exePath,
               TConsoleIO& io) {
  // 1. The language first, so that every later text is in it.
  const std::string lang = LanguageArgument(args);
  LoadLanguage(ResolveLanguage(lang, std::string()));
  UseUtf8Console();
  const bool languageGiven = !lang.empty();

  // 2. The options, left to right.
  TRun run;
  std::string iniPath;
  bool iniGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--ini" || arg == "-o" || arg == "-c" || arg == "-b" || arg == "--lang") {
      if (i + 1 >= args.size()) return UsageError(io, arg);
      const std::string& value = args[++i];
      if (arg == "--ini") {
        iniPath = value;
        iniGiven = true;
      } else if (arg == "-o") {
        run.output = value;
      } else if (arg == "-c") {
        run.crcFile = value;
      } else if (arg == "-b") {
        run.bufferKB = IntegerOrZero(value);
      }
    } else if (arg == "-v") {
      run.verifyOnly = true;
    } else if (arg == "-y") {
      run.overwrite = true;
    } else if (arg == "-k") {
      run.skipBadPieces = true;
    } else if (arg == "-n") {
      run.neverAsk = true;
    } else if (arg == "-i") {
      run.inspectOnly = true;
    } else if (arg == "-q") {
      run.quiet = true;
    } else if (arg == "--no-sha") {
      run.noSha = true;
    } else if (arg == "-h" || arg == "--help" || arg == "-?") {
      PrintUsage(io, true);
      return kMorvelcExitOk;
    } else if (arg == "--version") {
      io.Line(ProgramBanner(kBannerName));
      return kMorvelcExitOk;
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(io, arg);
    } else if (!run.piece.empty()) {
      return UsageError(io, std::string());  // a second piece
    } else {
      run.piece = arg;
    }
  }

  // 3. and 4. A description: named, or the one beside the program when nothing else is given.
  if (!iniGiven && run.piece.empty()) iniPath = DefaultDescriptionPath(exePath);
  if (iniGiven || !iniPath.empty()) {
    if (!run.piece.empty()) return UsageError(io, std::string());
    TConsoleCompanionUI ui(io, run.neverAsk, run.overwrite);
    return RunCompanionFromIni(iniPath, ui, languageGiven);
  }

  // 5.
  if (run.piece.empty() || run.bufferKB < 1 || run.bufferKB > 65536) {
    return UsageError(io, std::string());
  }

  // 6. Standard output carries the file alone, named "-" or by a name of its own ("/dev/stdout",
  // or the file the shell redirected it to); every text moves to standard error.
  const bool outputIsStandardOutput =
      run.output == "-" || ProgramDescriptorOf(run.output) == STDOUT_FILENO;
  if (run.output == "-") {
    if (!StandardOutputRedirected()) {
      io.ErrorLine(
          Translate("-o -: the standard output is a console; redirect it to a file or a pipe"));
      return kMorvelcExitUsage;
    }
    run.toStdout = true;
    run.output.clear();
  }
  if (outputIsStandardOutput) {
    run.neverAsk = true;
    io.TextToStandardError();
  }

  // 7.
  return RunJoin(run, io);
}

}  // namespace kelvra
