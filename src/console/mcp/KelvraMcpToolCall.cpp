// Picks a tool by name and checks its arguments before its body runs: parameter problems are
// protocol errors named after the member, so a body only ever sees a typed, checked request.
#include "KelvraMcpTools.h"

#include <string_view>

#include "KelvraFileAPI.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"

namespace kelvra {

namespace {

// A required string: present as a non-empty JSON string.
bool ReadRequiredString(const TMcpJson& args, const char* name, std::string& value,
                        TToolResult& result) {
  // On a value that is not a JSON object, find() gives end(), so arguments sent as an array or a
  // string are reported as a missing member instead of throwing.
  const auto member = args.find(name);
  // The order of the three tests matters: get_ref throws on a value of another type, so it may run
  // only after is_string() has held. An empty string counts as missing, so {"path": ""} and {}
  // both end in "Invalid params: path".
  if (member == args.end() || !member->is_string() ||
      member->get_ref<const std::string&>().empty()) {
    // value is left untouched on this path; the caller has to return at once, because result
    // already holds the error.
    SetInvalidParams(result, name);
    return false;
  }
  value = member->get<std::string>();
  return true;
}

// "bufferSize": absent or null gives def; otherwise an integer in kMinBufferSize..kMaxBufferSize.
bool ReadBufferSize(const TMcpJson& args, int64_t def, int64_t& value, TToolResult& result) {
  // The range is compared only once GetInt64Param has accepted the member, so a refused value is
  // never judged by what value held before. The default passes through the same range check, so a
  // def outside the limits would make every call without the member fail.
  if (!GetInt64Param(args, "bufferSize", def, value) || value < kMinBufferSize ||
      value > kMaxBufferSize) {
    SetInvalidParams(result, "bufferSize");
    return false;
  }
  return true;
}

// The parser fills request, or puts the name of the offending member in field; that name is all
// the client learns about the problem. Returning the void call sets the error and leaves in one
// statement, so ToolSplit runs only on a request that parsed completely.
void CallSplit(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  TSplitRequest request;
  std::string field;
  if (!ParseSplitStartParams(args, request, field)) return SetInvalidParams(result, field);
  ToolSplit(request, server, result);
}

// Follows the same pattern as CallSplit, with the parser and request type of the destination
// check.
void CallCheckDest(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  TSplitCheckDestRequest request;
  std::string field;
  if (!ParseCheckDestParams(args, request, field)) return SetInvalidParams(result, field);
  ToolCheckDest(request, server, result);
}

void CallInspect(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  std::string path;
  if (!ReadRequiredString(args, "path", path, result)) return;
  ToolInspect(path, server, result);
}

// Fills the join request by hand, because this tool takes its bufferSize at the top level of the
// arguments, while unite lists it inside options. Whatever this function does not set keeps the
// default of TUniteStartRequest.
void CallVerify(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  TUniteStartRequest request;
  // The checks stop at the first failure, so a call with both members wrong is answered with
  // "Invalid params: firstPiece" and bufferSize is not looked at.
  if (!ReadRequiredString(args, "firstPiece", request.firstPiece, result) ||
      !ReadBufferSize(args, kDefaultBufferSize, request.bufferSize, result)) {
    return;
  }
  // Set here and not read from the arguments: a client cannot turn this tool into one that writes
  // the output by sending verifyOnly false.
  request.verifyOnly = true;
  request.restoreMetadata = true;
  // The false is the same value CallUnite passes for a request with verifyOnly, so both ways of
  // asking for a check reach RunUniteJob alike.
  RunUniteJob(request, false, server, result);
}

void CallUnite(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  TUniteStartRequest request;
  std::string field;
  if (!ParseUniteStartParams(args, request, field)) return SetInvalidParams(result, field);
  // The flag follows the parsed request: true for a real join, false when options.verifyOnly asks
  // for a check alone. The tool list promises the output member only in the first case.
  RunUniteJob(request, !request.verifyOnly, server, result);
}

void CallChecksum(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  std::string path;
  // The 0 is only a starting value: ReadBufferSize replaces it with the client's number or with
  // kChecksumToolBufferSize before ToolChecksum is called.
  int64_t bufferSize = 0;
  if (!ReadRequiredString(args, "path", path, result) ||
      !ReadBufferSize(args, kChecksumToolBufferSize, bufferSize, result)) {
    return;
  }
  ToolChecksum(path, bufferSize, server, result);
}

// The arguments are ignored, so unknown members are not refused here; the path checks in
// RunMcpTool have still looked at them.
void CallPresets(const TMcpJson&, TMcpServer& server, TToolResult& result) {
  ToolPresets(server, result);
}

void CallFileInfo(const TMcpJson& args, TMcpServer& server, TToolResult& result) {
  std::string path;
  if (!ReadRequiredString(args, "path", path, result)) return;
  ToolFileInfo(path, server, result);
}

// Every entry shares one signature, which lets RunMcpTool call any tool without knowing its
// request type. The names are views of string literals, which live as long as the program.
struct TToolEntry {
  std::string_view name;
  void (*call)(const TMcpJson& args, TMcpServer& server, TToolResult& result);
};

// Each name must equal a "name" in the text that McpToolList() parses. A tool listed there but
// absent here would be offered to the client and then make RunMcpTool return false. The order has
// no effect, as the names are distinct.
constexpr TToolEntry kTools[] = {
    {"split", CallSplit},       {"check_dest", CallCheckDest}, {"inspect", CallInspect},
    {"verify", CallVerify},     {"unite", CallUnite},          {"checksum", CallChecksum},
    {"presets", CallPresets},   {"file_info", CallFileInfo},
};

}  // namespace

// Marks the call as failed at the protocol level: the code is -32602 and the message ends in the
// member's name, for example "Invalid params: bufferSize". result.result is not filled, unlike in
// SetToolError.
void SetInvalidParams(TToolResult& result, const std::string& name) {
  result.protocolError = true;
  result.code = kMcpInvalidParams;
  result.message = "Invalid params: " + name;
}

// Reports a failure as a tool result: the client gets an object with code and message, flagged by
// isError, and protocolError is not touched. Use it for a request that was well formed but could
// not be carried out.
void SetToolError(TToolResult& result, int32_t code, const std::string& message,
                  const TMcpJson* data) {
  TMcpJson object = TMcpJson::object();
  object["code"] = code;
  object["message"] = message;
  // The value is copied, so the caller may pass a local object. With nullptr the member is left
  // out altogether, not sent as null.
  if (data != nullptr) object["data"] = *data;
  result.result = std::move(object);
  result.isError = true;
}

// The return value only says whether the name is known. True also covers calls that were refused
// or failed, with the details in result; false leaves result untouched, so the caller must answer
// for the unknown name itself.
bool RunMcpTool(const std::string& name, const TMcpJson& arguments, TMcpServer& server,
                TToolResult& result) {
  for (const TToolEntry& tool : kTools) {
    // The comparison is exact and case-sensitive: "Split" does not find "split".
    if (tool.name == name) {
      // One check for every tool: a path cut short at U+0000 would name another file.
      if (std::string field; FindNulInPathParams(arguments, field)) {
        // field names the member that holds the U+0000. This check comes before the channel check,
        // so that one compares only paths that mean the same with and without a terminating zero.
        SetInvalidParams(result, field);
        return true;
      }
      // IsProtocolChannel is handed over as the test to apply to each path argument. field is
      // required by the call but not used afterwards; the answer quotes the path itself, which is
      // what the user recognises.
      if (std::string field, path; FindPathParam(arguments, IsProtocolChannel, field, &path)) {
        // A single inner pair that starts with a string makes this an object, {"path": "..."}, not
        // a nested array.
        const TMcpJson data = {{"path", path}};
        // The code is the same -32602 as for invalid parameters, but it travels inside a tool
        // result with isError set, so the translated text and the path are part of what the tool
        // returns.
        SetToolError(result, kMcpInvalidParams,
                     FormatText(Translate("%s is the server's own input or output, not a file"),
                                {path}),
                     &data);
        return true;
      }
      // Reached only when both path checks have passed, so a new tool gets them by being in the
      // table and needs no copy of its own.
      tool.call(arguments, server, result);
      return true;
    }
  }
  // No entry matched: nothing has run and the arguments have not been examined.
  return false;
}

}  // namespace kelvra
