// The bridge's file, shell and disk methods: the project file and text exports, file and disk
// information, opening and revealing with the desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "KelvraAscii.h"
#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgeParams.h"
#include "KelvraCodePage.h"
#include "KelvraFileAPI.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "KelvraLaunchRequest.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

// Answers the page's requests about files, the shell and disks: parameters come in as JSON, the
// work goes to file helpers or to the borrowed desktop services, and the outcome goes back under
// the request's id. Saved text passes through a dialog into WriteTextAnswer(), and savedPaths
// remembers the chosen path so that FileSaveText() can write there again without asking. Project
// files are read on a worker thread, and the answer is sent from its done event. Dialogs may
// answer after the method has returned, so their handlers keep copies of what they need.
constexpr int64_t kMaxSampleBytes = 67108864;
constexpr std::size_t kMaxRevealNames = 100000;

// The patterns stay outside Translate(), so a translated label cannot change which files the
// dialog matches.
std::string ProjectFilter() {
  return Translate("Kelvra Configuration (*.kvc)") + "|*.kvc|" + Translate("All files (*.*)") +
         "|*.*";
}

// Blanks inside the text are kept: for "  a b " first is 2 and the last non-blank is 4, so 3
// characters, "a b", are taken. Text made only of blanks returns early, since there is then no
// last non-blank to count from.
std::string TrimmedText(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A project file is a few kilobytes of JSON; anything far larger is not one, and answering it
// would double it into a message the page cannot use. Keep the text of the refusal in step.
constexpr int64_t kMaxProjectFileBytes = int64_t{1} << 20;

bool IsExistingFolder(const std::string& path) { return LongDirectoryExists(path); }

// An existing entry that is not a folder.
bool IsExistingPlainFile(const std::string& path) { return IsExistingFile(path); }

}  // namespace

// A value of the wrong type counts as absent, so a caller that must refuse one checks the type
// itself, as FileSaveText() does. An empty string that is present is returned as it is, not
// replaced by def.
std::string StringOr(const TBridgeJson& params, const char* key, const std::string& def) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : def;
}

std::string LocalIsoTime(int64_t seconds, int64_t nanoseconds) {
  if (seconds == 0 && nanoseconds == 0) return {};
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local {};
  // Fails when the year does not fit in tm; the time is then reported like an unknown one.
  if (::localtime_r(&when, &local) == nullptr) return {};
  char stamp[64];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  if (length == 0) return {};
  std::string text(stamp, length);
  char fraction[8];
  // The division cuts and does not round: 89999999 ns gives .089. Rounding up could reach 1000 and
  // would then have to carry into the seconds.
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(nanoseconds / 1000000));
  text += fraction;
  // This is the offset in force at that moment, daylight saving included, so two files in one
  // folder can carry different offsets.
  const long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // The sign is printed on its own, so the division works on the absolute value: -12600 s becomes
  // 210 minutes, then 3 and 30, printed as -03:30. A negative remainder would put a second minus
  // sign into the text.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text + zone;
}

// The first matching entry wins, so a nested folder must be listed before its parent: with
// "/mnt/usb=vfat;/mnt=ext4" the path /mnt/usb/a gives vfat, while the reverse order would give
// ext4. On false, name is left untouched.
bool ApplyFsTestHook(const std::string& path, std::string* name) {
  const char* hook = std::getenv("KELVRA_TEST_FS");
  if (path.empty() || hook == nullptr || *hook == '\0') return false;
  // The closing slash on both sides makes the comparison stop at whole folder names: /mnt/usb
  // matches itself and what lies below it, but not /mnt/usb2.
  const auto withSlash = [](std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
  };
  const std::string target = AsciiLower(withSlash(AbsolutePath(path)));
  std::string_view entries = hook;
  while (!entries.empty()) {
    // Without a further semicolon find() returns npos, which min() turns into the rest of the
    // text. For a last entry "a=b" this is 3, and the removal below is limited to 3 as well,
    // because remove_prefix() must not go past the end.
    const std::size_t semicolon = std::min(entries.find(';'), entries.size());
    const std::string_view entry = entries.substr(0, semicolon);
    entries.remove_prefix(std::min(semicolon + 1, entries.size()));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string prefix = AsciiLower(withSlash(TrimmedText(entry.substr(0, equals))));
    // An empty folder becomes "/" through withSlash and would match every absolute path, so such
    // an entry is passed over; a hook for the root folder itself is therefore not possible.
    if (prefix != "/" && target.compare(0, prefix.size(), prefix) == 0) {
      *name = TrimmedText(entry.substr(equals + 1));
      return true;
    }
  }
  return false;
}

