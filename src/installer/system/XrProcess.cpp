/*
 * Builds argument vectors, starts programs from them with posix_spawn and collects their exit
 * statuses. Both elevators end in SpawnProgram: one wraps the program in a pkexec command, the
 * other logs the request and starts the program directly. A started child stays a zombie until it
 * is waited for, so the caller hands its pid either to WaitForChild or to TXrChildReaper, whose
 * ReapEnded must then be called from time to time.
 */
#include "XrProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

extern char** environ;

namespace kelvra::xr {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Variables that a program elevated by pkexec needs to reach the user's display.
constexpr const char* kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                             "XDG_RUNTIME_DIR"};
// Without a "/", so SpawnProgram looks it up in PATH.
constexpr const char* kPkexec = "pkexec";
constexpr const char* kEnvProgram = "/usr/bin/env";

class TPkexecElevator final : public TXrElevator {
 public:
  bool StartElevated(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                     std::string* err) override {
    // env takes every leading argument holding "=" as a variable: such a program name would not
    // be run as a program.
    if (program.find('=') != std::string::npos || program.empty() || program[0] != '/') {
      *err = "cannot elevate " + program + ": an absolute path without \"=\" is needed";
      return false;
    }
    TXrSpawnRequest request;
    request.argv = ElevationCommand(program, args);
    request.program = request.argv[0];
    int error = 0;
    // True says only that pkexec itself started. A refused authorization shows up later, in the
    // exit status of the child.
    if (SpawnProgram(request, pid, &error)) return true;
    *err = std::string("cannot start pkexec: ") + std::strerror(error);
    return false;
  }
};

class TRecordingElevator final : public TXrElevator {
 public:
  explicit TRecordingElevator(std::string path) : logPath(std::move(path)) {}
  bool StartElevated(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                     std::string* err) override {
    {
      // The inner scope closes the log before the program starts, so the record is already written
      // out when the child runs.
      std::ofstream log(logPath, std::ios::app);
      // The replace handler puts U+FFFD for bytes that are not UTF-8, where the default handler
      // would throw. The program still gets the original bytes.
      log << nlohmann::json{{"program", program}, {"args", args}}.dump(
                 -1, ' ', false, nlohmann::json::error_handler_t::replace)
          << "\n";
    }
    TXrSpawnRequest request;
    request.program = program;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    int error = 0;
    if (SpawnProgram(request, pid, &error)) return true;
    *err = std::string("cannot start ") + program + ": " + std::strerror(error);
    return false;
  }

 private:
  std::string logPath;
};

// Empty parts between two NULs are kept, so an empty parameter survives. A file that cannot be
// opened gives an empty list.
std::vector<std::string> ReadNulSeparated(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> parts;
  std::string part;
  while (std::getline(in, part, '\0')) parts.push_back(part);
  return parts;
}

}  // namespace

// With only DISPLAY set to ":0", program "/opt/tool" and argument "-x" give: pkexec, /usr/bin/env,
// DISPLAY=:0, /opt/tool, -x.
std::vector<std::string> ElevationCommand(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kPkexec, kEnvProgram};
  for (const char* name : kDisplayVariables) {
    // An unset or empty variable is left out, so env does not define it as empty for the program.
    if (const char* value = std::getenv(name); value && *value) argv.push_back(std::string(name) + "=" + value);
  }
  // The program must follow the assignments: env runs the first operand without "=" and hands the
  // rest to it as arguments.
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size()) return args;
  // The program name: no backslash rules.
  std::string program;
  if (line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    // An unclosed quote makes the rest of the line the program name. After a closing quote no
    // blank is needed: "a b"c gives the program a b and the argument c.
    program = std::string(line.substr(i + 1, close == std::string_view::npos ? line.npos : close - i - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program += line[i++];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool inQuotes = false;
    // A blank ends the argument only outside quotes. An unclosed quote runs to the end of the
    // line.
    while (i < line.size() && (inQuotes || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == '\\') {
          ++count;
          ++i;
        }
        // Backslashes are special only in front of a quote. Three of them and a quote give one
        // backslash and a literal quote; two give one backslash and leave the quote unread, so
        // that the next pass toggles quoting.
        if (i < line.size() && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes a doubled quote adds one quote and quoting goes on: "a""b" is the single
        // argument a"b.
        if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty, so "" on the command line is an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

// The parameters "a b" and "c" become the text "a b" c.
std::string JoinQuotedParameters(const std::vector<std::string>& parameters) {
  std::string out;
  for (const std::string& p : parameters) {
    if (!out.empty()) out += ' ';
    const bool quote = p.find(' ') != std::string::npos;
    out += quote ? "\"" + p + "\"" : p;
  }
  return out;
}

bool SpawnProgram(const TXrSpawnRequest& request, pid_t* pid, int* errorNumber) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets standard input, output and error, and no other descriptor of the host.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The folder changes in the child only, before the program is executed, so a relative program
  // path holding "/" is resolved from the new folder.
  if (!request.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
  }
  std::vector<char*> argv;
  // The pointers borrow the strings of request, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(request.program.c_str()));
  argv.push_back(nullptr);
  const bool searchPath = request.program.find('/') == std::string::npos;
  // Both calls return the error number instead of setting errno, so rc can be passed on as it is.
  const int rc = searchPath
                     ? posix_spawnp(pid, request.program.c_str(), &actions, nullptr, argv.data(), environ)
                     : posix_spawn(pid, request.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  *errorNumber = rc;
  return rc == 0;
}

// Without a pump waitpid blocks and sliceMs is unused. With one it polls: each time the child is
// still running, pump runs and the thread sleeps for one slice.
int WaitForChild(pid_t pid, int sliceMs, const std::function<void()>& pump) {
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, pump ? WNOHANG : 0);
    if (got == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL (9) gives 137, as a shell reports it.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      continue;
    }
    // An interrupted wait is tried again; other errors, such as a child already reaped elsewhere,
    // end the loop.
    if (got < 0 && errno != EINTR) return -1;
    if (got == 0) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
    }
  }
}

void TXrChildReaper::ReapEnded() {
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](pid_t pid) {
                                 int status = 0;
                                 const pid_t got = ::waitpid(pid, &status, WNOHANG);
                                 // ECHILD means the pid is no longer a child to wait for, so it is
                                 // dropped too. A child still running gives 0 and stays in the
                                 // list.
                                 return got == pid || (got < 0 && errno == ECHILD);
                               }),
                pending.end());
}

std::unique_ptr<TXrElevator> MakePkexecElevator() { return std::make_unique<TPkexecElevator>(); }

std::unique_ptr<TXrElevator> MakeRecordingElevator(std::string logPath) {
  return std::make_unique<TRecordingElevator>(std::move(logPath));
}

std::unique_ptr<TXrElevator> MakeElevatorFromEnvironment() {
  const char* log = std::getenv("XRCORE_TEST_ELEVATION_LOG");
  // An empty variable counts as unset.
  if (log && *log) return MakeRecordingElevator(log);
  return MakePkexecElevator();
}

std::vector<std::string> ProcessParameters() {
  std::vector<std::string> parts = ReadNulSeparated("/proc/self/cmdline");
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

std::string ProcessProgramPath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length. Failure gives
  // an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace kelvra::xr
