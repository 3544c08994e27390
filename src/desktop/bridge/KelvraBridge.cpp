// The bridge's framing, dispatch, job slots and close protocol. The methods live beside it:
// split (KelvraBridgeSplit.cpp), queue (KelvraBridgeQueue.cpp), join, piece and checksum
// (KelvraBridgeUnite.cpp), dialogs and window (KelvraBridgeWindow.cpp), notifier
// (KelvraBridgeNotify.cpp), system methods (KelvraBridgeSystem.cpp), files, shell and disks
// (KelvraBridgeFiles.cpp).
#include "KelvraBridge.h"

#include <exception>
#include <utility>

#include "KelvraBridgeParams.h"
#include "KelvraI18n.h"
#include "KelvraJson.h"
#include "KelvraPrefs.h"

namespace kelvra {

// Built on the first call and shared by dispatch and BridgeMethodNames, so the list of names
// cannot drift from what is dispatched.
const std::vector<TKelvraBridge::TMethod>& TKelvraBridge::MethodTable() {
  // The order is the dispatch order the page relies on; a null handler belongs to a method this
  // build does not serve yet and is answered as an unknown one.
  static const std::vector<TMethod> table = {
      {"dialog.openFile", &TKelvraBridge::DialogOpenFile},
      {"dialog.pickFolder", &TKelvraBridge::DialogPickFolder},
      {"split.start", &TKelvraBridge::SplitStart},
      {"split.checkDest", &TKelvraBridge::SplitCheckDest},
      {"split.pieceOverhead", &TKelvraBridge::SplitPieceOverhead},
      {"sfu.reserve", &TKelvraBridge::SfuReserve},
      {"split.startQueue", &TKelvraBridge::SplitStartQueue},
      {"split.abort", &TKelvraBridge::SplitAbort},
      {"split.pause", &TKelvraBridge::SplitPause},
      {"split.resume", &TKelvraBridge::SplitResume},
      {"split.askUserReply", &TKelvraBridge::SplitAskUserReply},
      {"unite.inspect", &TKelvraBridge::UniteInspect},
      {"unite.start", &TKelvraBridge::UniteStart},
      {"unite.abort", &TKelvraBridge::UniteAbort},
      {"unite.pause", &TKelvraBridge::UnitePause},
      {"unite.resume", &TKelvraBridge::UniteResume},
      {"unite.askUserReply", &TKelvraBridge::UniteAskUserReply},
      {"piece.inspect", &TKelvraBridge::PieceInspect},
      {"piece.removeTrailer", &TKelvraBridge::PieceRemoveTrailer},
      {"file.checksum", &TKelvraBridge::FileChecksum},
      {"checksum.abort", &TKelvraBridge::ChecksumAbort},
      {"config.save", &TKelvraBridge::ConfigSave},
      {"file.saveText", &TKelvraBridge::FileSaveText},
      {"config.load", &TKelvraBridge::ConfigLoad},
      {"fs.statFile", &TKelvraBridge::FsStatFile},
      {"shell.openPath", &TKelvraBridge::ShellOpenPath},
      {"shell.revealFiles", &TKelvraBridge::ShellRevealFiles},
      {"file.getInfo", &TKelvraBridge::FileGetInfo},
      {"file.detectText", &TKelvraBridge::FileDetectText},
      {"shell.openFile", &TKelvraBridge::ShellOpenFile},
      {"shell.openUrl", &TKelvraBridge::ShellOpenUrl},
      {"shell.showProperties", &TKelvraBridge::ShellShowProperties},
      {"shell.showPathProperties", &TKelvraBridge::ShellShowPathProperties},
      {"shell.showFormatDialog", &TKelvraBridge::ShellShowFormatDialog},
      {"disk.getInfo", &TKelvraBridge::DiskGetInfo},
      {"system.getCapabilities", &TKelvraBridge::SystemGetCapabilities},
      {"window.setTheme", &TKelvraBridge::WindowSetTheme},
      {"window.close", &TKelvraBridge::WindowClose},
      {"window.closeCancelled", &TKelvraBridge::WindowCloseCancelled},
      {"ui.ready", &TKelvraBridge::UiReady},
      {"window.takeLaunchRequest", &TKelvraBridge::WindowTakeLaunchRequest},
      {"prefs.get", &TKelvraBridge::PrefsGet},
      {"prefs.set", &TKelvraBridge::PrefsSet},
      {"i18n.catalog", &TKelvraBridge::I18nCatalog},
      {"i18n.languages", &TKelvraBridge::I18nLanguages},
      {"i18n.setLanguage", &TKelvraBridge::I18nSetLanguage},
      {"presets.list", &TKelvraBridge::PresetsList},
      {"presets.save", &TKelvraBridge::PresetsSave},
      {"presets.reset", &TKelvraBridge::PresetsReset},
      {"presets.reveal", &TKelvraBridge::PresetsReveal},
  };
  return table;
}

// The views stay valid because the table's names are string literals. A method with a null handler
// would be listed too.
const std::vector<std::string_view>& BridgeMethodNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& method : TKelvraBridge::MethodTable()) out.push_back(method.name);
    return out;
  }();
  return names;
}

