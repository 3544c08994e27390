// The companion joiner on GTK 3: the GLib main loop behind TMorvelLoop (deferred calls, the
// workers' synchronised calls, SIGINT and SIGTERM), message boxes and native file dialogs behind
// TMorvelDialogs, the thin views of both windows, the about box, and the host that the program
// block runs in. GTK is set up only when the first window or box is due, so the windowless paths
// start without a display.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "KelvraGLibMainLoop.h"
#include "KelvraMorvelDialogs.h"
#include "KelvraMorvelGtkWidgets.h"
#include "KelvraMorvelJoin.h"
#include "KelvraMorvelLoop.h"
#include "KelvraMorvelProgram.h"
#include "KelvraMorvelSfu.h"

namespace kelvra {

class TGLibMorvelLoop : public TMorvelLoop {
 public:
  // Watches the queue and catches SIGINT and SIGTERM (they terminate the loop).
  TGLibMorvelLoop();
  ~TGLibMorvelLoop() override;
  TGLibMorvelLoop(const TGLibMorvelLoop&) = delete;
  TGLibMorvelLoop& operator=(const TGLibMorvelLoop&) = delete;

  TSyncQueue& SyncQueue() override { return loop.SyncQueue(); }
  void Defer(const void* owner, TTask task) override { loop.Defer(owner, std::move(task)); }
  void RemoveDeferred(const void* owner) override { loop.RemoveDeferred(owner); }
  void Iterate() override;
  bool Terminating() const override { return terminating; }
  void Terminate() override;

 private:
  TGLibMainLoop loop;
  guint signalWatches[2] = {0, 0};
  bool terminating = false;
};

class TGtkMorvelDialogs : public TMorvelDialogs {
 public:
  void SetParent(GtkWindow* window) { parent = window; }
  int Ask(TBoxKind kind, const std::string& caption, const std::string& text,
          const std::vector<std::string>& buttons, int defaultButton, int cancelButton) override;
  void Tell(TBoxKind kind, const std::string& caption, const std::string& text) override;
  bool PickFile(const std::string& title, const std::string& folder, const std::string& name,
                std::string* chosen) override;
  bool PickFolder(const std::string& title, const std::string& folder,
                  std::string* chosen) override;

 private:
  GtkWindow* parent = nullptr;  // borrowed; may be null
};

// The about box, built but not shown (tests show it without running it); ShowAboutBox runs it
// modally over owner and destroys it.
GtkWidget* BuildAboutBox(GtkWindow* owner);
void ShowAboutBox(GtkWindow* owner);

// The built-in header pictures.
enum class THeaderPicture { kSelfUniting, kJoinWindow };
// A new reference, or null when the picture does not decode.
GdkPixbuf* LoadBuiltInHeader(THeaderPicture which);

// The Self-Uniting window.
class TGtkSfuView : public TSfuView {
 public:
  explicit TGtkSfuView(TSfuViewEvents& viewEvents);
  ~TGtkSfuView() override;
  TGtkSfuView(const TGtkSfuView&) = delete;
  TGtkSfuView& operator=(const TGtkSfuView&) = delete;

  void SetCaption(const std::string& text) override;
  void SetTitle(const std::string& text) override;
  void SetHeaderPicture(const std::string& path) override;
  void SetLogText(const std::string& text) override;
  void SetFileLine(const std::string& text) override;
  void SetPieceLine(const std::string& text) override;
  void SetPercent(const std::string& text) override;
  void SetDetail(const std::string& text) override;
  void SetStatus(const std::string& text, bool isError) override;
  void SetProgress(int32_t percent) override;
  void SetDestination(const std::string& folder) override;
  std::string Destination() override;
  void EnableDestination(bool enabled) override;
  void EnableStart(bool enabled) override;
  void EnableClose(bool enabled) override;
  void SetCloseCaption(const std::string& text) override;
  void FocusStart() override;
  void FocusClose() override;
  void SetVisible(bool visible) override;
  void ShowAbout() override;

  GtkWindow* Window() const { return window; }
  GtkButton* StartButton() const { return btnStart; }
  GtkButton* CloseButton() const { return btnClose; }
  GtkWidget* HeaderWidget() const { return header->Widget(); }
  GtkLabel* StatusLabel() const { return stStatus; }
  GtkTextView* LogView() const { return memText; }
  GtkEntry* DestinationEntry() const { return edDest; }
  GtkButton* BrowseButton() const { return btnBrowse; }
  GtkProgressBar* ProgressBar() const { return pbTotal; }
  GtkLabel* PercentLabel() const { return stPercent; }

