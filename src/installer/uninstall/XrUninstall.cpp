/*
 * Runs the uninstaller from start to end. InitUninstall is reached twice: the installed program
 * only starts a private copy of itself, with administrator rights first if the log asks for them,
 * and the copy then checks the log and opens its own working copy of it. PerformUninstall carries
 * out the removal step by step from the lines held in context.log, so it depends on that second
 * start having succeeded. The steps share the install root and the variables that the second start
 * has set. UninstallPrevious stands apart: it runs the uninstaller of another installation as a
 * child process and reports the outcome in a variable.
 */
#include "XrUninstall.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "KelvraAscii.h"
#include "XrFileSystem.h"
#include "XrIniFile.h"
#include "XrRegistryOps.h"
#include "XrUninstallLog.h"

namespace kelvra::xr {

namespace {

constexpr char kCopyPrefix[] = "xru";
constexpr char kPreviousCopyPrefix[] = "xrp";
constexpr int kParentPollMs = 50;
// With 250 ms between tries, 20 tries pause 19 times, 4750 ms at most.
constexpr int kDeleteTries = 20;
constexpr int kDeleteRetryMs = 250;
constexpr int kChildPollMs = 50;
// An exit status on Linux keeps only the low 8 bits, so 3010 (11 * 256 + 194) arrives as 194 and
// 1602 (6 * 256 + 66) as 66.
constexpr int kExitRestartNeeded = 3010 & 0xFF;  // 194
constexpr int kExitCancelled = 1602 & 0xFF;      // 66

void ShowLogMessage(TXrContext& context, const char16_t* text, bool isError) {
  context.ui->ShowMessage(context.variables.Expand(u"%APPTITLE%"), context.variables.Expand(text), isError);
}

// A file that cannot be read gives no lines, so callers can't tell it from an empty one.
std::vector<std::string> ReadTrimmedLines(const std::string& path) {
  std::string bytes;
  std::string err;
  std::vector<std::string> lines;
  if (!ReadWholeFile(path, &bytes, &err)) return lines;
  for (const std::string& line : SplitLogLines(bytes)) lines.push_back(TrimBlanks(line));
  return lines;
}

// The whole line has to match, so "#sharedfile" is not taken for "#file".
bool IsTagLine(const std::string& line, const char16_t* tag) { return EqualsNoCase(ToUtf16(line), tag); }

// The value lines of every record with this tag, in every section.
std::vector<std::string> Records(const std::vector<std::string>& lines, const char16_t* tag) {
  std::vector<std::string> values;
  // The bound leaves out a tag on the last line, which has no value line after it.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // Stepping over the value keeps a value that looks like the tag from being read as the next
    // tag.
    if (IsTagLine(lines[i], tag)) values.push_back(lines[++i]);
  }
  return values;
}

// Reads the scope lines: true for "#INSTALLSCOPE=1", false at the first other scope line, and
// fallback when there is none.
bool IsForAllUsers(const std::vector<std::string>& lines, bool fallback) {
  for (const std::string& line : lines) {
    if (line.find("#INSTALLSCOPE=1") != std::string::npos) return true;
    if (line.find(kLogScopePrefix) != std::string::npos) return false;
  }
  return fallback;
}

// Starts the private copy and does not wait for it: this process has to be able to end while the
// copy runs, because RemoveUninstaller waits for its parent before it deletes the installed file.
std::int64_t StartCopy(TXrContext& context, bool isElevatedStart) {
  const std::string uninstaller = context.ExpandUtf8(u"%ARCNAME%");
  std::string copy;
  std::string err;
  if (!MakePrivateProgramCopy(uninstaller, context.TempFolder(), kCopyPrefix,
                              FileNamePart(uninstaller), &copy, &err)) {
    return kUninstallCopyFailed;
  }
  TXrSpawnRequest request;
  request.program = copy;
  // CopyStart relies on this order: the mark is its parameters[0] and the installed path its
  // parameters[1].
  request.argv = {copy, kUninstallCopyParameter, uninstaller};
  const std::vector<std::string>& params = context.parameters;
  // On an elevated start the first parameter is the elevation mark, which is left out; the user's
  // own parameters follow unchanged.
  request.argv.insert(request.argv.end(), params.begin() + (isElevatedStart && !params.empty() ? 1 : 0),
                      params.end());
  pid_t pid = 0;
  int error = 0;
  if (!SpawnProgram(request, &pid, &error)) {
    // No process is running from the copy, so it has to be removed here.
    RemovePrivateProgramCopy(copy);
    return kUninstallCopyFailed;
  }
  context.unwaitedChildren.Add(pid);
  return kUninstallCopyStarted;
}

std::int64_t FirstStart(TXrContext& context, bool isElevatedStart) {
  const std::string log = LogPathOfUninstaller(context.ExpandUtf8(u"%ARCNAME%"));
  if (!IsFileWithBytes(log)) {
    ShowLogMessage(context, u"#errorunlognotfound", false);
    return kUninstallLogMissing;
  }
  // The elevated start skips this test, so the program asks for rights once and can't restart
  // itself in a loop. A log without a scope line counts as per-user.
  if (!isElevatedStart && IsForAllUsers(ReadTrimmedLines(log), false) && !context.IsElevated()) {
    // The mark goes first because InitUninstall looks only at the first parameter.
    std::vector<std::string> args = {kElevatedParameter};
    args.insert(args.end(), context.parameters.begin(), context.parameters.end());
    pid_t pid = 0;
    std::string err;
    if (context.elevator->StartElevated(context.programPath, args, &pid, &err)) {
      WaitForChild(pid, 0, nullptr);
    } else {
      ShowLogMessage(context, u"#erroruninstneedsadmin", true);
    }
    // The result is the same whether the elevated run took place or could not be started; in the
    // second case the user has already seen the message.
    return kUninstallElevationHandled;
  }
  return StartCopy(context, isElevatedStart);
}

std::int64_t CopyStart(TXrContext& context) {
  const std::string installed = context.parameters.size() > 1 ? context.parameters[1] : std::string();
  // RemoveUninstaller later finds the installed program through this variable, since this process
  // runs from the copy.
  context.variables.Set(u"UNINSTEXE", ToUtf16(installed));
  const std::string log = LogPathOfUninstaller(installed);
  if (installed.empty() || !IsFileWithBytes(log)) {
    ShowLogMessage(context, u"#errorunlognotfound", false);
    return kUninstallCopyLogMissing;
  }
  // The uninstaller works on a copy, so that the installed log can go as one of its files.
  std::string copy;
  std::string err;
  std::string folder = context.ExpandUtf8(u"%XRSFXPATH%");
  // Getting the name itself back from the expansion counts as not set, just like an empty value.
  if (folder.empty() || folder == "%XRSFXPATH%") folder = context.TempFolder();
  if (!MakeTempFile(folder, kCopyPrefix, &copy, &err) || !CopyFileReplacing(log, copy, 0600, &err)) {
    ShowLogMessage(context, u"#errorunlognotfound", false);
    return kUninstallCopyLogMissing;
  }
  context.variables.Set(u"LOGFILE", ToUtf16(copy));
  std::vector<std::string> lines = ReadTrimmedLines(copy);
  // Removes the working copy before the message is shown. The message is the same for both
  // refusals; only the result tells them apart.
  auto refuse = [&](std::int64_t result) {
    context.log.Close();
    ::unlink(copy.c_str());
    ShowLogMessage(context, u"#errorunloginvalid", false);
    return result;
  };
  // Lines before the first section tag are skipped, and at then anchors the header lines.
  std::size_t at = 0;
  const std::u16string sectionTag = ToUtf16(kLogSectionTag);
  while (at < lines.size() && !StartsWithNoCase(ToUtf16(lines[at]), sectionTag)) ++at;
  if (at >= lines.size()) return refuse(kUninstallLogInvalid);
  // Header line k counted from the section tag: 1 version, 2 title, 3 language, 4 destination
  // folder. Past the end it gives an empty text, so a short log is never read out of range.
  auto line = [&](std::size_t k) { return at + k < lines.size() ? lines[at + k] : std::string(); };
  const std::u16string title = ToUtf16(line(2));
  // The logged title only has to begin the current one: the title "Demo 2.1" accepts a log of
  // "Demo 2".
  if (!StartsWithNoCase(context.variables.Expand(u"%APPTITLE%"), title)) {
    return refuse(kUninstallLogOfOtherApp);
  }
  std::int64_t language = DecimalValue(ToUtf16(line(3)));
  // DecimalValue gives 0 for a missing or non-numeric line, so XRLANGID is never set to 0.
  if (language == 0) language = 1033;
  context.variables.Set(u"XRLANGID", DecimalText(language));
  context.variables.Set(u"DESTPATH", ToUtf16(line(4)));
  // The first #destpath record of this section replaces the header's folder, unless its value is
  // empty. The search ends at the next section, so a later installation's folder is not picked up.
  for (std::size_t i = at + 5; i < lines.size(); ++i) {
    if (StartsWithNoCase(ToUtf16(lines[i]), sectionTag)) break;
    if (IsTagLine(lines[i], u"#destpath")) {
      if (i + 1 < lines.size() && !lines[i + 1].empty()) context.variables.Set(u"DESTPATH", ToUtf16(lines[i + 1]));
      break;
    }
  }
  // Has to come after the last change of DESTPATH, because the removal steps resolve the logged
  // paths against this root.
  context.uninstallRoot = ResolveInstallRoot(context.ValueUtf8(u"DESTPATH"));
  // The lines are moved into the log here, so neither they nor the line helper may be used
  // afterwards.
  context.log.OpenForReading(std::move(lines), copy);
  return kUninstallReady;
}

// The count under SharedDLLs of a shared library; -1 when it has none (or not a number).
std::int64_t SharedCount(TXrContext& context, const std::string& path) {
  TRegistryValue count;
  std::string err;
  const TRegistryOutcome read = context.registry.ReadValue(TRegistryRoot::kLocalMachine, kSharedDllsKey,
                                                           path, &count, &err);
  // -1 keeps "no count" apart from a count of 0, which RemoveFiles still deletes together with the
  // file.
  if (read != TRegistryOutcome::kDone || count.type != TRegistryValueType::kDword) return -1;
  return static_cast<std::int64_t>(count.number);
}

void WriteSharedCount(TXrContext& context, const std::string& path, std::int64_t number) {
  TRegistryValue count;
  count.type = TRegistryValueType::kDword;
  count.number = static_cast<decltype(count.number)>(number);
  std::string err;
  context.registry.WriteValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, path, count, &err);
}

