// Stand-ins for the desktop's services, for the bridge's unit tests and its test hosts: a page
// that keeps or writes every text, dialogs answered from a script, disks read from the file
// system, a shell that opens nothing, and a notifier that records its calls (and writes them to
// the file named by KELVRA_TEST_NOTIFY).
// Threads: the loop's thread only, like the bridge.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KelvraBridgeHost.h"

namespace kelvra {

// Keeps every text; with a descriptor, also writes each one as a line there.
class TRecordingPage : public TBridgePage {
 public:
  explicit TRecordingPage(int outputFd = -1) : fd(outputFd) {}
  void PostToPage(const std::string& text) override;

  std::vector<std::string> texts;
  bool writeFailed = false;

 private:
  const int fd;
};

// One scripted dialog answer: the chosen paths, or none for a cancelled dialog.
using TDialogAnswer = std::optional<std::vector<std::string>>;

// Reads a JSON array whose elements are a path, an array of paths, or null. False with the
// reason when the file cannot be read or holds anything else.
bool LoadDialogScript(const std::string& path, std::vector<TDialogAnswer>* answers,
                      std::string* error);

// Answers each dialog at once with the next scripted answer; cancelled once they are used up.
class TScriptedDialogs : public TBridgeDialogs {
 public:
  explicit TScriptedDialogs(std::vector<TDialogAnswer> script = {}) : answers(std::move(script)) {}
  void ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void PickFolder(const std::string& title, const std::string& initialFolder,
                  TDialogDone done) override;

  std::vector<TFileDialogRequest> shown;  // every request, pick-folder ones with title only

 private:
  void Answer(const TDialogDone& done);
  std::vector<TDialogAnswer> answers;
  std::size_t next = 0;
};

// The disk as the desktop program reads it, with the free space and removability as the file
// layer reads them.
class TFileSystemDisks : public TBridgeDisks {
 public:
  bool GetDiskInfo(const std::string& path, TDiskInfo& info) override;
};

// Opens and reveals nothing; file information as the desktop program reads it, without icons.
class TInertShell : public TBridgeShell {
 public:
  bool GetFileInfo(const std::string& path, TFileShellInfo& info) override;
  bool OpenDocument(const std::string&) override { return false; }
  bool OpenUrl(const std::string&) override { return false; }
  bool RevealFiles(const std::string&, const std::vector<std::string>&, int64_t* selected) override {
    *selected = 0;
    return false;
  }
};

// Records each call as a line ("progress 50 100", "paused 1", "waiting", "finish 1 0", "clear",
// "flash", "sound ok", "balloon info <title> | <text>"). The window counts as active unless
// told otherwise; KELVRA_TEST_NOTIFY ("<log path>[;active|;inactive]") adds a log file and
// can set it.
class TRecordingNotifier : public TBridgeNotifier {
 public:
  TRecordingNotifier();
  void SetProgress(int64_t done, int64_t total) override;
  void SetPaused(bool paused) override;
  void ShowWaiting() override;
  void Finish(bool success, bool clear) override;
  void Clear() override;
  bool Flash() override;
  void Sound(bool success) override;
  bool ShowBalloon(const std::string& title, const std::string& text, bool isError) override;
  bool IsWindowActive() override { return isWindowActive; }
  void WindowActivated() override { Record("activated"); }

  std::vector<std::string> lines;
  bool isWindowActive = true;

 private:
  void Record(const std::string& line);
  std::string logPath;
};

class TFixedTheme : public TBridgeTheme {
 public:
  bool SystemPrefersDark() override { return false; }
};

// One of each, wired into the services record.
struct TTestServices {
  TScriptedDialogs dialogs;
  TInertShell shell;
  TFileSystemDisks disks;
  TRecordingNotifier notifier;
  TFixedTheme theme;
  TBridgeServices Services() { return {dialogs, shell, disks, notifier, theme}; }
};

}  // namespace kelvra
