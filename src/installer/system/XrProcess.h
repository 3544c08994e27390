// Starting programs for the installer runtime: always from an argument vector (posix_spawn),
// never through a shell. A command line written the Windows way is split by the Windows rules
// first. Elevation goes through an elevator, which tests replace with a recorder.
// Any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

// Splits a command line as Windows programs do: the program name ends at the first blank or, when
// it begins with a double quote, at the next double quote; the arguments follow the C runtime
// rules (blanks separate outside quotes; 2n backslashes before a quote give n and the quote
// toggles quoting, 2n+1 give n and a literal quote; "" inside quotes is a literal quote).
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// Joins parameters with blanks, each quoted when it holds a blank.
std::string JoinQuotedParameters(const std::vector<std::string>& parameters);

struct TXrSpawnRequest {
  std::string program;            // a name without "/" is looked up in PATH
  std::vector<std::string> argv;  // argv[0] included
  std::string workingFolder;      // "" keeps the current folder
};

// Starts the program with the host's standard input, output and error and no other descriptor.
// False with *errorNumber (an errno value) when it could not be started.
bool SpawnProgram(const TXrSpawnRequest& request, pid_t* pid, int* errorNumber);

// Waits for the child to end, calling pump between slices of sliceMs. Returns its exit status
// (128 + the signal number when a signal ended it), or -1 when it cannot be waited for.
int WaitForChild(pid_t pid, int sliceMs, const std::function<void()>& pump);

// Reaps children that ended without anybody waiting for them (not waited on by ExecuteProgram).
class TXrChildReaper {
 public:
  void Add(pid_t pid) { pending.push_back(pid); }
  void ReapEnded();

 private:
  std::vector<pid_t> pending;
};

// Starts a program with administrator rights.
class TXrElevator {
 public:
  virtual ~TXrElevator() = default;
  virtual bool StartElevated(const std::string& program, const std::vector<std::string>& args,
                             pid_t* pid, std::string* err) = 0;
};

// The argument vector that runs program with args through pkexec: pkexec clears the environment,
// so env hands the display variables (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR) on.
std::vector<std::string> ElevationCommand(const std::string& program, const std::vector<std::string>& args);

// pkexec through ElevationCommand. Programs must be absolute paths without "=" (env would take
// such a name for a variable).
std::unique_ptr<TXrElevator> MakePkexecElevator();
// Test hook: appends each request as one JSON line {"program","args"} to logPath and starts the
// program directly, without elevation.
std::unique_ptr<TXrElevator> MakeRecordingElevator(std::string logPath);
// The recorder when XRCORE_TEST_ELEVATION_LOG names a file, else pkexec.
std::unique_ptr<TXrElevator> MakeElevatorFromEnvironment();

// This process's parameters after the program name (/proc/self/cmdline).
std::vector<std::string> ProcessParameters();
// The running program's path (/proc/self/exe).
std::string ProcessProgramPath();

}  // namespace kelvra::xr