void DeleteSharedCount(TXrContext& context, const std::string& path) {
  std::string err;
  context.registry.DeleteValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, path, &err);
}

// Each file the log names goes, unless it is a shared library that another installation still
// counts. A shared library's count is released only together with its file: when the file is
// gone (or was never there), not when it could not be reached or deleted, so that a library left
// on disk never loses its count.
void RemoveFiles(TXrContext& context, const std::vector<std::string>& lines, const TXrFileCallback& onFile) {
  // Kinds: 1 plain file, 2 shared library, 3 self-registering library, 4 both.
  std::map<std::string, char> kinds;
  // The map handles a path once however often it was logged, and the order of the three loops
  // decides its kind. A path under #file and #sharedfile ends as '2'; if #selfregfile names it
  // too, it becomes '4'. One under #file and #selfregfile becomes '3'.
  for (const std::string& path : Records(lines, u"#file")) kinds[path] = '1';
  for (const std::string& path : Records(lines, u"#sharedfile")) kinds[path] = '2';
  for (const std::string& path : Records(lines, u"#selfregfile")) {
    char& kind = kinds[path];
    kind = kind == '2' ? '4' : '3';
  }
  for (const auto& [path, kind] : kinds) {
    // The disk is accessed through reached, while the shared count and the callback use the path
    // as logged.
    const std::string reached = ThroughInstallRoot(context.uninstallRoot, path);
    const TEntryKind entry = NamedEntryKind(reached);
    const bool isShared = kind == '2' || kind == '4';
    std::int64_t count = -1;
    if (isShared && entry != TEntryKind::kUnreachable) {
      count = SharedCount(context, path);
      // Another installation still needs the library: a count of 3 becomes 2, the file stays, and
      // onFile is not called for it.
      if (count >= 2) {
        WriteSharedCount(context, path, count - 1);
        continue;
      }
    }
    bool wasDeleted = false;
    // A folder at this path means that the logged file itself no longer exists, so it counts as
    // gone.
    bool isGone = entry == TEntryKind::kNone || entry == TEntryKind::kFolder;
    if (entry == TEntryKind::kFile) {
      // Unregistering needs the library, so it has to come before the deletion.
      if (kind == '3' || kind == '4') RegisterServer(reached, 0, kUnregisterTimeoutMs);
      const TRemoveOutcome outcome = RemoveNamedFile(reached);
      wasDeleted = outcome == TRemoveOutcome::kRemoved;
      isGone = wasDeleted || outcome == TRemoveOutcome::kMissing;
    }
    // Only counts of 0 or 1 get here, as higher ones have left the loop; -1 means there is no
    // value to delete.
    if (isShared && isGone && count >= 0) DeleteSharedCount(context, path);
    if (onFile) onFile(path, wasDeleted);
  }
}

