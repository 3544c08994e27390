// The desktop bridge: connects the web front end to the program. The page sends JSON-RPC 2.0
// messages; the bridge parses each one, dispatches it by method name to its handler, and answers
// through the page channel. The workers' events become notifications sent the same way.
//
// It holds the three job slots (one split, one join, one checksum worker, each with its finished
// flag), the project files being read, the split queue, the close-protocol marks and the user's notification options, and
// drives the notifier from the workers' events.
//
// Owns its workers. Borrows the page, the loop and the services: they must outlive the bridge.
// Threads: everything runs on the loop's thread (page messages, worker events through the
// synchronised-call queue, deferred calls). No lock is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "KelvraBridgeFileRead.h"
#include "KelvraBridgeHost.h"
#include "KelvraChecksum.h"
#include "KelvraRun.h"
#include "KelvraSplitRequest.h"
#include "KelvraThread.h"
#include "MorvelThread.h"

namespace kelvra {

using TBridgeJson = nlohmann::ordered_json;
// A request's id: absent (a notification, never answered) or any JSON value, null included.
using TRequestId = std::optional<TBridgeJson>;

// Ask ids of the split queue's own question: this base plus the 0-based index of the file.
constexpr int64_t kQueueAskIdBase = 1000000;

// JSON-RPC codes the bridge answers itself (the job codes come from the workers' headers).
constexpr int32_t kRpcBusy = -32000;
constexpr int32_t kRpcMethodNotFound = -32601;
constexpr int32_t kRpcInvalidParams = -32602;
constexpr int32_t kRpcInternalError = -32603;

// The methods the page may call, in dispatch order.
const std::vector<std::string_view>& BridgeMethodNames();

// The compact text of a message: invalid UTF-8 in its strings is replaced, never thrown.
std::string BridgeJsonText(const TBridgeJson& message);

class TKelvraBridge {
 public:
  // Loads the options and installs the language (KELVRA_LANG first, then the saved choice).
  TKelvraBridge(TBridgePage& page, TBridgeLoop& loop, const TBridgeServices& services);
  // Drops the deferred calls and the queue, then frees the split, join and checksum workers and
  // the project reads (each aborted and joined while the synchronised calls are serviced).
  ~TKelvraBridge();
  TKelvraBridge(const TKelvraBridge&) = delete;
  TKelvraBridge& operator=(const TKelvraBridge&) = delete;

  // ---- Window hooks: set by the window; may stay empty. ----
  std::function<bool(const std::string& theme)> OnThemeChanged;
  std::function<void()> OnCloseWindow;
  std::function<void()> OnUiReady;
  std::string backdrop;           // the window's backdrop, or empty for none
  bool supportsFileDrop = false;  // the web view takes dropped files
  // The program's arguments (its own path excluded): the launch request the page fetches once.
  std::vector<std::string> launchArguments;

  // Every trusted message from the page.
  void HandleMessage(std::string_view text);
  void DispatchMethod(const TRequestId& id, const std::string& method, const TBridgeJson& params);

  void SendResult(const TRequestId& id, TBridgeJson result);
  void SendError(const TRequestId& id, int32_t code, const std::string& message);
  void SendErrorWithData(const TRequestId& id, int32_t code, const std::string& message,
                         TBridgeJson data);
  void SendNotification(const std::string& method, TBridgeJson params);

  // The window was activated.
  void WindowActivated();
  // Paths dropped on the page: existing folders and files go to the page as
  // "window.filesDropped"; nothing is sent when none exists.
  void FilesDropped(const std::vector<std::string>& paths);
  // The system's light or dark setting changed: "system.themeChanged".
  void SendThemeChanged(bool prefersDark);
  // The close protocol: whether the window may close now; when a job runs and nothing was
  // confirmed or asked yet, asks the page ("window.closeRequested") and answers false.
  bool CanCloseWindow();
  // "split" while a split or a queue runs, else "unite", else "checksum", else "".
  std::string RunningJobKind() const;

  // "split.progress" and "unite.progress" payloads.
  static TBridgeJson ProgressPayload(const TSplitProgress& stats, int32_t piecePercent,
                                     int32_t totalPercent);

  // ---- State, for the window and for tests. ----
  bool IsSplitBusy() const { return splitWorker && !splitFinished; }
  bool IsUniteBusy() const { return uniteWorker && !uniteFinished; }
  bool IsChecksumBusy() const { return checksumWorker && !checksumFinished; }
  bool IsQueueActive() const { return queueActive; }
  bool IsClosePending() const { return closePending; }