// The arguments ask for compact text on one line, with non-ASCII characters kept as UTF-8 instead
// of escaped. A bad byte comes out as U+FFFD, so a name sent this way may not match the file on
// disk.
std::string BridgeJsonText(const TBridgeJson& message) {
  // File names on Linux are bytes: a name that is not UTF-8 must not turn a notification into
  // an exception.
  return message.dump(-1, ' ', false, TBridgeJson::error_handler_t::replace);
}

TKelvraBridge::TKelvraBridge(TBridgePage& bridgePage, TBridgeLoop& bridgeLoop,
                             const TBridgeServices& bridgeServices)
    : page(bridgePage),
      loop(bridgeLoop),
      services(bridgeServices),
      alive(std::make_shared<bool>(true)) {
  // Only the language is taken from the options here; the notification options wait for a job's
  // first notifier event.
  TKelvraOptions options;
  LoadOptions(options);
  LoadLanguage(ResolveLanguage("", options.language));
}

// The order matters: first late answers, deferred calls and the queue are cut off, then every
// worker is silenced, and only then is the first one freed.
TKelvraBridge::~TKelvraBridge() {
  *alive = false;
  loop.RemoveDeferred(this);
  queueActive = false;
  // Nothing a worker raises from now on reaches the page: a worker being freed pumps the queue,
  // and another worker's event could otherwise run into a bridge half taken apart.
  if (splitWorker) splitWorker->ClearEvents();
  if (uniteWorker) {
    uniteWorker->ClearEvents();
    // Reset by hand in addition to ClearEvents, so that a pause cannot call back into the bridge
    // either.
    uniteWorker->OnPaused = nullptr;
  }
  if (checksumWorker) checksumWorker->ClearEvents();
  for (const auto& reader : projectReads) reader->ClearEvents();
  // Freed here, while all the bridge's members still exist. Left to the members' own destruction,
  // the workers would go after the queue items and saved paths, which are declared below them.
  splitWorker.reset();
  uniteWorker.reset();
  checksumWorker.reset();
  projectReads.clear();
}

// ---- Messages --------------------------------------------------------------------------------

void TKelvraBridge::HandleMessage(std::string_view text) {
  // Parsed through the bounded reader: the id is copied into the answer and every handler walks
  // its params, so a message nested without bound would overflow the stack.
  TBridgeJson message;
  // Text that does not parse is dropped without an answer, as there is no id to answer to.
  if (!ParseJsonText(text, &message, nullptr)) return;
  // The page may send its message as an object or as a string holding the object's JSON. The
  // string is unwrapped once: "{\"method\":\"ui.ready\"}" becomes an object with a method. If the
  // inner text does not parse, message stays a string and the object check below drops it, as it
  // does an array.
  if (message.is_string()) {
    const std::string inner = message.get<std::string>();
    TBridgeJson reparsed;
    if (ParseJsonText(inner, &reparsed, nullptr)) message = std::move(reparsed);
  }
  if (!message.is_object()) return;
  // A response (to nothing we asked) is never answered, whatever else it carries.
  if (message.contains("result") || message.contains("error")) return;
  // A missing, non-text or empty method is dropped silently, even when the message carries an id.
  const auto methodIt = message.find("method");
  if (methodIt == message.end() || !methodIt->is_string()) return;
  const std::string method = methodIt->get<std::string>();
  if (method.empty()) return;

  // Stays empty when the message has no "id", and the send methods then post nothing. With "id":
  // null it holds a JSON null, and the answer goes out with a null id.
  TRequestId id;
  if (const auto idIt = message.find("id"); idIt != message.end()) id = *idIt;
  static const TBridgeJson kNoParams = TBridgeJson::object();
  const auto paramsIt = message.find("params");
  // Handlers can count on an object: missing params, or params given as an array, become the
  // shared empty one. The reference is into message, which lives only until this call returns, so
  // a handler that answers later must copy what it needs.
  const TBridgeJson& params =
      paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : kNoParams;
  // A handler's exception becomes the answer to its request instead of unwinding into the window's
  // callback. A handler must not throw after it has answered, or the page would get two answers
  // for one id.
  try {
    DispatchMethod(id, method, params);
  } catch (const std::exception& e) {
    SendError(id, kRpcInternalError, std::string("Internal error: ") + e.what());
  } catch (...) {
    SendError(id, kRpcInternalError, "Internal error: unknown error");
  }
}