void RemoveFolders(const TXrContext& context, const std::vector<std::string>& lines) {
  std::vector<std::string> folders;
  for (const std::string& path : Records(lines, u"#folder")) {
    if (NamedEntryKind(ThroughInstallRoot(context.uninstallRoot, path)) == TEntryKind::kFolder) {
      folders.push_back(path);
    }
  }
  // Descending, so a folder comes before the folders that hold it.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return AsciiLower(a) > AsciiLower(b); });
  // "/opt/app/data" comes before "/opt/app", so the outer folder can already be empty when its
  // turn comes.
  for (const std::string& folder : folders) {
    RemoveNamedEmptyFolder(ThroughInstallRoot(context.uninstallRoot, folder));
  }
}

// Waits until the parent has ended, but not without limit, since the parent may itself be waiting
// for this process, as in UninstallPrevious.
void WaitForParentToEnd(int waitMs) {
  const pid_t parent = ::getppid();
  // Process 1 takes over orphans, so the process that started this one has already ended.
  if (parent <= 1) return;
  // A changed getppid shows that the parent has ended; signal 0 sends nothing and only tests. Time
  // is counted in whole polls, so a waitMs of 120 sleeps three times, 150 ms.
  for (int waited = 0; waited < waitMs && ::getppid() == parent && ::kill(parent, 0) == 0;
       waited += kParentPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kParentPollMs));
  }
}

