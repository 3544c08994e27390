// The eight tools of the MCP server: the fixed tool list, the routine that picks a tool by name
// and checks its arguments, and the tools' bodies.
//
// A tool call goes: RunMcpTool() checks the arguments with the bridge's parsers (or the simple
// readers below) and, when they pass, calls the tool's body with a typed request. Parameter
// problems are protocol errors (-32602 "Invalid params: " + member); everything else a body
// reports is a result, with isError for a failure. An exception from a body is answered -32603
// "Internal error: " + its message.
//
// The bodies live one file per group: KelvraMcpToolsSplit.cpp (split, check_dest),
// KelvraMcpToolsJoin.cpp (inspect, verify, unite), KelvraMcpToolsInfo.cpp (checksum, presets,
// file_info). A body that starts a worker gives it server.Queue(), registers the worker's abort
// with server.SetJobAbort() and waits in server.ServiceUntil().
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraBridgeParams.h"
#include "KelvraMcp.h"
#include "KelvraSplitRequest.h"

namespace kelvra {

// What a tool produced.
struct TToolResult {
  bool protocolError = false;  // answered as a JSON-RPC error, not as a tool result
  int32_t code = 0;            // that error's code (-32602)
  std::string message;         // that error's message
  TMcpJson result;             // the tool's result object; null: an empty object is sent
  bool isError = false;        // the result reports a failure
};

// Protocol error -32602 "Invalid params: " + name.
void SetInvalidParams(TToolResult& result, const std::string& name);
// Result {"code", "message", "data" when given} with isError on.
void SetToolError(TToolResult& result, int32_t code, const std::string& message,
                  const TMcpJson* data = nullptr);

// The fixed tool array that tools/list returns.
TMcpJson McpToolList();

// Runs the tool called name with its arguments object. False when there is no such tool.
bool RunMcpTool(const std::string& name, const TMcpJson& arguments, TMcpServer& server,
                TToolResult& result);

// The console exit code of a job code (what the command-line mode would exit with): 0 for 0;
// after a run started (ran) -32002 gives 2 and any other code 4; before it, -32001 gives 1,
// -32002 gives 2, -32602, -32005 and -32003 give 3, any other code 4.
int ExitCodeOfErrorCode(int32_t code, bool ran);
// Free bytes available to the caller on the file system of the path; -1 when the query fails.
int64_t FreeSpaceOrMinusOne(const std::string& path);

// Default copy buffer of the checksum tool.
constexpr int64_t kChecksumToolBufferSize = 1048576;

// ---- Tool bodies: the arguments have passed their checks ------------------------------------

// split: the request from the bridge's split.start parser.
void ToolSplit(const TSplitRequest& request, TMcpServer& server, TToolResult& result);
// check_dest: the request from the bridge's split.checkDest parser.
void ToolCheckDest(const TSplitCheckDestRequest& request, TMcpServer& server,
                   TToolResult& result);
// inspect: any piece of a set (non-empty).
void ToolInspect(const std::string& path, TMcpServer& server, TToolResult& result);
// verify and unite: the join request (verify: firstPiece, bufferSize, verifyOnly and
// restoreMetadata on, the rest off); reportOutput adds "output" (unite without verifyOnly).
void RunUniteJob(const TUniteStartRequest& request, bool reportOutput, TMcpServer& server,
                 TToolResult& result);
// checksum: a path (non-empty) and a buffer size in kMinBufferSize..kMaxBufferSize.
void ToolChecksum(const std::string& path, int64_t bufferSize, TMcpServer& server,
                  TToolResult& result);
// presets: no arguments.
void ToolPresets(TMcpServer& server, TToolResult& result);
// file_info: a path (non-empty).
void ToolFileInfo(const std::string& path, TMcpServer& server, TToolResult& result);

}  // namespace kelvra
