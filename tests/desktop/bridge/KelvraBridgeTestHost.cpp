/*
 * Turns each call that the bridge makes on a service into data a test can read back. Page texts
 * and notifier calls go into vectors first and then, where a descriptor or log path is set, out as
 * newline-ended lines through one shared write loop. A dialog request is stored before its
 * scripted answer reaches the callback, and the callback runs before the dialog call returns. Disk
 * and file queries read the real system.
 */
#include "KelvraBridgeTestHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "KelvraAscii.h"
#include "KelvraDesktopShell.h"
#include "KelvraDiskInfo.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

// A write may take only part of the text, so the accepted bytes are cut off and the rest is tried
// again. Empty text succeeds without a write.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void TRecordingPage::PostToPage(const std::string& text) {
  texts.push_back(text);
  // The first failure sticks: later texts are still kept but no longer written, so nothing follows
  // a line that was cut short.
  if (fd >= 0 && !writeFailed) writeFailed = !WriteAll(fd, text + "\n");
}

bool LoadDialogScript(const std::string& path, std::vector<TDialogAnswer>* answers,
                      std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text parses to a discarded value, which is not an array,
  // so the next check covers syntax errors too.
  const nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
  if (!script.is_array()) {
    *error = path + " does not hold a JSON array";
    return false;
  }
  answers->clear();
  for (const nlohmann::json& entry : script) {
    if (entry.is_null()) {
      answers->emplace_back(std::nullopt);
    } else if (entry.is_string()) {
      answers->emplace_back(std::vector<std::string>{entry.get<std::string>()});
    } else if (entry.is_array() && std::all_of(entry.begin(), entry.end(),
                                               [](const auto& p) { return p.is_string(); })) {
      // An empty array also gets here and becomes an answer without paths, which is still passed
      // on as accepted, unlike null.
      answers->emplace_back(entry.get<std::vector<std::string>>());
    } else {
      *error = path + ": an answer is a path, a list of paths or null";
      return false;
    }
  }
  return true;
}

void TScriptedDialogs::Answer(const TDialogDone& done) {
  // The answer is copied and the index moved on before the callback runs, so a callback that opens
  // another dialog gets the following answer.
  const TDialogAnswer answer = next < answers.size() ? answers[next++] : std::nullopt;
  if (answer) {
    done(true, *answer);
  } else {
    done(false, {});
  }
}

void TScriptedDialogs::ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) {
  shown.push_back(request);
  Answer(done);
}

void TScriptedDialogs::ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) {
  shown.push_back(request);
  Answer(done);
}

void TScriptedDialogs::PickFolder(const std::string& title, const std::string& initialFolder,
                                  TDialogDone done) {
  TFileDialogRequest request;
  request.title = title;
  request.initialFolder = initialFolder;
  shown.push_back(request);
  Answer(done);
}

bool TFileSystemDisks::GetDiskInfo(const std::string& path, TDiskInfo& info) {
  // The mount, file system and label as the desktop program sees them; the space as the file
  // layer reads it for the path itself.
  kelvra::GetDiskInfo(path, info);
  // Cleared before the read that can throw, so a failure leaves the space unknown and zero.
  info.spaceKnown = false;
  info.freeBytes = 0;
  try {
    info.freeBytes = LongFreeBytes(path);
  } catch (const std::exception&) {
    return false;
  }
  info.spaceKnown = true;
  info.isRemovable = IsRemovableDrive(path);
  return true;
}

bool TInertShell::GetFileInfo(const std::string& path, TFileShellInfo& info) {
  return GetFileShellInfo(path, info);
}

TRecordingNotifier::TRecordingNotifier() {
  const char* hook = std::getenv("KELVRA_TEST_NOTIFY");
  if (hook == nullptr) return;
  std::string_view value = hook;
  const std::size_t semicolon = value.find(';');
  // Without a semicolon the substring is the whole value. "run.log;inactive" gives the path
  // run.log and a window in the background.
  logPath = TrimAnswer(value.substr(0, semicolon));
  if (semicolon != std::string_view::npos) {
    const std::string mode = AsciiLower(TrimAnswer(value.substr(semicolon + 1)));
    if (mode == "inactive") isWindowActive = false;
    if (mode == "active") isWindowActive = true;
  }
}

void TRecordingNotifier::Record(const std::string& line) {
  lines.push_back(line);
  if (logPath.empty()) return;
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAll(fd, line + "\n");
  ::close(fd);
}

void TRecordingNotifier::SetProgress(int64_t done, int64_t total) {
  Record("progress " + std::to_string(done) + " " + std::to_string(total));
}
void TRecordingNotifier::SetPaused(bool paused) { Record(paused ? "paused 1" : "paused 0"); }
void TRecordingNotifier::ShowWaiting() { Record("waiting"); }
void TRecordingNotifier::Finish(bool success, bool clear) {
  Record(std::string("finish ") + (success ? "1" : "0") + (clear ? " 1" : " 0"));
}
void TRecordingNotifier::Clear() { Record("clear"); }
bool TRecordingNotifier::Flash() {
  Record("flash");
  return true;
}
void TRecordingNotifier::Sound(bool success) { Record(success ? "sound ok" : "sound error"); }
bool TRecordingNotifier::ShowBalloon(const std::string& title, const std::string& text,
                                     bool isError) {
  Record(std::string("balloon ") + (isError ? "error " : "info ") + title + " | " + text);
  return true;
}

}  // namespace kelvra
