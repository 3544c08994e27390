// The bodies of the checksum, presets and file_info tools.
#include "KelvraMcpTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "KelvraAscii.h"
#include "KelvraBridgeParamsResults.h"
#include "KelvraChecksum.h"
#include "KelvraFileAPI.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "KelvraMcpToolsRunner.h"
#include "KelvraPresets.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

// Local time with milliseconds, then "Z" when the local offset is zero, else "+hh:mm"/"-hh:mm".
std::string IsoLocalTimeWithMs(const timespec& when) {
  std::tm local{};
  const std::time_t seconds = when.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(when.tv_nsec / 1000000));
  std::string out = text;
  const long offset = local.tm_gmtoff / 60;
  if (offset == 0) return out + "Z";
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return out + text;
}

// The extension of a name with its dot, ASCII lower-cased; "" without a dot.
std::string LowerExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  return AsciiLower(std::string_view(name).substr(dot));
}

void AddTextDetection(TMcpJson& out, const std::string& path, bool exists) {
  TTextDetectInfo info;
  if (!exists || !DetectTextFile(path, kDefaultTextSampleBytes, info)) info = TTextDetectInfo();
  out["isText"] = info.isText;
  out["encoding"] = EncodingName(info.encoding);
  out["bomBytes"] = info.bomBytes;
  out["sampleBytes"] = info.sampleBytes;
  out["lineEnding"] = LineEndingName(info.lineEnding);
  out["sampleLines"] = info.sampleLines;
}

}  // namespace

void ToolChecksum(const std::string& path, int64_t bufferSize, TMcpServer& server,
                  TToolResult& result) {
  if (LongFileSize(path) < 0) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    SetToolError(result, kChecksumCodeCannotRead,
                 FormatText(exists ? Translate("The file cannot be read: %s")
                                   : Translate("The file does not exist: %s"),
                            {path}));
    return;
  }

  ResetRunner(server);
  TRunner& runner = Runner();
  runner.checksumName = McpFileNameOf(path);
  TChecksumResult outcome;
  // On the checksum worker rather than this thread, so that a cancellation can stop it.
  auto worker = std::make_unique<TChecksumThread>(server.Queue(), path, bufferSize);
  worker->OnProgress = [&server, &runner](TChecksumThread&, int, int64_t bytesDone,
                                          int64_t totalBytes) {
    server.SetProgressMessage(runner.checksumName);
    if (totalBytes > 0) server.Progress(static_cast<int>(bytesDone * 100 / totalBytes), false);
  };
  worker->OnDone = [&runner, &outcome](TChecksumThread&, const TChecksumResult& done) {
    outcome = done;
    runner.done = true;
  };
  RunWorkerToEnd(server, runner, *worker);
  if (!runner.done) outcome = worker->Result();
  worker.reset();

  if (outcome.ok) server.Progress(100, true);
  result.result = ChecksumDoneToJson(outcome, path);
  result.isError = !outcome.ok;
}

void ToolPresets(TMcpServer&, TToolResult& result) {
  TMcpJson doc;
  std::string err;
  // Only read: the server never writes a presets file (an assistant has no business changing
  // them). The user's own presets, when they saved some, are the ones they see.
  if (!LoadPresetsDocument(PresetsPlaces(), &doc, &err)) throw std::runtime_error(err);
  result.result = std::move(doc);
}

void ToolFileInfo(const std::string& path, TMcpServer&, TToolResult& result) {
  TMcpJson out = TMcpJson::object();
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  out["exists"] = exists;
  if (!exists) {
    out["size"] = 0;
    AddTextDetection(out, path, false);
    result.result = std::move(out);
    return;
  }
  const bool isFolder = S_ISDIR(st.st_mode);
  std::string name = McpFileNameOf(path);
  if (name.empty()) {
    // "/some/folder/": the folder's own name.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    name = McpFileNameOf(trimmed);
  }
  out["size"] = isFolder ? int64_t{0} : static_cast<int64_t>(st.st_size);
  out["name"] = name;
  out["extension"] = LowerExtension(name);
  out["typeLabel"] = "";
  out["iconPng"] = "";
  TMcpJson attributes = TMcpJson::object();
  const uint32_t attr = FileAttrFromStat(st, name);
  attributes["readOnly"] = (attr & kFaReadOnly) != 0;
  attributes["hidden"] = (attr & kFaHidden) != 0;
  attributes["system"] = false;
  attributes["directory"] = (attr & kFaDirectory) != 0;
  out["attributes"] = std::move(attributes);
  // The status change time (st_ctime) is no creation time: the birth time when the file system
  // keeps one, else the modification time.
  timespec birth = st.st_mtim;
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
      sx.stx_btime.tv_sec != 0) {
    birth.tv_sec = sx.stx_btime.tv_sec;
    birth.tv_nsec = sx.stx_btime.tv_nsec;
  }
  out["mtime"] = IsoLocalTimeWithMs(st.st_mtim);
  out["ctime"] = IsoLocalTimeWithMs(birth);
  AddTextDetection(out, path, !isFolder);
  result.result = std::move(out);
}

}  // namespace kelvra
