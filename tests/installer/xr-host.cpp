// xr-host: plays an installer or an uninstaller over libxrcore64.so for the multi-process tests.
// It loads the library named by XR_HOST_LIBRARY and runs one JSON object per line, read from the
// file named by XR_HOST_COPY_SCRIPT when started as an uninstaller's copy ("/u" first), else from
// the file named by XR_HOST_SCRIPT (so a copy started by the library runs the same script), else
// from standard input:
//   {"call": "SetVar", "args": ["NAME", "value"]}
//   {"call": "InitUninstall", "stop_unless": 1}   ends the program when the result differs
// Each call prints one line {"call", "result"} (and {"event": "file", "path", "deleted"} for each
// file PerformUninstall reports) on standard output. Texts go to the library as UTF-16.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "XrText.h"
#include "xrcore64.h"

namespace {

using nlohmann::json;
using kelvra::xr::ToUtf16;
using kelvra::xr::ToUtf8;

// Set once in main before Calls runs, because Resolve searches it for each export. It stays open
// until the program ends, so the function pointers held in the table remain valid.
void* gLibrary = nullptr;

// Finds one export and casts it to F. dlsym matches by name alone, so F has to be the true
// signature. A missing export ends the program with status 2 even if the script never calls it,
// because the table is resolved up front.
template <typename F>
F Resolve(const char* name) {
  void* symbol = dlsym(gLibrary, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "xr-host: %s is not exported\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(symbol);
}

// Keeps the UTF-16 copies of one call's text arguments alive during the call.
struct TArgs {
  explicit TArgs(const json& a) : values(a) {
    // Arguments that are not text get an empty placeholder, so index i means the same argument in
    // texts and in values.
    for (const json& v : values) texts.push_back(v.is_string() ? ToUtf16(v.get<std::string>()) : std::u16string());
  }
  // Past the end gives null, but a present argument that is not text gives an empty string: with
  // ["A", 5], T(1) is empty and T(2) is null.
  const char16_t* T(std::size_t i) const { return i < texts.size() ? texts[i].c_str() : nullptr; }
  // A missing or non-numeric argument counts as 0, so a script may leave out trailing numbers.
  int64_t I(std::size_t i) const { return i < values.size() && values[i].is_number() ? values[i].get<int64_t>() : 0; }
  // Only a reference: the array passed to the constructor must outlive this object.
  const json& values;
  std::vector<std::u16string> texts;
};

// A null result becomes JSON null, which keeps it distinct from an empty text in the output.
json Text(const char16_t* text) { return text ? json(ToUtf8(text)) : json(nullptr); }

// Passed to PerformUninstall as its callback, so files reported during that call are printed ahead
// of the call's own result line.
int64_t PrintFile(int64_t, const char16_t* path, int64_t deleted) {
  std::cout << json{{"event", "file"}, {"path", ToUtf8(path)}, {"deleted", deleted}}.dump() << std::endl;
  return 0;
}

using TCall = std::function<json(const TArgs&)>;

// The type comes from the declaration in xrcore64.h and the looked-up string from the same name,
// so the two cannot drift apart.
#define XR_FN(name) Resolve<decltype(&::name)>(#name)

// Builds the table from script names to wrappers. The captures resolve their exports while the
// table is being built, so the library must already be loaded. A wrapper picks its arguments by
// position and turns the result into JSON.
std::map<std::string, TCall> Calls() {
  std::map<std::string, TCall> c;
  c["InitSFX"] = [f = XR_FN(InitSFX)](const TArgs& a) { return json(f(a.I(0))); };
  c["CleanupSFX"] = [f = XR_FN(CleanupSFX)](const TArgs&) { return json(f()); };
  c["SetVar"] = [f = XR_FN(SetVar)](const TArgs& a) { return json(f(a.T(0), a.T(1))); };
  c["EvalVar"] = [f = XR_FN(EvalVar)](const TArgs& a) { return Text(f(a.T(0))); };
  c["EvalVarBuf"] = [f = XR_FN(EvalVarBuf)](const TArgs& a) {
    // The size argument is in bytes, two per char16_t: 10 gives 5 units plus one more. That extra
    // zero unit ends the text even when all the stated bytes are filled.
    std::vector<char16_t> buffer(static_cast<std::size_t>(a.I(1) / 2) + 1, 0);
    const int64_t n = f(a.T(0), buffer.data(), a.I(1));
    return json{n, ToUtf8(buffer.data())};
  };
  c["PerformOpVar"] = [f = XR_FN(PerformOpVar)](const TArgs& a) { return Text(f(a.T(0), a.I(1), a.T(2))); };
  c["ReplaceVarInFile"] = [f = XR_FN(ReplaceVarInFile)](const TArgs& a) { return json(f(a.T(0), a.T(1), a.I(2))); };
  c["ManageUninstLog"] = [f = XR_FN(ManageUninstLog)](const TArgs& a) { return json(f(a.I(0))); };
  c["AddUninstLog"] = [f = XR_FN(AddUninstLog)](const TArgs& a) { return json(f(a.I(0), a.T(1))); };
  c["InitUninstall"] = [f = XR_FN(InitUninstall)](const TArgs&) { return json(f()); };
  c["PerformUninstall"] = [f = XR_FN(PerformUninstall)](const TArgs& a) { return json(f(a.I(0), &PrintFile)); };
  c["UninstallPrevious"] = [f = XR_FN(UninstallPrevious)](const TArgs& a) {
    return json(f(a.T(0), a.I(1), a.T(2), a.I(3), a.T(4)));
  };
  c["XRRegDeleteValue"] = [f = XR_FN(XRRegDeleteValue)](const TArgs& a) { return json(f(a.T(0), a.T(1))); };
  c["XRRegDeleteKey"] = [f = XR_FN(XRRegDeleteKey)](const TArgs& a) { return json(f(a.T(0))); };
  c["XRRegDeleteKeysRecursive"] = [f = XR_FN(XRRegDeleteKeysRecursive)](const TArgs& a) { return json(f(a.T(0))); };
  c["XRRegisterServer"] = [f = XR_FN(XRRegisterServer)](const TArgs& a) { return json(f(a.T(0), a.I(1), a.I(2))); };
  c["ShowDialogBox"] = [f = XR_FN(ShowDialogBox)](const TArgs& a) { return json(f(a.T(0), nullptr)); };
  c["AddDlgComponent"] = [f = XR_FN(AddDlgComponent)](const TArgs& a) { return json(f(a.T(0), a.T(1), a.T(2), a.I(3))); };
  c["XRDlgGetDlgItem"] = [f = XR_FN(XRDlgGetDlgItem)](const TArgs& a) { return json(f(a.I(0), a.I(1))); };
  c["ShowProgressBox"] = [f = XR_FN(ShowProgressBox)](const TArgs&) { return json(f(nullptr)); };
  c["XRReadDataFromFile"] = [f = XR_FN(XRReadDataFromFile)](const TArgs& a) { return json(f(a.T(0), a.T(1), a.I(2))); };
  c["XRWriteDataToFile"] = [f = XR_FN(XRWriteDataToFile)](const TArgs& a) { return json(f(a.T(0), a.T(1), a.I(2))); };
  c["XRGetFileInfo"] = [f = XR_FN(XRGetFileInfo)](const TArgs& a) { return json(f(a.T(0), a.I(1), a.T(2))); };
  c["CheckFileProp"] = [f = XR_FN(CheckFileProp)](const TArgs& a) {
    // One buffer serves as input and output here: it starts with the script's text and is read
    // back after the call.
    std::u16string buffer = ToUtf16(a.values.size() > 0 && a.values[0].is_string() ? a.values[0].get<std::string>() : "");
    // Sized as for EvalVarBuf, so a size of 8 gives 5 units. Shorter text is padded with zeros and
    // longer text is cut to that length.
    buffer.resize(static_cast<std::size_t>(a.I(1) / 2) + 1, u'\0');
    const int64_t result = f(0, buffer.data(), a.I(1));
    return json{result, ToUtf8(buffer.c_str())};
  };
  c["ExecuteProgram"] = [f = XR_FN(ExecuteProgram)](const TArgs& a) {
    return json(f(a.T(0), a.T(1), a.T(2), a.I(3), a.I(4), a.T(5)));
  };
  c["IsProcessElevated"] = [f = XR_FN(IsProcessElevated)](const TArgs&) { return json(f()); };
  c["GetSpecialDirectory"] = [f = XR_FN(GetSpecialDirectory)](const TArgs& a) { return Text(f(a.I(0))); };
  c["ParamStr"] = [f = XR_FN(ParamStr)](const TArgs& a) { return Text(f(a.I(0))); };
  c["XRFindString"] = [f = XR_FN(XRFindString)](const TArgs& a) { return Text(f(a.T(0), a.T(1), a.I(2), a.I(3))); };
  c["XRStringReplace"] = [f = XR_FN(XRStringReplace)](const TArgs& a) { return Text(f(a.T(0), a.T(1), a.T(2))); };
  c["CheckData"] = [f = XR_FN(CheckData)](const TArgs& a) {
    const std::string data = a.values.size() > 0 && a.values[0].is_string() ? a.values[0].get<std::string>() : "";
    // This call gets the script's UTF-8 bytes unconverted, merely passed through a char16_t
    // pointer. The local string keeps them alive until Text has copied the result.
    std::string bytes = data + std::string(4, '\0');  // 8-bit characters ended by zero bytes
    return Text(f(reinterpret_cast<const char16_t*>(bytes.data()), a.T(1)));
  };
  return c;
}

}  // namespace

// Returns 2 when the library cannot be loaded, a line is malformed or a call is unknown, and 0 at
// the end of the script or on a stop_unless mismatch.
int main(int argc, char** argv) {
  const char* library = std::getenv("XR_HOST_LIBRARY");
  if (library == nullptr || (gLibrary = dlopen(library, RTLD_NOW)) == nullptr) {
    std::fprintf(stderr, "xr-host: cannot load XR_HOST_LIBRARY: %s\n", dlerror());
    return 2;
  }
  const std::map<std::string, TCall> calls = Calls();
  std::ifstream scriptFile;
  const char* script = std::getenv("XR_HOST_SCRIPT");
  const char* copyScript = std::getenv("XR_HOST_COPY_SCRIPT");
  if (argc > 1 && std::string(argv[1]) == "/u" && copyScript != nullptr && *copyScript) script = copyScript;
  // A variable set to an empty value counts as unset, which leads to standard input.
  if (script != nullptr && *script == '\0') script = nullptr;
  if (script != nullptr) scriptFile.open(script);
  std::istream& in = script != nullptr ? static_cast<std::istream&>(scriptFile) : std::cin;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The false turns parse exceptions off. Malformed text then yields a discarded value, which is
    // not an object and so fails the next check.
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("call")) {
      std::fprintf(stderr, "xr-host: bad line: %s\n", line.c_str());
      return 2;
    }
    const std::string name = request["call"].get<std::string>();
    const auto it = calls.find(name);
    if (it == calls.end()) {
      std::fprintf(stderr, "xr-host: unknown call %s\n", name.c_str());
      return 2;
    }
    // Kept in a named variable because TArgs only refers to it during the call.
    const json args = request.value("args", json::array());
    const json result = it->second(TArgs(args));
    // The replace handler substitutes invalid UTF-8 instead of throwing. endl flushes each line,
    // so earlier results are already out if a later call ends the process, and the pid tells apart
    // the lines of several processes.
    std::cout << json{{"call", name}, {"result", result}, {"pid", getpid()}}.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    // The comparison is between JSON values, so for EvalVarBuf the expected value is an array of
    // number and text. With "stop_unless": 1, a result of 1 goes on to the next line and 0 ends
    // the run.
    if (request.contains("stop_unless") && request["stop_unless"] != result) return 0;
  }
  return 0;
}
