// The MCP server: JSON-RPC 2.0 over one line per message, as an AI assistant's client speaks it
// to a child process. Handles initialize, ping, tools/list, tools/call and logging/setLevel,
// answers every malformed line with its error, and sends the log and progress notifications of
// the tool that runs.
//
// A tool call runs on the main thread; its worker reports through Queue(). While the tool waits
// for its worker it calls ServiceUntil(), which pumps that queue in 20 ms slices and watches the
// input: a ping is answered at once, and a notifications/cancelled naming the call, a stop
// signal or an output nobody reads any more calls the abort the tool registered with
// SetJobAbort(). Every other message waits until the call has been answered, so requests are
// still answered one at a time. The end of input stops nothing: scripts and one-shot clients
// close their input and then read the answers, so every call already read is run and answered.
//
// Output goes through one writer function that receives whole lines; only the main thread
// writes, so notifications never interleave with a response. Output is always valid UTF-8:
// invalid bytes in texts (Linux file names) are replaced, never thrown on.
//
// Owns its queue and its protocol state; borrows the input (SetInput), which must outlive it.
// Threads: every member on the main thread (the thread that created the server), except that
// Queue().Synchronize() is how worker threads reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "KelvraWorker.h"

namespace kelvra {

class TMcpInput;

using TMcpJson = nlohmann::ordered_json;

// JSON-RPC error codes the server answers with.
constexpr int kMcpParseError = -32700;
constexpr int kMcpInvalidRequest = -32600;
constexpr int kMcpMethodNotFound = -32601;
constexpr int kMcpInvalidParams = -32602;
constexpr int kMcpInternalError = -32603;

// Log levels by index, as MCP names them (RFC 5424 severities in rising order).
constexpr int kMcpLogDebug = 0;
constexpr int kMcpLogInfo = 1;
constexpr int kMcpLogNotice = 2;
constexpr int kMcpLogWarning = 3;
constexpr int kMcpLogError = 4;
constexpr int kMcpLogCritical = 5;
constexpr int kMcpLogAlert = 6;
constexpr int kMcpLogEmergency = 7;
// "debug" ... "emergency"; "" outside 0..7.
std::string_view McpLogLevelName(int levelIndex);

// Protocol constants.
constexpr std::string_view kMcpServerVersion = "4.0";
constexpr std::string_view kMcpLatestProtocol = "2025-06-18";
// Progress notifications, unless forced, are at least this far apart.
constexpr int64_t kMcpProgressIntervalMs = 250;

// The server's instructions text, returned by initialize.
extern const std::string_view kMcpInstructions;

class TMcpServer {
 public:
  // Receives one serialised message with its LF; returns false when the output is gone (the
  // server then stops writing, silently).
  using TWriteLine = std::function<bool(std::string_view line)>;
  // Milliseconds of a monotonic clock.
  using TClock = std::function<int64_t()>;
  // Receives each trace line (without line end) when verbose.
  using TTrace = std::function<void(std::string_view line)>;
  // True once nobody can read the output any more (its reader has closed it).
  using TOutputClosed = std::function<bool()>;

  // Creates the queue on the calling thread, which becomes the main thread. clock defaults to
  // TWorkerThread::TickMs, trace to standard error.
  explicit TMcpServer(TWriteLine writeLine, TClock clock = {}, TTrace trace = {});
  TMcpServer(const TMcpServer&) = delete;
  TMcpServer& operator=(const TMcpServer&) = delete;

  // Borrowed; nullptr (the default) serves no input: ServiceUntil() then only pumps the queue.
  void SetInput(TMcpInput* input) { in = input; }
  void SetVerbose(bool on) { isVerbose = on; }
  // Asked while a tool runs; without it (the default) the output is known gone only once a write
  // has failed.
  void SetOutputClosedCheck(TOutputClosed check) { outputClosed = std::move(check); }

