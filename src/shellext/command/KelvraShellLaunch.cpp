// Starting the desktop program: its argument vector, the list file for long selections, the test
// log hook and the detached start.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraShellExt.h"

extern char** environ;

namespace kelvra {

namespace {

std::atomic<uint64_t> gTickForTests{0};

uint64_t TickCountMs() {
  const uint64_t forTests = gTickForTests.load();
  if (forTests != 0) return forTests;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IsBareShellWord(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("@%+=:,./-_", c) != nullptr;
    if (!plain) return false;
  }
  return true;
}

// The test hook: one line per launch, appended.
HRESULT AppendTestLog(const std::string& logPath, const std::vector<std::string>& argv) {
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return E_FAIL;
  const bool written = WriteAllTo(fd, FormatTestLogLine(argv));
  const bool closed = ::close(fd) == 0;
  return written && closed ? S_OK : E_FAIL;
}

// Marks every descriptor from 3 up close-on-exec, so the child inherits none of the host's.
// Runs between fork and exec: system calls only.
void CloseHostDescriptorsOnExec() {
  if (::syscall(SYS_close_range, 3u, ~0u, static_cast<unsigned>(CLOSE_RANGE_CLOEXEC)) == 0) return;
  rlimit limit{};
  int last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536u) {
    last = static_cast<int>(limit.rlim_cur);
  }
  for (int fd = 3; fd < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// What the children of SpawnDetached report through their pipe: fixed-size records, each sent
// by one write (atomic on a pipe), so that the intermediate's report and the program's exec
// error can arrive in either order and are never taken one for the other.
enum class TSpawnReport : int32_t {
  kProgramId = 1,  // value: the program's process id
  kForkError = 2,  // value: errno of the intermediate's fork
  kExecError = 3,  // value: errno of the program's execve
};
struct TSpawnRecord {
  TSpawnReport kind;
  int32_t value;
};

// Runs between fork and exec: system calls only.
void SendSpawnRecord(int fd, TSpawnReport kind, int32_t value) {
  const TSpawnRecord record{kind, value};
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// Starts the program detached from the host: an intermediate child starts it and ends at once,
// so the host, which never waits for it, is left with no zombie. On success *pid is the
// program's id; else the system error of the failed step.
int SpawnDetached(const std::string& exe, const std::vector<std::string>& argv,
                  const std::string& folder, pid_t* pid) {
  // Everything the children use is prepared before fork: only system calls run after it.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (middle == 0) {
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
      CloseHostDescriptorsOnExec();
      if (!folder.empty()) (void)::chdir(folder.c_str());
      ::execve(exe.c_str(), args.data(), environ);
      SendSpawnRecord(report[1], TSpawnReport::kExecError, errno);
      ::_exit(127);
    }
    if (child < 0) {
      SendSpawnRecord(report[1], TSpawnReport::kForkError, errno);
    } else {
      SendSpawnRecord(report[1], TSpawnReport::kProgramId, child);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Every record up to the end of the pipe, which comes once the intermediate has ended and the
  // program has either started (the pipe closes on exec) or reported why it could not.
  int execError = 0;
  int forkError = 0;
  pid_t program = 0;
  TSpawnRecord record{};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&record) + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got < sizeof record) continue;
    got = 0;
    switch (record.kind) {
      case TSpawnReport::kProgramId: program = record.value; break;
      case TSpawnReport::kForkError: forkError = record.value; break;
      case TSpawnReport::kExecError: execError = record.value; break;
    }
  }
  ::close(report[0]);
  if (execError != 0) return execError;
  if (forkError != 0) return forkError;
  if (program <= 0) return ECHILD;
  *pid = program;
  return 0;
}

// Removes the folder made for a list file (see WriteListFile), if the list lies in one.
void RemoveListFolder(const std::string& listPath) {
  const std::string folder = listPath.substr(0, listPath.rfind('/') + 1);
  if (folder != GetTempFolder()) ::rmdir(folder.c_str());
}

// Removes a list file that was written but will never be read, with its folder.
void RemoveListFile(const std::string& listPath) {
  ::unlink(listPath.c_str());
  RemoveListFolder(listPath);
}

std::string PackageNameOfPid(pid_t pid) {
  // A Linux process has no package identity; its program's name stands in for it.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 0) return "none (" + std::to_string(errno) + ")";
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

}  // namespace

void SetShellTickForTests(uint64_t tickMs) { gTickForTests.store(tickMs); }

std::vector<std::string> LaunchArguments(TLaunchAction action, const TPathArray& paths,
                                         const std::string& exe) {
  std::vector<std::string> argv{exe};
  switch (action) {
    case TLaunchAction::laUnite:
      argv.emplace_back(kLaunchOptionUnite);
      argv.push_back(paths.front());
      break;
    case TLaunchAction::laProject:
      argv.emplace_back(kLaunchOptionOpen);
      argv.push_back(paths.front());
      break;
    case TLaunchAction::laSplit:
    case TLaunchAction::laNone:
      argv.insert(argv.end(), paths.begin(), paths.end());
      break;
  }
  return argv;
}

std::size_t CommandLineUnits(const std::vector<std::string>& argv) {
  std::size_t units = 0;
  for (const std::string& arg : argv) units += Utf8ToWide(arg).size() + 2;
  return argv.empty() ? 0 : units + argv.size() - 1;
}

std::string FormatTestLogLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    if (IsBareShellWord(arg)) {
      line += arg;
      continue;
    }
    line += '\'';
    for (const char c : arg) {
      if (c == '\'') {
        line += "'\"'\"'";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line + "\n";
}

std::string WriteListFile(const TPathArray& paths, std::string* err) {
  std::string content;
  for (const std::string& path : paths) {
    if (!FitsShellListLine(path)) {
      if (err != nullptr) *err = "a path holds a line break: " + path;
      return std::string();
    }
    content += path;
    content += kShellListLineEnd;
  }
  // In a shared temporary folder anyone may create names in advance, and a planted name would
  // make every start fail: the list goes into a folder made for it there (mode 0700, random
  // name), where nobody else can create anything. The user's runtime folder is private already.
  std::string folder = GetTempFolder();
  if (!TempFolderIsPrivate()) {
    std::string pattern = folder + std::string(kShellListPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      if (err != nullptr) *err = pattern + ": " + std::strerror(errno);
      return std::string();
    }
    folder = pattern + "/";
  }
  const std::string listPath =
      folder + ShellListFileName(static_cast<uint32_t>(::getpid()), TickCountMs());
  // Never an existing name: a name planted there (a link, another user's file) must not receive
  // the selection nor be truncated.
  const int fd = ::open(listPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (err != nullptr) *err = listPath + ": " + std::strerror(errno);
    RemoveListFolder(listPath);
    return std::string();
  }
  const bool written = WriteAllTo(fd, content);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    if (err != nullptr) *err = listPath + ": " + std::strerror(written ? errno : writeError);
    RemoveListFile(listPath);
    return std::string();
  }
  return listPath;
}

HRESULT LaunchMain(TLaunchAction action, const TPathArray& paths) {
  if (action == TLaunchAction::laNone || paths.empty()) return E_INVALIDARG;
  const std::string folder = LibraryFolder();
  const std::string exe = folder + std::string(kMainProgramName);
  std::vector<std::string> argv = LaunchArguments(action, paths, exe);
  std::string list;
  if (action == TLaunchAction::laSplit && CommandLineUnits(argv) > kMaxCommandLineUnits) {
    std::string err;
    list = WriteListFile(paths, &err);
    if (list.empty()) {
      DebugLog("WriteListFile failed: " + err);
      ReloadCatalogIfChanged();
      ShowShellMessage(FormatText(Translate("The list of the selected files cannot be written to %s."),
                                  {GetTempFolder()}));
      return E_FAIL;
    }
    argv = {exe, std::string(kLaunchOptionFileList), list};
  }

  const char* testLog = std::getenv("KELVRA_SHELL_TEST_LOG");
  if (testLog != nullptr && testLog[0] != '\0') return AppendTestLog(testLog, argv);

  if (!LongFileExists(exe)) {
    if (!list.empty()) RemoveListFile(list);
    ReloadCatalogIfChanged();
    ShowShellMessage(FormatText(
        Translate("Kelvra was not found next to the shell extension (%s). Please reinstall Kelvra."),
        {exe}));
    return E_FAIL;
  }
  pid_t pid = 0;
  const std::string workingFolder = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  const int error = SpawnDetached(exe, argv, workingFolder, &pid);
  if (error != 0) {
    // The program never ran, so nobody will read the list.
    if (!list.empty()) RemoveListFile(list);
    const HRESULT hr = HResultFromErrno(error);
    DebugLog("CreateProcess failed " + HResultHex(hr));
    return hr;
  }
  if (DebugLogEnabled()) {
    DebugLog("CreateProcess pid " + std::to_string(pid) + " child package " + PackageNameOfPid(pid));
  }
  return S_OK;
}

}  // namespace kelvra