 private:
  friend const std::vector<std::string_view>& BridgeMethodNames();
  using THandler = void (TKelvraBridge::*)(const TRequestId& id, const TBridgeJson& params);
  struct TMethod {
    std::string_view name;
    THandler handler;  // null: not served by this build
  };
  static const std::vector<TMethod>& MethodTable();

  // Notifier operations (KelvraBridgeNotify.cpp).
  void LoadNotifyOptions();
  void NotifyProgress(int32_t percent);
  void NotifyPaused(bool paused);
  void NotifyQuestion();
  void NotifyFinished(bool success, bool cleared, const std::string& title,
                      const std::string& text);

  // Split methods (KelvraBridgeSplit.cpp).
  void SplitStart(const TRequestId& id, const TBridgeJson& params);
  void SplitCheckDest(const TRequestId& id, const TBridgeJson& params);
  void SplitPieceOverhead(const TRequestId& id, const TBridgeJson& params);
  void SfuReserve(const TRequestId& id, const TBridgeJson& params);
  void SplitAbort(const TRequestId& id, const TBridgeJson& params);
  void SplitPause(const TRequestId& id, const TBridgeJson& params);
  void SplitResume(const TRequestId& id, const TBridgeJson& params);
  void SplitAskUserReply(const TRequestId& id, const TBridgeJson& params);
  bool PrepareBridgeSplit(const TSplitRequest& request, TSplitPrepareResult& result);
  void SendPrepareError(const TRequestId& id, const TSplitPrepareResult& result);
  void StartSplitThread(const TSplitPrepareResult& result);
  void FreeFinishedSplit();
  void SplitDone(TKelvraThread& worker, bool ok, int32_t code, const std::string& message,
                 int32_t totalPieces, int64_t totalBytes);

  // Split queue (KelvraBridgeQueue.cpp).
  void SplitStartQueue(const TRequestId& id, const TBridgeJson& params);
  void RunNextQueueItem();
  void FinishQueue(int32_t code, const std::string& message);
  void AnswerQueueQuestion(int64_t answer);
  void QueueFileDone(bool ok, int32_t code, const std::string& message);
  TBridgeJson QueueItemParams(std::size_t index) const;

  // Join, piece and checksum methods (KelvraBridgeUnite.cpp).
  void UniteInspect(const TRequestId& id, const TBridgeJson& params);
  void UniteStart(const TRequestId& id, const TBridgeJson& params);
  void UniteAbort(const TRequestId& id, const TBridgeJson& params);
  void UnitePause(const TRequestId& id, const TBridgeJson& params);
  void UniteResume(const TRequestId& id, const TBridgeJson& params);
  void UniteAskUserReply(const TRequestId& id, const TBridgeJson& params);
  void PieceInspect(const TRequestId& id, const TBridgeJson& params);
  void PieceRemoveTrailer(const TRequestId& id, const TBridgeJson& params);
  void FileChecksum(const TRequestId& id, const TBridgeJson& params);
  void ChecksumAbort(const TRequestId& id, const TBridgeJson& params);
  void WireUniteWorker(TMorvelThread& worker);
  void UniteDone(bool ok, int32_t code, const std::string& message, const std::string& dest,
                 int64_t totalPieces, int64_t totalBytes, int32_t verified);
  int64_t FreeSpaceOf(const std::string& folder);

  // Dialogs and window (KelvraBridgeWindow.cpp).
  void DialogOpenFile(const TRequestId& id, const TBridgeJson& params);
  void DialogPickFolder(const TRequestId& id, const TBridgeJson& params);
  void WindowClose(const TRequestId& id, const TBridgeJson& params);
  void WindowCloseCancelled(const TRequestId& id, const TBridgeJson& params);
  void UiReady(const TRequestId& id, const TBridgeJson& params);
  // System methods (KelvraBridgeSystem.cpp).
  void SystemGetCapabilities(const TRequestId& id, const TBridgeJson& params);
  void WindowSetTheme(const TRequestId& id, const TBridgeJson& params);
  void WindowTakeLaunchRequest(const TRequestId& id, const TBridgeJson& params);
  void PrefsGet(const TRequestId& id, const TBridgeJson& params);
  void PrefsSet(const TRequestId& id, const TBridgeJson& params);
  void I18nCatalog(const TRequestId& id, const TBridgeJson& params);
  void I18nLanguages(const TRequestId& id, const TBridgeJson& params);
  void I18nSetLanguage(const TRequestId& id, const TBridgeJson& params);
  void PresetsList(const TRequestId& id, const TBridgeJson& params);
  void PresetsSave(const TRequestId& id, const TBridgeJson& params);
  void PresetsReset(const TRequestId& id, const TBridgeJson& params);
  void PresetsReveal(const TRequestId& id, const TBridgeJson& params);
  // Tells the page, as an error line of its log, that path was refused: its name is not UTF-8.
  void SendUnusablePathLog(const std::string& path);