// Finds the handler by exact, case-sensitive name and runs it on the calling thread. The handler
// owes the answer, now or later; exceptions pass through to HandleMessage.
void TKelvraBridge::DispatchMethod(const TRequestId& id, const std::string& method,
                                   const TBridgeJson& params) {
  for (const TMethod& entry : MethodTable()) {
    if (entry.name != method) continue;
    if (entry.handler == nullptr) break;
    // One check for every method: a path cut short at U+0000 would name another file.
    if (std::string field; FindNulInPathParams(params, field)) {
      SendError(id, kRpcInvalidParams, "Invalid params: " + field);
      return;
    }
    (this->*entry.handler)(id, params);
    return;
  }
  // Reached both when no name matches and when the matching entry has no handler.
  SendError(id, kRpcMethodNotFound, "Method not found: " + method);
}

// Answers a request with success. A handler may call it without checking for a notification,
// because an empty id ends it here.
void TKelvraBridge::SendResult(const TRequestId& id, TBridgeJson result) {
  if (!id) return;
  TBridgeJson message = TBridgeJson::object();
  message["jsonrpc"] = "2.0";
  message["id"] = *id;
  message["result"] = std::move(result);
  page.PostToPage(BridgeJsonText(message));
}

// The failure counterpart of SendResult: the message carries "error" in place of "result", never
// both.
void TKelvraBridge::SendError(const TRequestId& id, int32_t code, const std::string& text) {
  if (!id) return;
  TBridgeJson error = TBridgeJson::object();
  error["code"] = code;
  error["message"] = text;
  TBridgeJson message = TBridgeJson::object();
  message["jsonrpc"] = "2.0";
  message["id"] = *id;
  message["error"] = std::move(error);
  page.PostToPage(BridgeJsonText(message));
}

// As SendError, with a "data" member for details the page can read without parsing the text.
void TKelvraBridge::SendErrorWithData(const TRequestId& id, int32_t code, const std::string& text,
                                      TBridgeJson data) {
  if (!id) return;
  TBridgeJson error = TBridgeJson::object();
  error["code"] = code;
  error["message"] = text;
  error["data"] = std::move(data);
  TBridgeJson message = TBridgeJson::object();
  message["jsonrpc"] = "2.0";
  message["id"] = *id;
  message["error"] = std::move(error);
  page.PostToPage(BridgeJsonText(message));
}

// Carries no id, which is what tells the page that no answer is expected.
void TKelvraBridge::SendNotification(const std::string& method, TBridgeJson params) {
  TBridgeJson message = TBridgeJson::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  page.PostToPage(BridgeJsonText(message));
}

// Negative totals and times mean unknown and go out as null, so the page cannot take them for
// numbers: etaMs of -1 becomes null, while 0 stays 0. The percentages are passed on as given.
TBridgeJson TKelvraBridge::ProgressPayload(const TSplitProgress& stats, int32_t piecePercent,
                                           int32_t totalPercent) {
  TBridgeJson out = TBridgeJson::object();
  out["piecePercent"] = piecePercent;
  out["totalPercent"] = totalPercent;
  out["bytesDone"] = stats.bytesDone;
  out["elapsedMs"] = stats.elapsedMs;
  out["bytesPerSec"] = stats.bytesPerSec;
  out["totalBytes"] = stats.totalBytes < 0 ? TBridgeJson() : TBridgeJson(stats.totalBytes);
  out["etaMs"] = stats.etaMs < 0 ? TBridgeJson() : TBridgeJson(stats.etaMs);
  return out;
}

// ---- Window --------------------------------------------------------------------------------

void TKelvraBridge::WindowActivated() { services.notifier.WindowActivated(); }

// Checks in a fixed order, so with a split and a checksum both running the answer is "split".
// queueActive covers the gap between two files of a queue, when the last worker has finished and
// the next has not started. Project files being read do not count as a job.
std::string TKelvraBridge::RunningJobKind() const {
  if (IsSplitBusy() || queueActive) return "split";
  if (IsUniteBusy()) return "unite";
  if (IsChecksumBusy()) return "checksum";
  return {};
}

// With a split running, the first close sets closePending, sends the request with job "split" and
// returns false. A second close while that request is still pending returns true, so a page that
// does not respond cannot hold the window open. With no job running the page is not asked.
bool TKelvraBridge::CanCloseWindow() {
  const std::string job = RunningJobKind();
  if (closeConfirmed || closePending || job.empty()) return true;
  // Set before the notification goes out, so that a close arriving during the send does not ask
  // twice.
  closePending = true;
  TBridgeJson params = TBridgeJson::object();
  params["job"] = job;
  SendNotification("window.closeRequested", std::move(params));
  return false;
}

}  // namespace kelvra