void RemoveUninstaller(TXrContext& context, const std::vector<std::string>& lines) {
  const std::string uninstaller = context.ExpandUtf8(u"%UNINSTEXE%");
  // The uninstaller is itself a #file record, so step 0 may have removed it already.
  if (!IsFileWithBytes(uninstaller)) return;
  // Only what the log names goes.
  const std::vector<std::string> files = Records(lines, u"#file");
  if (std::find(files.begin(), files.end(), uninstaller) == files.end()) return;
  WaitForParentToEnd(context.parentWaitMs);
  bool wasDeleted = false;
  for (int attempt = 0; attempt < kDeleteTries && !wasDeleted; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kDeleteRetryMs));
    const TRemoveOutcome outcome = RemoveNamedFile(ThroughInstallRoot(context.uninstallRoot, uninstaller));
    wasDeleted = outcome == TRemoveOutcome::kRemoved;
    // Another try would not help with these two outcomes; the others are tried again after a
    // pause.
    if (outcome == TRemoveOutcome::kMissing || outcome == TRemoveOutcome::kRefused) break;
  }
  if (!wasDeleted) return;  // Linux has no removal at the next restart: the file stays
  // Step 1 could not remove this folder while the uninstaller was still in it, so it gets another
  // chance here, provided the log names it.
  const std::string folder = AsciiLower(RemoveTrailingSeparator(FolderPart(uninstaller)));
  for (const std::string& logged : Records(lines, u"#folder")) {
    if (AsciiLower(RemoveTrailingSeparator(logged)) == folder) {
      RemoveNamedEmptyFolder(ThroughInstallRoot(context.uninstallRoot, logged));
      break;
    }
  }
}

}  // namespace

