// morvelc's console: text output, replies from standard input, and the stop signals.

#include "KelvraMorvelcConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "KelvraIni.h"
#include "MorvelCore.h"

namespace kelvra {

namespace {

// Shared with the signal handler, which may run on any thread of the process: lock-free atomics
// only, and the two pipe ends, fixed before the handler is installed.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<TMoteurMorvel*>::is_always_lock_free);
std::atomic<bool> gStopRequested{false};
std::atomic<TMoteurMorvel*> gWatchedEngine{nullptr};
std::atomic<int> gHandlersUsingEngine{0};
int gWakeRead = -1;
int gWakeWrite = -1;

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  gStopRequested.store(true);
  gHandlersUsingEngine.fetch_add(1);
  if (TMoteurMorvel* engine = gWatchedEngine.load()) engine->Abort();
  gHandlersUsingEngine.fetch_sub(1);
  if (gWakeWrite >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else can go wrong that matters here.
    [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

void WriteAll(std::FILE* stream, std::string_view part) {
  if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stream);
}

std::string Printable(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += keepLineBreaks ? '\n' : '?';
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control in UTF-8 (U+009B is an escape on some terminals)
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

void TConsoleIO::Line(std::string_view line) {
  WriteAll(text, line);
  std::fputc('\n', text);
  if (text == stderr) std::fflush(text);
}

void TConsoleIO::Write(std::string_view part) {
  WriteAll(text, part);
  std::fflush(text);
}

void TConsoleIO::ErrorLine(std::string_view line) {
  std::fflush(text);  // what was said before the error comes before it on a shared terminal
  WriteAll(stderr, line);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool TConsoleIO::Ask(std::string_view prompt, std::string* reply) {
  reply->clear();
  if (StopRequested()) return false;
  Write(prompt);
  std::string line;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gWakeRead, POLLIN, 0}};
    const int ready = ::poll(fds, gWakeRead >= 0 ? 2 : 1, -1);
    if (StopRequested()) {
      Write("\n");
      return false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more can be read: the reply ends here
    }
    if (fds[0].revents == 0) continue;
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  // A reply from a pipe or a file is not echoed: end the prompt's line for what follows.
  if (::isatty(STDIN_FILENO) == 0) Write("\n");
  *reply = std::string(TrimAsciiBlanks(line));
  return true;
}

// ---- Signals ---------------------------------------------------------------------------------

bool InstallStopSignals(std::string* err) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  // A file-size limit is a write error (EFBIG) that the join reports, as a full disk, and whose
  // temporary output it removes; the default action would kill the process and leave the file.
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  gWakeRead = fds[0];
  gWakeWrite = fds[1];
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  ::sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and looks at the flag
  if (::sigaction(SIGINT, &stop, nullptr) != 0 || ::sigaction(SIGTERM, &stop, nullptr) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

bool StopRequested() { return gStopRequested.load(); }

TStopWatch::TStopWatch(TMoteurMorvel& engine) {
  gWatchedEngine.store(&engine);
  if (gStopRequested.load()) engine.Abort();
}

TStopWatch::~TStopWatch() {
  gWatchedEngine.store(nullptr);
  // A handler that took the engine before the store above finishes with it first.
  while (gHandlersUsingEngine.load() != 0) ::sched_yield();
}

std::string PrintableText(std::string_view text) { return Printable(text, true); }

std::string PrintableLine(std::string_view text) { return Printable(text, false); }

}  // namespace kelvra
