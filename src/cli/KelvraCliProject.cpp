/*
 * Fills a TJob from a JSON project file or an INI batch file, laying the values over what the job
 * already holds. LoadBatchFile first applies the project named by its ConfigFile key, through
 * LoadProjectFile, ApplyProjectText and ApplyProjectKeys, and then its own keys, so a batch value
 * wins over the project's. A NUL in a name is refused before that file changes the job, but a
 * later refusal, such as a number out of range, leaves the job partly filled, so a job must not be
 * run after false. Some unusable project values do not fail the load: they are recorded in the
 * job, as with throttleInvalid or a maxSize of -1.
 */
#include "KelvraCliProject.h"

#include <cmath>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraIni.h"
#include "KelvraJson.h"

namespace kelvra {
namespace {

using TJson = nlohmann::ordered_json;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kConfigFormat = "kelvra-config";

// The whole file through the file layer (regular files only: a FIFO is refused, never waited
// on). False with the system's reason.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  // Only std::system_error becomes a reason; other exceptions, such as a failed allocation, reach
  // the caller. A failed open leaves bytes as it was, while a failed read leaves the part read so
  // far.
  try {
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    bytes.clear();
    char buffer[65536];
    for (;;) {
      // A short read is no end of file: only the n bytes received are appended, and the loop stops
      // at 0.
      const std::size_t n = stream.Read(buffer, sizeof buffer);
      if (n == 0) break;
      bytes.append(buffer, n);
    }
    return true;
  } catch (const std::system_error& e) {
    reason = e.code().message();
    return false;
  }
}

std::string Message(const char* english, std::initializer_list<TFormatArg> args) {
  return FormatText(Translate(english), args);
}

// The project object's readers, remembering the first number that no field can hold.
class TProjectKeys {
 public:
  // Keeps references, not copies, so both the JSON object and the path must outlive the reader.
  TProjectKeys(const TJson& projectObject, const std::string& filePath)
      : project(projectObject), path(filePath) {}

  bool Has(const char* key) const { return project.find(key) != project.end(); }
  // False for a missing member or one of another type, with value untouched. ApplyProjectKeys
  // relies on this to read straight into the job and keep the earlier setting when a key is
  // absent.
  bool Str(const char* key, std::string& value) const {
    return ReadJsonString(project, key, value);
  }
  bool Bool(const char* key, bool& value) const { return ReadJsonBool(project, key, value); }
  // The member as a double when it is a number.
  bool Number(const char* key, double& value) const {
    // Whole numbers count too: 5 is read as 5.0.
    const auto it = project.find(key);
    if (it == project.end() || !it->is_number()) return false;
    value = it->get<double>();
    return true;
  }
  // Runs apply with the integer when the member is a number; false (with error) only when the
  // number does not fit a signed 64-bit integer.
  template <typename TApply>
  bool Int(const char* key, TApply apply, std::string* error) const {
    // A missing key, or a number written as a string such as "12", returns true without running
    // apply, so the field keeps its value. The separate outOfRange flag is what tells that case
    // from a number too large to hold.
    int64_t value = 0;
    bool outOfRange = false;
    if (ReadJsonInt64(project, key, value, &outOfRange)) {
      apply(value);
      return true;
    }
    if (!outOfRange) return true;
    // The lookup in the message needs no end() test, because outOfRange is set only for a member
    // that was found.
    if (error) {
      *error = Message("%s: the value of %s is out of range: %s",
                       {path, key, project.find(key)->dump()});
    }
    return false;
  }

