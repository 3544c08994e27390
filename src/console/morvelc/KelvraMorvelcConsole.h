// The console of one morvelc process: where its texts go, how it reads a reply, and how SIGINT
// and SIGTERM reach a running join.
//
// Texts meant for standard output can be sent to standard error instead (for "-o -", where
// standard output carries only the rebuilt file). Replies are read a byte at a time from
// standard input, so nothing past the reply's line is taken from a pipe.
//
// The stop signals are caught by a handler that does no work of its own: it sets a flag, aborts
// the registered engine (an atomic store) and writes one byte to a pipe, which wakes a prompt
// waiting for its reply. The join then stops at its next block and removes its temporary output.
// SIGPIPE and SIGXFSZ are ignored: a reader that went away or a file-size limit is a write error,
// never a silent death.
//
// One TConsoleIO per process, used from the main thread only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvra {

class TMoteurMorvel;

class TConsoleIO {
 public:
  TConsoleIO() = default;
  TConsoleIO(const TConsoleIO&) = delete;
  TConsoleIO& operator=(const TConsoleIO&) = delete;

  // From now on texts meant for standard output go to standard error.
  void TextToStandardError() { text = stderr; }
  bool TextGoesToStandardError() const { return text == stderr; }

  // text and a line break on the text output.
  void Line(std::string_view line);
  // text without a line break, flushed (progress, prompts).
  void Write(std::string_view part);
  // text and a line break on standard error.
  void ErrorLine(std::string_view line);
  // Writes the prompt, then reads one line from standard input, trimmed; "" at the end of the
  // input. False, with an empty reply, when a stop signal came before or during the wait.
  bool Ask(std::string_view prompt, std::string* reply);

 private:
  std::FILE* text = stdout;
};

// Installs the handlers: SIGPIPE and SIGXFSZ ignored, SIGINT and SIGTERM caught. Call once, early in main.
// False with the reason when the wake-up pipe or a handler cannot be set up.
bool InstallStopSignals(std::string* err);
// A stop signal has arrived.
bool StopRequested();

// While it lives, a stop signal aborts engine (at once, when one came already). The destructor
// waits for a handler that is using the engine on another thread before it returns.
class TStopWatch {
 public:
  explicit TStopWatch(TMoteurMorvel& engine);
  ~TStopWatch();
  TStopWatch(const TStopWatch&) = delete;
  TStopWatch& operator=(const TStopWatch&) = delete;
};

// Text from outside (a description, piece names, trailer texts) made safe to print on a
// terminal: CR LF and lone CR become LF, other control bytes except tab (and DEL) become "?", so
// that no escape sequence in a received file can drive the user's terminal.
std::string PrintableText(std::string_view text);
// The same for a value shown on one line: line breaks become "?" too.
std::string PrintableLine(std::string_view text);

}  // namespace kelvra