 private:
  TSfuViewEvents& events;
  GtkWindow* window = nullptr;
  std::unique_ptr<THeaderPane> header;
  GtkLabel* lblTitle = nullptr;
  GtkTextView* memText = nullptr;
  GtkEntry* edDest = nullptr;
  GtkButton* btnBrowse = nullptr;
  GtkLabel* stFile = nullptr;
  GtkLabel* stPiece = nullptr;
  GtkProgressBar* pbTotal = nullptr;
  GtkLabel* stPercent = nullptr;
  GtkLabel* stDetail = nullptr;
  GtkLabel* stStatus = nullptr;
  GtkButton* btnStart = nullptr;
  GtkButton* btnClose = nullptr;
};

// The join window.
class TGtkJoinView : public TJoinView {
 public:
  explicit TGtkJoinView(TfmMorvel& presenter);
  ~TGtkJoinView() override;
  TGtkJoinView(const TGtkJoinView&) = delete;
  TGtkJoinView& operator=(const TGtkJoinView&) = delete;

  void SetPiece(const std::string& path) override;
  std::string Piece() override;
  void SetInfo(const std::string& text) override;
  void SetFolder(const std::string& folder) override;
  std::string Folder() override;
  void SetName(const std::string& name) override;
  std::string Name() override;
  void SetOverwrite(bool checked) override;
  bool Overwrite() override;
  void SetPieceLine(const std::string& text) override;
  void SetProgress(int32_t percent) override;
  void SetPercent(const std::string& text) override;
  void SetDetail(const std::string& text) override;
  void SetResult(const std::string& text, bool isError) override;
  void EnableEditing(bool enabled) override;
  void EnableClose(bool enabled) override;
  void SetCloseCaption(const std::string& text) override;
  void FocusClose() override;
  void CloseWindow() override;
  void ShowAbout() override;

  void Show();
  bool IsClosed() const { return window == nullptr; }
  GtkWindow* Window() const { return window; }
  GtkButton* UniteButton() const { return btnUnite; }
  GtkButton* CloseButton() const { return btnClose; }
  GtkLabel* ResultLabel() const { return stResult; }
  GtkTextView* InfoView() const { return memInfo; }
  GtkEntry* PieceEntry() const { return edPiece; }
  GtkEntry* FolderEntry() const { return edFolder; }
  GtkEntry* NameEntry() const { return edName; }
  GtkButton* FolderButton() const { return btnFolder; }
  GtkProgressBar* ProgressBar() const { return pbTotal; }
  GtkLabel* PercentLabel() const { return stPercent; }

 private:
  TfmMorvel& events;
  GtkWindow* window = nullptr;  // null once closed
  std::unique_ptr<THeaderPane> header;
  GtkEntry* edPiece = nullptr;
  GtkButton* btnPiece = nullptr;
  GtkTextView* memInfo = nullptr;
  GtkEntry* edFolder = nullptr;
  GtkButton* btnFolder = nullptr;
  GtkEntry* edName = nullptr;
  GtkToggleButton* cbOverwrite = nullptr;
  GtkLabel* stPiece = nullptr;
  GtkProgressBar* pbTotal = nullptr;
  GtkLabel* stPercent = nullptr;
  GtkLabel* stDetail = nullptr;
  GtkLabel* stResult = nullptr;
  GtkButton* btnUnite = nullptr;
  GtkButton* btnClose = nullptr;
};

// The program's surroundings on GTK: boxes and windows when a display can be opened, standard
// error otherwise.
class TGtkMorvelHost : public TMorvelHost {
 public:
  TGtkMorvelHost();
  ~TGtkMorvelHost() override;
  TGtkMorvelHost(const TGtkMorvelHost&) = delete;
  TGtkMorvelHost& operator=(const TGtkMorvelHost&) = delete;

  void ShowUsageBox(const std::string& text, bool isError) override;
  int32_t RunSelfUniting(const std::string& iniPath, const TMorvelCommandLine& line,
                         bool languageGiven) override;
  int32_t RunJoinWindow(const TMorvelCommandLine& line) override;
  void PrintError(const std::string& text) override;

 private:
  // Sets GTK up once; false without a display.
  bool EnsureGtk();
  struct TDesktop;

  int gtkState = 0;  // 0 not tried, 1 ready, -1 no display
  std::unique_ptr<TGLibMorvelLoop> loop;
  TGtkMorvelDialogs dialogs;
  std::unique_ptr<TDesktop> desktop;
};

}  // namespace kelvra
