// The exported C functions of libxrcore64.so. Each one converts its arguments, calls the module
// that does the work on the library's one context, and keeps text results in a slot of the
// calling thread. Every export runs inside the error boundary of XrExportGuard.h.
#include <array>
#include <string>

#include "XrCheckData.h"
#include "XrContext.h"
#include "XrDialogs.h"
#include "XrExportGuard.h"
#include "XrFileExports.h"
#include "XrProgramExports.h"
#include "XrRegistryOps.h"
#include "XrSpecialFolders.h"
#include "XrStartup.h"
#include "XrTextOps.h"
#include "XrUninstall.h"
#include "XrUninstallLog.h"
#include "xrcore64.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define XR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace kelvra::xr;

// Results returned for an export whose work failed.
constexpr std::int64_t kFailed = -1;
// InitUninstall has its own failure value, so an exception there looks to the host like a failed
// copy, not like the general -1.
constexpr std::int64_t kInitUninstallFailed = kUninstallCopyFailed;
// A literal lives as long as the library is loaded, so a failed text export still returns a
// readable, non-null pointer and leaves the thread's slots alone.
constexpr const char16_t* kNoText = u"";

// The library's state, made at the first call and released when the library is unloaded.
TXrContext& Context() {
  // The reference is set by a lambda so that no caller gets the context before ui is assigned,
  // even when two threads make the first call together. If making the interface throws, the
  // reference stays unset and the next call runs the lambda again.
  static TXrContext& context = [] () -> TXrContext& {
    static TXrContext made;
    made.ui = MakeDialogUserInterface();
    return made;
  }();
  return context;
}

// One slot for each family of text results. EvalVar and PerformOpVar share kExpansion, so either
// one replaces the text the other returned on the same thread. kCount sizes the array and must
// stay last.
enum class TSlot { kExpansion, kSpecialDirectory, kParamStr, kFindString, kStringReplace, kCheckData, kCount };

// Text results live here until the same thread's next call of the same family.
const char16_t* KeepResult(TSlot slot, std::u16string text) {
  // Being thread_local, the slots need no lock, and a call on another thread cannot change a text
  // the host is still reading. The pointers die with the thread that got them.
  thread_local std::array<std::u16string, static_cast<std::size_t>(TSlot::kCount)> slots;
  std::u16string& kept = slots[static_cast<std::size_t>(slot)];
  kept = std::move(text);
  return kept.c_str();
}

// A host's dialog callback; none answers 0. An error escaping it stops at the boundary of the
// export that called it.
TXrDialogCallback DialogCallback(XRDialogCallback callback) {
  // An empty callback stands for a null pointer, so the lambda below never calls through null.
  if (callback == nullptr) return {};
  return [callback](std::int64_t event, std::int64_t dialog, std::int64_t value) {
    return callback(event, dialog, value);
  };
}

}  // namespace

XR_EXPORT int64_t InitSFX(int64_t moduleHandle) {
  return Guarded("InitSFX", kFailed, [&] {
    InitSfx(Context(), moduleHandle);
    return std::int64_t{0};
  });
}

// Collects child processes that have ended and nothing more: the context and its variables stay,
// so other exports can still be called afterwards.
XR_EXPORT int64_t CleanupSFX(void) {
  return Guarded("CleanupSFX", kFailed, [&] {
    Context().unwaitedChildren.ReapEnded();
    return std::int64_t{0};
  });
}

XR_EXPORT int64_t SetVar(const XRChar* name, const XRChar* value) {
  return Guarded("SetVar", kFailed, [&] {
    Context().variables.Set(TextArg(name), TextArg(value));
    return std::int64_t{0};
  });
}

XR_EXPORT const XRChar* EvalVar(const XRChar* text) {
  return Guarded("EvalVar", kNoText, [&] {
    // The expansion is a temporary, so it has to move into the slot before its pointer can be
    // handed out.
    return KeepResult(TSlot::kExpansion, Context().variables.Expand(TextArg(text)));
  });
}

