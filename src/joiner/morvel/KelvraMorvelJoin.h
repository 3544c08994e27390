// The join window's behaviour (TfmMorvel): the user picks any piece of a set, sees what the set
// holds, chooses the destination folder and file name, and joins through the job runner. With
// "-n" the join starts by itself, nothing is asked, and the window closes when the job ends.
// The window itself is the thin TJoinView; the presenter decides every text, enabling and exit
// code. Borrows everything in TJoinEnvironment and the view: all must outlive it.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraInspect.h"
#include "KelvraMorvelDialogs.h"
#include "KelvraMorvelLoop.h"
#include "KelvraMorvelRunner.h"
#include "KelvraNotify.h"

namespace kelvra {

// Every line is given whole: the window limits each to its room and shows what it cuts in full
// as a tooltip.
class TJoinView {
 public:
  virtual ~TJoinView() = default;
  virtual void SetPiece(const std::string& path) = 0;
  virtual std::string Piece() = 0;
  virtual void SetInfo(const std::string& text) = 0;
  virtual void SetFolder(const std::string& folder) = 0;
  virtual std::string Folder() = 0;
  virtual void SetName(const std::string& name) = 0;
  virtual std::string Name() = 0;
  virtual void SetOverwrite(bool checked) = 0;
  virtual bool Overwrite() = 0;
  virtual void SetPieceLine(const std::string& text) = 0;
  virtual void SetProgress(int32_t percent) = 0;
  virtual void SetPercent(const std::string& text) = 0;
  virtual void SetDetail(const std::string& text) = 0;
  virtual void SetResult(const std::string& text, bool isError) = 0;
  // The piece, folder, name and overwrite controls and the Unite button.
  virtual void EnableEditing(bool enabled) = 0;
  virtual void EnableClose(bool enabled) = 0;
  virtual void SetCloseCaption(const std::string& text) = 0;
  // Gives the Close (or Cancel) button the keyboard focus.
  virtual void FocusClose() = 0;
  // Closes the window for good (the main loop then ends).
  virtual void CloseWindow() = 0;
  virtual void ShowAbout() = 0;
};

struct TJoinEnvironment {
  TMorvelLoop& loop;
  TMorvelDialogs& dialogs;
  TNotifierDesktop& notifierDesktop;
  TNotifierTimers& notifierTimers;
};

class TfmMorvel {
 public:
  explicit TfmMorvel(TJoinEnvironment environment);
  ~TfmMorvel();
  TfmMorvel(const TfmMorvel&) = delete;
  TfmMorvel& operator=(const TfmMorvel&) = delete;

  // Requires: called once, before Setup(); the view outlives the presenter's use of it.
  void AttachView(TJoinView& joinView);
  // From the program block.
  void Setup(const std::string& piece, const std::string& output, bool overwrite, bool neverAsk);

  // ---- The view's events. ----
  void Shown();
  void UniteClicked() { StartUnite(); }
  void CloseClicked();
  // The window's close box: true when the window may close now.
  bool CloseRequested();
  void EscapePressed();
  void FilesDropped(const std::vector<std::string>& paths);
  void PieceBrowseClicked();
  void FolderBrowseClicked();
  void PieceEditingDone();
  void AboutClicked() { view->ShowAbout(); }

  bool LoadPieceSet(const std::string& path);
  void StartUnite();
  // The exit code recorded so far (0 when no join ended).
  int32_t ExitCode() const { return exitCode; }
  bool Running() const { return runner.Running(); }
  TMorvelRunner& Runner() { return runner; }

 private:
  void SwitchRunning(bool isRunning);
  void JoinDone();
  void SetExitCode(int32_t code);
  void Fail(const std::string& text, int32_t code);

  // Fixed at construction.
  TJoinEnvironment env;

  // Main thread only.
  TJoinView* view = nullptr;
  TMorvelRunner runner;
  bool loaded = false;
  TUniteSetInfo info;
  std::string loadedPiece;
  bool neverAsk = false;
  bool started = false;
  bool closeRequested = false;
  bool cancelRequested = false;
  int32_t exitCode = kMorvelExitOk;
};

// The listing of a loaded set as the window shows it: one "label: value" line per item.
std::string SetInfoText(const TUniteSetInfo& info);
// A wall-clock date and time in the user's short date form and hours:minutes.
std::string ShortDateTimeText(const TLocalDateTime& when);

}  // namespace kelvra
