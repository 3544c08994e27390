/*
 * Drives the main window presenter without a real window and checks what it tells its view, its
 * page and the preferences file. A fake view logs the calls it gets and a recording page keeps the
 * texts the bridge sends, so a test acts on the presenter and then reads those records. Timers are
 * either the loop's own or recorded and ticked by hand. Saved state passes between presenters only
 * through the folder named in KELVRA_CONFIG_DIR.
 */
#include "KelvraMainWindow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "KelvraBridge.h"
#include "KelvraBridgePollLoop.h"
#include "KelvraBridgeTestHost.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

// Most calls go into one list, so a test can check their order as well as their number. Geometry
// stays out of that list: applied holds the last one the presenter set, and current is what the
// test wants the window to report at close.
struct TFakeView : TMainWindowView {
  void ShowSplash(bool dark) override { steps.push_back(dark ? "splash dark" : "splash light"); }
  void HideSplash() override { steps.push_back("hide splash"); }
  void SetSplashImageSize(TImageSize s) override { steps.push_back("image " + std::to_string(s.width) + "x" + std::to_string(s.height)); }
  void SetDarkTitleBar(bool dark) override { steps.push_back(dark ? "title dark" : "title light"); }
  void ApplyGeometry(const TWindowGeometry& g) override { applied = g; }
  TWindowGeometry CurrentGeometry() override { return current; }
  void CloseWindow() override { steps.push_back("close"); }
  std::vector<std::string> steps;
  TWindowGeometry applied, current;
};

// A started window presenter with a bridge over a page that records what it is sent.
struct TWindowWithBridge {
  TWindowWithBridge(TMainWindowView& view, TBridgePollLoop& loop)
      : bridge(page, loop, services.Services()), presenter(view, loop) {
    presenter.AttachBridge(&bridge);
    presenter.Start(false);
  }
  // The order matters: the bridge is built from page and services, so they must be constructed
  // before it, and the presenter is destroyed before the bridge attached to it. Tests also unpack
  // this struct by position.
  TRecordingPage page;
  TTestServices services;
  TKelvraBridge bridge;
  TMainWindowPresenter presenter;
};

class MainWindow : public testing::Test {
 protected:
  void SetUp() override { ::setenv("KELVRA_CONFIG_DIR", (dir / "config").c_str(), 1); }
  // The environment belongs to the whole process, so a value left here would reach later tests.
  // The free-space variable is set by one test but cleared for all.
  void TearDown() override {
    ::unsetenv("KELVRA_CONFIG_DIR");
    ::unsetenv("KELVRA_TEST_FREE_BYTES");
  }
  std::string PrefsFile() const { return dir / "config/kelvra-pref.json"; }

  test::TScopedTempDir dir;
  TBridgePollLoop loop;
  TFakeView view;
};

TEST(MainWindowRules, StartsDarkOnlyForTheExactOptionOrTheSystem) {
  struct TCase { const char* option; bool system; bool dark; };
  // The match is case-sensitive: "Dark" on a light system starts light, and on a dark system
  // starts dark only because the system says so. An unknown word such as "blue" follows the system
  // too.
  const TCase cases[] = {{"dark", false, true}, {"light", true, false}, {"", true, true}, {"", false, false},
                         {"Dark", false, false}, {"Dark", true, true}, {"blue", true, true}};
  for (const TCase& c : cases) EXPECT_EQ(c.dark, TMainWindowPresenter::StartsDark(c.option, c.system)) << c.option << c.system;
}

TEST(MainWindowRules, FitsTheSplashPicture) {
  struct TCase { int64_t w, h; double scale; int64_t iw, ih; };
  // The picture keeps 16:9 with fractions dropped, inside the window and a limit of 640x360 times
  // the scale. Height 100 gives 100*16/9 = 177.7, so 177. At scale 2 the limit is 1280x720, so the
  // width 1100 decides and 1100*9/16 = 618.75 gives 618. A zero or negative side gives 0x0.
  const TCase cases[] = {{320, 100, 1, 177, 100}, {1100, 720, 1, 640, 360}, {1100, 720, 2, 1100, 618},
                         {500, 1000, 1, 500, 281}, {0, 100, 1, 0, 0}, {100, -1, 1, 0, 0}};
  for (const TCase& c : cases) {
    const TImageSize s = TMainWindowPresenter::FitSplashImage(c.w, c.h, c.scale);
    EXPECT_EQ(c.iw, s.width) << c.w << "x" << c.h;
    EXPECT_EQ(c.ih, s.height) << c.w << "x" << c.h;
  }
}

