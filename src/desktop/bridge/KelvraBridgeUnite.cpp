// The bridge's join, piece and checksum methods, and the join and checksum workers' events
// turned into notifications. Each job kind has its own slot: a join and a checksum may run
// beside a split and beside each other.
#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgeParams.h"
#include "KelvraBridgeParamsResults.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraInspect.h"
#include "KelvraPieceTrailer.h"
#include "MorvelCore.h"

namespace kelvra {

namespace {

// A required, non-empty string parameter.
bool RequiredString(const TBridgeJson& params, const char* key, std::string* value) {
  // GetStringParam succeeds with the default "" when the key is absent or null, so the emptiness
  // test is what turns a missing key into a refusal.
  return GetStringParam(params, key, "", *value) && !value->empty();
}

// Maps the reason a trailer removal failed to the code sent to the page. NotInspected gets the
// same -32001 that PieceInspect sends. A kind with no case of its own, None included, falls to
// kUniteCodeOutputUnusable.
int32_t RemoveTrailerCode(TRemoveTrailerError kind) {
  switch (kind) {
    case TRemoveTrailerError::NotInspected:
      return -32001;
    case TRemoveTrailerError::NoTags:
      return kUniteCodeSetUnreadable;
    default:
      return kUniteCodeOutputUnusable;
  }
}

// 1 MiB, taken when bufferSize is absent or null. FileChecksum applies its range test to this
// default too, so it must stay between kChecksumMinBufferBytes and kChecksumMaxBufferBytes, or
// requests that omit the key would be refused.
constexpr int64_t kDefaultChecksumBufferBytes = 1048576;

}  // namespace

// Returns -1 both when the disk query fails and when the disk does not report its space, which
// keeps "unknown" apart from a full disk, where the answer is 0. UniteStart hands this method to
// PrepareUnite.
int64_t TKelvraBridge::FreeSpaceOf(const std::string& folder) {
  TDiskInfo info;
  if (!services.disks.GetDiskInfo(folder, info) || !info.spaceKnown) return -1;
  return info.freeBytes;
}

// Answers within the call and touches no worker slot, so it needs no busy check and can be used
// while a unite runs.
void TKelvraBridge::UniteInspect(const TRequestId& id, const TBridgeJson& params) {
  std::string firstPiece;
  if (!RequiredString(params, "firstPiece", &firstPiece)) {
    SendError(id, kRpcInvalidParams, "Invalid params: firstPiece");
    return;
  }
  TUniteSetInfo info;
  std::string error;
  if (!InspectSet(firstPiece, &info, &error)) {
    SendError(id, kUniteCodeSetUnreadable, error);
    return;
  }
  SendResult(id, SetInfoToJson(info));
}

// The steps depend on their order: refuse while busy, free the finished worker, parse, create a
// worker, prepare its engine, connect the events, start. Every refusal returns before Start, so a
// request answered with an error has started no thread.
void TKelvraBridge::UniteStart(const TRequestId& id, const TBridgeJson& params) {
  if (IsUniteBusy()) {
    SendError(id, kRpcBusy, Translate("A unite is already running"));
    return;
  }
  // UniteDone runs inside a callback that this worker owns, so it only sets the flag; freeing the
  // worker there would destroy the lambda while it executes. The old worker therefore stays until
  // the next start and is released here.
  if (uniteWorker && uniteFinished) uniteWorker.reset();
  TUniteStartRequest request;
  std::string errorField;
  if (!ParseUniteStartParams(params, request, errorField)) {
    SendError(id, kRpcInvalidParams, "Invalid params: " + errorField);
    return;
  }
  // Created before the preparation, not after it, because PrepareUnite works on this worker's
  // engine.
  uniteWorker = std::make_unique<TMorvelThread>(loop.SyncQueue());
  uniteFinished = false;
  int32_t code = 0;
  std::string message;
  std::string path;
  std::string dest;
  const bool prepared = PrepareUnite(
      request, uniteWorker->Engine(),
      [this](const std::string& folder) { return FreeSpaceOf(folder); }, &code, &message, &path,
      &dest);
  // The thread has not been started yet, so dropping the worker is enough to empty the slot again.
  // When the preparation names a path, it goes out as data.path beside the message; otherwise a
  // plain error is sent.
  if (!prepared) {
    uniteWorker.reset();
    if (!path.empty()) {
      TBridgeJson data = TBridgeJson::object();
      data["path"] = path;
      SendErrorWithData(id, code, message, std::move(data));
    } else {
      SendError(id, code, message);
    }
    return;
  }
  // Handlers go in before Start, otherwise the first events could fire with nothing attached.
  WireUniteWorker(*uniteWorker);
  uniteWorker->Start();
  TBridgeJson answer = TBridgeJson::object();
  answer["accepted"] = true;
  answer["dest"] = dest;
  answer["format"] = FormatKindText(uniteWorker->Engine().setInfo.format);
  SendResult(id, std::move(answer));
}

// Each handler captures the bridge by raw pointer, so none may fire once the bridge is gone.
// Progress, pause, question and done events also call a Notify method in addition to the page
// notification; piece and log events go to the page alone.
void TKelvraBridge::WireUniteWorker(TMorvelThread& worker) {
  worker.OnProgress = [this](TMorvelThread& sender, int32_t piecePercent, int32_t totalPercent) {
    SendNotification("unite.progress",
                     ProgressPayload(sender.Progress(), piecePercent, totalPercent));
    NotifyProgress(totalPercent);
  };
  worker.OnPaused = [this](TMorvelThread&, bool paused) {
    TBridgeJson params = TBridgeJson::object();
    params["paused"] = paused;
    SendNotification("unite.paused", std::move(params));
    NotifyPaused(paused);
  };
  worker.OnPieceStart = [this](TMorvelThread&, int64_t number, const std::string& path,
                               int64_t size) {
    TBridgeJson params = TBridgeJson::object();
    params["number"] = number;
    params["path"] = path;
    params["size"] = size;
    SendNotification("unite.pieceStart", std::move(params));
  };
  worker.OnPieceEnd = [this](TMorvelThread&, int64_t number, const std::string& name,
                             int64_t size, uint32_t crc32, const std::string& status) {
    TBridgeJson params = TBridgeJson::object();
    params["number"] = number;
    params["name"] = name;
    params["size"] = size;
    params["crc32"] = Crc32Text(crc32);
    params["status"] = status;
    SendNotification("unite.pieceEnd", std::move(params));
  };
  worker.OnLog = [this](TMorvelThread&, const std::string& text, int32_t level) {
    TBridgeJson params = TBridgeJson::object();
    // Only kUniteLogInfo is sent as "info"; every other level becomes "error".
    params["level"] = level == kUniteLogInfo ? "info" : "error";
    params["text"] = text;
    SendNotification("unite.log", std::move(params));
  };
  worker.OnDone = [this](TMorvelThread&, bool ok, int32_t code, const std::string& message,
                         const std::string& dest, int64_t totalPieces, int64_t totalBytes,
                         int32_t verified) {
    UniteDone(ok, code, message, dest, totalPieces, totalBytes, verified);
  };
  worker.OnAskUser = [this](TMorvelThread&, int askId, const std::string& queryType,
                            int64_t param, const std::string& path) {
    TBridgeJson params = TBridgeJson::object();
    params["queryType"] = queryType;
    params["param"] = param;
    // The page must send this askId back: UniteAskUserReply passes it to AnswerAsk together with
    // the answer and the path.
    params["askId"] = askId;
    params["path"] = path;
    SendNotification("unite.askUser", std::move(params));
    NotifyQuestion();
  };
}

// Reached from the worker's OnDone for success, failure and stop alike.
void TKelvraBridge::UniteDone(bool ok, int32_t code, const std::string& message,
                              const std::string& dest, int64_t totalPieces, int64_t totalBytes,
                              int32_t verified) {
  // Set before the notification, so a start sent in response to "unite.done" already finds the job
  // marked as finished.
  uniteFinished = true;
  SendNotification("unite.done", UniteDoneToJson(ok, code, message, dest, totalPieces,
                                                 totalBytes, verified));
  if (!ok) {
    // The second argument separates a stop from a real failure: it is true only when the code is
    // kUniteCodeStopped.
    NotifyFinished(false, code == kUniteCodeStopped, Translate("Unite failed"), message);
  } else if (dest.empty()) {
    NotifyFinished(true, false, Translate("Set verified"),
                   verified == kUniteVerifiedSoFar
                       ? Translate("Every piece is present and intact: the united file would "
                                   "match the original.")
                       : Translate("Every piece is present and readable. This set has no "
                                   "checksum, so the content itself could not be verified."));
  } else {
    NotifyFinished(true, false, Translate("Unite complete"), FileNameOfPath(dest));
  }
}

// The answer is the same whether or not a unite was running, so the page can send this at a moment
// when the job has just ended without handling an error.
void TKelvraBridge::UniteAbort(const TRequestId& id, const TBridgeJson&) {
  if (IsUniteBusy()) uniteWorker->Abort();
  TBridgeJson answer = TBridgeJson::object();
  answer["aborted"] = true;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::UnitePause(const TRequestId& id, const TBridgeJson&) {
  bool paused = false;
  if (IsUniteBusy()) {
    uniteWorker->PauseWork();
    // Read back from the worker instead of assumed, so the answer is its actual state; with no
    // running unite it stays false.
    paused = uniteWorker->Paused();
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["paused"] = paused;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::UniteResume(const TRequestId& id, const TBridgeJson&) {
  if (IsUniteBusy()) uniteWorker->ResumeWork();
  TBridgeJson answer = TBridgeJson::object();
  answer["paused"] = false;
  SendResult(id, std::move(answer));
}

// Sends no error for a bad reply: answered stays false when the parameters cannot be read, when no
// unite is running, or when AnswerAsk returns false.
void TKelvraBridge::UniteAskUserReply(const TRequestId& id, const TBridgeJson& params) {
  int32_t askId = 0;
  int32_t answer = 0;
  std::string path;
  bool answered = false;
  if (ReadAskReply(params, &askId, &answer, &path) && IsUniteBusy()) {
    answered = uniteWorker->AnswerAsk(askId, answer, path);
  }
  TBridgeJson reply = TBridgeJson::object();
  reply["answered"] = answered;
  SendResult(id, std::move(reply));
}

void TKelvraBridge::PieceInspect(const TRequestId& id, const TBridgeJson& params) {
  std::string path;
  if (!RequiredString(params, "path", &path)) {
    SendError(id, kRpcInvalidParams, "Invalid params: path");
    return;
  }
  TPieceTrailerInfo info;
  std::string error;
  if (!InspectPieceTrailer(path, &info, &error)) {
    SendError(id, -32001, error);
    return;
  }
  SendResult(id, PieceTrailerToJson(info));
}

void TKelvraBridge::PieceRemoveTrailer(const TRequestId& id, const TBridgeJson& params) {
  std::string path;
  if (!RequiredString(params, "path", &path)) {
    SendError(id, kRpcInvalidParams, "Invalid params: path");
    return;
  }
  int64_t removed = 0;
  int64_t newSize = 0;
  // Starts as None; on failure RemoveTrailerCode turns whatever RemovePieceTrailer left here into
  // the error code.
  TRemoveTrailerError kind = TRemoveTrailerError::None;
  std::string error;
  if (!RemovePieceTrailer(path, &removed, &newSize, &kind, &error)) {
    SendError(id, RemoveTrailerCode(kind), error);
    return;
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["removed"] = removed;
  answer["size"] = newSize;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::FileChecksum(const TRequestId& id, const TBridgeJson& params) {
  if (IsChecksumBusy()) {
    SendError(id, kRpcBusy, Translate("A checksum is already running"));
    return;
  }
  // The same delayed release as in UniteStart: OnDone runs inside the worker and can only raise
  // checksumFinished.
  if (checksumWorker && checksumFinished) checksumWorker.reset();
  std::string path;
  if (!RequiredString(params, "path", &path)) {
    SendError(id, kRpcInvalidParams, "Invalid params: path");
    return;
  }
  int64_t bufferSize = kDefaultChecksumBufferBytes;
  // Both limits are inclusive. A value that is not an integer fails in GetInt64Param, before the
  // range is looked at.
  if (!GetInt64Param(params, "bufferSize", kDefaultChecksumBufferBytes, bufferSize) ||
      bufferSize < kChecksumMinBufferBytes || bufferSize > kChecksumMaxBufferBytes) {
    SendError(id, kRpcInvalidParams, "Invalid params: bufferSize");
    return;
  }
  // Measured before any thread exists, so a missing or unreadable file is refused at once. An
  // empty file has size 0 and goes on; only -1 is a failure, and LongFileExists then picks which
  // of the two messages fits.
  const int64_t size = FileSizeOrMinusOne(path);
  if (size == -1) {
    SendError(id, kChecksumCodeCannotRead,
              FormatText(Translate(LongFileExists(path) ? "The file cannot be read: %s"
                                                        : "The file does not exist: %s"),
                         {path}));
    return;
  }
  checksumWorker = std::make_unique<TChecksumThread>(loop.SyncQueue(), path, bufferSize);
  checksumFinished = false;
  checksumWorker->OnProgress = [this](TChecksumThread&, int percent, int64_t bytesDone,
                                      int64_t totalBytes) {
    TBridgeJson progress = TBridgeJson::object();
    progress["percent"] = percent;
    progress["bytesDone"] = bytesDone;
    progress["size"] = totalBytes;
    SendNotification("checksum.progress", std::move(progress));
  };
  checksumWorker->OnDone = [this](TChecksumThread& sender, const TChecksumResult& result) {
    checksumFinished = true;
    SendNotification("checksum.done", ChecksumDoneToJson(result, sender.Path()));
  };
  TBridgeJson answer = TBridgeJson::object();
  answer["accepted"] = true;
  answer["size"] = size;
  SendResult(id, std::move(answer));
  // Started after the answer, so the page receives "accepted" and the size before the first
  // "checksum.progress".
  checksumWorker->Start();
}

// Like UniteAbort, answers aborted = true even when no checksum is running.
void TKelvraBridge::ChecksumAbort(const TRequestId& id, const TBridgeJson&) {
  if (IsChecksumBusy()) checksumWorker->Abort();
  TBridgeJson answer = TBridgeJson::object();
  answer["aborted"] = true;
  SendResult(id, std::move(answer));
}

}  // namespace kelvra