// ---- Project file and texts --------------------------------------------------------------------

void TKelvraBridge::WriteTextAnswer(const TRequestId& id, const std::string& path,
                                    const std::string& text, const std::string& failureFormat,
                                    bool withPath) {
  // A temporary file renamed over the old one: a full disk never destroys what was there. A
  // link in the path's place is followed, as an editor would; a device or FIFO the user chose
  // receives the text in place, and a socket or a folder is refused with the reason.
  TReplaceFileOptions options;
  options.followLink = true;
  options.writeStreams = true;
  std::string err;
  std::string reason;
  // failureFormat has to agree with withPath: two placeholders, path then reason, when it is true,
  // and a single one for err when it is false. Translations must keep that order.
  if (!ReplaceFileWhole(path, text, options, &err, &reason)) {
    SendError(id, kRpcBusy,
              withPath ? FormatText(failureFormat, {path, reason}) : FormatText(failureFormat, {err}));
    return;
  }
  // The page gets the path back exactly as it was used, which is the form FileSaveText() expects
  // for a later write.
  SendResult(id, {{"path", path}});
}

void TKelvraBridge::ConfigSave(const TRequestId& id, const TBridgeJson& params) {
  const std::string content = StringOr(params, "content", "");
  TFileDialogRequest request;
  request.title = StringOr(params, "title", Translate("Save project configuration"));
  request.filter = ProjectFilter();
  request.defaultExtension = "kvc";
  request.fileName = StringOr(params, "suggestedName", "kelvra-project.kvc");
  SaveTextThroughDialog(id, request, content, Translate("Failed to save configuration: %s"), false);
}

// The handler captures id, text, failureFormat and withPath by value, because the caller's
// variables may be gone by the time the user closes the dialog.
void TKelvraBridge::SaveTextThroughDialog(const TRequestId& id, const TFileDialogRequest& request,
                                          const std::string& text, const std::string& failureFormat,
                                          bool withPath) {
  services.dialogs.ShowSaveDialog(
      request, AnswerWhenAlive([this, id, text, failureFormat, withPath](
                                   bool chosen, const std::vector<std::string>& paths) {
        // Cancelling is answered with a null result, not an error, so that the page can tell it
        // from a failed save.
        if (!chosen || paths.empty()) {
          SendResult(id, nullptr);
          return;
        }
        // Checked before anything is written or remembered: a path that changes on its way through
        // the page could not be matched in savedPaths later.
        if (!IsPageUsablePath(paths.front())) {
          SendError(id, kRpcBusy, UnusablePathMessage(paths.front()));
          return;
        }
        // Remembered before the write, so after a failure such as a full disk the page can try the
        // same path again without a new dialog.
        savedPaths.insert(paths.front());
        WriteTextAnswer(id, paths.front(), text, failureFormat, withPath);
      }));
}

