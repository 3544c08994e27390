// The bridge's file and folder dialogs and its side of the window's close protocol.
#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgeParams.h"
#include "KelvraCodePage.h"
#include "KelvraFormat.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"

namespace kelvra {

namespace {

// "name (*.a;*.b)|*.a;*.b|" for each filter with usable extensions, then "All files"; "" when
// none is usable.
std::string DialogFilter(const TBridgeJson& params) {
  const auto filtersIt = params.find("filters");
  // Without a filters array the result is "", with not even the "All files" entry.
  if (filtersIt == params.end() || !filtersIt->is_array()) return {};
  std::string filter;
  for (const TBridgeJson& element : *filtersIt) {
    if (!element.is_object()) continue;
    const auto extsIt = element.find("extensions");
    if (extsIt == element.end() || !extsIt->is_array()) continue;
    std::string exts;
    for (const TBridgeJson& ext : *extsIt) {
      // An extension written as a number is used through its JSON text, so 7 becomes "*.7". The
      // replace handler keeps dump from throwing on invalid UTF-8.
      std::string text = ext.is_string()
                             ? ext.get<std::string>()
                             : ext.dump(-1, ' ', false, TBridgeJson::error_handler_t::replace);
      // '|' and ';' are the separators of the filter string; an extension holding one would break
      // up the entries after it.
      if (text.empty() || text.find_first_of("|;") != std::string::npos) continue;
      // Accepts both spellings: "zip" and ".zip" give "*.zip". Only one dot is removed.
      if (text.front() == '.') text.erase(0, 1);
      if (!exts.empty()) exts += ';';
      exts += "*." + text;
    }
    if (exts.empty()) continue;
    std::string name = Translate("Files");
    // name is both default and target, so an absent or non-text name leaves the translated
    // "Files".
    GetStringParam(element, "name", name, name);
    for (char& c : name) {
      if (c == '|') c = ' ';
    }
    // For name "Sets" and extensions "001" and ".zip" this adds "Sets (*.001;*.zip)|*.001;*.zip|".
    // The closing bar separates it from the next entry.
    filter += name + " (" + exts + ")|" + exts + "|";
  }
  if (!filter.empty()) filter += Translate("All files (*.*)") + "|*.*";
  return filter;
}

TBridgeJson PathAndSize(const std::string& path) {
  TBridgeJson item = TBridgeJson::object();
  item["path"] = path;
  const int64_t size = LongFileSize(path);
  // A size that cannot be read is reported as 0, so the page never gets a negative one.
  item["size"] = size < 0 ? 0 : size;
  return item;
}

}  // namespace

// A chosen path returns to the page as a JSON string, which must be UTF-8, while a file name on
// disk need not be.
bool IsPageUsablePath(const std::string& path) { return IsValidUtf8(path); }

std::string UnusablePathMessage(const std::string& path) {
  return FormatText(Translate("The name of %s is not valid UTF-8, so it cannot be used here: "
                              "rename it and choose it again"),
                    {path});
}

// A dialog may finish after the bridge is gone, and fn captures the bridge pointer. The wrapper
// holds the alive flag weakly, so it does not prolong it, and drops the result when the flag has
// expired or is false.
TDialogDone TKelvraBridge::AnswerWhenAlive(
    std::function<void(bool, const std::vector<std::string>&)> fn) {
  std::weak_ptr<bool> weak = alive;
  return [weak, fn = std::move(fn)](bool chosen, const std::vector<std::string>& paths) {
    const auto flag = weak.lock();
    if (flag && *flag) fn(chosen, paths);
  };
}

void TKelvraBridge::DialogOpenFile(const TRequestId& id, const TBridgeJson& params) {
  bool multiple = false;
  if (!GetBoolParam(params, "multiple", false, multiple)) {
    SendError(id, kRpcInvalidParams, "Invalid params: multiple");
    return;
  }
  TFileDialogRequest request;
  request.filter = DialogFilter(params);
  request.title = StringOr(params, "title", Translate("Select file"));
  request.allowMultiple = multiple;
  services.dialogs.ShowOpenDialog(
      request, AnswerWhenAlive([this, id, multiple](bool chosen,
                                                    const std::vector<std::string>& paths) {
        // Cancelling is a normal outcome: the result is null, not an error.
        if (!chosen || paths.empty()) {
          SendResult(id, nullptr);
          return;
        }
        // All paths are checked before anything is answered, so one unusable name refuses the
        // whole selection and no partial list goes out.
        for (const std::string& path : paths) {
          if (!IsPageUsablePath(path)) {
            SendError(id, kRpcBusy, UnusablePathMessage(path));
            return;
          }
        }
        // path and size describe the first file in both modes. With multiple set, files lists
        // every choice, the first one included.
        TBridgeJson answer = PathAndSize(paths.front());
        if (multiple) {
          TBridgeJson files = TBridgeJson::array();
          for (const std::string& path : paths) files.push_back(PathAndSize(path));
          answer["files"] = std::move(files);
        }
        SendResult(id, std::move(answer));
      }));
}

void TKelvraBridge::DialogPickFolder(const TRequestId& id, const TBridgeJson& params) {
  const std::string title = StringOr(params, "title", Translate("Select folder"));
  services.dialogs.PickFolder(
      title, "",
      AnswerWhenAlive([this, id](bool chosen, const std::vector<std::string>& paths) {
        if (!chosen || paths.empty()) {
          SendResult(id, nullptr);
          return;
        }
        if (!IsPageUsablePath(paths.front())) {
          SendError(id, kRpcBusy, UnusablePathMessage(paths.front()));
          return;
        }
        TBridgeJson answer = TBridgeJson::object();
        answer["path"] = paths.front();
        SendResult(id, std::move(answer));
      }));
}

void TKelvraBridge::WindowClose(const TRequestId& id, const TBridgeJson& params) {
  bool confirmed = false;
  if (!GetBoolParam(params, "confirmed", false, confirmed)) {
    SendError(id, kRpcInvalidParams, "Invalid params: confirmed");
    return;
  }
  // False when no close handler is set; the page is told so, and closeConfirmed stays untouched.
  const bool closing = static_cast<bool>(OnCloseWindow);
  TBridgeJson answer = TBridgeJson::object();
  answer["closing"] = closing;
  SendResult(id, std::move(answer));
  if (!closing) return;
  if (confirmed) closeConfirmed = true;
  // Deferred so that the answer is sent before the handler runs. The handler is looked up again
  // because it may have been cleared by then, and called through a copy so that replacing
  // OnCloseWindow during the call does not destroy the running function.
  loop.Defer(this, [this] {
    auto handler = OnCloseWindow;
    if (handler) handler();
  });
}

// Sends no answer; it only withdraws the pending close.
void TKelvraBridge::WindowCloseCancelled(const TRequestId&, const TBridgeJson&) {
  closePending = false;
}

void TKelvraBridge::UiReady(const TRequestId&, const TBridgeJson&) {
  // Called through a copy, for the same reason as in WindowClose.
  auto handler = OnUiReady;
  if (handler) handler();
}

}  // namespace kelvra