TEST_F(MainWindow, ShowsTheSplashOnceAndHidesItOnce) {
  TMainWindowPresenter presenter(view, loop);
  presenter.Start(true);
  EXPECT_EQ((std::vector<std::string>{"splash dark", "title dark"}), view.steps);
  presenter.HideSplash();
  presenter.HideSplash();
  EXPECT_EQ(1, std::count(view.steps.begin(), view.steps.end(), "hide splash"));
  EXPECT_TRUE(test::PathExists(dir / "config")) << "the configuration folder is made at start";
}

// The loop's timers as the presenter asks for them, run when the test says.
struct TTimerRecordingLoop : TBridgePollLoop {
  // The id is the timer's position plus one, so the first is 1. Entries are never erased, which
  // keeps earlier ids valid.
  uint64_t AddTimer(const void*, int64_t intervalMs, TTick tick) override {
    timers.push_back({intervalMs, std::move(tick)});
    return timers.size();
  }
  // A removed timer keeps its entry but loses its tick, so a test can tell a cancelled timer from
  // one never added. An unknown id, 0 included, makes at() throw.
  void RemoveTimer(uint64_t timerId) override { timers.at(timerId - 1).tick = nullptr; }
  struct TTimer {
    int64_t intervalMs;
    TTick tick;
  };
  std::vector<TTimer> timers;
};

TEST_F(MainWindow, TheSplashTimerRunsFromTheSplashsFirstDrawing) {
  TTimerRecordingLoop timed;
  TMainWindowPresenter presenter(view, timed);
  presenter.Start(false);
  EXPECT_TRUE(timed.timers.empty()) << "nothing is timed before the splash is on the screen";
  presenter.SplashDrawn();
  presenter.SplashDrawn();
  ASSERT_EQ(1u, timed.timers.size());
  EXPECT_EQ(kSplashMs, timed.timers[0].intervalMs);
  // Nothing runs by itself in this loop, so calling the tick here stands for the time running out;
  // the tick is what hides the splash.
  EXPECT_FALSE(timed.timers[0].tick());
  EXPECT_FALSE(presenter.IsSplashVisible());
  presenter.SplashDrawn();
  EXPECT_EQ(1u, timed.timers.size()) << "a hidden splash is never timed again";
  EXPECT_EQ(1, std::count(view.steps.begin(), view.steps.end(), "hide splash"));
}

TEST_F(MainWindow, ASplashHiddenByThePageBeforeItIsDrawnIsNeverTimed) {
  TTimerRecordingLoop timed;
  TMainWindowPresenter presenter(view, timed);
  presenter.Start(false);
  presenter.HideSplash();
  presenter.SplashDrawn();
  EXPECT_TRUE(timed.timers.empty());

  // The second presenter shares the loop with the first, so a count of exactly one timer below
  // also shows that the first still added none.
  TMainWindowPresenter drawnFirst(view, timed);
  drawnFirst.Start(false);
  drawnFirst.SplashDrawn();
  drawnFirst.HideSplash();
  ASSERT_EQ(1u, timed.timers.size());
  EXPECT_FALSE(timed.timers[0].tick) << "the page's ready ends the timer";
}

TEST_F(MainWindow, KeepsTheWebViewsFolderInTheCacheFolder) {
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string browser = TMainWindowPresenter::PrepareFolders();
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(dir / "cache/Kelvra/WebView2", browser);
  EXPECT_TRUE(std::filesystem::is_directory(browser));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config"));
}