// The caller owns the buffer, so no slot is touched and a pointer from EvalVar stays valid. The
// result counts bytes, not characters: 5 UTF-16 units copied give 10. An exception gives 0, the
// same as nothing copied.
XR_EXPORT int64_t EvalVarBuf(const XRChar* text, XRChar* buffer, int64_t bufferBytes) {
  return Guarded("EvalVarBuf", std::int64_t{0}, [&] {
    const std::size_t units = CopyToBuffer(Context().variables.Expand(TextArg(text)), buffer, bufferBytes);
    return static_cast<std::int64_t>(units * sizeof(char16_t));
  });
}

XR_EXPORT const XRChar* PerformOpVar(const XRChar* expression, int64_t operation, const XRChar* argument) {
  return Guarded("PerformOpVar", kNoText, [&] {
    // The qualified name selects the library's function that takes the context, not this export of
    // the same name. Other exports below do likewise.
    return KeepResult(TSlot::kExpansion,
                      kelvra::xr::PerformOpVar(Context(), TextArg(expression), operation, TextArg(argument)));
  });
}

// The 0 returned here says just that nothing was thrown.
XR_EXPORT int64_t ReplaceVarInFile(const XRChar* source, const XRChar* target, int64_t mode) {
  return Guarded("ReplaceVarInFile", kFailed, [&] {
    kelvra::xr::ReplaceVarInFile(Context(), TextArg(source), TextArg(target), mode);
    return std::int64_t{0};
  });
}

XR_EXPORT int64_t ManageUninstLog(int64_t mode) {
  return Guarded("ManageUninstLog", kFailed, [&] { return kelvra::xr::ManageUninstLog(Context(), mode); });
}

XR_EXPORT int64_t AddUninstLog(int64_t type, const XRChar* value) {
  return Guarded("AddUninstLog", kFailed, [&] { return kelvra::xr::AddUninstLog(Context(), type, TextArg(value)); });
}

XR_EXPORT int64_t InitUninstall(void) {
  return Guarded("InitUninstall", kInitUninstallFailed, [&] { return kelvra::xr::InitUninstall(Context()); });
}

XR_EXPORT int64_t PerformUninstall(int64_t step, XRFileCallback callback) {
  return Guarded("PerformUninstall", kFailed, [&] {
    TXrFileCallback onFile;
    if (callback != nullptr) {
      // The wrapper captures the plain function pointer by value and ignores what the host
      // returns. With a null callback onFile stays empty.
      onFile = [callback](const std::string& path, bool wasDeleted) {
        // The converted path needs a name of its own to keep its buffer alive during the call. The
        // host must copy the text if it wants it later, as it is freed when the wrapper returns.
        const std::u16string text = ToUtf16(path);
        callback(0, text.c_str(), wasDeleted ? 1 : 0);
      };
    }
    return kelvra::xr::PerformUninstall(Context(), step, onFile);
  });
}

XR_EXPORT int64_t UninstallPrevious(const XRChar* keyName, int64_t scope, const XRChar* defaultPath,
                                    int64_t showFlag, const XRChar* resultVariable) {
  return Guarded("UninstallPrevious", kFailed, [&] {
    kelvra::xr::UninstallPrevious(Context(), TextArg(keyName), scope, TextArg(defaultPath), showFlag,
                                  TextArg(resultVariable));
    return std::int64_t{0};
  });
}

// Both arguments go through the context's ExpandUtf8, while the two key exports below convert
// theirs with ToUtf8 alone. An exception gives 0.
XR_EXPORT int64_t XRRegDeleteValue(const XRChar* keyPath, const XRChar* valueName) {
  return Guarded("XRRegDeleteValue", std::int64_t{0}, [&] {
    TXrContext& context = Context();
    return DeleteRegistryValue(context.registry, context.ExpandUtf8(TextArg(keyPath)),
                               context.ExpandUtf8(TextArg(valueName)));
  });
}

