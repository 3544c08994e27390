// TConsole: the lines, the progress line, the questions and replies on the console, and the
// log; the console state and the stop signals of a run.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

#include "KelvraCliRun.h"
#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraThread.h"
#include "KelvraWorker.h"

namespace kelvra {

namespace {

// Set by the stop signals' handler, read by the main loop; the handler also writes a byte to the
// stop pipe, so that a wait for standard input wakes up however the signal and the wait meet.
volatile sig_atomic_t gStopRequested = 0;
volatile sig_atomic_t gStopWriteFd = -1;
int gStopReadFd = -1;
// Standard input reached its end: later replies are "Q" without reading.
bool gInputEnded = false;

extern "C" void OnConsoleStopSignal(int) {
  const int savedErrno = errno;
  gStopRequested = 1;
  const int fd = gStopWriteFd;
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void WriteTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string CrcText(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

std::string PieceWrittenLine(int64_t number, const std::string& name, int64_t size,
                             uint32_t crc) {
  return FormatText(Translate("  piece %d written: %s, %d bytes, CRC32 %s"),
                    {number, name, size, CrcText(crc)});
}

bool IsValidFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A regular expression that matches the text of format filled in by FormatText, its "%s" for the
// version matching any text and its "%s" for the local time only a time as the log writes it.
std::regex HeadingPattern(const std::string& format) {
  constexpr char kVersionMark = '\x01';
  constexpr char kTimeMark = '\x02';
  const std::string filled =
      FormatText(format, {std::string(1, kVersionMark), std::string(1, kTimeMark)});
  std::string pattern;
  for (const char c : filled) {
    if (c == kVersionMark) {
      pattern += ".*";
    } else if (c == kTimeMark) {
      pattern += "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    } else if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr && c != '\0') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return std::regex(pattern);
}

// Whether the file open on fd holds a log of this program: its first line is the log's heading
// (in the language of the run or in English), or it is empty and so holds nothing to lose.
bool HoldsLogOfOurs(int fd) {
  char head[1024];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got == 0) return true;
  if (got < 0) return false;
  std::string line(head, static_cast<std::size_t>(got));
  const std::size_t end = line.find('\n');
  if (end == std::string::npos && line.size() == sizeof head) return false;
  line.resize(end == std::string::npos ? line.size() : end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::regex_match(line, HeadingPattern(Translate(kLogHeading))) ||
         std::regex_match(line, HeadingPattern(kLogHeading));
}

}  // namespace

TConsoleState& ConsoleState() {
  static TConsoleState state;
  return state;
}

// ---- Lines -------------------------------------------------------------------------------------

void TConsole::EndProgressLine() {
  if (lastTotalPercent < 0) return;
  lastTotalPercent = -1;
  if (ConsoleState().outputAvailable) WriteTo(stdout, "\n");
}

void TConsole::WriteInfo(const std::string& text) {
  log.push_back(text);
  if (quiet || !ConsoleState().outputAvailable) return;
  EndProgressLine();
  WriteTo(stdout, text + "\n");
}

void TConsole::WriteError(const std::string& text) {
  log.push_back(text);
  if (silent || !ConsoleState().outputAvailable) return;
  EndProgressLine();
  WriteTo(stderr, text + "\n");
}

void TConsole::ShowProgress(int32_t piecePercent, int32_t totalPercent) {
  if (quiet || !ConsoleState().outputAvailable || totalPercent == lastTotalPercent) return;
  lastTotalPercent = totalPercent;
  WriteTo(stdout, "\r" + FormatText(Translate("  %3d %% (piece %3d %%)"),
                                    {totalPercent, piecePercent}));
}

void TConsole::ShowPieceStart(int64_t number, const std::string& path, int64_t size,
                              bool isSkipped) {
  runFiles.push_back(path);
  if (isSkipped) {
    WriteInfo(FormatText(Translate("Piece %d: %s already exists, left as it is"),
                         {number, SourceNameOf(path)}));
  } else {
    WriteInfo(FormatText(Translate("Piece %d: %s (%d bytes)"), {number, SourceNameOf(path), size}));
  }
}

void TConsole::LogPieceEnd(int64_t number, int64_t size, const std::string& name, uint32_t crc32,
                           bool isSkipped, const std::string& sha256) {
  if (isSkipped) {
    log.push_back(
        FormatText(Translate("  piece %d skipped: %s, %d bytes"), {number, name, size}));
  } else {
    pieceLines.push_back({number, log.size(), name, size});
    log.push_back(PieceWrittenLine(number, name, size, crc32));
    if (!sha256.empty()) log.back() += "\n    SHA-256 " + sha256;
  }
  if (!quiet && ConsoleState().outputAvailable) EndProgressLine();
}

void TConsole::TakeFinalPieceChecksums(const TKelvraThread& worker) {
  const TMorvelPieceList& pieces = worker.Pieces();
  const TKelvraStringArray& shas = worker.PieceSha256();
  for (const TPieceLine& line : pieceLines) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (static_cast<int64_t>(pieces[i].number) != line.number) continue;
      std::string text = PieceWrittenLine(line.number, line.name, line.size, pieces[i].crc32);
      if (i < shas.size() && !shas[i].empty()) text += "\n    SHA-256 " + shas[i];
      log[line.index] = std::move(text);
      break;
    }
  }
}

void TConsole::ShowLog(const std::string& text, int32_t level) {
  if (level >= kLogError) {
    WriteError(text);
  } else {
    WriteInfo(text);
  }
}

void TConsole::SplitDone(bool isOk, int32_t jobCode, const std::string& text, int32_t pieces,
                         int64_t bytes) {
  ok = isOk;
  code = jobCode;
  message = text;
  pieceCount = pieces;
  byteCount = bytes;
  done = true;
}

void TConsole::AttachTo(TKelvraThread& worker) {
  worker.OnProgress = [this](TKelvraThread&, int32_t piecePercent, int32_t totalPercent) {
    ShowProgress(piecePercent, totalPercent);
  };
  // The worker is blocked in its synchronised call while these run, so its state is stable.
  worker.OnPieceStart = [this](TKelvraThread& sender, int64_t number, const std::string& path,
                               int64_t size) {
    ShowPieceStart(number, path, size, sender.Engine().pieceSkipped);
  };
  worker.OnPieceEnd = [this](TKelvraThread& sender, int64_t number, const std::string& name,
                             int64_t size, uint32_t crc32) {
    const bool isSkipped = !sender.Skipped().empty() && sender.Skipped().back();
    const std::string sha =
        sender.PieceSha256().empty() ? std::string() : sender.PieceSha256().back();
    LogPieceEnd(number, size, name, crc32, isSkipped, sha);
  };
  worker.OnLog = [this](TKelvraThread&, const std::string& text, int32_t level) {
    ShowLog(text, level);
  };
  worker.OnDone = [this](TKelvraThread&, bool isOk, int32_t jobCode, const std::string& text,
                         int32_t pieces, int64_t bytes) {
    SplitDone(isOk, jobCode, text, pieces, bytes);
  };
  worker.OnAskUser = [this](TKelvraThread&, int askId, const std::string& queryType,
                            int64_t param, const std::string& path, int64_t remainingBytes) {
    AskOnConsole(askId, queryType, param, path, remainingBytes);
  };
}

bool TConsole::WriteLogFile(const std::string& path, std::string* reason) const {
  std::string bytes;
  for (const std::string& entry : log) {
    // An entry may hold several lines (a piece line with its SHA-256).
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = entry.find('\n', start);
      bytes.append(entry, start, end == std::string::npos ? std::string::npos : end - start);
      bytes += "\r\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // A path the user named: a link is written through to its file, and a device or FIFO
  // ("/dev/stdout", a pipe to a pager) receives the log in place, as the shell's ">" would write
  // it; a socket or a folder is refused with the reason. A file is written in place too, so that
  // it keeps its owner and mode and needs no right to its folder, and only over a log. Never a
  // file of the run's, whatever name leads to it (a link, a hard link, a descriptor given for it).
  for (const std::string& runFile : runFiles) {
    if (SameFile(path, runFile)) {
      *reason = Translate("it is a file this run reads or writes");
      errno = EEXIST;
      return false;
    }
  }
  TReplaceFileOptions options;
  options.followLink = true;
  options.writeStreams = true;
  options.inPlace = true;
  options.mayOverwrite = [](int fd, std::string* why) {
    if (!HoldsLogOfOurs(fd)) {
      *why = Translate("it exists and is not a log written by this program");
      return false;
    }
    return true;
  };
  // A reader of that stream that stalls holds the run only until a stop signal.
  options.stopRequested = [] { return ConsoleStopRequested(); };
  return ReplaceFileWhole(path, bytes, options, nullptr, reason);
}

// ---- Questions ---------------------------------------------------------------------------------

void TConsole::AskOnConsole(int askId, const std::string& queryType, int64_t param,
                            const std::string& path, int64_t remainingBytes) {
  const TConsoleState& state = ConsoleState();
  int answer = 0;
  std::string folder;
  if (neverAsk || !state.outputAvailable || !state.inputAvailable) {
    log.push_back(FormatText(Translate("Question %s not asked (non-interactive): stopping"),
                             {queryType}));
  } else {
    EndProgressLine();
    const auto ask = [](const std::string& line, const std::string& prompt) {
      WriteTo(stdout, line + "\n" + prompt);
      return ReadAnswer();
    };
    if (queryType == kAskNotEnoughSpace) {
      const std::string reply = ask(
          FormatText(Translate("Not enough space on the destination: the next piece needs %d "
                               "bytes."),
                     {param}),
          Translate("R to retry after freeing space, Q to stop: "));
      answer = AsciiUpper(reply) == "R" ? 1 : 0;
    } else if (queryType == kAskPieceNotCopied) {
      const std::string reply =
          ask(FormatText(Translate("Piece %d could not be written completely."), {param}),
              Translate("C to ignore it and continue, Q to stop: "));
      answer = AsciiUpper(reply) == "C" ? 1 : 0;
    } else if (queryType == kAskNextDisk || queryType == kAskFirstPiece) {
      const std::string line =
          queryType == kAskNextDisk
              ? FormatText(Translate("Insert the disk for piece %d in %s (%d bytes left)."),
                           {param, path, remainingBytes})
              : FormatText(Translate("Insert the first disk back in %s (piece 1, %d bytes)."),
                           {path, remainingBytes});
      const std::string reply =
          ask(line, Translate("Enter to continue, another folder to write there, Q to stop: "));
      if (AsciiUpper(reply) != "Q") {
        answer = 1;
        folder = reply.empty() ? path : reply;
      }
    } else {
      WriteTo(stdout, FormatText(Translate("Unknown question %s: stopping"), {queryType}) + "\n");
    }
  }
  if (thread) thread->AnswerAsk(askId, answer, folder);
}

std::string ReadAnswer() {
  const TConsoleState& state = ConsoleState();
  if (!state.outputAvailable || !state.inputAvailable || gInputEnded) return "Q";
  // Byte by byte, so that nothing past the reply is taken from a shared input.
  std::string line;
  for (;;) {
    if (!WaitForInput(STDIN_FILENO)) return "Q";
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return "Q";
    }
    if (n == 0) {
      gInputEnded = true;
      if (line.empty()) return "Q";
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  return TrimAnswer(line);
}

// ---- Console attachment -----------------------------------------------------------------------

bool AttachParentConsole() {
  // Linux has no console to attach to: a program started from a terminal or a shell already
  // holds its standard descriptors, and one started by a launcher holds whatever it was given
  // (often /dev/null, which reads as the end of input, so every question stops).
  TConsoleState& state = ConsoleState();
  state.outputAvailable = false;
  state.inputAvailable = false;
  const bool hasOutput = IsValidFd(STDOUT_FILENO);
  state.outputIsConsole = hasOutput && ::isatty(STDOUT_FILENO) == 1;
  if (!hasOutput) return false;
  if (!IsValidFd(STDERR_FILENO)) ::dup2(STDOUT_FILENO, STDERR_FILENO);
  state.outputAvailable = true;
  state.inputAvailable = IsValidFd(STDIN_FILENO);
  return true;
}

// ---- Stop signals ------------------------------------------------------------------------------

namespace {

struct TSavedActions {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  struct sigaction pipe {};
  struct sigaction fileSize {};
};
TSavedActions gSaved;
int gInstalled = 0;

}  // namespace

TConsoleStopSignals::TConsoleStopSignals() {
  if (gInstalled++ > 0) return;
  gStopRequested = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    gStopReadFd = fds[0];
    gStopWriteFd = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = &OnConsoleStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read of standard input (a reply, the copy of standard input)
  // returns so that the run can stop at once.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, &gSaved.interrupt);
  ::sigaction(SIGTERM, &action, &gSaved.terminate);
  // A closed reader gives a write error, not a silent death.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &gSaved.pipe);
  // A file-size limit is a write error (EFBIG) that the run reports and cleans up after.
  ::sigaction(SIGXFSZ, &ignore, &gSaved.fileSize);
}

TConsoleStopSignals::~TConsoleStopSignals() {
  if (--gInstalled > 0) return;
  ::sigaction(SIGINT, &gSaved.interrupt, nullptr);
  ::sigaction(SIGTERM, &gSaved.terminate, nullptr);
  ::sigaction(SIGPIPE, &gSaved.pipe, nullptr);
  ::sigaction(SIGXFSZ, &gSaved.fileSize, nullptr);
  const int writeFd = gStopWriteFd;
  gStopWriteFd = -1;
  if (writeFd >= 0) ::close(writeFd);
  if (gStopReadFd >= 0) ::close(gStopReadFd);
  gStopReadFd = -1;
}

bool ConsoleStopRequested() { return gStopRequested != 0; }

bool WaitForInput(int fd) {
  for (;;) {
    if (gStopRequested) return false;
    pollfd waits[2] = {{fd, POLLIN, 0}, {gStopReadFd, POLLIN, 0}};
    const int n = ::poll(waits, gStopReadFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read report the problem
    }
    if (gStopRequested) return false;
    if (waits[0].revents != 0) return true;
  }
}

}  // namespace kelvra
