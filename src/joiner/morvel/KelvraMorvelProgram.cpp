/*
 * Turns the command line into one of three runs: Self-Uniting through the host, a quiet join
 * without a window, or the join window. RunMorvel reads the arguments twice, because the language
 * and the flags that silence boxes must be known before the second pass can report a mistake. The
 * order of the later tests decides the mode, and each path ends in the exit code that is returned.
 */
#include "KelvraMorvelProgram.h"

#include <string_view>

#include "KelvraCompanionRun.h"
#include "KelvraI18n.h"
#include "KelvraMorvelRunner.h"

namespace kelvra {

namespace {

// The spaces are cut after the translation, so the text is looked up with its indentation and
// shown without it.
std::string TrimmedTranslation(const char* text) {
  std::string line = Translate(text);
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

}  // namespace

std::string MorvelCaption() { return "Morvel 4"; }

std::string UsageText(const std::string& message) {
  const char* const kLines[] = {
      "Morvel 4 \u2014 reassembles a piece set",
      "",
      "Morvel [<piece>] [-o <output>] [-y] [-n] [-q] [--lang <code>]",
      "Morvel [--ini <file.ini>] [-y] [-n] [-q] [--lang <code>]",
      "",
      "<piece>  any piece of the set: the window opens on it",
      "--ini <file>  Self-Uniting mode from this .ini (default: the .ini next to the app)",
      "-o <file>  output file (default: folder of the set + original name)",
      "-y  overwrite the output file",
      "-n  never ask, stop on a problem, start at once and close at the end",
      "-q  with -n: no window at all",
  };
  std::string text;
  if (!message.empty()) text = message + "\n\n";
  // An empty entry becomes a blank line without being sent to Translate.
  for (const char* line : kLines) text += (*line != '\0' ? Translate(line) : std::string()) + "\n";
  text += TrimmedTranslation(
      "  --lang <code>  language of the messages (fr, zh_TW...; default: the system's)");
  text += "\n\n";
  text += TrimmedTranslation(
      "Exit: 0 ok, 1 usage, 2 set unreadable, 3 stopped on a piece, 4 output problem,");
  text += " ";
  text += TrimmedTranslation(
      "      5 result differs from the original (output kept), 6 aborted, 7 other error");
  return text;
}

int32_t RunMorvel(const std::vector<std::string>& args, const std::string& exePath,
                  TMorvelHost& host) {
  TMorvelCommandLine line;
  // 1. First pass: the language and the two flags that decide whether any box may show.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang" && i + 1 < args.size()) line.language = args[i + 1];
    if (args[i] == "-n") line.neverAsk = true;
    if (args[i] == "-q") line.quiet = true;
  }
  // 2.
  LoadLanguage(ResolveLanguage(line.language, std::string()));
  const bool languageGiven = !line.language.empty();

  // Requested help is shown even in a windowless run; a usage error there is reported by its code
  // alone. Returning the code lets callers end with one statement.
  const auto usage = [&](const std::string& message, int32_t code) {
    if (code == kMorvelExitOk || !line.Windowless()) host.ShowUsageBox(UsageText(message), code != 0);
    return code;
  };

  // 3. Second pass, left to right.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that lacks its value as the last argument falls through to the test for a leading
    // dash, so a final "-o" is reported as an unknown option. The value of "--lang" is skipped
    // here so that it is not taken for a piece.
    if ((arg == "--ini" || arg == "-o" || arg == "--lang") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (arg == "--ini") {
        line.iniPath = value;
        line.iniGiven = true;
      } else if (arg == "-o") {
        line.output = value;
      }
    } else if (arg == "-y") {
      line.overwrite = true;
    } else if (arg == "-n" || arg == "-q") {
      // read in the first pass
    } else if (arg == "-h" || arg == "--help" || arg == "-?") {
      return usage(std::string(), kMorvelExitOk);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(FormatText(Translate("Unknown option: %s"), {arg}), kMorvelExitUsage);
    } else if (!line.piece.empty()) {
      return usage(std::string(), kMorvelExitUsage);
    } else {
      line.piece = arg;
    }
  }

  // 4.
  std::string description = line.iniPath;
  // The default description is looked up only when neither a piece nor "--ini" was given; naming a
  // piece therefore always leads to a join.
  if (!line.iniGiven && line.piece.empty()) description = DefaultDescriptionPath(exePath);

  // 5.
  if (line.iniGiven || !description.empty()) {
    if (!line.piece.empty()) return usage(std::string(), kMorvelExitUsage);
    return host.RunSelfUniting(description, line, languageGiven);
  }
  // 6.
  if (line.neverAsk && line.piece.empty()) return usage(std::string(), kMorvelExitUsage);
  // 7.
  if (line.Windowless()) {
    std::string error;
    // An output that was not given stays an empty string and is not expanded as a path.
    const int32_t code = RunQuiet(ExpandPath(line.piece),
                                  line.output.empty() ? std::string() : ExpandPath(line.output),
                                  line.overwrite, &error);
    if (code != kMorvelExitOk && !error.empty()) host.PrintError(error);
    return code;
  }
  // 8.
  return host.RunJoinWindow(line);
}

}  // namespace kelvra