XR_EXPORT int64_t XRRegDeleteKey(const XRChar* keyPath) {
  return Guarded("XRRegDeleteKey", std::int64_t{0},
                 [&] { return DeleteRegistryKey(Context().registry, ToUtf8(TextArg(keyPath))); });
}

// Here 0 means success and -1 an exception, whereas XRRegDeleteKey returns 0 for an exception, so
// the two results cannot be tested alike.
XR_EXPORT int64_t XRRegDeleteKeysRecursive(const XRChar* keyPath) {
  return Guarded("XRRegDeleteKeysRecursive", kFailed, [&] {
    DeleteRegistryTree(Context().registry, ToUtf8(TextArg(keyPath)));
    return std::int64_t{0};
  });
}

XR_EXPORT int64_t XRRegisterServer(const XRChar* libraryPath, int64_t registerFlag, int64_t timeoutMs) {
  // An exception returns the same code as a library that cannot be loaded; the log line tells the
  // two apart.
  return Guarded("XRRegisterServer", kRegisterCannotLoad, [&] {
    return RegisterServer(Context().ExpandUtf8(TextArg(libraryPath)), registerFlag, timeoutMs);
  });
}

XR_EXPORT int64_t ShowDialogBox(const XRChar* dialogName, XRDialogCallback callback) {
  // If the host's callback throws while the dialog runs and the error gets this far, the host
  // receives the code for a dialog that was not built.
  return Guarded("ShowDialogBox", kelvra::xr::kDialogNotBuilt, [&] {
    return kelvra::xr::ShowDialogBox(Context(), TextArg(dialogName), DialogCallback(callback));
  });
}

XR_EXPORT int64_t AddDlgComponent(const XRChar* name, const XRChar* description, const XRChar* variableKey,
                                  int64_t state) {
  return Guarded("AddDlgComponent", kFailed, [&] {
    return kelvra::xr::AddDlgComponent(Context(), TextArg(name), TextArg(description), TextArg(variableKey), state);
  });
}

XR_EXPORT int64_t XRDlgGetDlgItem(int64_t dialog, int64_t id) {
  return Guarded("XRDlgGetDlgItem", std::int64_t{0}, [&] { return DialogItem(dialog, id); });
}

XR_EXPORT int64_t ShowProgressBox(XRDialogCallback callback) {
  return Guarded("ShowProgressBox", std::int64_t{0},
                 [&] { return kelvra::xr::ShowProgressBox(Context(), DialogCallback(callback)); });
}

XR_EXPORT int64_t XRWinSendMessage(int64_t window, int64_t message, int64_t wParam, int64_t lParam) {
  return Guarded("XRWinSendMessage", std::int64_t{0}, [&] {
    // The message keeps its low 32 bits, so 0x100000401 is sent as 0x401. wParam keeps all its
    // bits and merely becomes unsigned: -1 arrives as 0xFFFFFFFFFFFFFFFF.
    return SendWindowMessage(window, static_cast<std::uint32_t>(message), static_cast<std::uint64_t>(wParam), lParam);
  });
}

XR_EXPORT int64_t XRWinPostMessage(int64_t window, int64_t message, int64_t wParam, int64_t lParam) {
  return Guarded("XRWinPostMessage", std::int64_t{0}, [&] {
    return PostWindowMessage(window, static_cast<std::uint32_t>(message), static_cast<std::uint64_t>(wParam), lParam);
  });
}

XR_EXPORT int64_t XRReadDataFromFile(const XRChar* file, const XRChar* variable, int64_t flags) {
  return Guarded("XRReadDataFromFile", std::int64_t{0}, [&] {
    // The braces make the lambda return int64_t, the type Guarded deduces from the failure value.
    // A false result and an exception both give 0.
    return std::int64_t{ReadDataFromFile(Context(), TextArg(file), TextArg(variable), flags) ? 1 : 0};
  });
}

XR_EXPORT int64_t XRWriteDataToFile(const XRChar* file, const XRChar* text, int64_t newLine) {
  return Guarded("XRWriteDataToFile", std::int64_t{0}, [&] {
    return std::int64_t{WriteDataToFile(Context(), TextArg(file), TextArg(text), newLine) ? 1 : 0};
  });
}

