/*
 * Answers JSON-RPC requests, one per line, and runs the file tools on a client's behalf. Serve
 * feeds input lines to HandleLine, which validates them and hands requests to Dispatch; the
 * replies leave through SendJson and the write callback. During a job, ServiceUntil pumps the
 * worker queue and looks at newly arrived lines, so a ping or a cancellation gets through before
 * the running call ends. The call id, progress token and abort callback belong to one call,
 * between BeginCall and EndCall. A failed write sets isOutputGone, which silences later output and
 * makes ServiceUntil request an abort.
 */
#include "KelvraMcp.h"

#include <algorithm>
#include <array>
#include <exception>
#include <unistd.h>
#include <utility>

#include "KelvraJson.h"
#include "KelvraMcpInput.h"
#include "KelvraMcpTools.h"

namespace kelvra {

// HandleInitialize sends this text to the client. The tool and option names in it are plain text,
// so renaming one elsewhere means changing it here too.
const std::string_view kMcpInstructions =
    "Kelvra splits a file into pieces and joins pieces back into the original file. Three "
    "things to get right: (1) every path is absolute; (2) pieceSize is the size of each piece "
    "FILE on disk, in bytes (the piece metadata, a repeated header and reserved space are taken "
    "from it, not added to it); (3) for a text file (log, CSV, export) set options.recordMode to "
    "\"lines\" or \"csv\" with options.recordsPerPiece (or options.recordPieceCount), so that no "
    "line or record is cut in two. Use file_info first to see whether a file is text, "
    "check_dest before a split into a folder that may already hold pieces, inspect on any piece "
    "to see its set, verify to check a set against its checksum without writing, unite to "
    "rebuild the file. The server never asks a question: a run that would need an answer stops "
    "with isError true.";

namespace {

// The position is the rank: HandleSetLevel stores an index and Log compares indexes, so the order
// must stay from least to most severe.
constexpr std::array<std::string_view, 8> kLogLevelNames = {
    "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

// A revision missing from this list is not echoed to the client, which is offered
// kMcpLatestProtocol instead.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                               "2024-11-05"};

// The result is a view into the caller's text, so that text must outlive it. The \r of a CRLF line
// goes too, and blank text gives an empty view.
std::string_view TrimJsonSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Null, booleans, arrays and objects fail. The same test serves progress tokens and the requestId
// of a cancellation.
bool IsValidId(const TMcpJson& id) { return id.is_number() || id.is_string(); }

void WriteTraceToStderr(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  // A write may take part of the text: if 60 of 100 bytes go out, the next call starts at byte 60.
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // nobody reads the trace: never worth stopping for
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// An index outside 0 to 7 gives an empty name, which Log takes as a reason to send nothing.
std::string_view McpLogLevelName(int levelIndex) {
  if (levelIndex < 0 || levelIndex >= static_cast<int>(kLogLevelNames.size())) return {};
  return kLogLevelNames[static_cast<std::size_t>(levelIndex)];
}

// An empty clock or trace gets a default. The write callback has none and SendJson calls it
// unchecked, so it must be callable.
TMcpServer::TMcpServer(TWriteLine writeLine, TClock clockFn, TTrace traceFn)
    : write(std::move(writeLine)),
      clock(clockFn ? std::move(clockFn) : TClock(&TWorkerThread::TickMs)),
      trace(traceFn ? std::move(traceFn) : TTrace(&WriteTraceToStderr)) {}

// ---- Output ------------------------------------------------------------------------------------

void TMcpServer::SendJson(const TMcpJson& message) {
  if (isOutputGone) return;
  // Texts may carry Linux file names that are not UTF-8: replace, never throw.
  std::string text = message.dump(-1, ' ', false, TMcpJson::error_handler_t::replace);
  // The compact dump escapes line breaks inside strings, so this is the one real newline and it
  // ends the message.
  text.push_back('\n');
  if (!write(text)) isOutputGone = true;
}

void TMcpServer::SendResult(const TMcpJson& id, TMcpJson result) {
  TMcpJson message = TMcpJson::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  SendJson(message);
}

// Callers pass nullptr as the id when none could be read, which goes out as a JSON null. Without
// data the member is left out.
void TMcpServer::SendError(const TMcpJson& id, int code, const std::string& message,
                           const TMcpJson* data) {
  TMcpJson error = TMcpJson::object();
  error["code"] = code;
  error["message"] = message;
  if (data != nullptr) error["data"] = *data;
  TMcpJson reply = TMcpJson::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = std::move(error);
  SendJson(reply);
}

void TMcpServer::SendNotification(const std::string& method, TMcpJson params) {
  TMcpJson message = TMcpJson::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  SendJson(message);
}

void TMcpServer::VerboseLog(std::string_view text) {
  if (!isVerbose) return;
  std::string line = "kelvra-mcp: ";
  line.append(text);
  trace(line);
}

// ---- Lines -------------------------------------------------------------------------------------

void TMcpServer::Serve() {
  // The input is optional, and ServiceUntil makes the same test.
  if (in == nullptr) return;
  TMcpInputLine line;
  while (in->NextLine(line)) {
    // An overlong line is not parsed, so its id is unknown and the error carries null. The loop
    // then goes on with the next line.
    if (line.isTooLong) {
      SendError(nullptr, kMcpInvalidRequest,
                "Invalid Request: line longer than " +
                    std::to_string(TMcpInput::kMaxLineBytes) + " bytes");
    } else {
      HandleLine(line.text);
    }
  }
}

// The order of the checks decides which id a reply can carry. Bad JSON, a non-object or a bad id
// is answered with null, while {"id":5} has a usable id and gets its missing-method error under 5.
void TMcpServer::HandleLine(std::string_view rawLine) {
  const std::string_view line = TrimJsonSpace(rawLine);
  if (line.empty()) return;
  TMcpJson message;
  std::string parseError;
  if (!ParseJsonText(line, &message, &parseError)) {
    SendError(nullptr, kMcpParseError, "Parse error: " + parseError);
    return;
  }
  // A batch array ends here as well, with one error for the whole line.
  if (!message.is_object()) {
    SendError(nullptr, kMcpInvalidRequest, "Invalid Request: one JSON-RPC object per line");
    return;
  }
  const auto method = message.find("method");
  const bool hasMethod = method != message.end() && method->is_string();
  // A response to something the client thinks we asked: never answered, whatever its id.
  if (!hasMethod && (message.contains("result") || message.contains("error"))) return;
  const auto idMember = message.find("id");
  const bool hasId = idMember != message.end();
  // An id that is present but null is refused here, not taken for a notification; a notification
  // has no id member at all.
  if (hasId && !IsValidId(*idMember)) {
    SendError(nullptr, kMcpInvalidRequest, "Invalid Request: id");
    return;
  }
  const TMcpJson id = hasId ? *idMember : TMcpJson();
  if (!hasMethod) {
    SendError(id, kMcpInvalidRequest, "Invalid Request: method");
    return;
  }
  const std::string& name = method->get_ref<const std::string&>();
  // Static, because paramsObject may refer to it. Params of another type count as empty, so the
  // handlers can call find on an object without testing.
  static const TMcpJson kNoParams = TMcpJson::object();
  const auto params = message.find("params");
  const TMcpJson& paramsObject =
      params != message.end() && params->is_object() ? *params : kNoParams;
  VerboseLog("<- " + name);
  if (!hasId) return;  // a notification: initialized, cancelled (outside a call) and any other
  // An exception from a handler becomes the reply to this request, and Serve can go on to the next
  // line.
  try {
    Dispatch(id, name, paramsObject);
  } catch (const std::exception& e) {
    SendError(id, kMcpInternalError, std::string("Internal error: ") + e.what());
  }
}

// No handshake state is checked: tools/list is answered even before initialize.
void TMcpServer::Dispatch(const TMcpJson& id, const std::string& method,
                          const TMcpJson& params) {
  if (method == "initialize") {
    HandleInitialize(id, params);
  } else if (method == "ping") {
    SendResult(id, TMcpJson::object());
  } else if (method == "tools/list") {
    TMcpJson result = TMcpJson::object();
    result["tools"] = McpToolList();
    SendResult(id, std::move(result));
  } else if (method == "tools/call") {
    HandleToolsCall(id, params);
  } else if (method == "logging/setLevel") {
    HandleSetLevel(id, params);
  } else {
    SendError(id, kMcpMethodNotFound, "Method not found: " + method);
  }
}

// A listed version is echoed, so "2025-03-26" comes back as it is; an unlisted, missing or
// non-string one gets kMcpLatestProtocol and no error.
void TMcpServer::HandleInitialize(const TMcpJson& id, const TMcpJson& params) {
  std::string version(kMcpLatestProtocol);
  const auto asked = params.find("protocolVersion");
  if (asked != params.end() && asked->is_string()) {
    const std::string& text = asked->get_ref<const std::string&>();
    if (std::find(kProtocolVersions.begin(), kProtocolVersions.end(), text) !=
        kProtocolVersions.end()) {
      version = text;
    }
  }
  // The presence of a member announces the feature, even when its object is empty. Each one here
  // has its methods in Dispatch.
  TMcpJson capabilities = TMcpJson::object();
  capabilities["tools"] = TMcpJson::object();
  capabilities["logging"] = TMcpJson::object();
  TMcpJson serverInfo = TMcpJson::object();
  serverInfo["name"] = "kelvra";
  serverInfo["title"] = "Kelvra";
  serverInfo["version"] = kMcpServerVersion;
  TMcpJson result = TMcpJson::object();
  result["protocolVersion"] = version;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(serverInfo);
  result["instructions"] = kMcpInstructions;
  SendResult(id, std::move(result));
}

// The match is exact: "error" stores 4, while "Error" gets an error reply and leaves the current
// level as it was.
void TMcpServer::HandleSetLevel(const TMcpJson& id, const TMcpJson& params) {
  const auto level = params.find("level");
  if (level != params.end() && level->is_string()) {
    const auto found = std::find(kLogLevelNames.begin(), kLogLevelNames.end(),
                                 level->get_ref<const std::string&>());
    if (found != kLogLevelNames.end()) {
      minLogLevel = static_cast<int>(found - kLogLevelNames.begin());
      SendResult(id, TMcpJson::object());
      return;
    }
  }
  SendError(id, kMcpInvalidParams, "Invalid params: level");
}

// Failures take two forms. A bad request, an unknown tool or an exception gives a JSON-RPC error;
// a failure the tool reports through isError travels inside a normal result, where the client can
// read its details.
void TMcpServer::HandleToolsCall(const TMcpJson& id, const TMcpJson& params) {
  const auto nameMember = params.find("name");
  if (nameMember == params.end() || !nameMember->is_string() ||
      nameMember->get_ref<const std::string&>().empty()) {
    SendError(id, kMcpInvalidParams, "Invalid params: name");
    return;
  }
  const std::string name = nameMember->get<std::string>();
  static const TMcpJson kNoArguments = TMcpJson::object();
  const TMcpJson* arguments = &kNoArguments;
  const auto argumentsMember = params.find("arguments");
  // Missing and null arguments both mean an empty object; a list or a string is refused.
  if (argumentsMember != params.end() && !argumentsMember->is_null()) {
    if (!argumentsMember->is_object()) {
      SendError(id, kMcpInvalidParams, "Invalid params: arguments");
      return;
    }
    arguments = &*argumentsMember;
  }
  TMcpJson token;
  const auto meta = params.find("_meta");
  if (meta != params.end() && meta->is_object()) {
    const auto member = meta->find("progressToken");
    // A token of another type is ignored, and the call runs without progress reports.
    if (member != meta->end() && IsValidId(*member)) token = *member;
  }
  // Begins after the last early return, so no path can leave without EndCall.
  BeginCall(id, token);

  TToolResult toolResult;
  bool isKnown = true;
  bool hasFailed = false;
  std::string failure;
  // Exceptions are caught here and not left to HandleLine, which would skip EndCall and leave the
  // call marked as running.
  try {
    isKnown = RunMcpTool(name, *arguments, *this, toolResult);
  } catch (const std::exception& e) {
    hasFailed = true;
    failure = e.what();
  } catch (...) {
    hasFailed = true;
    failure = "unknown error";
  }
  EndCall();  // progress and cancellation belong to this call only

  if (hasFailed) {
    SendError(id, kMcpInternalError, "Internal error: " + failure);
  } else if (!isKnown) {
    SendError(id, kMcpInvalidParams, "Unknown tool: " + name);
  } else if (toolResult.protocolError) {
    SendError(id, toolResult.code, toolResult.message);
  } else {
    const TMcpJson& object =
        toolResult.result.is_null() ? kNoArguments : toolResult.result;
    TMcpJson content = TMcpJson::object();
    content["type"] = "text";
    // The result is JSON held in a JSON string: {"a":1} goes out as "{\"a\":1}", escaped again
    // when the reply is dumped.
    content["text"] = object.dump(-1, ' ', false, TMcpJson::error_handler_t::replace);
    TMcpJson result = TMcpJson::object();
    result["content"] = TMcpJson::array({std::move(content)});
    result["isError"] = toolResult.isError;
    SendResult(id, std::move(result));
  }
}

void TMcpServer::BeginCall(const TMcpJson& id, const TMcpJson& token) {
  progressToken = token;
  ResetProgress();
  callId = id;
  isCallRunning = true;
  jobAbort = nullptr;
  // Cleared at the start of a call, because EndCall leaves it set: a leftover request would make
  // SetJobAbort stop this call's job at once.
  isJobAbortRequested = false;
}

void TMcpServer::EndCall() {
  progressToken = nullptr;
  callId = nullptr;
  isCallRunning = false;
  jobAbort = nullptr;
}

// ---- What tools use ----------------------------------------------------------------------------

void TMcpServer::Log(int levelIndex, const std::string& text) {
  const std::string_view level = McpLogLevelName(levelIndex);
  // The trace gets the text whatever level the client has chosen.
  VerboseLog(std::string(level) + ": " + text);
  // With minLogLevel at 3 ("warning"), level 1 is dropped and level 4 is sent. A negative
  // minLogLevel sends nothing.
  if (minLogLevel < 0 || levelIndex < minLogLevel || level.empty()) return;
  TMcpJson params = TMcpJson::object();
  params["level"] = level;
  params["logger"] = "kelvra";
  params["data"] = text;
  SendNotification("notifications/message", std::move(params));
}

// Force skips the interval but not the rule that the value must rise. A first 0 is sent and a
// second 0 is not, forced or not.
void TMcpServer::Progress(int percent, bool force) {
  if (progressToken.is_null()) return;
  percent = std::clamp(percent, 0, 100);
  // MCP requires progress to increase: a value that does not rise is never sent.
  if (percent <= lastProgressPercent) return;
  const int64_t now = clock();
  // The first report and 100 percent are exempt from the interval. A report held back here leaves
  // the last percent unchanged, so the same value can still be sent later.
  if (!force && percent < 100 && lastProgressPercent >= 0 &&
      now - lastProgressTime < kMcpProgressIntervalMs) {
    return;
  }
  lastProgressTime = now;
  lastProgressPercent = percent;
  TMcpJson params = TMcpJson::object();
  params["progressToken"] = progressToken;
  params["progress"] = percent;
  params["total"] = 100;
  if (!progressMessage.empty()) params["message"] = progressMessage;
  SendNotification("notifications/progress", std::move(params));
}

void TMcpServer::ResetProgress() {
  // One below the clamped range, so that 0 counts as a rise.
  lastProgressPercent = -1;
  lastProgressTime = 0;
  progressMessage.clear();
}

void TMcpServer::SetJobAbort(std::function<void()> abort) {
  jobAbort = std::move(abort);
  // A stop, a gone output or the client's cancellation may have come before the job could
  // register: stop it at once.
  if (isJobAbortRequested && jobAbort) {
    // Called through a copy, since the callback may replace jobAbort while it runs.
    const auto stop = jobAbort;
    stop();
  }
}

// Runs the callback at most once per call, so ServiceUntil can repeat the request on each turn.
// With no callback registered yet, the flag keeps the request for SetJobAbort.
void TMcpServer::RequestJobAbort() {
  if (isJobAbortRequested) return;
  isJobAbortRequested = true;
  if (jobAbort) {
    const auto stop = jobAbort;  // the abort may register another
    stop();
  }
}

// An abort is a request and does not end this loop: the job still has to finish and make isDone
// true.
void TMcpServer::ServiceUntil(const std::function<bool()>& isDone) {
  while (!isDone()) {
    queue.Pump(TWorkerThread::kPumpSliceMs);
    if (in != nullptr) {
      in->TakeNewLines([this](const TMcpInputLine& line) {
        return !line.isTooLong && TakeDuringJob(line.text);
      });
    }
    // The end of input alone stops nothing: a client that has sent everything still reads.
    if (IsStopDue()) RequestJobAbort();
  }
}

// A closed output is remembered in isOutputGone, so SendJson stops writing as well.
bool TMcpServer::IsStopDue() {
  if (!isOutputGone && outputClosed && outputClosed()) isOutputGone = true;
  return isOutputGone || (in != nullptr && in->StopRequested());
}

// True means the line is dealt with; false leaves it for HandleLine. A second tools/call therefore
// waits and does not start inside the running one.
bool TMcpServer::TakeDuringJob(const std::string& rawLine) {
  const std::string_view line = TrimJsonSpace(rawLine);
  if (line.empty()) return true;
  TMcpJson message;
  std::string parseError;
  // Anything doubtful waits for its turn and is answered then.
  if (!ParseJsonText(line, &message, &parseError) || !message.is_object()) return false;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  const std::string& name = method->get_ref<const std::string&>();
  const auto idMember = message.find("id");
  if (name == "ping" && idMember != message.end() && IsValidId(*idMember)) {
    VerboseLog("<- ping");
    SendResult(*idMember, TMcpJson::object());
    return true;
  }
  // With an id it would be a request, which is left to HandleLine for an error reply.
  if (name == "notifications/cancelled" && idMember == message.end()) {
    VerboseLog("<- " + name);
    const auto params = message.find("params");
    if (params != message.end() && params->is_object()) {
      const auto requestId = params->find("requestId");
      // The ids are compared as JSON values, so "7" does not cancel call 7. A cancellation that
      // names another id changes nothing.
      if (isCallRunning && requestId != params->end() && IsValidId(*requestId) &&
          *requestId == callId) {
        RequestJobAbort();
      }
    }
    return true;  // a notification: handled later it would be ignored all the same
  }
  return false;
}

}  // namespace kelvra