  // Files, shell and disks (KelvraBridgeFiles.cpp).
  void ConfigSave(const TRequestId& id, const TBridgeJson& params);
  void FileSaveText(const TRequestId& id, const TBridgeJson& params);
  void ConfigLoad(const TRequestId& id, const TBridgeJson& params);
  // Reads the project file at path on a thread of its own and answers id with its text.
  void ReadProjectAnswer(const TRequestId& id, const std::string& path);
  void FsStatFile(const TRequestId& id, const TBridgeJson& params);
  void ShellOpenPath(const TRequestId& id, const TBridgeJson& params);
  void ShellRevealFiles(const TRequestId& id, const TBridgeJson& params);
  void FileGetInfo(const TRequestId& id, const TBridgeJson& params);
  void FileDetectText(const TRequestId& id, const TBridgeJson& params);
  void ShellOpenFile(const TRequestId& id, const TBridgeJson& params);
  void ShellOpenUrl(const TRequestId& id, const TBridgeJson& params);
  void ShellShowProperties(const TRequestId& id, const TBridgeJson& params);
  void ShellShowPathProperties(const TRequestId& id, const TBridgeJson& params);
  void ShellShowFormatDialog(const TRequestId& id, const TBridgeJson& params);
  void DiskGetInfo(const TRequestId& id, const TBridgeJson& params);
  // Writes text to path as the answer to id: the temporary-then-rename write, errors in
  // failureFormat ("%s" the reason, or "%s" the path and "%s" the reason when withPath).
  void WriteTextAnswer(const TRequestId& id, const std::string& path, const std::string& text,
                       const std::string& failureFormat, bool withPath);

  // A done handler for an asynchronous answer that does nothing once the bridge is gone.
  TDialogDone AnswerWhenAlive(std::function<void(bool, const std::vector<std::string>&)> fn);
  // Asks for a file to save text to; writes it there (WriteTextAnswer) and remembers the path
  // as one the page may write to again. A cancelled dialog answers null.
  void SaveTextThroughDialog(const TRequestId& id, const TFileDialogRequest& request,
                             const std::string& text, const std::string& failureFormat,
                             bool withPath);

  // Everything below is the loop thread's; nothing is shared with the workers, whose events reach
  // the bridge only as synchronised calls.

  // Constant after construction.
  TBridgePage& page;
  TBridgeLoop& loop;
  const TBridgeServices services;
  // Shared with asynchronous answers: false once the bridge is gone.
  std::shared_ptr<bool> alive;

  // Job slots.
  std::unique_ptr<TKelvraThread> splitWorker;
  bool splitFinished = false;
  std::unique_ptr<TMorvelThread> uniteWorker;
  bool uniteFinished = false;
  std::unique_ptr<TChecksumThread> checksumWorker;
  bool checksumFinished = false;
  // Project files being read for "config.load"; finished ones go at the next read.
  std::vector<std::unique_ptr<TFileReadThread>> projectReads;

  // Close protocol.
  bool closePending = false;
  bool closeConfirmed = false;

  // "window.takeLaunchRequest" has been answered once.
  bool launchTaken = false;
  // Paths chosen in this run's save dialogs: the only ones "file.saveText" writes when the page
  // names the path itself.
  std::set<std::string> savedPaths;

  // Split queue.
  struct TQueueItem {
    std::string source;
    std::string dest;
  };
  std::vector<TQueueItem> queueItems;
  TSplitRequest queueTemplate;
  bool queueActive = false;
  int32_t queuePosition = 0;
  int32_t queueCompleted = 0;
  bool promptRemovable = false;
  int64_t queueAskId = 0;
  int32_t queueAnsweredIndex = -1;

  // Notification options, read at a job's first notifier event.
  bool notifyOptionsLoaded = false;
  bool soundWhenDone = false;
  bool notifyWhenDone = false;
  bool flashWhenDone = false;
  bool taskbarProgress = false;
};

}  // namespace kelvra
