/*
 * Assembles the runtime's state at start-up and manages the open uninstall log. The context takes
 * the registry store and the elevator from the environment and treats an effective user id of 0 as
 * elevated. TXrOpenLog holds one log at a time, either a descriptor to write to or lines to read,
 * and both open functions close the previous log first.
 */
#include "XrContext.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "XrFileSystem.h"

namespace kelvra::xr {

namespace {

class TLogUserInterface final : public TXrUserInterface {
 public:
  void ShowMessage(const std::u16string& caption, const std::u16string& text,
                   bool isError) override {
    const std::string line = ToUtf8(caption) + ": " + ToUtf8(text);
    ::syslog((isError ? LOG_ERR : LOG_NOTICE) | LOG_USER, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

}  // namespace

std::unique_ptr<TXrUserInterface> MakeLogUserInterface() {
  return std::make_unique<TLogUserInterface>();
}

void TXrOpenLog::OpenForWriting(int ownedFd, std::string logPath) {
  Close();
  fd = ownedFd;
  path = std::move(logPath);
  isOpen = true;
}

void TXrOpenLog::OpenForReading(std::vector<std::string> logLines, std::string logPath) {
  Close();
  lines = std::move(logLines);
  path = std::move(logPath);
  isOpen = true;
}

bool TXrOpenLog::AppendLine(const std::string& line) {
  return fd >= 0 && WriteAll(fd, line + "\r\n");
}

void TXrOpenLog::Close() {
  // The descriptor goes back to -1 so that a second Close, such as the destructor's, does not
  // close it again; path keeps its last value.
  if (fd >= 0) ::close(fd);
  fd = -1;
  isOpen = false;
  lines.clear();
}

TXrContext::TXrContext()
    : registry(TRegistryFiles::FromEnvironment()),
      ui(MakeLogUserInterface()),
      elevator(MakeElevatorFromEnvironment()),
      isElevated([] { return ::geteuid() == 0; }),
      parameters(ProcessParameters()),
      programPath(ProcessProgramPath()) {}

std::string TXrContext::TempFolder() const {
  const std::string folder = ValueUtf8(u"TMP");
  return folder.empty() ? SystemTempFolder() : folder;
}

TXrContext::~TXrContext() { unwaitedChildren.ReapEnded(); }

}  // namespace kelvra::xr
