// The desktop's services for the bridge on Linux: file dialogs through GtkFileChooserNative
// (answered when they close), opening and revealing through GIO and the file manager's D-Bus
// interface, disks through statvfs, the system's dark setting through GSettings, and a notifier
// that marks the window urgent when a job ends while it is in the background.
// Borrows the window it parents dialogs on. Threads: the main thread only.
#pragma once

#include <gtk/gtk.h>

#include "KelvraBridgeHost.h"

namespace kelvra {

class TGtkDialogs : public TBridgeDialogs {
 public:
  void SetParent(GtkWindow* window) { parent = window; }
  void ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void PickFolder(const std::string& title, const std::string& initialFolder, TDialogDone done) override;

 private:
  void Run(GtkFileChooserAction action, const TFileDialogRequest& request, TDialogDone done);
  GtkWindow* parent = nullptr;
};

class TGioShell : public TBridgeShell {
 public:
  bool OpenDocument(const std::string& path) override;
  bool OpenUrl(const std::string& url) override;
  bool RevealFiles(const std::string& folder, const std::vector<std::string>& names, int64_t* selected) override;
};

class TStatvfsDisks : public TBridgeDisks {
 public:
  bool GetDiskInfo(const std::string& path, TDiskInfo& info) override;
};

class TWindowNotifier : public TBridgeNotifier {
 public:
  void SetWindow(GtkWindow* window) { target = window; }
  void SetProgress(int64_t, int64_t) override {}
  void SetPaused(bool) override {}
  void ShowWaiting() override {}
  void Finish(bool, bool) override {}
  void Clear() override {}
  bool Flash() override;
  void Sound(bool) override {}
  bool ShowBalloon(const std::string&, const std::string&, bool) override { return false; }
  bool IsWindowActive() override;
  void WindowActivated() override;

 private:
  GtkWindow* target = nullptr;
};

class TGSettingsTheme : public TBridgeTheme {
 public:
  bool SystemPrefersDark() override;
};

class TDesktopServices {
 public:
  void SetWindow(GtkWindow* window) {
    dialogs.SetParent(window);
    notifier.SetWindow(window);
  }
  TBridgeServices Services() { return {dialogs, shell, disks, notifier, theme}; }
  TGSettingsTheme& Theme() { return theme; }

 private:
  TGtkDialogs dialogs;
  TGioShell shell;
  TStatvfsDisks disks;
  TWindowNotifier notifier;
  TGSettingsTheme theme;
};

}  // namespace kelvra
