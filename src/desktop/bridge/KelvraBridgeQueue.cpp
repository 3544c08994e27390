// The split queue: several source files split one after the other with the same options, each
// into its own destination, from one "split.startQueue". It uses the split slot and the start
// sequence of a single split, and asks before each further file whose destination is on a
// removable drive when the page wants it.
#include <cstdlib>
#include <string_view>

#include "KelvraAscii.h"
#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgeParams.h"
#include "KelvraFileAPI.h"
#include "KelvraFolderKey.h"
#include "KelvraI18n.h"

namespace kelvra {

namespace {

// The part of a piece name that the source gives it: its name for "{orf}", its name without the
// last extension for "{ofw}", else nothing. mask is in lower case.
std::string MaskSourceName(const std::string& mask, const std::string& source) {
  const std::string name = FileNameOfPath(source);
  if (mask.find("{orf}") != std::string::npos) return name;
  if (mask.find("{ofw}") != std::string::npos) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  return {};
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Whether the queue should ask before writing to dest: a removable drive, or a folder listed in
// the test hook KELVRA_TEST_REMOVABLE (";"-separated folder prefixes), which hookUsed reports.
bool IsRemovableForQueue(const std::string& dest, bool* hookUsed) {
  *hookUsed = false;
  const std::string target = AsciiLower(WithTrailingSlash(dest));
  if (const char* hook = std::getenv("KELVRA_TEST_REMOVABLE"); hook != nullptr) {
    std::string_view rest = hook;
    while (true) {
      const std::size_t semicolon = rest.find(';');
      const std::string entry =
          AsciiLower(WithTrailingSlash(TrimAnswer(rest.substr(0, semicolon))));
      if (entry != "/" && target.compare(0, entry.size(), entry) == 0) {
        *hookUsed = true;
        return true;
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return IsRemovableDrive(dest);
}

}  // namespace

void TKelvraBridge::SplitStartQueue(const TRequestId& id, const TBridgeJson& params) {
  if (IsSplitBusy() || queueActive) {
    SendError(id, kRpcBusy, Translate("A split is already running"));
    return;
  }
  FreeFinishedSplit();
  const auto invalid = [&](const std::string& field) {
    queueItems.clear();
    SendError(id, kRpcInvalidParams, "Invalid params: " + field);
  };

  const auto filesIt = params.find("files");
  if (filesIt == params.end() || !filesIt->is_array() || filesIt->empty()) {
    invalid("files");
    return;
  }
  std::vector<TQueueItem> items;
  for (std::size_t i = 0; i < filesIt->size(); ++i) {
    const TBridgeJson& element = (*filesIt)[i];
    const std::string field = "files[" + std::to_string(i) + "]";
    TQueueItem item;
    if (!element.is_object()) {
      invalid(field);
      return;
    }
    if (!GetStringParam(element, "source", "", item.source) || item.source.empty()) {
      invalid("files[" + std::to_string(i) + "].source");
      return;
    }
    if (!GetStringParam(element, "dest", "", item.dest) || item.dest.empty()) {
      invalid("files[" + std::to_string(i) + "].dest");
      return;
    }
    items.push_back(std::move(item));
  }
  bool prompt = false;
  if (!GetBoolParam(params, "promptRemovable", false, prompt)) {
    invalid("promptRemovable");
    return;
  }
  TSplitRequest templateRequest;
  std::string errorField;
  if (!ParseSplitOptions(params, templateRequest, errorField)) {
    invalid(errorField);
    return;
  }
  for (const TQueueItem& item : items) {
    if (!LongFileExists(item.source)) {
      SendError(id, kSplitCodeSourceUnreadable,
                FormatText(Translate("Source file not found: %s"), {item.source}));
      return;
    }
  }

  // Files that share a folder must not empty it for each other nor give their pieces one name.
  // Folders not made yet compare by what they will be ("link/out" and "real/out" are one).
  const std::string mask = AsciiLower(templateRequest.pieceNameMask);
  const bool carriesName =
      mask.find("{orf}") != std::string::npos || mask.find("{ofw}") != std::string::npos;
  std::vector<TFolderKey> folders;
  folders.reserve(items.size());
  for (const TQueueItem& item : items) folders.push_back(FolderKeyOf(item.dest));
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      if (!SameFolderKey(folders[i], folders[j])) continue;
      const char* text = nullptr;
      if (templateRequest.emptyDestFolder) {
        text = "Invalid params: files %d and %d share the folder %s, which emptyDestFolder "
               "would empty before the second one is written";
      } else if (!carriesName) {
        text = "Invalid params: files %d and %d share the folder %s and the piece names do not "
               "carry the source name ({orf} or {ofw})";
      } else if (EqualsNoCase(MaskSourceName(mask, items[j].source),
                              MaskSourceName(mask, items[i].source))) {
        // Without regard to case: a set may go to a FAT or Windows disk, where "A.txt.1" and
        // "a.txt.1" are one file.
        text = "Invalid params: files %d and %d share the folder %s and would give their pieces "
               "the same names";
      }
      if (text != nullptr) {
        SendError(id, kRpcInvalidParams,
                  FormatText(Translate(text), {static_cast<int64_t>(i + 1),
                                               static_cast<int64_t>(j + 1), items[i].dest}));
        return;
      }
    }
  }

  queueItems = std::move(items);
  queueTemplate = templateRequest;
  TSplitRequest request = queueTemplate;
  request.source = queueItems[0].source;
  request.dest = queueItems[0].dest;
  TSplitPrepareResult result;
  if (!PrepareBridgeSplit(request, result)) {
    queueItems.clear();
    SendPrepareError(id, result);
    return;
  }
  queueActive = true;
  queuePosition = 1;
  queueCompleted = 0;
  promptRemovable = prompt;
  queueAskId = 0;
  queueAnsweredIndex = -1;
  TBridgeJson answer = TBridgeJson::object();
  answer["accepted"] = true;
  answer["count"] = queueItems.size();
  SendResult(id, std::move(answer));
  SendNotification("split.queueItem", QueueItemParams(0));
  StartSplitThread(result);
}

TBridgeJson TKelvraBridge::QueueItemParams(std::size_t index) const {
  TBridgeJson params = TBridgeJson::object();
  params["index"] = index + 1;
  params["count"] = queueItems.size();
  params["source"] = queueItems[index].source;
  params["dest"] = queueItems[index].dest;
  return params;
}

void TKelvraBridge::QueueFileDone(bool ok, int32_t code, const std::string& message) {
  if (!ok) {
    FinishQueue(code, message);  // the files after this one are not split
    return;
  }
  ++queueCompleted;
  if (static_cast<std::size_t>(queuePosition) < queueItems.size()) {
    loop.Defer(this, [this] { RunNextQueueItem(); });
  } else {
    FinishQueue(0, "");
  }
}

void TKelvraBridge::RunNextQueueItem() {
  const std::size_t count = queueItems.size();
  if (!queueActive || static_cast<std::size_t>(queuePosition) >= count) return;
  FreeFinishedSplit();
  const int32_t k = queuePosition;
  const TQueueItem item = queueItems[static_cast<std::size_t>(k)];
  bool hookUsed = false;
  if (promptRemovable && k != queueAnsweredIndex && IsRemovableForQueue(item.dest, &hookUsed)) {
    if (hookUsed) {
      TBridgeJson log = TBridgeJson::object();
      log["level"] = "warn";
      log["text"] = FormatText(
          Translate("Test hook KELVRA_TEST_REMOVABLE is set: %s is taken for a removable drive"),
          {item.dest});
      SendNotification("split.log", std::move(log));
    }
    queueAskId = kQueueAskIdBase + k;
    TBridgeJson ask = TBridgeJson::object();
    ask["queryType"] = "nextFileRemovable";
    ask["param"] = k + 1;
    ask["askId"] = queueAskId;
    ask["count"] = count;
    ask["source"] = item.source;
    ask["path"] = item.dest;
    SendNotification("split.askUser", std::move(ask));
    return;  // waits for the answer, without time-out
  }

  queuePosition = k + 1;
  TSplitRequest request = queueTemplate;
  request.source = item.source;
  request.dest = item.dest;
  SendNotification("split.queueItem", QueueItemParams(static_cast<std::size_t>(k)));
  TSplitPrepareResult result;
  if (PrepareBridgeSplit(request, result)) {
    StartSplitThread(result);
    return;
  }
  TBridgeJson done = TBridgeJson::object();
  done["ok"] = false;
  done["code"] = result.code;
  done["message"] = result.message;
  done["totalPieces"] = 0;
  done["totalBytes"] = 0;
  TBridgeJson queue = TBridgeJson::object();
  queue["index"] = k + 1;
  queue["count"] = count;
  done["queue"] = std::move(queue);
  SendNotification("split.done", std::move(done));
  FinishQueue(result.code, result.message);
}

void TKelvraBridge::AnswerQueueQuestion(int64_t answer) {
  queueAskId = 0;
  if (answer == 1) {
    queueAnsweredIndex = queuePosition;
    RunNextQueueItem();
  } else {
    FinishQueue(kSplitCodeStopped, Translate("Stopped by the user"));
  }
}

void TKelvraBridge::FinishQueue(int32_t code, const std::string& message) {
  if (!queueActive) return;
  const int64_t count = static_cast<int64_t>(queueItems.size());
  queueActive = false;
  queueAskId = 0;
  queueItems.clear();
  TBridgeJson params = TBridgeJson::object();
  params["ok"] = queueCompleted == count;
  params["completed"] = queueCompleted;
  params["count"] = count;
  params["code"] = code;
  params["message"] = message;
  SendNotification("split.queueDone", std::move(params));
  if (queueCompleted == count) {
    NotifyFinished(true, false, Translate("Split complete"),
                   FormatText(TranslatePlural("%d file split", "%d files split", count), {count}));
  } else {
    NotifyFinished(false, code == kSplitCodeStopped, Translate("Split failed"),
                   FormatText(Translate("%d of %d files split. %s"),
                              {static_cast<int64_t>(queueCompleted), count, message}));
  }
}

}  // namespace kelvra
