// The bodies of the split and check_dest tools. A split runs on the same preparation and worker
// as the other front ends; the server never asks a question, so every question stops the run.
#include "KelvraMcpTools.h"

#include <memory>
#include <unordered_map>

#include "KelvraBridgeParamsResults.h"
#include "KelvraDestCheck.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "KelvraMcpToolsRunner.h"
#include "KelvraProgramFolder.h"
#include "KelvraRun.h"
#include "KelvraSfuDesc.h"
#include "KelvraThread.h"

namespace kelvra {

namespace {

// Turns a split request into a tool result, and answers a destination check. ToolSplit prepares a
// worker, empties the process's runner, connects the worker's events to it and blocks in
// RunWorkerToEnd while the handlers fill it; the result object is then put together from what they
// left. That order matters, since the handlers append to the runner and a leftover of an earlier
// run would end up in this result. ToolCheckDest needs neither worker nor runner.
int McpLevelOfSplitLog(int32_t level) {
  // A level above kLogError still counts as an error, but the warning test is exact: whatever is
  // left becomes information.
  if (level >= kLogError) return kMcpLogError;
  if (level == kLogWarning) return kMcpLogWarning;
  return kMcpLogInfo;
}

// The final size, CRC-32 and SHA-256 (after the trailers of pieces 2..n were patched) from the
// done object's own piece list.
void TakeFinalPieceValues(TRunner& runner, const TMcpJson& donePieces) {
  // The map points into donePieces, so the caller may drop that list only after this function has
  // returned.
  std::unordered_map<int64_t, const TMcpJson*> byNumber;
  byNumber.reserve(donePieces.size());
  for (const TMcpJson& piece : donePieces) {
    // emplace keeps the first entry when a number occurs twice.
    byNumber.emplace(piece["number"].get<int64_t>(), &piece);
  }
  for (TRunnerPiece& piece : runner.pieces) {
    // A piece the done object does not list keeps the values of its end event.
    const auto found = byNumber.find(piece.number);
    if (found == byNumber.end()) continue;
    const TMcpJson& final = *found->second;
    piece.object["size"] = final["size"];
    piece.object["crc32"] = final["crc32"];
    // Size and CRC-32 are expected in each entry; SHA-256 is optional, and without it the piece's
    // object is left as it was.
    if (final.contains("sha256")) piece.object["sha256"] = final["sha256"];
  }
}

// Must run before the worker starts. The handlers keep references to the server and the runner, so
// both have to outlive the run.
void WireSplitHandlers(TKelvraThread& worker, TMcpServer& server) {
  TRunner& runner = Runner();
  worker.OnProgress = [&server](TKelvraThread&, int32_t, int32_t totalPercent) {
    server.Progress(totalPercent, false);
  };
  worker.OnPieceStart = [&server, &runner](TKelvraThread&, int64_t, const std::string& path,
                                           int64_t) {
    // Kept for OnPieceEnd, which receives the piece's name but not its path.
    runner.piecePath = path;
    server.SetProgressMessage(McpFileNameOf(path));
  };
  worker.OnPieceEnd = [&runner](TKelvraThread& sender, int64_t number, const std::string& name,
                                int64_t size, uint32_t crc32) {
    TRunnerPiece piece;
    piece.number = number;
    // The count so far serves as the event's rank: pieces 1, 2, 2 get 0, 1, 2, which lets the
    // ordering put the later piece 2 before the earlier one.
    piece.arrival = runner.pieces.size();
    piece.object = PieceEndToJson(sender, number, name, size, crc32);
    if (!runner.piecePath.empty()) {
      piece.object["path"] = runner.piecePath;
    } else {
      // Without a start event the path is rebuilt from the folder, with a slash added only if it
      // lacks one: "/out" and "/out/" both give "/out/a.001".
      const std::string& folder = sender.Engine().destFolder;
      piece.object["path"] = folder.ends_with('/') ? folder + name : folder + "/" + name;
    }
    runner.pieces.push_back(std::move(piece));
    // Cleared so that a later piece without a start event does not inherit this path.
    runner.piecePath.clear();
  };
  worker.OnLog = [&server](TKelvraThread&, const std::string& text, int32_t level) {
    server.Log(McpLevelOfSplitLog(level), text);
  };
  worker.OnDone = [&server, &runner](TKelvraThread& sender, bool ok, int32_t code,
                                     const std::string& message, int32_t totalPieces,
                                     int64_t totalBytes) {
    runner.result = SplitDoneToJson(sender, ok, code, message, totalPieces, totalBytes);
    const auto donePieces = runner.result.find("pieces");
    // The done object's list only lends its final values. ToolSplit later stores the runner's own
    // list under the same key, because that one carries the paths.
    if (donePieces != runner.result.end()) {
      TakeFinalPieceValues(runner, *donePieces);
      runner.result.erase("pieces");
    }
    // Only a success reports 100; a failed run stays at its last percentage.
    if (ok) server.Progress(100, true);
    runner.done = true;
  };
  worker.OnAskUser = [&server, &runner](TKelvraThread& sender, int askId,
                                        const std::string& queryType, int64_t,
                                        const std::string&, int64_t) {
    // A later question replaces an earlier one, so the result names the last.
    runner.question = queryType;
    server.Log(kMcpLogWarning,
               FormatText(Translate("Question %s not asked (non-interactive): stopping"),
                          {queryType}));
    sender.AnswerAsk(askId, 0, "");
  };
}

}  // namespace

void ToolSplit(const TSplitRequest& request, TMcpServer& server, TToolResult& result) {
  std::unique_ptr<TKelvraThread> worker;
  TSplitPrepareResult prepared;
  // Emptying the destination goes through the engine's guard, which refuses "/", $HOME, mount
  // points and folders that hold the source, the program or the settings.
  if (!PrepareSplit(request, FindSelfUnitingProgram(ProgramFolder()), server.Queue(), &worker,
                    &prepared)) {
    // Preparation failed, so the runner has not been touched. The path is given only when existing
    // pieces are the reason.
    TMcpJson data = TMcpJson::object();
    if (prepared.code == kSplitCodePiecesExist) data["path"] = prepared.path;
    data["exitCode"] = ExitCodeOfErrorCode(prepared.code, false);
    SetToolError(result, prepared.code, prepared.message, &data);
    return;
  }

  ResetRunner(server);
  TRunner& runner = Runner();
  if (prepared.freeBytesHookSet) {
    server.Log(kMcpLogWarning,
               Translate("Test hook KELVRA_TEST_FREE_BYTES is set: the free space of the listed "
                         "folders is simulated"));
  }
  if (prepared.renamed) {
    server.Log(kMcpLogInfo, FormatText(Translate("Pieces already exist: the new set is named %s"),
                                       {prepared.pieceNameMask}));
  }

  WireSplitHandlers(*worker, server);
  RunWorkerToEnd(server, runner, *worker);

  if (runner.result.is_null()) {
    // The worker ended without its done event (it cannot normally): report what it holds.
    runner.result = SplitDoneToJson(*worker, false, worker->ResultCode(),
                                    worker->ExecuteFailed() ? worker->ExecuteFailure()
                                                            : worker->ResultMessage(),
                                    worker->TotalPieces(), worker->ResultBytes());
    runner.result.erase("pieces");
  }
  TMcpJson object = std::move(runner.result);
  // The runner outlives this call: its result goes back to null, which the test above reads as "no
  // done event".
  runner.result = nullptr;
  object["pieceNameMask"] = prepared.pieceNameMask;
  object["renamed"] = prepared.renamed;
  object["pieces"] = TakeRunnerPiecesInOrder(runner);
  if (!runner.question.empty()) object["question"] = runner.question;
  // A missing "ok" counts as failure, and a failure without a code gets kSplitCodeFailed. On
  // success the exit code is derived from 0, whatever "code" holds.
  const bool ok = object.value("ok", false);
  const int32_t code = object.value("code", ok ? 0 : kSplitCodeFailed);
  object["exitCode"] = ExitCodeOfErrorCode(ok ? 0 : code, true);
  result.result = std::move(object);
  result.isError = !ok;
  worker.reset();
}

// What the check finds is the result itself, not a tool error: isError is left alone whatever the
// outcome.
void ToolCheckDest(const TSplitCheckDestRequest& request, TMcpServer&, TToolResult& result) {
  TDestCheck check;
  CheckDestination(request.source, request.dest, request.pieceNameMask, request.pieceCount,
                   &check, request.pieces);
  result.result = DestCheckToJson(check);
}

}  // namespace kelvra
