// The bridge's system methods: capabilities, the window's theme and launch request, the
// preferences, the catalogue and languages, the presets file; and the window's notifications of
// dropped files and theme changes.
#include <exception>
#include <utility>

#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraI18nJson.h"
#include "KelvraLaunchRequest.h"
#include "KelvraPrefs.h"
#include "KelvraPresets.h"

namespace kelvra {

namespace {

constexpr const char* kPlatformName = "linux";
constexpr const char* kProductVersion = "4.0";

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Empty text is no value at all for the page.
TBridgeJson TextOrNull(const std::string& text) {
  return text.empty() ? TBridgeJson() : TBridgeJson(text);
}

}  // namespace

// ---- Capabilities, theme, launch request ------------------------------------------------------

void TKelvraBridge::SystemGetCapabilities(const TRequestId& id, const TBridgeJson&) {
  TBridgeJson answer = TBridgeJson::object();
  answer["platform"] = kPlatformName;
  answer["version"] = kProductVersion;
  answer["copyrightYears"] = KELVRA_COPYRIGHT_YEARS;
  answer["supportsShellProperties"] = services.shell.SupportsShellProperties();
  answer["supportsNativeFileIcons"] = services.shell.SupportsNativeFileIcons();
  // Linux has no format dialog that a program may call up.
  answer["supportsFormatDialog"] = false;
  answer["supportsFileDrop"] = supportsFileDrop;
  answer["backdrop"] = backdrop.empty() ? std::string("none") : backdrop;
  answer["prefersDark"] = services.theme.SystemPrefersDark();
  answer["portable"] = IsPortable();
  answer["configDir"] = WithoutTrailingSlash(ConfigFolder());
  answer["cacheDir"] = WithoutTrailingSlash(CacheFolder());
  SendResult(id, std::move(answer));
}

void TKelvraBridge::WindowSetTheme(const TRequestId& id, const TBridgeJson& params) {
  const std::string theme = StringOr(params, "theme", "");
  const auto handler = OnThemeChanged;
  const bool applied = (theme == "light" || theme == "dark") && handler && handler(theme);
  SendResult(id, {{"applied", applied}});
}

void TKelvraBridge::WindowTakeLaunchRequest(const TRequestId& id, const TBridgeJson&) {
  TLaunchRequest request;
  if (!launchTaken) {
    launchTaken = true;
    request = ParseLaunchRequest(launchArguments);
    // A name the page cannot hold is said at once, not left to fail later as "No such file".
    std::erase_if(request.paths, [this](const std::string& path) {
      if (IsPageUsablePath(path)) return false;
      SendUnusablePathLog(path);
      return true;
    });
    if (request.paths.empty()) request.action = TLaunchAction::laNone;
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["action"] = LaunchActionName(request.action);
  answer["paths"] = request.paths;
  SendResult(id, std::move(answer));
}

void TKelvraBridge::FilesDropped(const std::vector<std::string>& dropped) {
  TBridgeJson files = TBridgeJson::array();
  TBridgeJson folders = TBridgeJson::array();
  for (const std::string& path : dropped) {
    if (!IsPageUsablePath(path)) {
      SendUnusablePathLog(path);
    } else if (LongDirectoryExists(path)) {
      folders.push_back(path);
    } else if (IsExistingFile(path)) {
      files.push_back(path);
    }
  }
  if (files.empty() && folders.empty()) return;
  TBridgeJson params = TBridgeJson::object();
  params["paths"] = std::move(files);
  params["folders"] = std::move(folders);
  SendNotification("window.filesDropped", std::move(params));
}

void TKelvraBridge::SendUnusablePathLog(const std::string& path) {
  TBridgeJson params = TBridgeJson::object();
  params["level"] = "error";
  params["text"] = UnusablePathMessage(path);
  SendNotification("split.log", std::move(params));
}

void TKelvraBridge::SendThemeChanged(bool prefersDark) {
  SendNotification("system.themeChanged", {{"prefersDark", prefersDark}});
}

// ---- Preferences -------------------------------------------------------------------------------

void TKelvraBridge::PrefsGet(const TRequestId& id, const TBridgeJson& params) {
  const std::string key = StringOr(params, "key", "");
  SendResult(id, {{"value", key.empty() ? TBridgeJson() : TextOrNull(GetPref(key))}});
}

void TKelvraBridge::PrefsSet(const TRequestId& id, const TBridgeJson& params) {
  const std::string key = StringOr(params, "key", "");
  if (key.empty()) {
    SendError(id, kRpcInvalidParams, "prefs.set requires a non-empty key");
    return;
  }
  const std::string value = StringOr(params, "value", "");
  std::string err;
  std::string current;
  TPrefWrite written;
  if (const auto expectedIt = params.find("ifValue"); expectedIt != params.end()) {
    const std::string expected = expectedIt->is_string() ? expectedIt->get<std::string>() : "";
    written = SetPrefIfValue(key, value, expected, current, &err);
  } else {
    written = SetPref(key, value, &err);
  }
  if (written == TPrefWrite::Failed) {
    SendError(id, kRpcBusy, err);
    return;
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["ok"] = written == TPrefWrite::Written;
  if (written == TPrefWrite::Differs) answer["value"] = TextOrNull(current);
  SendResult(id, std::move(answer));
}

// ---- Languages ---------------------------------------------------------------------------------

void TKelvraBridge::I18nCatalog(const TRequestId& id, const TBridgeJson&) {
  SendResult(id, CatalogToJson());
}

void TKelvraBridge::I18nLanguages(const TRequestId& id, const TBridgeJson&) {
  TBridgeJson answer = TBridgeJson::object();
  answer["languages"] = ListLanguages();
  answer["current"] = CurrentLanguage();
  answer["system"] = SystemLanguage();
  SendResult(id, std::move(answer));
}

void TKelvraBridge::I18nSetLanguage(const TRequestId& id, const TBridgeJson& params) {
  // KELVRA_LANG, when set, wins over the page's choice.
  LoadLanguage(ResolveLanguage("", StringOr(params, "language", "")));
  SendResult(id, {{"language", CurrentLanguage()}});
}

// ---- Presets -----------------------------------------------------------------------------------

namespace {

// The answer code of a presets reply that is not ok.
int32_t PresetsErrorCode(TPresetsStatus status) {
  switch (status) {
    case TPresetsStatus::kBadContent: return kRpcInvalidParams;
    case TPresetsStatus::kWriteFailed: return kRpcBusy;
    default: return kRpcInternalError;
  }
}

// The answer of a list or a reset: {"path", "content"}, plus "builtIn": true when the built-in
// document serves in place of a file (then "path" is "" when no file holds the list at all).
TBridgeJson PresetsListAnswer(const TPresetsReply& reply) {
  TBridgeJson answer = {{"path", reply.path}, {"content", reply.content}};
  if (reply.isBuiltIn) answer["builtIn"] = true;
  return answer;
}

}  // namespace

void TKelvraBridge::PresetsList(const TRequestId& id, const TBridgeJson&) {
  const TPresetsReply reply = ListPresets(PresetsPlaces());
  if (reply.status != TPresetsStatus::kOk) {
    SendError(id, PresetsErrorCode(reply.status), reply.message);
    return;
  }
  SendResult(id, PresetsListAnswer(reply));
}

void TKelvraBridge::PresetsSave(const TRequestId& id, const TBridgeJson& params) {
  const TPresetsReply reply = SavePresets(PresetsPlaces(), StringOr(params, "content", ""));
  if (reply.status != TPresetsStatus::kOk) {
    SendError(id, PresetsErrorCode(reply.status), reply.message);
    return;
  }
  SendResult(id, {{"ok", true}, {"path", reply.path}});
}

void TKelvraBridge::PresetsReset(const TRequestId& id, const TBridgeJson&) {
  const TPresetsReply reply = ResetPresets(PresetsPlaces());
  if (reply.status != TPresetsStatus::kOk) {
    SendError(id, PresetsErrorCode(reply.status), reply.message);
    return;
  }
  SendResult(id, PresetsListAnswer(reply));
}

void TKelvraBridge::PresetsReveal(const TRequestId& id, const TBridgeJson&) {
  // The file the list comes from, as "presets.list" finds it (a missing one is written with the
  // built-in document first); none where no file could be written, and then nothing opens.
  const TPresetsReply reply = ListPresets(PresetsPlaces());
  if (reply.status != TPresetsStatus::kOk) {
    SendError(id, PresetsErrorCode(reply.status), reply.message);
    return;
  }
  const bool opened = IsExistingFile(reply.path) && services.shell.OpenDocument(reply.path);
  SendResult(id, {{"opened", opened}, {"path", reply.path}});
}

}  // namespace kelvra
