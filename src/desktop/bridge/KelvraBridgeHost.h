// What the desktop bridge needs from the program that hosts it, as small interfaces, so that the
// bridge holds no toolkit code: the page it answers (TBridgePage), the main loop it runs on
// (TBridgeLoop) and the services of the desktop (TBridgeServices: file dialogs, shell, disks,
// notifier, theme). The desktop program implements them with GTK and WebKit; the test hosts
// with a poll loop, standard output and scripted dialogs.
//
// Threads: every call is made on the loop's thread, and every callback given here must be run
// there too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KelvraDiskInfo.h"  // TDiskInfo
#include "KelvraWorker.h"

namespace kelvra {

// The page's receiver. One text is one complete JSON-RPC message (compact, valid UTF-8, no line
// break); texts are delivered in the order they were posted.
class TBridgePage {
 public:
  virtual ~TBridgePage() = default;
  virtual void PostToPage(const std::string& text) = 0;
};

// The main loop of the thread that runs the bridge. Deferred calls and timers carry an owner
// tag, so that an owner that goes away removes all of its own at once.
class TBridgeLoop {
 public:
  using TTask = std::function<void()>;
  // A timer's handler; returning false ends the timer.
  using TTick = std::function<bool()>;

  virtual ~TBridgeLoop() = default;
  // Runs task once, later, on the loop's thread, after the work that is running now.
  virtual void Defer(const void* owner, TTask task) = 0;
  // Drops every deferred call of owner that has not run yet.
  virtual void RemoveDeferred(const void* owner) = 0;
  // Calls tick every intervalMs (at least 1) until it returns false or the timer is removed.
  // Returns the timer's id (never 0).
  virtual uint64_t AddTimer(const void* owner, int64_t intervalMs, TTick tick) = 0;
  virtual void RemoveTimer(uint64_t timerId) = 0;
  // The queue that the workers' synchronised calls go through; the loop drains it.
  virtual TSyncQueue& SyncQueue() = 0;
};

// ---- Services ------------------------------------------------------------------------------

// A file dialog. filter: "name|patterns|name|patterns" pairs ("" shows every file); the other
// texts may be empty.
struct TFileDialogRequest {
  std::string title;
  std::string filter;
  std::string defaultExtension;
  std::string initialFolder;
  std::string fileName;
  bool allowMultiple = false;
};
// The end of a dialog: the chosen paths in the dialog's order; none when cancelled.
using TDialogDone = std::function<void(bool chosen, const std::vector<std::string>& paths)>;

// File and folder dialogs. They may answer at once or later (a window's dialog answers when it
// closes); a dialog that can never be shown answers "cancelled".
class TBridgeDialogs {
 public:
  virtual ~TBridgeDialogs() = default;
  virtual void ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) = 0;
  virtual void ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) = 0;
  virtual void PickFolder(const std::string& title, const std::string& initialFolder,
                          TDialogDone done) = 0;
};

class TBridgeDisks {
 public:
  virtual ~TBridgeDisks() = default;
  // Fills info for the disk holding path; false (spaceKnown false) when it cannot be read.
  virtual bool GetDiskInfo(const std::string& path, TDiskInfo& info) = 0;
};

// What the desktop shows of a file.
struct TFileShellInfo {
  bool exists = false;
  int64_t size = 0;          // 0 when it cannot be read
  std::string name;          // the last component of the path
  std::string extension;     // with its dot, in lower case; "" when none
  std::string typeLabel;     // the desktop's description of the file's type
  std::string iconPng;       // the type's icon as a 32 x 32 PNG, base64; "" when none
  // Times since the epoch; {0, 0} when unknown (ctime is the birth time).
  int64_t mtimeSec = 0, mtimeNsec = 0;
  int64_t ctimeSec = 0, ctimeNsec = 0;
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool directory = false;
};

// Opening things with the desktop. Failures are false, never exceptions.
class TBridgeShell {
 public:
  virtual ~TBridgeShell() = default;
  // Fills info for an existing file (not a folder); false otherwise.
  virtual bool GetFileInfo(const std::string& /*path*/, TFileShellInfo& info) {
    info = TFileShellInfo();
    return false;
  }
  // The file manager's properties of a file (or of a folder when allowFolder).
  virtual bool ShowProperties(const std::string& /*path*/, bool /*allowFolder*/) { return false; }
  // Whether ShowProperties can work here, and whether GetFileInfo gives icons.
  virtual bool SupportsShellProperties() { return false; }
  virtual bool SupportsNativeFileIcons() { return false; }
  // The default application for a file or folder; never runs the file itself.
  virtual bool OpenDocument(const std::string& path) = 0;
  // The default handler of an http, https or mailto address.
  virtual bool OpenUrl(const std::string& url) = 0;
  // Shows the folder in the file manager with the named entries selected.
  virtual bool RevealFiles(const std::string& folder, const std::vector<std::string>& names,
                           int64_t* selected) = 0;
};

// The outside signs of a running job (taskbar progress, flashing, sound, balloon). Values of
// SetProgress are any scale with done <= total; the notifier keeps its own state and timers.
class TBridgeNotifier {
 public:
  virtual ~TBridgeNotifier() = default;
  virtual void SetProgress(int64_t done, int64_t total) = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void ShowWaiting() = 0;
  virtual void Finish(bool success, bool clear) = 0;
  virtual void Clear() = 0;
  virtual bool Flash() = 0;
  virtual void Sound(bool success) = 0;
  virtual bool ShowBalloon(const std::string& title, const std::string& text, bool isError) = 0;
  virtual bool IsWindowActive() = 0;
  virtual void WindowActivated() = 0;
};

// The system's light or dark setting.
class TBridgeTheme {
 public:
  virtual ~TBridgeTheme() = default;
  virtual bool SystemPrefersDark() = 0;
};

// The services a bridge borrows; each must outlive the bridge.
struct TBridgeServices {
  TBridgeDialogs& dialogs;
  TBridgeShell& shell;
  TBridgeDisks& disks;
  TBridgeNotifier& notifier;
  TBridgeTheme& theme;
};

}  // namespace kelvra