// The first parameter alone decides the path: the copy mark leads to CopyStart, anything else to
// FirstStart, which is told whether it is the elevated start.
std::int64_t InitUninstall(TXrContext& context) {
  const std::string first = context.parameters.empty() ? std::string() : context.parameters[0];
  if (first == kUninstallCopyParameter) return CopyStart(context);
  return FirstStart(context, first == kElevatedParameter);
}

// Carries out one removal step per call and returns -1 unless the log is open for reading. Files
// have to go before the folders that hold them, and the uninstaller's own file comes last. An
// unknown step does nothing and returns 0.
std::int64_t PerformUninstall(TXrContext& context, std::int64_t step, const TXrFileCallback& onFile) {
  if (!context.log.IsOpen() || context.log.IsForWriting()) return -1;
  const std::vector<std::string>& lines = context.log.Lines();
  switch (step) {
    case 0: RemoveFiles(context, lines, onFile); break;
    case 1: RemoveFolders(context, lines); break;
    case 2:
      for (const std::string& key : Records(lines, u"#regkey")) DeleteRegistryKey(context.registry, key);
      break;
    case 3:
      for (const std::string& record : Records(lines, u"#regval")) {
        const std::vector<std::string> fields = SplitQuotedFields(record);
        if (fields.empty()) continue;
        // Registry names are expanded before use, unlike the INI fields in step 4, which are taken
        // as logged. A record with one field passes an empty value name.
        DeleteRegistryValue(context.registry, context.ExpandUtf8(ToUtf16(fields[0])),
                            fields.size() > 1 ? context.ExpandUtf8(ToUtf16(fields[1])) : std::string());
      }
      break;
    case 4:
      for (const std::string& record : Records(lines, u"#inikey")) {
        const std::vector<std::string> fields = SplitQuotedFields(record);
        if (fields.size() >= 3) RemoveIniKey(fields[0], fields[1], fields[2]);
      }
      break;
    case 5: RemoveUninstaller(context, lines); break;
    default: break;
  }
  return 0;
}