// With a path the text is written at once, without one a save dialog is shown. Content has no
// default here, so a request lacking it is refused and cannot empty an existing log.
void TKelvraBridge::FileSaveText(const TRequestId& id, const TBridgeJson& params) {
  const auto contentIt = params.find("content");
  if (contentIt == params.end() || !contentIt->is_string()) {
    SendError(id, kRpcInvalidParams, "content (string) is required");
    return;
  }
  const std::string content = contentIt->get<std::string>();
  if (const auto pathIt = params.find("path"); pathIt != params.end()) {
    // A path that is present but unusable is an error and does not fall back to the dialog.
    // Trimming serves this test only; the path is used below with its blanks, since they can
    // belong to a file name.
    if (!pathIt->is_string() || TrimmedText(pathIt->get<std::string>()).empty()) {
      SendError(id, kRpcInvalidParams, "path must be a non-empty string");
      return;
    }
    // The page may only write again where the user chose to save in this run.
    const std::string path = pathIt->get<std::string>();
    // The texts are compared exactly, so another spelling of the same file, for example with an
    // extra "./", is refused. Paths chosen through ConfigSave() count too, as both methods share
    // the dialog code.
    if (savedPaths.count(path) == 0) {
      SendError(id, kRpcInvalidParams, "path was not chosen in a save dialog");
      return;
    }
    WriteTextAnswer(id, path, content, Translate("The log could not be written to %s: %s"), true);
    return;
  }
  TFileDialogRequest request;
  request.title = StringOr(params, "title", Translate("Export the log"));
  request.filter =
      Translate("Text files (*.txt)") + "|*.txt|" + Translate("All files (*.*)") + "|*.*";
  request.defaultExtension = "txt";
  request.fileName = StringOr(params, "suggestedName", "kelvra-log.txt");
  SaveTextThroughDialog(id, request, content, Translate("The log could not be written to %s: %s"),
                        true);
}

void TKelvraBridge::ConfigLoad(const TRequestId& id, const TBridgeJson& params) {
  // Captures by value and is copied into the dialog's handler below, so it stays usable after this
  // method returns.
  const auto load = [this, id](const std::string& path) { ReadProjectAnswer(id, path); };
  const std::string path = StringOr(params, "path", "");
  if (!path.empty()) {
    // The notFound flag lets the page recognise a missing file without reading the translated
    // message.
    if (!IsExistingPlainFile(path)) {
      SendErrorWithData(id, kRpcBusy, FormatText(Translate("File not found: %s"), {path}),
                        {{"notFound", true}});
      return;
    }
    load(path);
    return;
  }
  TFileDialogRequest request;
  request.title = StringOr(params, "title", Translate("Load project configuration"));
  request.filter = ProjectFilter();
  request.defaultExtension = "kvc";
  services.dialogs.ShowOpenDialog(
      request, AnswerWhenAlive([this, id, load](bool chosen, const std::vector<std::string>& paths) {
        if (!chosen || paths.empty()) {
          SendResult(id, nullptr);
          return;
        }
        if (!IsPageUsablePath(paths.front())) {
          SendError(id, kRpcBusy, UnusablePathMessage(paths.front()));
          return;
        }
        load(paths.front());
      }));
}

void TKelvraBridge::ReadProjectAnswer(const TRequestId& id, const std::string& path) {
  // Finished readers are freed here, at the next load, and not in their own OnDone, where that
  // would destroy the handler while it is still running.
  std::erase_if(projectReads, [](const auto& reader) { return reader->Finished(); });
  auto reader = std::make_unique<TFileReadThread>(loop.SyncQueue(), path, kMaxProjectFileBytes);
  // Set before Start(), as the worker may finish at any moment after it. The path is taken from
  // the sender, which outlives the call that began the read.
  reader->OnDone = [this, id](TFileReadThread& sender, TFileReadResult& result) {
    if (!result.ok) {
      const std::string reason =
          result.tooLarge
              ? FormatText(Translate("%s is larger than 1 MiB: it is not a Kelvra project file"),
                           {sender.Path()})
              : result.error;
      SendError(id, kRpcBusy, FormatText(Translate("Failed to read configuration: %s"), {reason}));
      return;
    }
    // Projects written on Windows may be in its ANSI code page.
    TBridgeJson answer = TBridgeJson::object();
    answer["path"] = sender.Path();
    // The message to the page must be valid UTF-8. A lone byte E9, for instance, is not, and is
    // converted from code page 1252 to the two bytes C3 A9; content that is already valid is moved
    // without a copy.
    answer["content"] = IsValidUtf8(result.bytes) ? std::move(result.bytes)
                                                   : Cp1252ToUtf8(result.bytes);
    SendResult(id, std::move(answer));
  };
  reader->Start();
  // Only the pointer moves; the worker object stays at its address, so the running thread is not
  // affected. The list keeps it alive until a later load finds it finished.
  projectReads.push_back(std::move(reader));
}

