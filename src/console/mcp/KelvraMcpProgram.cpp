#include "KelvraMcpProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraMcp.h"
#include "KelvraMcpInput.h"
#include "KelvraPrefs.h"

namespace kelvra {

namespace {

// The stop signal's number and the descriptor its handler writes to (the input's stop pipe).
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gStopFd = -1;

extern "C" void OnStopSignal(int signalNumber) {
  const int savedErrno = errno;
  if (gStopSignal == 0) gStopSignal = signalNumber;
  const int fd = gStopFd;
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void SetStopHandler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Writes every byte; false when the reader has gone (EPIPE: SIGPIPE is ignored) or any error.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True when nobody can read fd any more: a pipe whose reader has closed it (POLLERR), a socket
// or terminal that has hung up. Files and live readers never count. Does not wait.
bool IsReaderGone(int fd) {
  pollfd watched = {fd, 0, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Single quotes for a shell when the text holds anything but plain path characters.
std::string QuoteForShell(const std::string& text) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void PrintVersion() {
  std::string folder = ConfigFolder();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string text = "Kelvra MCP server (kelvra-mcp) ";
  text.append(kMcpServerVersion).append(", MCP ").append(kMcpLatestProtocol).append("\n");
  text += FormatText(Translate(IsPortable() ? "Settings: %s (portable)" : "Settings: %s"),
                     {folder});
  text += "\n";
  WriteAll(STDOUT_FILENO, text);
}

void PrintUsage(const char* argv0) {
  const std::string folder = ProgramFolder();
  const std::string program = folder.empty() ? std::string(argv0) : folder + "kelvra-mcp";
  std::string text =
      "kelvra-mcp [--verbose] [--lang <code>] | --version\n"
      "MCP server over stdio (docs/reference/kelvra-mcp.md): register it with\n"
      "  claude mcp add kelvra -- ";
  text += QuoteForShell(program);
  text += "\n";
  WriteAll(STDOUT_FILENO, text);
}

}  // namespace

int RunMcpProgram(int argc, char** argv) {
  // A client that closed its end, or a file-size limit, gets the write error, not a silent
  // death that leaves temporary files behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Requests come in on standard input and answers go out on standard output: no file the
  // server reads or writes is ever one of them, whatever name or call leads there.
  DeclareStandardStreamsChannel();

  bool isVerbose = false;
  std::string language;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose") {
      isVerbose = true;
    } else if (arg == "--lang" && i + 1 < argc) {
      language = argv[++i];
    }
  }
  TKelvraOptions options;
  LoadOptions(options);
  LoadLanguage(ResolveLanguage(language, options.language));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lang") {
      ++i;  // its value is a language, not an option
    } else if (arg == "--version") {
      PrintVersion();
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(argv[0]);
      return 0;
    }
  }

  TMcpServer server([](std::string_view line) { return WriteAll(STDOUT_FILENO, line); });
  server.SetVerbose(isVerbose);
  // A client that has gone has closed both ends: no answer could reach it, so its job stops.
  server.SetOutputClosedCheck([] { return IsReaderGone(STDOUT_FILENO); });
  int exitSignal = 0;
  {
    TMcpInput input(STDIN_FILENO, [&server] { server.Queue().WakePump(); });
    server.SetInput(&input);
    gStopFd = input.StopWriteFd();
    SetStopHandler(&OnStopSignal);
    input.Start();
    server.VerboseLog("ready");
    server.Serve();
    SetStopHandler(SIG_DFL);
    gStopFd = -1;
    exitSignal = gStopSignal;
    server.VerboseLog(exitSignal != 0 ? "stopped by a signal" : "end of input");
    server.SetInput(nullptr);
  }
  if (exitSignal != 0) {
    // The job has cleaned up: end the way the signal would have ended us.
    std::raise(exitSignal);
  }
  return 0;
}

}  // namespace kelvra
