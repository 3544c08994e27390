// The Self-Uniting run, written once for the window program and the console joiner. Nothing is
// written before RunUnite except the destination folder; every refusal before it leaves the
// disk as it was.
#include "KelvraCompanionRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraIni.h"
#include "MorvelCore.h"

namespace kelvra {
namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

// Folder part with its trailing "/", and the name after it.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An older version's catalogue format, which the joiner cannot read.
bool IsOldCatalogue(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  return EqualsNoCase(std::string_view(name).substr(dot + 1), "kvl");
}

}  // namespace

std::string ExpandPath(const std::string& path) {
  if (path.empty()) return path;
  const std::string full = path.front() == '/' ? path : CurrentFolder() + "/" + path;
  if (full.front() != '/') return full;  // no current folder to resolve against
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string part = full.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

std::string ResolveDestination(const TMorvelCompanionOptions& options,
                               const std::string& iniFolder, std::string* warning) {
  std::string folder;
  switch (options.destination) {
    case kSfuDestWindowsFolder:
    case kSfuDestSystemFolder:
      folder = CurrentFolder();
      if (warning != nullptr) {
        *warning = FormatText(Translate("Destination %d is a Windows folder: the file is "
                                        "rebuilt in the current folder instead (%s)"),
                              {options.destination, folder});
      }
      break;
    case kSfuDestTempFolder: folder = TempFolder(); break;
    case kSfuDestDescriptionFolder: folder = iniFolder; break;
    case kSfuDestCustomFolder: folder = options.customFolder; break;
    default: folder = CurrentFolder(); break;
  }
  if (TrimAsciiBlanks(folder).empty()) folder = CurrentFolder();
  return WithSlash(ExpandPath(folder));
}

int32_t NothingWritten(TMorvelCompanionUI& ui) {
  ui.Log(Translate("Nothing was written."));
  return kCompanionExitAborted;
}

std::string DefaultDescriptionPath(const std::string& exePath) {
  const std::string full = ExpandPath(exePath);
  if (full.empty() || full.back() == '/') return std::string();
  const std::string ini = FolderOf(full) + DescriptionNameFor(NameOf(full));
  return IsRegularFile(ini) ? ini : std::string();
}

void OpenAfterRun(const std::string& path, const TMorvelCompanionOptions& options,
                  TMorvelCompanionUI& ui) {
  OpenAfterRun(path, options, ui, DesktopFileOpener());
}

void OpenAfterRun(const std::string& path, const TMorvelCompanionOptions& options,
                  TMorvelCompanionUI& ui, TFileOpener& opener) {
  const std::string couldNotOpen = Translate("Could not open %s: %s");
  // What is opened is the file the join wrote: a link or anything else found under its name now
  // is not followed.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ui.Error(FormatText(couldNotOpen, {path, std::strerror(errno)}));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    ui.Error(FormatText(couldNotOpen, {path, Translate("not a regular file")}));
    return;
  }
  std::vector<std::string> params;
  if (!SplitArguments(options.openParams, &params)) {
    const std::string why = Translate("the parameters to open it with have an unclosed quote");
    ui.Error(FormatText(couldNotOpen, {path, why}));
    return;
  }
  std::unique_ptr<TOpenedProcess> process;
  std::string err;
  if (!opener.Open(path, params, FolderOf(path), &process, &err)) {
    ui.Error(FormatText(couldNotOpen, {path, err}));
    return;
  }
  const std::string name = NameOf(path);
  if (!options.silent) ui.Log(FormatText(Translate("Opened %s"), {name}));
  if (options.waitForEnd && process) {
    process->WaitForExit();
    if (options.deleteAfterRun) {
      if (LongDeleteFile(path)) {
        if (!options.silent) ui.Log(FormatText(Translate("Deleted %s"), {name}));
      } else {
        ui.Error(FormatText(Translate("Could not delete %s"), {path}));
      }
    }
  } else if (options.waitForEnd && options.deleteAfterRun) {
    ui.Error(FormatText(
        Translate("Could not wait for the app that opened %s: the file was not deleted"),
        {path}));
  }
}

int32_t JoinerExitCode(int32_t resultKind) {
  switch (resultKind) {
    case kUniteSetUnreadable: return kCompanionExitSetUnreadable;
    case kUniteOutputUnusable:
    case kUniteOutputExists:
    case kUniteNoSpace: return kCompanionExitOutputProblem;
    case kUnitePieceMissing:
    case kUnitePieceInvalid:
    case kUnitePieceDamaged:
    case kUnitePieceShort:
    case kUnitePieceUnreadable: return kCompanionExitPieceProblem;
    case kUniteResultDiffers: return kCompanionExitResultDiffers;
    case kUniteAborted: return kCompanionExitAborted;
    default: return kCompanionExitOther;
  }
}