// ---- Files ---------------------------------------------------------------------------------------

void TKelvraBridge::FsStatFile(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  const bool exists = IsExistingPlainFile(path);
  const int64_t size = exists ? LongFileSize(path) : 0;
  // A negative size from LongFileSize() is sent as 0 while exists stays true, so 0 does not prove
  // that the file is empty.
  SendResult(id, {{"exists", exists}, {"size", size < 0 ? 0 : size}});
}

void TKelvraBridge::FileGetInfo(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  TFileShellInfo info;
  // On failure only exists and size are sent, so the page has to look at exists before it uses the
  // other keys.
  if (path.empty() || !services.shell.GetFileInfo(path, info)) {
    SendResult(id, {{"exists", false}, {"size", 0}});
    return;
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["exists"] = info.exists;
  answer["size"] = info.size;
  answer["name"] = info.name;
  answer["extension"] = info.extension;
  answer["typeLabel"] = info.typeLabel;
  answer["iconPng"] = info.iconPng;
  answer["mtime"] = LocalIsoTime(info.mtimeSec, info.mtimeNsec);
  answer["ctime"] = LocalIsoTime(info.ctimeSec, info.ctimeNsec);
  TBridgeJson attributes = TBridgeJson::object();
  attributes["readOnly"] = info.readOnly;
  attributes["hidden"] = info.hidden;
  attributes["system"] = info.system;
  attributes["directory"] = info.directory;
  answer["attributes"] = std::move(attributes);
  SendResult(id, std::move(answer));
}

void TKelvraBridge::FileDetectText(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  int64_t sampleSize = kDefaultTextSampleBytes;
  // A size outside 1 to 67108864 is replaced by the default, not moved to the nearest limit:
  // 67108865 gives the default sample. The upper limit also guarantees that the cast to int32_t
  // below keeps the value.
  if (!GetInt64Param(params, "sampleSize", kDefaultTextSampleBytes, sampleSize) ||
      sampleSize < 1 || sampleSize > kMaxSampleBytes) {
    sampleSize = kDefaultTextSampleBytes;
  }
  TTextDetectInfo info;
  if (path.empty() || !DetectTextFile(path, static_cast<int32_t>(sampleSize), info)) {
    // Drops whatever a failed detection may have filled in, so that the answer holds the plain
    // defaults and not a mixture.
    info = TTextDetectInfo();
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["isText"] = info.isText;
  answer["encoding"] = EncodingName(info.encoding);
  answer["bomBytes"] = info.bomBytes;
  answer["sampleBytes"] = info.sampleBytes;
  answer["lineEnding"] = LineEndingName(info.lineEnding);
  answer["sampleLines"] = info.sampleLines;
  SendResult(id, std::move(answer));
}

// ---- Shell -------------------------------------------------------------------------------------

void TKelvraBridge::ShellOpenPath(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  // The path must exist before the desktop sees it, so arbitrary text from the page ends as opened
  // false without a call to the shell.
  const bool opened = (IsExistingFolder(path) || IsExistingFile(path)) &&
                      services.shell.OpenDocument(path);
  SendResult(id, {{"opened", opened}});
}

void TKelvraBridge::ShellOpenFile(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  const bool opened = IsExistingPlainFile(path) && services.shell.OpenDocument(path);
  SendResult(id, {{"opened", opened}});
}

void TKelvraBridge::ShellOpenUrl(const TRequestId& id, const TBridgeJson& params) {
  const std::string url = TrimmedText(StringOr(params, "url", ""));
  const std::string lower = AsciiLower(url);
  // rfind() with position 0 is a test for the start of the text. The lower-case copy serves only
  // this test, so "HTTPS:" is accepted while the address is passed on with its own capitals, which
  // can matter in its path. Other schemes give opened false, not an error.
  const bool allowed = lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0 ||
                       lower.rfind("mailto:", 0) == 0;
  SendResult(id, {{"opened", allowed && services.shell.OpenUrl(url)}});
}

void TKelvraBridge::ShellRevealFiles(const TRequestId& id, const TBridgeJson& params) {
  const std::string folder = StringOr(params, "folder", "");
  if (folder.empty() || !IsExistingFolder(folder)) {
    SendError(id, kRpcInvalidParams, "Invalid params: folder");
    return;
  }
  const auto namesIt = params.find("names");
  std::vector<std::string> names;
  // The type is tested before the size, and the limit before the loop copies anything. An empty
  // array is valid and just shows the folder.
  bool namesOk = namesIt != params.end() && namesIt->is_array() &&
                 namesIt->size() <= kMaxRevealNames;
  if (namesOk) {
    for (const TBridgeJson& name : *namesIt) {
      // One entry that is not a string refuses the whole request; a partial selection is never
      // shown.
      if (!name.is_string()) {
        namesOk = false;
        break;
      }
      names.push_back(name.get<std::string>());
    }
  }
  if (!namesOk) {
    SendError(id, kRpcInvalidParams, "Invalid params: names");
    return;
  }
  int64_t selected = 0;
  const bool opened = services.shell.RevealFiles(folder, names, &selected);
  // The count is forced to 0 on failure, as the shell may have set it before it gave up.
  SendResult(id, {{"opened", opened}, {"selected", opened ? selected : 0}});
}

void TKelvraBridge::ShellShowProperties(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  const bool supported = services.shell.SupportsShellProperties();
  const bool shown = supported && IsExistingPlainFile(path) &&
                     services.shell.ShowProperties(path, false);
  // Two flags, so that the page can tell a desktop without properties from a single file whose
  // properties could not be shown.
  SendResult(id, {{"supported", supported}, {"shown", shown}});
}

void TKelvraBridge::ShellShowPathProperties(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  const bool supported = services.shell.SupportsShellProperties();
  // Folders are let through here, and the true passed to ShowProperties() allows them there as
  // well; both have to agree.
  const bool shown = supported && (IsExistingFolder(path) || IsExistingFile(path)) &&
                     services.shell.ShowProperties(path, true);
  SendResult(id, {{"supported", supported}, {"shown", shown}});
}

void TKelvraBridge::ShellShowFormatDialog(const TRequestId& id, const TBridgeJson&) {
  // Formatting is left to the desktop's own disk tools on Linux.
  SendResult(id, {{"supported", false}, {"shown", false}});
}

// ---- Disks -------------------------------------------------------------------------------------

void TKelvraBridge::DiskGetInfo(const TRequestId& id, const TBridgeJson& params) {
  const std::string path = StringOr(params, "path", "");
  TDiskInfo info;
  // The return value is not needed: spaceKnown in info carries the outcome and is sent as exists
  // below.
  services.disks.GetDiskInfo(path, info);
  std::string hookName;
  const bool hooked = ApplyFsTestHook(path, &hookName);
  // The hook replaces only the file system's name and the size limit derived from it; space, label
  // and root remain those of the real disk.
  if (hooked) {
    info.filesystem = hookName;
    info.maxFileBytes = MaxFileSizeFor(hookName);
  }
  TBridgeJson answer = TBridgeJson::object();
  answer["exists"] = info.spaceKnown;
  answer["root"] = info.root;
  answer["volumeLabel"] = info.volumeLabel;
  answer["filesystem"] = info.filesystem;
  answer["isRemovable"] = info.isRemovable;
  answer["totalBytes"] = info.totalBytes;
  answer["freeBytes"] = info.freeBytes;
  // Values below 1 are sent as null, so that the page does not take 0 for a limit that no file
  // could meet.
  answer["maxFileBytes"] = info.maxFileBytes < 1 ? TBridgeJson() : TBridgeJson(info.maxFileBytes);
  if (hooked) answer["testHook"] = true;
  SendResult(id, std::move(answer));
}

}  // namespace kelvra