  // Handles the input's lines until it ends or is stopped.
  void Serve();
  // Handles one message line (the protocol's whole behaviour for a line).
  void HandleLine(std::string_view line);

  // ---- Output --------------------------------------------------------------------------------
  // {"jsonrpc": "2.0", "id": id, "result": result}
  void SendResult(const TMcpJson& id, TMcpJson result);
  // {"jsonrpc": "2.0", "id": id, "error": {"code", "message", "data" when given}}
  void SendError(const TMcpJson& id, int code, const std::string& message,
                 const TMcpJson* data = nullptr);
  // {"jsonrpc": "2.0", "method": method, "params": params}
  void SendNotification(const std::string& method, TMcpJson params);
  // "kelvra-mcp: " + text on the trace, when verbose.
  void VerboseLog(std::string_view text);
  bool IsOutputGone() const { return isOutputGone; }

  // ---- What a running tool uses (main thread) -------------------------------------------------
  // The queue its worker synchronises through.
  TSyncQueue& Queue() { return queue; }
  // Trace "<level>: text"; a notifications/message when the client asked for this level.
  void Log(int levelIndex, const std::string& text);
  // A notifications/progress for the call's progress token, when there is one: percent clamped
  // to 0..100, sent only when above the last value sent, and, unless forced or at 100, not
  // within kMcpProgressIntervalMs of the last one.
  void Progress(int percent, bool force);
  // Text sent with progress from now on ("message", when not empty).
  void SetProgressMessage(std::string text) { progressMessage = std::move(text); }
  // Before each run: no progress sent yet, no message.
  void ResetProgress();
  // Registers how to stop the job of this call. ServiceUntil() calls it at most once, on the
  // main thread, when the client cancels the call, a stop signal arrives or the output is gone
  // (at once when that already happened). Cleared when the call is answered.
  void SetJobAbort(std::function<void()> abort);
  // Pumps Queue() in TWorkerThread::kPumpSliceMs slices until isDone() holds, serving the input
  // meanwhile (see the top of this file).
  void ServiceUntil(const std::function<bool()>& isDone);
  // The job's abort was called in this call.
  bool IsJobAbortRequested() const { return isJobAbortRequested; }

  // What tools/call does around a tool: the call's id (for cancellation) and progress token
  // (null: none) are set, progress is reset and no abort is registered; EndCall() forgets them.
  // Public so that tests can stand in for a call.
  void BeginCall(const TMcpJson& id, const TMcpJson& token);
  void EndCall();

  // Read-only state, for tests and tools.
  int MinLogLevel() const { return minLogLevel; }
  const TMcpJson& ProgressToken() const { return progressToken; }

 private:
  void SendJson(const TMcpJson& message);
  void Dispatch(const TMcpJson& id, const std::string& method, const TMcpJson& params);
  void HandleInitialize(const TMcpJson& id, const TMcpJson& params);
  void HandleSetLevel(const TMcpJson& id, const TMcpJson& params);
  void HandleToolsCall(const TMcpJson& id, const TMcpJson& params);
  // A line that arrived while a tool runs: true when it was handled (ping, cancellation).
  bool TakeDuringJob(const std::string& line);
  void RequestJobAbort();
  // A stop signal came, or nobody can read an answer any more.
  bool IsStopDue();

  // Constant after construction.
  const TWriteLine write;
  const TClock clock;
  const TTrace trace;

  // Main thread only.
  TSyncQueue queue;
  TMcpInput* in = nullptr;
  TOutputClosed outputClosed;
  bool isVerbose = false;
  bool isOutputGone = false;
  int minLogLevel = -1;
  TMcpJson progressToken;        // null: none
  int lastProgressPercent = -1;
  int64_t lastProgressTime = 0;
  std::string progressMessage;
  TMcpJson callId;               // id of the tools/call being served; null: none
  bool isCallRunning = false;
  std::function<void()> jobAbort;
  bool isJobAbortRequested = false;
};

}  // namespace kelvra
