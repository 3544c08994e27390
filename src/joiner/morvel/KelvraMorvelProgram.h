// The program block of Morvel, the companion joiner: reads the command line, installs the
// language, and chooses among the Self-Uniting run (a description beside the program or named
// with "--ini"), the join without any window ("-n -q") and the join window. The windows and the
// usage box belong to the host, so that the choice is tested without a display and the windowless
// paths never start the toolkit.
// Main thread of a one-shot process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra {

struct TMorvelCommandLine {
  std::string piece;     // a plain argument
  std::string output;    // "-o"
  std::string iniPath;   // "--ini"
  std::string language;  // "--lang" (first pass)
  bool iniGiven = false;
  bool overwrite = false;  // "-y"
  bool neverAsk = false;   // "-n"
  bool quiet = false;      // "-q"
  // "-n" and "-q": no window at all.
  bool Windowless() const { return neverAsk && quiet; }
};

// What the program block asks of its surroundings.
class TMorvelHost {
 public:
  virtual ~TMorvelHost() = default;
  // The usage box (an error box when isError); without a display its text goes to standard error.
  virtual void ShowUsageBox(const std::string& text, bool isError) = 0;
  // The Self-Uniting run from the description; its exit code.
  virtual int32_t RunSelfUniting(const std::string& iniPath, const TMorvelCommandLine& line,
                                 bool languageGiven) = 0;
  // The join window until it closes; the exit code it recorded.
  virtual int32_t RunJoinWindow(const TMorvelCommandLine& line) = 0;
  // A message for standard error (the windowless join's failure).
  virtual void PrintError(const std::string& text) = 0;
};

// The whole program: arguments without the program's name, the program's own path; exit code.
int32_t RunMorvel(const std::vector<std::string>& args, const std::string& exePath,
                  TMorvelHost& host);

// The usage box's text, with message and an empty line first when message is not empty.
std::string UsageText(const std::string& message);

// The caption of every window and box of the program.
std::string MorvelCaption();

}  // namespace kelvra