// The first presenter is gone before the second starts with a fresh view, so the values can only
// have come through the file written at close.
TEST_F(MainWindow, KeepsTheGeometryInThePreferences) {
  {
    TMainWindowPresenter presenter(view, loop);
    presenter.Start(false);
    EXPECT_EQ(1100, view.applied.width) << "designed size without a stored one";
    view.current = {30, 40, 900, 600, true};
    EXPECT_TRUE(presenter.CloseRequested());
  }
  TFakeView next;
  TMainWindowPresenter presenter(next, loop);
  presenter.Start(false);
  EXPECT_EQ(30, next.applied.left);
  EXPECT_EQ(600, next.applied.height);
  EXPECT_TRUE(next.applied.maximized);
}

TEST_F(MainWindow, LeavesADamagedPreferencesFileAlone) {
  std::filesystem::create_directories(dir / "config");
  // The text breaks off inside its objects and cannot be parsed. Start falls back to the designed
  // size, and the close must not write 3000x2000 over a file the user might still repair.
  test::WriteFile(PrefsFile(), "{\"TApplication\": {\"fmain\": {\"Width\": \"700\"");
  TMainWindowPresenter presenter(view, loop);
  presenter.Start(false);
  EXPECT_EQ(1100, view.applied.width);
  view.current = {1, 2, 3000, 2000, false};
  presenter.CloseRequested();
  EXPECT_EQ("{\"TApplication\": {\"fmain\": {\"Width\": \"700\"", test::ReadFile(PrefsFile()));
}

TEST_F(MainWindow, TellsThePageOfARealThemeChangeOnly) {
  TWindowWithBridge window(view, loop);
  auto& [page, services, bridge, presenter] = window;
  // Start(false) made light the known state, so this report changes nothing and sends nothing. Of
  // the two dark reports that follow, only the first is a change.
  presenter.SystemThemeChanged(false);
  EXPECT_TRUE(page.texts.empty());
  presenter.SystemThemeChanged(true);
  presenter.SystemThemeChanged(true);
  ASSERT_EQ(1u, page.texts.size());
  EXPECT_NE(std::string::npos, page.texts[0].find("\"system.themeChanged\""));
  EXPECT_NE(std::string::npos, page.texts[0].find("\"prefersDark\":true"));
}

TEST_F(MainWindow, AJobRunningAtCloseAsksThePageAndASecondCloseGoes) {
  // Too little room for the first piece: the split waits on its question, so it keeps running.
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  ::setenv("KELVRA_TEST_FREE_BYTES", (out + "=100").c_str(), 1);
  const std::string source = dir / "s.bin";
  test::WriteFile(source, test::RandomBytes(5000, 7));
  TWindowWithBridge window(view, loop);
  auto& [page, services, bridge, presenter] = window;
  bridge.HandleMessage(R"({"jsonrpc":"2.0","id":1,"method":"split.start","params":{"source":")" + source +
                       R"(","dest":")" + out + R"(","pieceSize":2000}})");
  // The close is tried only once the question has reached the page; before that the job might not
  // yet be in its waiting state.
  loop.RunUntil([&] {
    return std::any_of(page.texts.begin(), page.texts.end(),
                       [](const std::string& t) { return t.find("\"split.askUser\"") != std::string::npos; });
  });

  view.current = {5, 6, 800, 500, false};
  // Counted after the question arrived, so the single extra text must be the close request.
  const std::size_t before = page.texts.size();
  EXPECT_FALSE(presenter.CloseRequested());
  ASSERT_EQ(before + 1, page.texts.size());
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"window.closeRequested","params":{"job":"split"}})", page.texts.back());
  EXPECT_FALSE(test::PathExists(PrefsFile())) << "the window stays: its geometry is not saved yet";

  EXPECT_TRUE(presenter.CloseRequested()) << "a second close while the question stands goes";
  EXPECT_EQ(before + 1, page.texts.size());
  EXPECT_NE(std::string::npos, test::ReadFile(PrefsFile()).find("\"800\""));
}

}  // namespace
}  // namespace kelvra
