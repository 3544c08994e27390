/*
 * Runs a tool's worker against one shared record that the worker's callbacks fill in. A tool
 * resets the record, attaches its callbacks, then waits here while the server keeps being
 * serviced. The reset must come first, because a leftover done flag would end the next wait at
 * once.
 */
#include "KelvraMcpToolsRunner.h"

#include <algorithm>

#include "KelvraFileAPI.h"
#include "KelvraMcpTools.h"

namespace kelvra {

TRunner& Runner() {
  static TRunner runner;
  return runner;
}

void ResetRunner(TMcpServer& server) {
  TRunner& runner = Runner();
  runner.done = false;
  runner.result = nullptr;
  runner.pieces.clear();
  runner.pieces.shrink_to_fit();
  runner.piecePath.clear();
  runner.question.clear();
  runner.checksumName.clear();
  server.ResetProgress();
}

TMcpJson TakeRunnerPiecesInOrder(TRunner& runner) {
  // Pieces mostly arrive in order (piece 1 may come last): a sort keeps a set of a million
  // pieces from costing a million insertions into the middle of an array.
  std::vector<TRunnerPiece>& pieces = runner.pieces;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const TRunnerPiece& a, const TRunnerPiece& b) {
                     // Equal numbers put the higher arrival first: (2, arrival 0), (1, 1), (2, 2)
                     // becomes (1, 1), (2, 2), (2, 0).
                     if (a.number != b.number) return a.number < b.number;
                     return a.arrival > b.arrival;
                   });
  TMcpJson array = TMcpJson::array();
  for (TRunnerPiece& piece : pieces) array.push_back(std::move(piece.object));
  pieces.clear();
  return array;
}

// A trailing slash gives an empty name, which ToolFileInfo handles by trimming and asking again.
std::string McpFileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ExitCodeOfErrorCode(int32_t code, bool ran) {
  if (code == 0) return 0;
  // The same code can differ by phase: -32001 gives 4 here but 1 before a run.
  if (ran) return code == -32002 ? 2 : 4;
  switch (code) {
    case -32001: return 1;
    case -32002: return 2;
    case -32602:
    case -32005:
    case -32003: return 3;
    default: return 4;
  }
}

int64_t FreeSpaceOrMinusOne(const std::string& path) {
  try {
    return LongFreeBytes(path);
  } catch (const std::exception&) {
    return -1;
  }
}

void RunWorkerToEnd(TMcpServer& server, TRunner& runner, TWorkerThread& worker) {
  worker.Start();
  server.SetJobAbort([&worker] { worker.Abort(); });
  // Finished() ends the wait even when no done event came; callers then read the worker's own
  // result.
  server.ServiceUntil([&runner, &worker] { return runner.done || worker.Finished(); });
  // The handler refers to the caller's worker, which is destroyed soon after this returns.
  server.SetJobAbort(nullptr);
  worker.WaitFor();
  worker.ClearEvents();
}

}  // namespace kelvra
