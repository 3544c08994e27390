// The Self-Uniting window's behaviour: TSfuCompanionUI carries out the companion run's nine
// operations on the window (header picture, the set's title and texts, the destination, the
// progress of the join and a log) through the abstract TSfuView, which the GTK program implements
// thinly and tests replace. With "-n" the window shows the run without asking anything; with
// "-n -q", or a description that asks for silence, no window is made at all and the join runs
// without one (its errors then go to standard error).
//
// The window is made on the first operation that needs it, through the factory; a factory that
// cannot make one (no display) leaves the run windowless, and then says on standard error what
// it does. Waits run the main loop themselves, the wait for an opened application included, so
// the run's sequence stays ordinary code while the window stays responsive.
//
// Borrows everything in TSfuEnvironment: all must outlive the adapter. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KelvraCompanionRun.h"
#include "KelvraMorvelDialogs.h"
#include "KelvraMorvelLoop.h"
#include "KelvraMorvelRunner.h"
#include "KelvraNotify.h"

namespace kelvra {

class TSfuCompanionUI;

// What the Self-Uniting window shows; every call only shows what it is told. Every line is given
// whole: the window limits each to its room and shows what it cuts in full as a tooltip.
class TSfuView {
 public:
  virtual ~TSfuView() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetTitle(const std::string& text) = 0;
  // The header picture from a file, or the built-in one when path is "".
  virtual void SetHeaderPicture(const std::string& path) = 0;
  // The whole log, shown with the caret at its end.
  virtual void SetLogText(const std::string& text) = 0;
  virtual void SetFileLine(const std::string& text) = 0;
  virtual void SetPieceLine(const std::string& text) = 0;
  virtual void SetPercent(const std::string& text) = 0;
  virtual void SetDetail(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text, bool isError) = 0;
  // 0 to 100, shown at once.
  virtual void SetProgress(int32_t percent) = 0;
  virtual void SetDestination(const std::string& folder) = 0;
  virtual std::string Destination() = 0;
  // The destination field and its Browse button.
  virtual void EnableDestination(bool enabled) = 0;
  virtual void EnableStart(bool enabled) = 0;
  virtual void EnableClose(bool enabled) = 0;
  virtual void SetCloseCaption(const std::string& text) = 0;
  virtual void FocusStart() = 0;
  virtual void FocusClose() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void ShowAbout() = 0;
};

// The view's events; the view calls these on the main thread.
class TSfuViewEvents {
 public:
  virtual ~TSfuViewEvents() = default;
  virtual void StartClicked() = 0;
  virtual void CloseClicked() = 0;  // the Close button
  virtual void EscapePressed() = 0;  // acts as Close while no join runs
  virtual void CloseRequested() = 0;  // the window's close box: the window never closes itself
  virtual void BrowseClicked() = 0;
  virtual void AboutClicked() = 0;
};

struct TSfuEnvironment {
  TMorvelLoop& loop;
  TMorvelDialogs& dialogs;
  TNotifierDesktop& notifierDesktop;
  TNotifierTimers& notifierTimers;
  // Makes the window (shown), or null when none can be made.
  std::function<std::unique_ptr<TSfuView>(TSfuViewEvents& events)> makeView;
  // A message for standard error, when there is no window to show it.
  std::function<void(const std::string& text)> printError;
  // Opens the rebuilt file afterwards (the desktop's opener in the program).
  TFileOpener& opener;
};

class TSfuCompanionUI : public TMorvelCompanionUI, public TSfuViewEvents {
 public:
  // neverAsk: "-n"; windowless: "-n" and "-q"; overwrite: "-y".
  TSfuCompanionUI(TSfuEnvironment environment, bool neverAsk, bool windowless, bool overwrite);
  ~TSfuCompanionUI() override;

  void ShowSet(const TMorvelCompanion& companion) override;
  bool AskDestination(const std::string& fileName, const std::string& defaultFolder,
                      std::string& folder) override;
  bool AskOverwrite(const std::string& path) override;
  bool WaitForStart() override;
  void Error(const std::string& text) override;
  void Log(const std::string& text) override;
  void Done(const std::string& outputPath, const std::string& endMessage) override;
  void WaitForClose() override;
  int32_t RunUnite(const std::string& firstPiece, const std::string& outputPath, bool overwrite,
                   bool silentRun, bool& everyPieceSound) override;

  // After the run: keeps a window that shows a failure or an error until Close; returns status.
  int32_t FinishSelfUniting(int32_t status);
  // The opener to give the run: the environment's, waiting for the opened application while the
  // main loop runs, so the window draws (or really hides) meanwhile.
  TFileOpener& Opener() { return loopOpener; }

  void StartClicked() override;
  void CloseClicked() override;
  void EscapePressed() override {
    if (!joinRunning) CloseClicked();
  }
  void CloseRequested() override;
  void BrowseClicked() override;
  void AboutClicked() override;

  // For tests and the view: the window exists, the join runs.
  bool HasWindowNow() const { return view != nullptr; }
  bool JoinRunning() const { return joinRunning; }
  TMorvelRunner* Runner() { return runner.get(); }

 private:
  enum class TButtonResult { kNone, kStart, kClose };
  // The window, made when needed; false when the run has none.
  bool HasWindow();
  bool WaitForButton(TButtonResult awaited);
  void AddToLog(const std::string& line);
  // Confirms a cancel (unless never-ask) and aborts the join; false when the user goes on.
  bool CancelJoin();
  void ShowAgain();

  // Without a display the run goes on windowless although a window was asked for: what it does
  // is then said on standard error.
  void Tell(const std::string& text);

  // Fixed at construction.
  TSfuEnvironment env;
  const bool neverAsk;
  const bool windowless;
  const bool overwriteGiven;
  TLoopWaitingOpener loopOpener;

  // Main thread only.
  std::unique_ptr<TSfuView> view;
  std::unique_ptr<TMorvelRunner> runner;
  bool windowFailed = false;  // a window was due and none could be made (no display)
  TMorvelCompanionOptions options;
  std::string logText;
  TButtonResult buttonResult = TButtonResult::kNone;
  bool closing = false;
  bool cancelAsked = false;
  bool destinationChosen = false;
  bool closed = false;
  bool errorShown = false;
  bool hidden = false;
  bool joinRunning = false;
};

// The header pane's height for a picture: the client width scaled by the picture's height over
// its width, at most maxHeight (0: no limit); 0 when the picture has no size.
int32_t HeaderPaneHeight(int32_t clientWidth, int32_t pictureWidth, int32_t pictureHeight,
                         int32_t maxHeight);

}  // namespace kelvra
