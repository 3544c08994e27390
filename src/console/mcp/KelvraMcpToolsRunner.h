// What the tools share while a worker runs: the runner that collects the worker's events on the
// main thread. One instance for the whole process (tools run one at a time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraMcp.h"
#include "KelvraWorker.h"

namespace kelvra {

// A piece-end object waiting for its place in the split result.
struct TRunnerPiece {
  int64_t number = 0;
  uint64_t arrival = 0;  // order of the event
  TMcpJson object;
};

struct TRunner {
  bool done = false;                 // the worker reported its end
  TMcpJson result;                   // the done object built from the worker's end
  std::vector<TRunnerPiece> pieces;  // split: one per piece written, in event order
  std::string piecePath;             // split: path of the piece being written
  std::string question;              // query type of the last question answered "stop"
  std::string checksumName;          // checksum: the file name shown with progress
};

// The process's runner. Main thread only.
TRunner& Runner();
// Before each run: the runner emptied, the server's progress reset.
void ResetRunner(TMcpServer& server);
// The runner's pieces in piece order, as if each had been inserted before the first element
// whose number is at least its own (a repeated number: the later one first), in O(n log n).
TMcpJson TakeRunnerPiecesInOrder(TRunner& runner);
// Starts the worker (its events set) and serves requests until it has ended: a cancel or a stop
// signal meanwhile aborts it. Returns with the worker joined and its events cleared; runner.done
// tells whether its done event arrived.
void RunWorkerToEnd(TMcpServer& server, TRunner& runner, TWorkerThread& worker);
// The file name part of a path.
std::string McpFileNameOf(const std::string& path);

}  // namespace kelvra