int32_t RunCompanion(const TMorvelCompanion& companion, TMorvelCompanionUI& ui) {
  return RunCompanion(companion, ui, DesktopFileOpener());
}

int32_t RunCompanion(const TMorvelCompanion& companion, TMorvelCompanionUI& ui,
                     TFileOpener& opener) {
  const TMorvelCompanionOptions& opts = companion.options;
  const bool silent = ui.silent;

  if (companion.pieces.empty()) {  // ReadCompanion never gives one; a hand-made record might
    ui.Error(Translate("No piece listed"));
    return kCompanionExitSetUnreadable;
  }
  const std::string firstPiece = ui.iniFolder + companion.pieces.front().name;
  if (!IsRegularFile(firstPiece)) {
    ui.Error(FormatText(Translate("The first piece is not next to the app: %s"), {firstPiece}));
    return kCompanionExitPieceProblem;
  }
  if (!silent) ui.ShowSet(companion);
  for (const std::string& warning : companion.warnings) ui.Log(warning);

  std::string warning;
  std::string folder = ResolveDestination(opts, ui.iniFolder, &warning);
  if (!warning.empty()) ui.Log(warning);

  if (!silent && !opts.lockDestination && !opts.autoStart) {
    std::string chosen = folder;
    if (!ui.AskDestination(companion.set.name, folder, chosen)) return NothingWritten(ui);
    chosen = std::string(TrimAsciiBlanks(chosen));
    if (!chosen.empty() && chosen != folder) folder = WithSlash(ExpandPath(chosen));
  }

  if (!LongForceDirectories(folder)) {
    ui.Error(FormatText(Translate("Cannot create the destination folder: %s"), {folder}));
    return kCompanionExitOutputProblem;
  }

  const std::string output = folder + companion.set.name;
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A link, a folder or a device under the output's name is never written through.
      ui.Error(FormatText(Translate("The output file already exists and is not a regular file: "
                                    "%s"),
                          {output}));
      return kCompanionExitOutputProblem;
    }
    if (opts.askOverwrite) {
      if (silent) {
        ui.Error(FormatText(Translate("The output file already exists: %s"), {output}));
        return kCompanionExitOutputProblem;
      }
      if (!ui.AskOverwrite(output)) {
        ui.Log(Translate("Nothing was written."));
        return kCompanionExitOutputProblem;
      }
    }
  }

  if (!opts.autoStart && !silent && !ui.WaitForStart()) return NothingWritten(ui);

  bool everyPieceSound = false;
  const int32_t result = ui.RunUnite(firstPiece, output, true, silent, everyPieceSound);
  if (result != kCompanionExitOk) return result;
  if (!silent) ui.Done(output, opts.messageAtEnd);
  if (opts.openAfter) {
    if (everyPieceSound) {
      OpenAfterRun(output, opts, ui, opener);
    } else {
      ui.Log(Translate("The rebuilt file is not opened: pieces were skipped or damaged."));
    }
  }
  return kCompanionExitOk;
}

int32_t RunCompanionFromIni(const std::string& iniPath, TMorvelCompanionUI& ui,
                            bool languageGiven) {
  return RunCompanionFromIni(iniPath, ui, languageGiven, DesktopFileOpener());
}

int32_t RunCompanionFromIni(const std::string& iniPath, TMorvelCompanionUI& ui,
                            bool languageGiven, TFileOpener& opener) {
  ui.silent = false;
  ui.iniFolder = WithSlash(FolderOf(ExpandPath(iniPath)));

  TMorvelCompanion companion;
  std::string error;
  if (!ReadCompanion(iniPath, companion, &error)) {
    ui.Error(error);
    ui.WaitForClose();
    return kCompanionExitSetUnreadable;
  }
  ui.silent = companion.options.silent;

  const std::string& languageFile = companion.options.languageFile;
  if (!languageGiven && !languageFile.empty() && !IsOldCatalogue(languageFile)) {
    LoadLanguageFile(ui.iniFolder + languageFile);  // one that does not load changes nothing
  }

  const int32_t result = RunCompanion(companion, ui, opener);
  if (!companion.options.autoClose && !ui.silent) ui.WaitForClose();
  return result;
}

}  // namespace kelvra