 private:
  const TJson& project;
  const std::string& path;
};

// "B" 1, "KB" 1024, "MB" 1048576, "GB" 1073741824 (exact case); 0 for any other text.
double RecordMaxUnitMultiplier(const std::string& unit) {
  // The 0 for unknown text makes the product in ApplyProjectKeys 0, which ends as a maxSize of -1:
  // "mb" is thus marked unreadable instead of being taken as bytes.
  if (unit == "B") return 1;
  if (unit == "KB") return 1024;
  if (unit == "MB") return 1048576;
  if (unit == "GB") return 1073741824;
  return 0;
}

// The order of the reads matters, since several keys write the same field and the last one wins.
// An "...Enabled" key that is present, even as false, first resets its whole group, so nothing
// from an earlier source mixes with the project's values.
bool ApplyProjectKeys(const TProjectKeys& keys, TJob& job, std::string* error) {
  TSplitRequest& request = job.request;
  std::string s;
  bool b = false;
  double d = 0;

  keys.Str("sourceFile", request.source);
  // An empty folder replaces the earlier one but does not count as a given destination; destGiven
  // is never lowered here.
  if (keys.Str("destFolder", s)) {
    request.dest = s;
    if (!s.empty()) job.destGiven = true;
  }
  if (!keys.Int("pieceSize", [&](int64_t v) { request.pieceSize = v; }, error)) return false;
  keys.Bool("clearDestFolder", request.emptyDestFolder);
  // Read before overwritePolicy so that the policy text wins when a project holds both. A false
  // here changes nothing.
  if (keys.Bool("overwritePieces", b) && b) job.overwriteChoice = "overwrite";
  keys.Str("overwritePolicy", job.overwriteChoice);

  if (keys.Bool("lowImpact", b)) {
    request.throttleBytesPerSec = 0;
    request.throttlePauseMs = 0;
    job.throttleInvalid = false;
    if (b) {
      // The upper bound keeps the conversion in range: 8000000000 * 1048576 is about 8.4e15, far
      // below the signed 64-bit limit. Adding 0.5 rounds to the nearest byte, so 1.5 gives
      // 1572864. A missing, non-numeric or negative rate only raises the flag.
      if (keys.Number("throttleMBps", d) && d >= 0 && d < 8000000000.0) {
        request.throttleBytesPerSec = static_cast<int64_t>(d * 1048576.0 + 0.5);
      } else {
        job.throttleInvalid = true;
      }
      if (!keys.Int("throttlePauseMs", [&](int64_t v) { request.throttlePauseMs = v; }, error))
        return false;
    }
  }

  if (keys.Bool("progressiveEnabled", b)) {
    job.firstSizes.clear();
    job.progressiveEnabled = b;
    job.firstSizesInvalid = false;
    // The list now comes from the project, so it must no longer pass for one typed on the command
    // line.
    job.firstSizesGiven = false;
    if (b) {
      std::string sizes;
      keys.Str("progressiveSizes", sizes);
      if (!ParseSizeList(sizes, job.firstSizes)) job.firstSizesInvalid = true;
    }
  }

  keys.Bool("verifyEachPiece", request.verifyEachPiece);
  keys.Bool("writeCrcFile", request.writeCrcFile);
  keys.Bool("writeManifest", request.writeManifest);
  keys.Bool("writeJoinScript", request.writeJoinScript);
  keys.Bool("createMorvel", request.createMorvel);
  // Any boolean here, true or false, makes the setting the project's own, so the command-line mark
  // is dropped.
  if (keys.Bool("fillFromEnd", request.fillFromEnd)) job.fromEndGiven = false;

  if (keys.Bool("piecesEnabled", b)) {
    request.pieces.clear();
    if (b && keys.Str("pieces", s)) request.pieces = s;
    // The text was cleared above, so a missing "pieces" counts as blank just like one made of
    // spaces.
    job.piecesListEmpty = b && TrimAsciiBlanks(request.pieces).empty();
  }

  if (keys.Bool("recordRegexEnabled", b)) {
    // Cleared before reading so that a project without recordRegexGroup gets group 0, not the
    // group left by an earlier source.
    request.recordSeparatorRegex.clear();
    request.recordRegexGroup = 0;
    request.recordRegexCutBefore = false;
    job.regexGiven = false;
    job.regexEmpty = false;
    if (b) {
      keys.Str("recordRegex", request.recordSeparatorRegex);
      if (!keys.Int("recordRegexGroup", [&](int64_t v) { request.recordRegexGroup = v; }, error))
        return false;
      keys.Bool("recordRegexBefore", request.recordRegexCutBefore);
      job.regexEmpty = request.recordSeparatorRegex.empty();
    }
  }

  if (!keys.Int("bufferSize", [&](int64_t v) { request.bufferSize = v; }, error)) return false;
  keys.Bool("spanned", request.spanned);
  if (keys.Str("sizeMode", s)) {
    // The match is exact in case, and any other text, a misspelling included, selects size mode.
    // Without the key the mode stays as it was.
    job.sizeMode = s == "count"     ? kSizeModeCount
                   : s == "pattern" ? kSizeModePattern
                   : s == "lines"   ? kSizeModeText
                                    : kSizeModeSize;
  }
  if (!keys.Int("recordsPerPiece", [&](int64_t v) { job.linesPerPiece = v; }, error))
    return false;
  keys.Bool("csvQuoted", job.csv);
  // Must follow recordsPerPiece, because 0 is what selects text mode by count: 500 records per
  // piece together with a true value here ends as 0.
  if (keys.Bool("recordsByPieceCount", b) && b) job.linesPerPiece = 0;

  if (keys.Bool("recordMaxEnabled", b)) {
    job.maxSize = 0;
    if (b) {
      // The default applies when the unit is missing, not when it is unknown.
      std::string unit = "MB";
      keys.Str("recordMaxUnit", unit);
      double size = 0;
      keys.Number("recordMaxSize", size);
      const double product = size * RecordMaxUnitMultiplier(unit);
      int64_t limit = 0;
      // The bound lies below 2^53, where a double still holds every whole number exactly, and
      // keeps the cast in range. Rounding is to the nearest byte: 1.5 with "MB" gives 1572864,
      // while 0.4 with "B" gives 0 and so becomes -1 below.
      if (product > 0 && product <= 9000000000000000.0)
        limit = static_cast<int64_t>(std::floor(product + 0.5));
      job.maxSize = limit < 1 ? -1 : limit;
    }
  }
  // The presence of the key is what counts as a choice, even when it is false; the value itself is
  // read further down.
  if (keys.Bool("noPieceHeaders", b)) job.metadataChosen = true;

  // Placed after sizeMode so that it overrides it. The test reads the merged request, so a spanned
  // setting made before this project counts as well.
  if (request.spanned) job.sizeMode = kSizeModeSize;

  if (!keys.Int("pieceCountTarget",
                [&](int64_t v) {
                  job.pieceCount = v;
                  job.pieceCountGiven = true;
                },
                error))
    return false;
  keys.Str("occurrencePattern", request.occurrencePattern);
  if (!keys.Int("occurrenceNumber", [&](int64_t v) { request.occurrenceNumber = v; }, error))
    return false;
  keys.Bool("occurrenceSplitBefore", request.occurrenceSplitBefore);
  keys.Str("pieceNameMask", request.pieceNameMask);
  keys.Bool("noPieceHeaders", request.noPieceHeaders);
  keys.Bool("insertCustomHeader", request.insertCustomHeader);
  keys.Str("customHeader", request.customHeader);
  if (!keys.Int("headerLines",
                [&](int64_t v) {
                  // Tested before narrowing, so 0, a negative number or 3000000000 is ignored and
                  // the earlier count stays. Only a number beyond 64 bits fails the load.
                  if (v >= 1 && v <= std::numeric_limits<int32_t>::max())
                    request.headerLines = static_cast<int32_t>(v);
                },
                error))
    return false;
  keys.Bool("headerOnFirstPiece", request.headerOnFirstPiece);
  keys.Bool("insertFooter", request.insertFooter);
  keys.Str("footer", request.footer);
  keys.Bool("insertBOM", request.insertBOM);
  if (!keys.Int("reserveFirstPiece", [&](int64_t v) { request.reserveFirstPiece = v; }, error) ||
      !keys.Int("reserveOtherPieces", [&](int64_t v) { request.reserveOtherPieces = v; }, error))
    return false;
  keys.Str("pieceSetTitle", request.pieceSetTitle);
  keys.Str("pieceSetAuthor", request.pieceSetAuthor);
  keys.Str("pieceSetDesc", request.pieceSetDesc);
  // An empty ID is skipped so that it cannot wipe the one the request already has.
  if (keys.Str("pieceSetID", s) && !s.empty()) request.pieceSetID = s;

  TMorvelCompanionOptions& sfu = request.sfu;
  keys.Str("sfuProgramName", sfu.programName);
  keys.Str("sfuWelcome", sfu.welcome);
  keys.Str("sfuMessageAtStart", sfu.messageAtStart);
  keys.Str("sfuMessageAtEnd", sfu.messageAtEnd);
  keys.Str("sfuAboutMessage", sfu.aboutMessage);
  keys.Str("sfuCustomFolder", sfu.customFolder);
  keys.Str("sfuOpenParams", sfu.openParams);
  keys.Str("sfuHeaderImage", sfu.headerImage);
  keys.Str("sfuLanguageFile", sfu.languageFile);
  keys.Bool("sfuIgnoreSize", sfu.ignoreSize);
  keys.Bool("sfuLockDestination", sfu.lockDestination);
  keys.Bool("sfuAskOverwrite", sfu.askOverwrite);
  keys.Bool("sfuOpenAfter", sfu.openAfter);
  keys.Bool("sfuWaitForEnd", sfu.waitForEnd);
  keys.Bool("sfuDeleteAfterRun", sfu.deleteAfterRun);
  keys.Bool("sfuAutoClose", sfu.autoClose);
  keys.Bool("sfuAutoStart", sfu.autoStart);
  keys.Bool("sfuSilent", sfu.silent);
  // The low 32 bits, as the page's number is stored; the preparation refuses a bad kind.
  if (!keys.Int("sfuDestination",
                [&](int64_t v) {
                  // Going through uint32_t drops the high bits: 4294967298 becomes 2.
                  sfu.destination = static_cast<int32_t>(static_cast<uint32_t>(v));
                },
                error))
    return false;

  // Comes last so that it overrides sizeMode, but it gives way to spanned, which needs size mode.
  if (keys.Bool("useOccurrence", b) && b && !request.spanned) job.sizeMode = kSizeModePattern;
  return true;
}

// The refusal of a value holding U+0000, which the system would take as the end of the name.
std::string NulMessage(const std::string& path, std::string_view key) {
  return Message("%s: \"%s\" holds a NUL character, which no path or file name can hold",
                 {path, std::string(key)});
}

// The system ends a name at U+0000: "Source=small.bin<NUL>.secret" would split small.bin, and
// "DestFolder=out<NUL>/../../evil" would create out. Nothing is taken from a batch file one of
// whose lines in the sections the reader takes (every key of [Main], the file lists) holds one;
// the message names the key, or the list.
bool RefuseNulInBatch(const TIniFile& ini, const std::string& path, std::string* error) {
  // Both list sections are scanned, although only one is used, and even when MulFiles is off.
  for (const std::string_view section : {"Main", "FileList", "FilesList"}) {
    for (const std::string& line : ini.ReadSectionLines(section)) {
      if (line.find('\0') == std::string::npos) continue;
      const std::size_t equals = line.find('=');
      // A list line is normally a bare path without "=", so the message names its section; "Source
      // = a" with a NUL in its value is reported as Source.
      const std::string_view key =
          equals == std::string::npos ? section
                                      : TrimAsciiBlanks(std::string_view(line).substr(0, equals));
      if (error) *error = NulMessage(path, key);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadJsonString(const TJson& object, const std::string& key, std::string& value) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

bool ReadJsonBool(const TJson& object, const std::string& key, bool& value) {
  const auto it = object.find(key);
  // Only true and false are taken; 1 or "true" reads as if the key were missing.
  if (it == object.end() || !it->is_boolean()) return false;
  value = it->get<bool>();
  return true;
}

bool ReadJsonInt64(const TJson& object, const std::string& key, int64_t& value,
                   bool* outOfRange) {
  // Cleared first so that a false return with the flag still down means missing or not a number.
  if (outOfRange) *outOfRange = false;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return false;
  // Must come before the is_number_integer test, which is also true for unsigned values:
  // 18446744073709551615 would pass there and turn into -1.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      value = static_cast<int64_t>(u);
      return true;
    }
  } else if (it->is_number_integer()) {
    value = it->get<int64_t>();
    return true;
  } else {
    // Truncated toward zero; the range test is written so that NaN fails it as well.
    const double d = it->get<double>();
    // The upper bound is exclusive because the largest int64_t has no exact double and would round
    // up to this very value, which the cast cannot hold. 2.9 gives 2 and -2.9 gives -2.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      value = static_cast<int64_t>(d);
      return true;
    }
  }
  if (outOfRange) *outOfRange = true;
  return false;
}

bool ApplyProjectText(std::string_view bytes, const std::string& path, TJob& job,
                      std::string* error) {
  // Dropped first, or the byte order mark would hide a leading "<" from the test below.
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  const std::string_view trimmed = TrimAsciiBlanks(bytes);
  // Markup can never be valid JSON, so this test only serves to give a more helpful message than
  // the parser's.
  if (!trimmed.empty() && trimmed.front() == '<') {
    if (error) {
      *error = Message(
          "%s is a Kelvra 3 project file: open it in Kelvra 4 and save it again, then use the "
          "new file",
          {path});
    }
    return false;
  }
  TJson document;
  std::string reason;
  if (!ParseJsonText(bytes, &document, &reason)) {
    if (error) *error = Message("Project file %s is not valid JSON: %s", {path, reason});
    return false;
  }
  if (!document.is_object()) {
    if (error) *error = Message("%s: not a Kelvra configuration file", {path});
    return false;
  }
  std::string format;
  if (!ReadJsonString(document, "format", format) || format != kConfigFormat) {
    if (error) {
      *error = Message("%s: not a Kelvra configuration file (format marker missing)", {path});
    }
    return false;
  }
  const auto project = document.find("project");
  if (project == document.end() || !project->is_object()) {
    if (error) *error = Message("%s: no \"project\" object", {path});
    return false;
  }
  // The system ends a name at U+0000: "a.bin\u0000.x" would split a.bin.
  static constexpr const char* kPathKeys[] = {"sourceFile",      "destFolder",
                                              "pieceNameMask",   "sfuProgramName",
                                              "sfuCustomFolder", "sfuHeaderImage",
                                              "sfuLanguageFile"};
  // Runs before any key is applied, so a refusal leaves the job as it was. Missing members and
  // those that are not strings pass, since ApplyProjectKeys does not take them either.
  for (const char* key : kPathKeys) {
    const auto member = project->find(key);
    if (member != project->end() && member->is_string() &&
        member->get_ref<const std::string&>().find('\0') != std::string::npos) {
      if (error) *error = NulMessage(path, key);
      return false;
    }
  }
  // The temporary reader refers into document, which lives until this call has returned.
  return ApplyProjectKeys(TProjectKeys(*project, path), job, error);
}

bool LoadProjectFile(const std::string& path, TJob& job, std::string* error) {
  std::string bytes, reason;
  if (!ReadWholeFile(path, bytes, reason)) {
    if (error) *error = Message("Cannot read the project file %s: %s", {path, reason});
    return false;
  }
  return ApplyProjectText(bytes, path, job, error);
}

int64_t UnitMultiplier(std::string_view unit) {
  // More lenient than RecordMaxUnitMultiplier: case and outer blanks are ignored, and other text,
  // such as "Bytes" or nothing, counts as bytes.
  const std::string u = AsciiUpper(TrimAsciiBlanks(unit));
  if (u == "KB" || u == "K") return 1024;
  if (u == "MB" || u == "M") return 1048576;
  if (u == "GB" || u == "G") return 1073741824;
  return 1;
}

bool LoadBatchFile(const std::string& path, TJob& job, std::vector<std::string>& sources,
                   std::string& logPath, std::string* error) {
  // Tested apart from the read so that a missing file gets its own message.
  if (!LongFileExists(path)) {
    if (error) *error = Message("Batch file not found: %s", {path});
    return false;
  }
  std::string bytes, reason;
  if (!ReadWholeFile(path, bytes, reason)) {
    if (error) *error = Message("Cannot read the batch file %s: %s", {path, reason});
    return false;
  }
  // Batch files of the previous version were written in the ANSI code page.
  if (!IsValidUtf8(bytes)) bytes = Cp1252ToUtf8(bytes);
  const TIniFile ini(bytes);
  constexpr std::string_view kMain = "Main";
  TSplitRequest& request = job.request;
  // Has to precede the ConfigFile step, or the project would already be in the job when the batch
  // file is refused.
  if (!RefuseNulInBatch(ini, path, error)) return false;

  const std::string configFile = ini.ReadString(kMain, "ConfigFile", "");
  if (!configFile.empty() && !LoadProjectFile(configFile, job, error)) return false;

  // With MulFiles on, Source is not looked at. FilesList is a fallback for a FileList without
  // lines; the two are never joined. Entries go after the sources the caller already has, in file
  // order.
  if (ini.ReadBool(kMain, "MulFiles", false)) {
    std::vector<std::string> list = ini.ReadSectionLines("FileList");
    if (list.empty()) list = ini.ReadSectionLines("FilesList");
    if (list.empty()) {
      if (error) *error = Message("MulFiles=1 but the [FileList] section is empty in %s", {path});
      return false;
    }
    sources.insert(sources.end(), list.begin(), list.end());
  } else if (std::string source = ini.ReadString(kMain, "Source", ""); !source.empty()) {
    sources.push_back(std::move(source));
  }

  // An empty or missing folder keeps the one from the project or the caller.
  if (std::string dest = ini.ReadString(kMain, "DestFolder", ""); !dest.empty()) {
    request.dest = std::move(dest);
    job.destGiven = true;
  }

  // When this is on, SplitMethod and the keys that go with it are not read at all.
  if (ini.ReadBool(kMain, "TypePieSpanned", false)) {
    request.spanned = true;
  } else {
    switch (ini.ReadInteger(kMain, "SplitMethod", 0)) {
      case 1:
        job.sizeMode = kSizeModeCount;
        // The current count is the fallback, so a batch file without PieNumber keeps the
        // project's.
        job.pieceCount = ini.ReadInt64(kMain, "PieNumber", job.pieceCount);
        break;
      case 2:
        job.sizeMode = kSizeModePattern;
        request.occurrencePattern = ini.ReadString(kMain, "Pattern", request.occurrencePattern);
        request.occurrenceNumber =
            ini.ReadInt64(kMain, "NumberOccurrences", request.occurrenceNumber);
        // Unlike the two values above, this one does not fall back on the project: a missing key
        // means false.
        request.occurrenceSplitBefore = ini.ReadInteger(kMain, "SplitBeforePattern", 0) == 1;
        break;
      // Takes SplitMethod 0, a missing key and unknown numbers alike.
      default: {
        std::string size = ini.ReadString(kMain, "PieSizes", "");
        // PieSize wins over PieSizes when both exist, and the unit keys below follow the same
        // rule. An empty size leaves both the piece size and the mode as they were.
        if (ini.ValueExists(kMain, "PieSize")) size = ini.ReadString(kMain, "PieSize", "");
        if (size.empty()) break;
        std::string unit = ini.ReadString(kMain, "PieSizesUnit", "Bytes");
        if (ini.ValueExists(kMain, "PieSizeUnit")) unit = ini.ReadString(kMain, "PieSizeUnit", "");
        // The unit key multiplies whatever the size text gives: "2" with KB is 2048, and "100KB"
        // with MB is 102400 * 1048576 = 107374182400. The text is parsed on its own, so "1.5" is
        // refused even with a unit key, since a fraction needs its unit beside it.
        int64_t value = 0, bytesTotal = 0;
        // The size text may carry its own unit ("100KB"), so the product can overflow.
        if (!ParseConsoleSize(size, value, false) ||
            __builtin_mul_overflow(value, UnitMultiplier(unit), &bytesTotal)) {
          if (error) *error = Message("Invalid PieSize in %s: %s", {path, size});
          return false;
        }
        request.pieceSize = bytesTotal;
        job.sizeMode = kSizeModeSize;
        break;
      }
    }
  }

  // Each current value is passed as the default, so a key the batch file lacks keeps what the
  // project set.
  request.pieceSetTitle = ini.ReadString(kMain, "Title", request.pieceSetTitle);
  request.pieceNameMask = ini.ReadString(kMain, "PieMask", request.pieceNameMask);
  request.pieceSetAuthor = ini.ReadString(kMain, "Author", request.pieceSetAuthor);
  request.pieceSetDesc = ini.ReadString(kMain, "Description", request.pieceSetDesc);
  request.noPieceHeaders = ini.ReadBool(kMain, "NoPieHeader", request.noPieceHeaders);
  // The default of -1 matches no case, so a missing key leaves the project's header settings
  // alone.
  switch (ini.ReadInteger(kMain, "CustomHeader", -1)) {
    case 0:
      request.insertCustomHeader = false;
      break;
    case 1:  // the header is taken from the first lines of the file
      request.insertCustomHeader = true;
      // Empty text is what stands for a header taken from the file; text left from the project
      // would be used instead.
      request.customHeader.clear();
      break;
    case 2:
      request.insertCustomHeader = true;
      // A missing CustomHeaderText gives empty text, which ends in the same state as case 1.
      request.customHeader = ini.ReadString(kMain, "CustomHeaderText", "");
      break;
    default:
      break;
  }
  logPath = ini.ReadString(kMain, "LogFile", logPath);
  return true;
}

}  // namespace kelvra
