// The bodies of the inspect, verify and unite tools.
//
// A join runs on the join worker so that the service loop stays free to answer pings and
// cancellations; every question of the worker is answered "stop", but for a missing piece when
// the call asked to skip bad pieces: that one is skipped.
#include "KelvraMcpTools.h"

#include <memory>

#include "KelvraBridgeParamsResults.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "KelvraInspect.h"
#include "KelvraMcpToolsRunner.h"
#include "KelvraPieceTrailer.h"
#include "MorvelCore.h"
#include "MorvelThread.h"

namespace kelvra {


void ToolInspect(const std::string& path, TMcpServer&, TToolResult& result) {
  TUniteSetInfo info;
  std::string err;
  if (!InspectSet(path, &info, &err)) {
    SetToolError(result, -32010, err);
    return;
  }
  TMcpJson object = SetInfoToJson(info);
  if (info.format == kSetFormatKelvra) {
    TPieceTrailerInfo trailer;
    std::string trailerErr;
    object["piece"] = InspectPieceTrailer(path, &trailer, &trailerErr)
                          ? PieceTrailerToJson(trailer)
                          : TMcpJson();
  }
  result.result = std::move(object);
}

void RunUniteJob(const TUniteStartRequest& request, bool reportOutput, TMcpServer& server,
                 TToolResult& result) {
  auto worker = std::make_unique<TMorvelThread>(server.Queue());
  int32_t code = 0;
  std::string message;
  std::string existingPath;
  std::string dest;
  if (!PrepareUnite(request, worker->Engine(), &FreeSpaceOrMinusOne, &code, &message,
                    &existingPath, &dest)) {
    if (!existingPath.empty()) {
      TMcpJson data = TMcpJson::object();
      data["path"] = existingPath;
      SetToolError(result, code, message, &data);
    } else {
      SetToolError(result, code, message);
    }
    return;
  }

  ResetRunner(server);
  TRunner& runner = Runner();
  worker->OnProgress = [&server](TMorvelThread&, int32_t, int32_t totalPercent) {
    server.Progress(totalPercent, false);
  };
  worker->OnPieceStart = [&server](TMorvelThread&, int64_t, const std::string& path, int64_t) {
    server.SetProgressMessage(McpFileNameOf(path));
  };
  worker->OnLog = [&server](TMorvelThread&, const std::string& text, int32_t level) {
    server.Log(level == kUniteLogProblem ? kMcpLogError : kMcpLogInfo, text);
  };
  worker->OnDone = [&server, &runner](TMorvelThread&, bool ok, int32_t doneCode,
                                      const std::string& doneMessage,
                                      const std::string& doneDest, int64_t totalPieces,
                                      int64_t totalBytes, int32_t verified) {
    runner.result = UniteDoneToJson(ok, doneCode, doneMessage, doneDest, totalPieces, totalBytes,
                                    verified);
    if (ok) server.Progress(100, true);
    runner.done = true;
  };
  const bool skipsMissingPieces = request.skipBadPieces;
  worker->OnAskUser = [&server, &runner, skipsMissingPieces](
                          TMorvelThread& sender, int askId, const std::string& queryType,
                          int64_t, const std::string&) {
    // The engine skips foreign, short and damaged pieces by itself but asks about a missing one:
    // skipBadPieces answers that too, as the console joiner's "-k" does (an incomplete output).
    if (skipsMissingPieces && queryType == kAskPieceMissing) {
      sender.AnswerAsk(askId, kUniteAnswerSkip, "");
      return;
    }
    runner.question = queryType;
    server.Log(kMcpLogWarning,
               FormatText(Translate("Question %s not asked (non-interactive): stopping"),
                          {queryType}));
    sender.AnswerAsk(askId, kUniteAnswerStop, "");
  };
  RunWorkerToEnd(server, runner, *worker);
  if (runner.result.is_null()) {
    // The worker ended without its done event (it cannot normally): report what it holds.
    runner.result = UniteDoneToJson(false, worker->ResultCode() != 0 ? worker->ResultCode()
                                                                     : kUniteCodeFailed,
                                    worker->ExecuteFailed() ? worker->ExecuteFailure()
                                                            : worker->ResultMessage(),
                                    worker->Dest(), worker->TotalPieces(), worker->TotalBytes(),
                                    worker->Verified());
  }
  worker.reset();

  TMcpJson object = std::move(runner.result);
  runner.result = nullptr;
  if (reportOutput) object["output"] = dest;
  if (!runner.question.empty()) object["question"] = runner.question;
  result.isError = !object.value("ok", false);
  result.result = std::move(object);
}

}  // namespace kelvra
