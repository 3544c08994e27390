// The desktop program's window as a presenter: what it shows at start (light or dark, the splash
// and when it goes), how the splash picture is fitted, the window's geometry kept in the
// preferences file, the system's dark setting followed, and the close question handed to the
// bridge. The GTK view only shows what it is told and reports what the user did.
// Borrows the view and the loop (both outlive it); the bridge is attached once it exists.
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraBridgeHost.h"

namespace kelvra {

class TKelvraBridge;

struct TWindowGeometry {
  int left = 200;
  int top = 100;
  int width = 1100;
  int height = 720;
  bool maximized = false;
};

struct TImageSize {
  int64_t width = 0;
  int64_t height = 0;
};

class TMainWindowView {
 public:
  virtual ~TMainWindowView() = default;
  virtual void ShowSplash(bool dark) = 0;
  virtual void HideSplash() = 0;
  virtual void SetSplashImageSize(TImageSize size) = 0;
  virtual void SetDarkTitleBar(bool dark) = 0;
  virtual void ApplyGeometry(const TWindowGeometry& geometry) = 0;
  virtual TWindowGeometry CurrentGeometry() = 0;
  virtual void CloseWindow() = 0;
};

inline constexpr int64_t kSplashMs = 7000;

class TMainWindowPresenter {
 public:
  TMainWindowPresenter(TMainWindowView& view, TBridgeLoop& loop);
  ~TMainWindowPresenter();
  TMainWindowPresenter(const TMainWindowPresenter&) = delete;
  TMainWindowPresenter& operator=(const TMainWindowPresenter&) = delete;

  // Creates the configuration and cache folders (failures are left to later steps), restores
  // the geometry, chooses light or dark from the options and the system, and shows the splash.
  void Start(bool systemDark);
  void AttachBridge(TKelvraBridge* attached) { bridge = attached; }

  // The splash reached the screen. Its timer runs from the first time: the splash is seen for
  // its whole time however late the window's first frame comes (a loaded machine can take
  // longer than that to draw it). Later calls, and calls once it is hidden, do nothing.
  void SplashDrawn();
  // Once, by "ui.ready" or by the timer; later calls do nothing.
  void HideSplash();
  bool IsSplashVisible() const { return splashVisible; }

  // The client area changed: the picture is fitted again.
  void ClientResized(int64_t width, int64_t height, double scale);

  // The system's dark setting may have changed: the page hears of a real change only.
  void SystemThemeChanged(bool dark);

  // Whether the window may close now (the bridge's close protocol); saves the geometry when it
  // may.
  bool CloseRequested();

  // Makes the folders the program writes before anything writes there: the configuration and
  // cache folders of the preferences store, and in the cache folder the web view's own folder
  // ("WebView2"), which takes its storage and caches so that nothing lands in the desktop's
  // shared data folders. Failures are left to whoever writes there later. Returns that folder.
  static std::string PrepareFolders();
  // Light or dark at start: the option when exactly "dark" or "light", else the system's.
  static bool StartsDark(const std::string& optionTheme, bool systemDark);
  // The splash picture's size in a client area: 640 x 360 scaled, narrowed to fit.
  static TImageSize FitSplashImage(int64_t clientWidth, int64_t clientHeight, double scale);

  // The window's geometry in the preferences file; a damaged file is neither read nor written.
  static bool LoadGeometry(TWindowGeometry* geometry);
  static bool SaveGeometry(const TWindowGeometry& geometry);

 private:
  static bool PrefsFileUsable();

  TMainWindowView& view;
  TBridgeLoop& loop;
  TKelvraBridge* bridge = nullptr;
  bool systemDark = false;
  bool splashVisible = false;
  uint64_t splashTimer = 0;
  bool geometrySaved = false;
};

}  // namespace kelvra
