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
      const int error = errno;
      (void)::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    const int32_t value = child < 0 ? -errno : child;
    (void)::write(report[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The intermediate's report (the program's id or -errno), then the program's exec error, or
  // the end of the pipe when exec succeeded.
  int32_t values[2] = {0, 0};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(values) + got, sizeof values - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof values) break;
  }
  ::close(report[0]);
  if (got < sizeof(int32_t)) return ECHILD;
  if (values[0] < 0) return -values[0];
  if (got == sizeof values) return values[1] != 0 ? values[1] : ECHILD;
  *pid = values[0];
  return 0;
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
  const std::string listPath =
      GetTempFolder() + ShellListFileName(static_cast<uint32_t>(::getpid()), TickCountMs());
  // Never an existing name: the temporary folder may be shared, and a name planted there (a
  // link, another user's file) must not receive the selection nor be truncated.
  const int fd = ::open(listPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (err != nullptr) *err = listPath + ": " + std::strerror(errno);
    return std::string();
  }
  const bool written = WriteAllTo(fd, content);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    if (err != nullptr) *err = listPath + ": " + std::strerror(written ? errno : writeError);
    ::unlink(listPath.c_str());
    return std::string();
  }
  return listPath;
}

HRESULT LaunchMain(TLaunchAction action, const TPathArray& paths) {
  if (action == TLaunchAction::laNone || paths.empty()) return E_INVALIDARG;
  const std::string folder = LibraryFolder();
  const std::string exe = folder + std::string(kMainProgramName);
  std::vector<std::string> argv = LaunchArguments(action, paths, exe);
  if (action == TLaunchAction::laSplit && CommandLineUnits(argv) > kMaxCommandLineUnits) {
    std::string err;
    const std::string list = WriteListFile(paths, &err);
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
