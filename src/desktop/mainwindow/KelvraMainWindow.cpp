/*
 * Turns window events into calls on the view, the loop and the bridge. Start applies the stored
 * geometry and shows the splash, SplashDrawn then arms a timer, and either that timer or a direct
 * HideSplash call takes the splash down. splashTimer and splashVisible carry this state between
 * the calls. The bridge pointer may still be null, so theme changes and close requests test it
 * first. Geometry is kept as text preferences, one key per field.
 */
#include "KelvraMainWindow.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "KelvraBridge.h"
#include "KelvraPrefs.h"

namespace kelvra {
namespace {

// The whole text must be a number that fits an int: "12px", an empty text or an overflowing value
// gives the fallback.
int IntPref(const char* key, int fallback) {
  const std::string text = GetPref(key);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

}  // namespace

TMainWindowPresenter::TMainWindowPresenter(TMainWindowView& shownIn, TBridgeLoop& mainLoop)
    : view(shownIn), loop(mainLoop) {}

TMainWindowPresenter::~TMainWindowPresenter() {
  if (splashTimer != 0) loop.RemoveTimer(splashTimer);
  loop.RemoveDeferred(this);
}

bool TMainWindowPresenter::StartsDark(const std::string& optionTheme, bool systemDark) {
  return optionTheme == "dark" || (optionTheme != "light" && systemDark);
}

TImageSize TMainWindowPresenter::FitSplashImage(int64_t clientWidth, int64_t clientHeight, double scale) {
  if (clientWidth <= 0 || clientHeight <= 0) return {};
  int64_t iw = static_cast<int64_t>(640 * scale + 0.5);
  int64_t ih = static_cast<int64_t>(360 * scale + 0.5);
  if (clientWidth < iw) {
    // The height is scaled while iw still holds the old width. At scale 1, a 500 x 200 client
    // first gives 500 x 281, then the height limit gives 355 x 200.
    ih = ih * clientWidth / iw;
    iw = clientWidth;
  }
  if (clientHeight < ih) {
    iw = iw * clientHeight / ih;
    ih = clientHeight;
  }
  return {iw, ih};
}

std::string TMainWindowPresenter::PrepareFolders() {
  std::error_code ignored;
  std::filesystem::create_directories(ConfigFolder(), ignored);
  const std::string browser = CacheFolder() + "WebView2";
  std::filesystem::create_directories(browser, ignored);
  return browser;
}

void TMainWindowPresenter::Start(bool systemIsDark) {
  PrepareFolders();
  TWindowGeometry geometry;
  LoadGeometry(&geometry);
  // Runs even when nothing could be loaded; the struct's defaults then apply.
  view.ApplyGeometry(geometry);
  systemDark = systemIsDark;
  TKelvraOptions options;
  LoadOptions(options);
  const bool dark = StartsDark(options.theme, systemDark);
  view.ShowSplash(dark);
  splashVisible = true;
  view.SetDarkTitleBar(dark);
}

void TMainWindowPresenter::SplashDrawn() {
  if (!splashVisible || splashTimer != 0) return;
  splashTimer = loop.AddTimer(this, kSplashMs, [this] {
    // Cleared first so that HideSplash does not remove the timer whose callback is running.
    splashTimer = 0;
    HideSplash();
    return false;
  });
}

void TMainWindowPresenter::HideSplash() {
  if (splashTimer != 0) {
    loop.RemoveTimer(splashTimer);
    splashTimer = 0;
  }
  if (!splashVisible) return;
  splashVisible = false;
  view.HideSplash();
}

void TMainWindowPresenter::ClientResized(int64_t width, int64_t height, double scale) {
  const TImageSize size = FitSplashImage(width, height, scale);
  if (size.width > 0) view.SetSplashImageSize(size);
}

void TMainWindowPresenter::SystemThemeChanged(bool dark) {
  // Without a bridge systemDark keeps its old value, so the same setting reported after attaching
  // still counts as a change.
  if (dark == systemDark || bridge == nullptr) return;
  systemDark = dark;
  bridge->SendNotification("system.themeChanged", {{"prefersDark", dark}});
}

bool TMainWindowPresenter::CloseRequested() {
  // A refusal returns before geometrySaved is set, so a later permitted close still saves.
  if (bridge != nullptr && !bridge->CanCloseWindow()) return false;
  if (!geometrySaved) {
    geometrySaved = true;
    SaveGeometry(view.CurrentGeometry());
  }
  return true;
}

bool TMainWindowPresenter::PrefsFileUsable() {
  const auto lock = AcquirePrefsLock();
  return CheckPrefsFile();
}

bool TMainWindowPresenter::LoadGeometry(TWindowGeometry* geometry) {
  if (!PrefsFileUsable()) return false;
  // Values already in the struct serve as fallbacks; a stored width of 100 becomes 320.
  geometry->left = IntPref("Left", geometry->left);
  geometry->top = IntPref("Top", geometry->top);
  geometry->width = std::max(320, IntPref("Width", geometry->width));
  geometry->height = std::max(240, IntPref("Height", geometry->height));
  geometry->maximized = GetPref("WindowState") == "wsMaximized";
  return true;
}

bool TMainWindowPresenter::SaveGeometry(const TWindowGeometry& geometry) {
  if (!PrefsFileUsable()) return false;
  const std::pair<const char*, std::string> values[] = {
      {"Left", std::to_string(geometry.left)},
      {"Top", std::to_string(geometry.top)},
      {"Width", std::to_string(geometry.width)},
      {"Height", std::to_string(geometry.height)},
      {"WindowState", geometry.maximized ? "wsMaximized" : "wsNormal"},
  };
  bool ok = true;
  // SetPref stands left of &&, so a failed write does not keep the remaining keys from being
  // tried.
  for (const auto& [key, value] : values) ok = SetPref(key, value) == TPrefWrite::Written && ok;
  return ok;
}

}  // namespace kelvra