// Sets resultVariable to "0" when the old uninstaller succeeded, "1" when none was found, "2" when
// it was not started, "3" when it failed, "4" when it was cancelled and "3010" when a restart is
// needed.
void UninstallPrevious(TXrContext& context, std::u16string_view keyName, std::int64_t scope,
                       std::u16string_view defaultPath, std::int64_t showFlag,
                       std::u16string_view resultVariable) {
  auto finish = [&](const char16_t* outcome) { context.variables.Set(resultVariable, outcome); };
  std::string uninstaller;
  bool isUnderMachine = false;
  bool isUnderUser = false;
  if (!keyName.empty()) {
    const std::string key = kUninstallKeyPrefix + ToUtf8(keyName);
    auto read = [&](TRegistryRoot root, const std::string& k) {
      TRegistryValue value;
      std::string err;
      // A failed read and a value that is not text both count as not found, so the search goes on
      // to the next place.
      if (context.registry.ReadValue(root, k, "UninstallString", &value, &err) != TRegistryOutcome::kDone) {
        return std::string();
      }
      return value.type == TRegistryValueType::kString || value.type == TRegistryValueType::kExpandString
                 ? value.text
                 : std::string();
    };
    // Scope 0 looks under the machine and then the user, 1 only under the machine, 2 only under
    // the user. The first hit wins.
    if (scope == 0 || scope == 1) {
      uninstaller = read(TRegistryRoot::kLocalMachine, key);
      if (uninstaller.empty()) uninstaller = read(TRegistryRoot::kLocalMachine, RegistryKeyInView(TRegistryRoot::kLocalMachine, key, true));
      isUnderMachine = !uninstaller.empty();
    }
    if ((scope == 0 || scope == 2) && uninstaller.empty()) {
      uninstaller = read(TRegistryRoot::kCurrentUser, key);
      isUnderUser = !uninstaller.empty();
    }
    uninstaller = TrimBlanks(uninstaller);
    // A quoted command line is cut to its program: "/opt/app/remove" -x gives /opt/app/remove.
    // Without a closing quote the rest is taken, and an unquoted text is used whole as the path.
    if (!uninstaller.empty() && uninstaller[0] == '"') {
      const std::size_t close = uninstaller.find('"', 1);
      uninstaller = uninstaller.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
  }
  if (uninstaller.empty() && !defaultPath.empty()) uninstaller = TrimBlanks(context.ExpandUtf8(defaultPath));
  if (uninstaller.empty() || !IsFileWithBytes(uninstaller)) return finish(u"1");

  const std::vector<std::string> lines = ReadTrimmedLines(LogPathOfUninstaller(uninstaller));
  std::int64_t version = 0;
  // Without a section tag on the first line the version stays 0.
  if (!lines.empty() && lines[0].find(kLogSectionTag) != std::string::npos && lines.size() > 1) {
    version = DecimalValue(ToUtf16(lines[1]));
  }
  // If the log has no scope line, the place where the registry entry was found decides.
  const bool isForAllUsers = IsForAllUsers(lines, isUnderMachine);
  // A per-user uninstaller is the user's own file: it never runs with administrator rights.
  if (isUnderUser && context.IsElevated()) return finish(u"2");
  const bool needsElevation = isForAllUsers && !isUnderUser && !context.IsElevated();

  const std::string tempFolder = context.TempFolder();
  std::string copy;
  std::string err;
  if (!MakePrivateProgramCopy(uninstaller, tempFolder, kPreviousCopyPrefix, FileNamePart(uninstaller), &copy, &err)) {
    return finish(u"2");
  }
  // The same parameters as in StartCopy take the child straight to CopyStart. It thus skips the
  // elevation in FirstStart, which is why the rights are settled here.
  std::vector<std::string> args = {kUninstallCopyParameter, uninstaller};
  if (showFlag != 1) args.push_back(kSilentParameter);
  pid_t pid = 0;
  bool isStarted = false;
  if (needsElevation) {
    isStarted = context.elevator->StartElevated(copy, args, &pid, &err);
  } else {
    TXrSpawnRequest request;
    request.program = copy;
    request.argv = {copy};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    int error = 0;
    isStarted = SpawnProgram(request, &pid, &error);
  }
  if (!isStarted) {
    RemovePrivateProgramCopy(copy);
    return finish(u"2");
  }
  // The event pump keeps this program's window responding while the child runs.
  const int exitCode = WaitForChild(pid, kChildPollMs, [&] { context.ui->PumpEvents(); });
  // Has to wait until the child has ended, because the child runs from this file.
  RemovePrivateProgramCopy(copy);
  const int lowByte = exitCode & 0xFF;
  if (exitCode == 0) return finish(u"0");
  // A negative code is no exit status to interpret, and for logs older than the current version
  // 194 and 66 are not read as restart or cancel. With a current log 194 gives "3010", 66 gives
  // "4" and 1 gives "3".
  if (exitCode < 0 || version < kLogCurrentVersion) return finish(u"3");
  if (lowByte == kExitRestartNeeded) return finish(u"3010");
  if (lowByte == kExitCancelled) return finish(u"4");
  finish(u"3");
}

}  // namespace kelvra::xr
