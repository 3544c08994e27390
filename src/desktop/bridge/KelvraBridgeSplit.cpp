// The bridge's split methods: start, the three questions asked before a split (destination,
// piece overhead, Self-Uniting reserve), the controls of a running split, and the split worker's
// events turned into notifications.
#include <filesystem>
#include <limits>

#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgeParams.h"
#include "KelvraBridgeParamsResults.h"
#include "KelvraDestCheck.h"
#include "KelvraI18n.h"
#include "KelvraProgramFolder.h"
#include "KelvraSfuDesc.h"

namespace kelvra {

namespace {

// Levels outside the named ones fold into the nearest: -1 gives "info", 7 gives "error".
const char* LogLevelName(int32_t level) {
  if (level <= 0) return "info";
  return level == 1 ? "warn" : "error";
}

// Whether the question is about where to write, in which case the page also gets the path and the
// bytes still to be written.
bool AsksForPlace(const std::string& queryType) {
  return queryType == kAskNextDisk || queryType == kAskFirstPiece;
}

}  // namespace

// False when a parameter cannot be read or a number is out of range. askId and answer are then
// left as they were, but path may already have been written.
bool ReadAskReply(const TBridgeJson& params, int32_t* askId, int32_t* answer, std::string* path) {
  int64_t id = -1;
  int64_t result = 0;
  if (!GetInt64Param(params, "askId", -1, id) || !GetInt64Param(params, "result", 0, result) ||
      !GetStringParam(params, "path", "", *path)) {
    return false;
  }
  // Worker ask ids and answers are 32-bit: a value that does not fit is no answer to any
  // question, never a truncated one that might match.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (id < kMin || id > kMax || result < kMin || result > kMax) return false;
  *askId = static_cast<int32_t>(id);
  *answer = static_cast<int32_t>(result);
  return true;
}

// The part after the last slash: "/a/b.txt" gives "b.txt", while a path that ends in a slash gives
// an empty name.
std::string FileNameOfPath(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

void TKelvraBridge::SplitStart(const TRequestId& id, const TBridgeJson& params) {
  // queueActive counts as busy too: between two files of a queue no worker runs, yet the split
  // slot is still taken.
  if (IsSplitBusy() || queueActive) {
    SendError(id, kRpcBusy, Translate("A split is already running"));
    return;
  }
  FreeFinishedSplit();
  TSplitRequest request;
  std::string errorField;
  if (!ParseSplitStartParams(params, request, errorField)) {
    SendError(id, kRpcInvalidParams, "Invalid params: " + errorField);
    return;
  }
  TSplitPrepareResult result;
  if (!PrepareBridgeSplit(request, result)) {
    SendPrepareError(id, result);
    return;
  }
  // Starting comes before the reply, so the test hook's log line, if there is one, reaches the
  // page ahead of "accepted". SplitStartQueue does it the other way round.
  StartSplitThread(result);
  TBridgeJson answer = TBridgeJson::object();
  answer["accepted"] = true;
  answer["pieceNameMask"] = result.pieceNameMask;
  answer["renamed"] = result.renamed;
  SendResult(id, std::move(answer));
}

// Fills the split slot but does not start the worker; StartSplitThread must follow. On failure
// splitWorker stays as it was and result holds the code and message. Callers run FreeFinishedSplit
// first, because the assignment destroys whatever worker the slot still holds.
bool TKelvraBridge::PrepareBridgeSplit(const TSplitRequest& request,
                                       TSplitPrepareResult& result) {
  const std::string program = FindSelfUnitingProgram(ProgramFolder());
  std::unique_ptr<TKelvraThread> worker;
  if (!PrepareSplit(request, program, loop.SyncQueue(), &worker, &result)) return false;
  splitWorker = std::move(worker);
  return true;
}

// Two failures carry data for the page besides the message: existing pieces give their path, and
// lack of space gives the companion's size when that is at least 1 byte.
void TKelvraBridge::SendPrepareError(const TRequestId& id, const TSplitPrepareResult& result) {
  if (result.code == kSplitCodePiecesExist) {
    TBridgeJson data = TBridgeJson::object();
    data["path"] = result.path;
    SendErrorWithData(id, result.code, result.message, std::move(data));
  } else if (result.code == kSplitCodeNoSpace && result.companionBytes >= 1) {
    TBridgeJson data = TBridgeJson::object();
    data["companionBytes"] = result.companionBytes;
    SendErrorWithData(id, result.code, result.message, std::move(data));
  } else {
    SendError(id, result.code, result.message);
  }
}

// Needs the worker that PrepareBridgeSplit has just put in the slot. The handlers capture this, so
// the bridge must outlive the worker's events.
void TKelvraBridge::StartSplitThread(const TSplitPrepareResult& result) {
  // Cleared before the start, or FreeFinishedSplit could destroy the new worker while it runs.
  splitFinished = false;
  if (result.freeBytesHookSet) {
    TBridgeJson log = TBridgeJson::object();
    log["level"] = "warn";
    log["text"] = Translate(
        "Test hook KELVRA_TEST_FREE_BYTES is set: the free space of the listed folders is "
        "simulated");
    SendNotification("split.log", std::move(log));
  }
  TKelvraThread& worker = *splitWorker;
  worker.OnProgress = [this](TKelvraThread& sender, int32_t piecePercent, int32_t totalPercent) {
    SendNotification("split.progress",
                     ProgressPayload(sender.Progress(), piecePercent, totalPercent));
    // The page gets the percentage of this file, while the taskbar shows the whole queue: file 2
    // of 4 at 50 percent is 150 of 400.
    NotifyProgress(totalPercent);
  };
  worker.OnPieceStart = [this](TKelvraThread& sender, int64_t number, const std::string& path,
                               int64_t size) {
    TBridgeJson params = TBridgeJson::object();
    params["number"] = number;
    params["path"] = path;
    params["size"] = size;
    // The worker waits inside this call, so its engine may be read.
    if (sender.Engine().pieceSkipped) params["skipped"] = true;
    SendNotification("split.pieceStart", std::move(params));
  };
  worker.OnPieceEnd = [this](TKelvraThread& sender, int64_t number, const std::string& name,
                             int64_t size, uint32_t crc32) {
    SendNotification("split.pieceEnd", PieceEndToJson(sender, number, name, size, crc32));
  };
  worker.OnLog = [this](TKelvraThread&, const std::string& text, int32_t level) {
    TBridgeJson params = TBridgeJson::object();
    params["level"] = LogLevelName(level);
    params["text"] = text;
    SendNotification("split.log", std::move(params));
  };
  worker.OnDone = [this](TKelvraThread& sender, bool ok, int32_t code, const std::string& message,
                         int32_t totalPieces, int64_t totalBytes) {
    SplitDone(sender, ok, code, message, totalPieces, totalBytes);
  };
  // The page sends askId back in its reply, and SplitAskUserReply hands it to AnswerAsk to match
  // the question.
  worker.OnAskUser = [this](TKelvraThread&, int askId, const std::string& queryType,
                            int64_t param, const std::string& path, int64_t remainingBytes) {
    TBridgeJson params = TBridgeJson::object();
    params["queryType"] = queryType;
    params["param"] = param;
    params["askId"] = askId;
    if (AsksForPlace(queryType)) {
      params["path"] = path;
      params["remainingBytes"] = remainingBytes;
    }
    SendNotification("split.askUser", std::move(params));
    NotifyQuestion();
  };
  worker.OnPaused = [this](TKelvraThread&, bool paused) {
    TBridgeJson params = TBridgeJson::object();
    params["paused"] = paused;
    SendNotification("split.paused", std::move(params));
    NotifyPaused(paused);
  };
  // Last, so that every handler is in place before the worker can raise an event.
  worker.Start();
}

// A worker that is still running is left alone. A finished one stays in the slot until the next
// split needs it, because SplitDone is called from the worker's own OnDone and must not destroy it
// there.
void TKelvraBridge::FreeFinishedSplit() {
  if (splitWorker && splitFinished) splitWorker.reset();
}

void TKelvraBridge::SplitDone(TKelvraThread& worker, bool ok, int32_t code,
                              const std::string& message, int32_t totalPieces,
                              int64_t totalBytes) {
  // Set before anything else, since the queue's next step relies on it to free this worker.
  splitFinished = true;
  TBridgeJson params = SplitDoneToJson(worker, ok, code, message, totalPieces, totalBytes);
  if (queueActive) {
    TBridgeJson queue = TBridgeJson::object();
    // queuePosition already counts from 1, as the page does, so nothing is added here.
    queue["index"] = queuePosition;
    queue["count"] = queueItems.size();
    params["queue"] = std::move(queue);
  }
  // Sent before QueueFileDone, which may end the queue at once: the page hears of the last file
  // before "split.queueDone".
  SendNotification("split.done", std::move(params));
  // A file of a queue gives no sound or balloon of its own; FinishQueue notifies once for the
  // whole queue.
  if (queueActive) {
    QueueFileDone(ok, code, message);
  } else if (ok) {
    NotifyFinished(true, false, Translate("Split complete"),
                   FormatText(TranslatePlural("%s: %d piece", "%s: %d pieces", totalPieces),
                              {worker.Engine().SourceName(), totalPieces}));
  } else {
    // A stop by the user is passed as cleared, which makes NotifyFinished return before sound,
    // flash and balloon.
    NotifyFinished(false, code == kSplitCodeStopped, Translate("Split failed"), message);
  }
}

// Only unreadable parameters are an error. Whatever the check finds about the destination is part
// of a normal result. It does not use the split slot, so it is answered during a split as well.
void TKelvraBridge::SplitCheckDest(const TRequestId& id, const TBridgeJson& params) {
  TSplitCheckDestRequest request;
  std::string errorField;
  if (!ParseCheckDestParams(params, request, errorField)) {
    SendError(id, kRpcInvalidParams, "Invalid params: " + errorField);
    return;
  }
  TDestCheck check;
  CheckDestination(request.source, request.dest, request.pieceNameMask, request.pieceCount,
                   &check, request.pieces);
  SendResult(id, DestCheckToJson(check));
}

void TKelvraBridge::SplitPieceOverhead(const TRequestId& id, const TBridgeJson& params) {
  TSplitRequest request;
  std::string errorField;
  if (!ParsePieceOverheadParams(params, request, errorField)) {
    SendError(id, kRpcInvalidParams, "Invalid params: " + errorField);
    return;
  }
  int64_t first = 0;
  int64_t other = 0;
  int32_t code = 0;
  std::string message;
  // A failed computation reports its own code and message, not the invalid-parameters code used
  // above.
  if (!ComputePieceOverhead(request, &first, &other, &code, &message)) {
    SendError(id, code, message);
    return;
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["first"] = first;
  answer["other"] = other;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::SfuReserve(const TRequestId& id, const TBridgeJson& params) {
  TMorvelCompanionOptions options = DefaultCompanionOptions();
  // A missing or null "sfu" keeps the default options; any other value that is not an object is
  // refused.
  if (const auto it = params.find("sfu"); it != params.end() && !it->is_null()) {
    std::string errorField;
    if (!it->is_object()) {
      SendError(id, kRpcInvalidParams, "Invalid params: sfu");
      return;
    }
    if (!ParseCompanionOptions(*it, options, errorField)) {
      SendError(id, kRpcInvalidParams, "Invalid params: " + errorField);
      return;
    }
  }
  // Found in the same way as in PrepareBridgeSplit, so the size is worked out from the program a
  // split would be given.
  const std::string program = FindSelfUnitingProgram(ProgramFolder());
  TBridgeJson answer = TBridgeJson::object();
  answer["bytes"] = CompanionSize(program, options);
  answer["program"] = FileNameOfPath(program);
  SendResult(id, std::move(answer));
}

// A running worker is only told to stop, and its end is reported later through SplitDone, which
// also ends a queue if the file failed. Between files there is no worker to do that, so the queue
// is finished here. The reply says "aborted" even when nothing was running.
void TKelvraBridge::SplitAbort(const TRequestId& id, const TBridgeJson&) {
  if (IsSplitBusy()) {
    splitWorker->Abort();
  } else if (queueActive) {
    // Drops a pending RunNextQueueItem. Left in place, it could run after a new queue has begun
    // and move that one on to its second file too early.
    loop.RemoveDeferred(this);
    FinishQueue(kSplitCodeStopped, Translate("Stopped by the user"));
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["aborted"] = true;
  SendResult(id, std::move(answer));
}

// The state is read back from the worker after the request. Without a busy worker nothing is
// paused and the answer is false, also between two files of a queue.
void TKelvraBridge::SplitPause(const TRequestId& id, const TBridgeJson&) {
  bool paused = false;
  if (IsSplitBusy()) {
    splitWorker->PauseWork();
    paused = splitWorker->Paused();
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["paused"] = paused;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::SplitResume(const TRequestId& id, const TBridgeJson&) {
  if (IsSplitBusy()) splitWorker->ResumeWork();
  TBridgeJson answer = TBridgeJson::object();
  answer["paused"] = false;
  SendResult(id, std::move(answer));
}

// Answers both the queue's own question and those of the worker. A reply that is malformed or fits
// no open question is not an error: it gives "answered": false.
void TKelvraBridge::SplitAskUserReply(const TRequestId& id, const TBridgeJson& params) {
  int32_t askId = 0;
  int32_t answer = 0;
  std::string path;
  bool answered = false;
  if (ReadAskReply(params, &askId, &answer, &path)) {
    // 0 means that the queue has no open question, so a reply with id 0 must not match it.
    if (queueActive && queueAskId != 0 && queueAskId == askId) {
      // Clears queueAskId, so the same reply sent twice is not taken twice. Answer 1 goes on with
      // the next file and any other ends the queue; both count as answered.
      AnswerQueueQuestion(answer);
      answered = true;
    } else if (IsSplitBusy()) {
      answered = splitWorker->AnswerAsk(askId, answer, path);
    }
  }
  TBridgeJson reply = TBridgeJson::object();
  reply["answered"] = answered;
  SendResult(id, std::move(reply));
}

}  // namespace kelvra
