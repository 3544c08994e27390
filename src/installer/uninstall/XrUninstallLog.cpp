/*
 * Writes the uninstall log during an installation and supplies the helpers that split log text
 * into lines and fields. ManageUninstLog has to create the log first: the text then grows in a
 * temporary file held open by context.log, and AddUninstLog appends a tag line and a value line
 * per record. Finalising copies that file next to the uninstaller, while discarding deletes it.
 * Because a record is a pair of lines, no value may contain a line break.
 */
#include "XrUninstallLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "XrFileExports.h"
#include "XrFileSystem.h"

namespace kelvra::xr {

namespace {

constexpr char kTempLogPrefix[] = "xru";
constexpr char kUninstallerProgramName[] = "xrremove.dat";

// Indexed by the numbers of TXrLogRecord, so the order must follow that enum. "#destpath" has no
// place here because ManageUninstLog writes it itself.
constexpr const char* kRecordTags[] = {"#file",       "#folder",     "#regkey", "#regval",
                                       "#sharedfile", "#selfregfile", "#inikey"};

bool IsOneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// Header values are free text: a line break in them would shift every line after it.
std::string AsOneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// O_NOFOLLOW makes the open fail when the path is a symbolic link, and O_CLOEXEC keeps the
// descriptor out of programs the installer starts.
int OpenForAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

const char* LogRecordTag(std::int64_t type) {
  return (type >= 0 && type < static_cast<std::int64_t>(std::size(kRecordTags))) ? kRecordTags[type]
                                                                                 : nullptr;
}

std::vector<std::string> SplitQuotedFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool inQuotes = false;
  auto endField = [&] {
    if (!field.empty()) fields.push_back(field);
    field.clear();
  };
  for (char c : line) {
    if (c == '"') {
      // Only a closing quote ends a field; text right before an opening quote joins the quoted
      // part. So ab"c d"e gives the two fields abc d and e.
      if (inQuotes) endField();
      inQuotes = !inQuotes;
    } else if (c == ' ' && !inQuotes) {
      endField();
    } else {
      field += c;
    }
  }
  endField();
  return fields;
}

std::vector<std::string> SplitLogLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      // Takes CR LF as one line end; otherwise each pair would add an empty line and shift the
      // records behind it.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string LogPathOfUninstaller(const std::string& uninstallerPath) {
  return ReplaceExtension(uninstallerPath, "log");
}

std::int64_t AddUninstLog(TXrContext& context, std::int64_t type, std::u16string_view value) {
  if (!context.log.IsForWriting()) return kLogNotOpen;
  const char* tag = LogRecordTag(type);
  const std::u16string expanded = context.variables.Expand(value);
  const std::string line = ToUtf8(expanded);
  // Checked after expansion, since a variable's value can bring in a line break that the
  // unexpanded text did not have.
  if (tag == nullptr || !IsOneLine(line)) return kLogRecordRefused;
  if (type == static_cast<std::int64_t>(TXrLogRecord::kFile)) {
    const TXrFileProp* prop = context.fileProps.Find(RelativeToInstallFolder(context, expanded));
    // A file marked as not logged reports success, so the caller cannot tell that no record was
    // written.
    if (prop != nullptr && prop->isNotLogged) return 0;
  }
  return context.log.AppendLine(tag) && context.log.AppendLine(line) ? 0 : kLogNotOpen;
}

namespace {

std::int64_t CreateLog(TXrContext& context) {
  context.log.Close();
  std::string path;
  std::string err;
  if (!MakeTempFile(context.TempFolder(), kTempLogPrefix, &path, &err)) return -1;
  const int fd = OpenForAppending(path);
  if (fd < 0) {
    ::unlink(path.c_str());
    return -1;
  }
  context.log.OpenForWriting(fd, path);
  context.variables.Set(u"TMPLOG", ToUtf16(path));
  // The header lines carry no names, so their order is the format. The chain stops at the first
  // failed write, and the incomplete file is then deleted.
  const bool ok =
      context.log.AppendLine(kLogSectionTag) && context.log.AppendLine(kLogFormatVersion) &&
      context.log.AppendLine(AsOneLine(context.ExpandUtf8(u"%APPTITLE%"))) &&
      context.log.AppendLine(std::to_string(context.variables.LanguageId())) &&
      context.log.AppendLine(AsOneLine(context.ExpandUtf8(u"%DESTPATH%"))) &&
      context.log.AppendLine(kLogScopePrefix + AsOneLine(context.ExpandUtf8(u"%XRINSTALLSCOPE%")));
  if (!ok) {
    context.log.Close();
    ::unlink(path.c_str());
    return -1;
  }
  return 0;
}

std::int64_t FinaliseLog(TXrContext& context) {
  if (!context.log.IsForWriting()) return -4;
  const std::string uninstaller = context.ExpandUtf8(u"%UNINSTFNAME%");
  const std::string program = context.ExpandUtf8(u"%XRSFXPATH%") + "/" + kUninstallerProgramName;
  std::string err;
  if (!CopyFileReplacing(program, uninstaller, 0755, &err)) return -3;
  const std::string logPath = LogPathOfUninstaller(uninstaller);
  // Both records must be added before the log is closed below, as AddUninstLog refuses a closed
  // log. They make the uninstaller and its log part of what gets removed.
  AddUninstLog(context, 0, ToUtf16(uninstaller));
  AddUninstLog(context, 0, ToUtf16(logPath));
  const std::string tempLog = context.log.Path();
  context.log.Close();

  // An earlier log survives only when %XRUNINSTADD% is "1". Otherwise it is deleted here and the
  // merge below finds nothing to append.
  if (IsFileWithBytes(logPath) && context.ExpandUtf8(u"%XRUNINSTADD%") != "1") {
    ::unlink(logPath.c_str());
  }
  if (IsFileWithBytes(logPath)) {
    // The earlier sections follow the new one.
    std::string earlier;
    if (!ReadWholeFile(logPath, &earlier, &err)) return -4;
    TXrOpenLog temp;
    const int fd = OpenForAppending(tempLog);
    if (fd < 0) return -4;
    temp.OpenForWriting(fd, tempLog);
    for (const std::string& line : SplitLogLines(earlier)) {
      if (!temp.AppendLine(TrimBlanks(line))) return -4;
    }
  }
  // The temporary log is deleted only after both copies succeed; a failure here or earlier leaves
  // it on disk.
  if (!CopyFileReplacing(tempLog, logPath, 0644, &err)) return -2;
  if (!CopyFileReplacing(program, uninstaller, 0755, &err)) return -1;
  ::unlink(tempLog.c_str());
  return 0;
}

}  // namespace

std::int64_t ManageUninstLog(TXrContext& context, std::int64_t mode) {
  switch (mode) {
    case kLogCreate: return CreateLog(context);
    case kLogAddDestination: {
      if (!context.log.IsForWriting()) return kLogNotOpen;
      const std::string destination = context.ExpandUtf8(u"%DESTPATH%");
      // Refuses a line break, whereas the header in CreateLog turns one into a blank.
      if (!IsOneLine(destination)) return kLogRecordRefused;
      return context.log.AppendLine(kLogDestPathTag) && context.log.AppendLine(destination) ? 0 : kLogNotOpen;
    }
    case kLogDiscard: {
      if (context.log.IsForWriting()) {
        const std::string path = context.log.Path();
        context.log.Close();
        ::unlink(path.c_str());
      }
      return 0;
    }
    case kLogFinalise: return FinaliseLog(context);
    default: return 0;
  }
}

}  // namespace kelvra::xr