XR_EXPORT int64_t XRGetFileInfo(const XRChar* path, int64_t mode, const XRChar* variable) {
  return Guarded("XRGetFileInfo", kFailed, [&] {
    GetFileInfo(Context(), TextArg(path), mode, TextArg(variable));
    return std::int64_t{0};
  });
}

// The first argument is unnamed and ignored, but it holds its place in the exported signature. The
// buffer is passed on as a writable pointer with its size in bytes, not converted by TextArg. An
// exception gives 1, unlike the 0 or -1 of the other exports.
XR_EXPORT int64_t CheckFileProp(int64_t, XRChar* pathBuffer, int64_t bufferBytes) {
  return Guarded("CheckFileProp", std::int64_t{1},
                 [&] { return kelvra::xr::CheckFileProp(Context(), pathBuffer, bufferBytes); });
}

// The fifth argument is accepted and ignored; removing it would shift resultVariable for existing
// callers. The return value reports just whether something was thrown, so a host has to look at
// the named variable for more.
XR_EXPORT int64_t ExecuteProgram(const XRChar* program, const XRChar* parameters, const XRChar* folder,
                                 int64_t wait, int64_t, const XRChar* resultVariable) {
  return Guarded("ExecuteProgram", kFailed, [&] {
    kelvra::xr::ExecuteProgram(Context(), TextArg(program), TextArg(parameters), TextArg(folder), wait,
                               TextArg(resultVariable));
    return std::int64_t{0};
  });
}

XR_EXPORT int64_t IsProcessElevated(void) {
  return Guarded("IsProcessElevated", std::int64_t{0}, [] { return std::int64_t{Context().IsElevated() ? 1 : 0}; });
}

XR_EXPORT const XRChar* GetSpecialDirectory(int64_t folderCode) {
  return Guarded("GetSpecialDirectory", kNoText, [&] {
    // The range is checked before narrowing to int, since 0x100000005 would otherwise be cut to 5
    // and name a different folder. Codes outside 0 to 0xFFFF become -1.
    const int code = (folderCode >= 0 && folderCode <= 0xFFFF) ? static_cast<int>(folderCode) : -1;
    return KeepResult(TSlot::kSpecialDirectory, ToUtf16(SpecialFolder(code)));
  });
}

XR_EXPORT const XRChar* ParamStr(int64_t index) {
  return Guarded("ParamStr", kNoText,
                 [&] { return KeepResult(TSlot::kParamStr, kelvra::xr::ParamStr(Context(), index)); });
}

XR_EXPORT const XRChar* XRFindString(const XRChar* text, const XRChar* search, int64_t start, int64_t caseFlag) {
  return Guarded("XRFindString", kNoText, [&] {
    // Search and replace results have separate slots, so a host can hold one text of each at the
    // same time.
    return KeepResult(TSlot::kFindString, FindString(Context(), TextArg(text), TextArg(search), start, caseFlag));
  });
}

XR_EXPORT const XRChar* XRStringReplace(const XRChar* text, const XRChar* search, const XRChar* replacement) {
  return Guarded("XRStringReplace", kNoText, [&] {
    return KeepResult(TSlot::kStringReplace,
                      StringReplace(Context(), TextArg(text), TextArg(search), TextArg(replacement)));
  });
}

XR_EXPORT const XRChar* CheckData(const XRChar* data, const XRChar* key) {
  return Guarded("CheckData", kNoText, [&] {
    // The data are 8-bit Base64 characters handed over in a text argument.
    const char* bytes = data != nullptr ? reinterpret_cast<const char*>(data) : "";
    // The cast leaves the data bytes as they are, with no UTF-16 conversion, while the key is
    // ordinary text and goes through TextArg. Null data are treated as an empty string.
    return KeepResult(TSlot::kCheckData, kelvra::xr::CheckData(bytes, TextArg(key)));
  });
}
