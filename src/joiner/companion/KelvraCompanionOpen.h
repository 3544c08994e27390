// Opening a file with the desktop's default application, as the Self-Uniting run does with a
// rebuilt file. The desktop opener finds the default handler through GIO, which is loaded at run
// time (dlopen of libgio-2.0.so.0, never linked): the console joiner must start on a server
// without GLib, and there only this step fails, with a clear message.
//
// The handler is started directly from its desktop entry's command line, split into an argument
// vector here; no shell ever sees the file name or the parameters.
//
// TFileOpener is an interface so that tests can stand in for the desktop. The desktop opener is
// stateless apart from the loaded library; call it from one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// A process started to open a file. Destroying it without waiting leaves the process running
// (it is reaped in the background); it is never killed.
class TOpenedProcess {
 public:
  virtual ~TOpenedProcess() = default;
  // Blocks until the process has ended; no time limit.
  virtual void WaitForExit() = 0;
};

class TFileOpener {
 public:
  virtual ~TFileOpener() = default;
  // Opens path with its default application, params as extra arguments, workFolder as its
  // working folder. True when the application was started; *process then receives it, or stays
  // null when the application was started in a way that gives no process to wait for (a
  // D-Bus activated one). False with the reason in *err.
  virtual bool Open(const std::string& path, const std::vector<std::string>& params,
                    const std::string& workFolder, std::unique_ptr<TOpenedProcess>* process,
                    std::string* err) = 0;
};

// The opener of the running desktop, through GIO.
TFileOpener& DesktopFileOpener();
// The same with another library name; tests use a missing one to see the message.
std::unique_ptr<TFileOpener> MakeGioFileOpener(const std::string& libraryName);

// Splits a command line into arguments the way a POSIX shell splits words, without any
// expansion: blanks separate, '...' keeps everything, "..." keeps everything except that a
// backslash escapes " \ $ and `; outside quotes a backslash keeps the next character. "$HOME",
// "*" and ";" are plain text. False when a quote is not closed or the text ends in a lone
// backslash.
bool SplitArguments(std::string_view text, std::vector<std::string>* args);

// The argument vector that starts a desktop entry's command line (its "Exec" value) on one file:
// %f and %F become path, %u and %U uri, %% a "%"; %i, %c, %k and the deprecated codes are
// dropped. params go just before the first argument that names the file; when the command line
// names none, params and then the path are appended. False when the command line is empty or
// cannot be split.
bool BuildLaunchArgv(std::string_view execLine, const std::string& path, const std::string& uri,
                     const std::vector<std::string>& params, std::vector<std::string>* argv);

}  // namespace kelvra
