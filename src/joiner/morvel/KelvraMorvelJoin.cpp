/*
 * Drives one join window: it inspects the set behind a chosen piece, shows what was found and
 * hands the join to the runner. LoadPieceSet fills info, loadedPiece and the window's fields;
 * StartUnite reads those fields back, so what the user edited there wins. Progress and the end of
 * the job return through the runner's callbacks, and JoinDone turns the exit code into the result
 * text. SetExitCode comes last in a run because it may close the window. The view pointer is used
 * without a test, so AttachView has to come first.
 */
#include "KelvraMorvelJoin.h"

#include <ctime>

#include "KelvraCompanionRun.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraMorvelProgram.h"
#include "KelvraMorvelTexts.h"

namespace kelvra {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Without a slash the result is empty, which StartUnite replaces by the set's own folder. A file
// directly under the root keeps its slash: "/film" gives "/", not an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Outside text on one line of the listing: line breaks and other controls shown as spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative, pass
    // as below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

}  // namespace

// The tm fields count differently from the source: years from 1900 and months from 0, so March
// 2024 becomes 124 and 2. If the text does not fit the buffer, strftime returns 0 and the result
// is an empty string.
std::string ShortDateTimeText(const TLocalDateTime& when) {
  std::tm parts{};
  parts.tm_year = static_cast<int>(when.year - 1900);
  parts.tm_mon = when.month - 1;
  parts.tm_mday = when.day;
  parts.tm_hour = when.hour;
  parts.tm_min = when.minute;
  parts.tm_sec = when.second;
  parts.tm_isdst = -1;
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%x %H:%M", &parts);
  return std::string(text, length);
}

std::string SetInfoText(const TUniteSetInfo& info) {
  std::string text;
  // The line break goes in front of each line but the first, so the listing has no trailing break.
  // Only the label is translated.
  const auto line = [&text](const char* label, const std::string& value) {
    if (!text.empty()) text += "\n";
    text += Translate(label) + ": " + value;
  };
  int64_t present = 0;
  for (const TUnitePieceInfo& piece : info.pieces) present += piece.exists ? 1 : 0;
  // The larger of the two counts is used, since the list may hold fewer entries than the set
  // declares. With pieceCount 5 and 4 listed, 3 of them existing, total is 5 and missing is 2.
  const int64_t total = std::max<int64_t>(info.pieceCount, static_cast<int64_t>(info.pieces.size()));
  const int64_t missing = total - present;

  line("Format", SetFormatName(info.format));
  line("Original file", OneLine(info.originalName));
  line("Original size", SizeText(info.fileSize));
  std::string pieces =
      FillPlaceholder(TranslatePlural("{n} piece", "{n} pieces", total), "n", std::to_string(total));
  if (missing > 0) {
    pieces += ", " + FillPlaceholder(TranslatePlural("{n} piece missing", "{n} pieces missing",
                                                     missing),
                                     "n", std::to_string(missing));
  }
  line("Pieces", pieces);
  if (info.hasSetMetadata) {
    if (!info.title.empty()) line("Title", OneLine(info.title));
    if (!info.author.empty()) line("Author", OneLine(info.author));
    if (!info.description.empty()) line("Description", OneLine(info.description));
    if (info.hasSplitDate) line("Split on", ShortDateTimeText(info.splitDate));
  }
  // A CRC is preferred to the SHA-256 of the whole file; only one of them is shown. A manifest's
  // file name is added after it, or stands alone, unless the checksum kind is kChecksumCrcFile.
  std::string checksum;
  const std::string crc = SetCrcText(info);
  if (!crc.empty()) {
    checksum = "CRC-32 " + crc;
  } else if (!info.fileSha256.empty()) {
    checksum = "SHA-256 " + info.fileSha256;
  }
  if (!info.manifest.empty() && info.checksumKind != kChecksumCrcFile) {
    if (!checksum.empty()) checksum += ", ";
    checksum += "SHA-256 " + OneLine(FileNameOf(info.manifest));
  }
  if (!checksum.empty()) line("Checksum", checksum);
  return text;
}

TfmMorvel::TfmMorvel(TJoinEnvironment environment)
    : env(environment),
      runner(environment.loop, environment.dialogs, environment.notifierDesktop,
             environment.notifierTimers) {
  // The callbacks capture this, which holds because the runner is a member and goes away with the
  // presenter.
  runner.OnProgress = [this](int32_t, int32_t totalPercent) {
    view->SetProgress(totalPercent);
    view->SetPercent(std::to_string(totalPercent) + " %");
    view->SetDetail(ProgressText(runner.Progress()));
  };
  runner.OnPieceStart = [this](int64_t number, int32_t pieceCount, const std::string& name) {
    std::string text = FillPlaceholder(Translate("Piece {number} of {total}"), "number",
                                       std::to_string(number));
    text = FillPlaceholder(text, "total", std::to_string(pieceCount));
    view->SetPieceLine(text + ": " + name);
  };
  runner.OnDone = [this] { JoinDone(); };
}

// The start that Shown() defers captures this; dropping it here keeps the loop from calling into a
// destroyed presenter.
TfmMorvel::~TfmMorvel() { env.loop.RemoveDeferred(this); }

void TfmMorvel::AttachView(TJoinView& joinView) {
  view = &joinView;
  view->SetInfo(Translate("Select any piece of the set. Kelvra reads its metadata or matches the "
                          "other pieces by name, and shows them here before uniting."));
  view->SetPercent("0 %");
  runner.SetCaption(MorvelCaption());
}

// The piece is loaded before the output is applied, because LoadPieceSet writes the set's own
// folder and name into the same fields. An output of "/data/film.mkv" then replaces them with
// "/data" and "film.mkv".
void TfmMorvel::Setup(const std::string& piece, const std::string& output, bool overwrite,
                      bool neverAskFlag) {
  neverAsk = neverAskFlag;
  if (overwrite) view->SetOverwrite(true);
  if (!piece.empty()) LoadPieceSet(piece);
  if (!output.empty()) {
    const std::string expanded = ExpandPath(output);
    view->SetFolder(FolderOf(expanded));
    view->SetName(FileNameOf(expanded));
  }
}

bool TfmMorvel::LoadPieceSet(const std::string& path) {
  view->SetPiece(path);
  // The expanded path is kept even when the inspection fails. PieceEditingDone therefore does not
  // repeat the error for an unchanged field, while StartUnite tries again because loaded is false.
  loadedPiece = ExpandPath(path);
  view->SetProgress(0);
  view->SetDetail(std::string());
  view->SetPercent(std::string());
  std::string error;
  // Starts from an empty record so that nothing of the previous set remains if the inspection
  // fails.
  info = TUniteSetInfo{};
  loaded = InspectSet(loadedPiece, &info, &error);
  if (!loaded) {
    view->SetInfo(error);
    view->SetResult(Translate("This file cannot be united") + "\n" + error, true);
    return false;
  }
  view->SetResult(std::string(), false);
  view->SetInfo(SetInfoText(info));
  view->SetFolder(info.folder);
  view->SetName(info.originalName);
  return true;
}

// The code is recorded only in a run that never asks, where SetExitCode also closes the window.
// Otherwise the window stays open and the user can correct the input and try again.
void TfmMorvel::Fail(const std::string& text, int32_t code) {
  view->SetResult(text, true);
  if (neverAsk) SetExitCode(code);
}

void TfmMorvel::StartUnite() {
  if (runner.Running()) return;
  // 1.
  const std::string pieceText = Trimmed(view->Piece());
  if (pieceText.empty()) {
    Fail(Translate("No piece set selected"), kMorvelExitUsage);
    return;
  }
  // 2.
  if (!loaded || ExpandPath(pieceText) != loadedPiece) {
    if (!LoadPieceSet(pieceText)) {
      if (neverAsk) SetExitCode(kMorvelExitSetUnreadable);
      return;
    }
  }
  // 3.
  std::string folder = Trimmed(view->Folder());
  if (folder.empty()) folder = info.folder;
  std::string name = Trimmed(view->Name());
  if (name.empty()) name = info.originalName;
  folder = ExpandPath(folder);
  // The root already ends in a slash, so "/" and "film" give "/film" rather than "//film".
  const std::string output = (folder == "/" ? folder : folder + "/") + name;
  // 4.
  if (!LongForceDirectories(folder)) {
    view->SetResult(FormatText(Translate("Cannot create the destination folder: %s"), {folder}),
                    true);
    if (neverAsk) SetExitCode(kMorvelExitOutputProblem);
    return;
  }
  // 5.
  bool overwrite = view->Overwrite();
  // Only what the join would replace is asked about: a device or a FIFO is written into, and
  // the engine refuses a socket or a folder itself.
  const TTargetKind outputKind = ExamineTarget(output, true).kind;
  const bool replaces = outputKind == TTargetKind::File || outputKind == TTargetKind::Link;
  // With neverAsk the question is skipped and overwrite goes to the runner as it was set. Cancel
  // is both the default and the answer for a closed box, so only an explicit Overwrite, index 0,
  // goes on.
  if (!overwrite && !neverAsk && replaces) {
    const int answer = env.dialogs.Ask(
        TBoxKind::kQuestion, MorvelCaption(),
        FormatText(Translate("The output file already exists: %s"), {output}),
        {Translate("Overwrite"), Translate("Cancel")}, 1, 1);
    if (answer != 0) return;
    overwrite = true;
  }
  // 6.
  view->SetProgress(0);
  view->SetPieceLine(std::string());
  view->SetPercent(std::string());
  view->SetResult(Translate("Uniting the pieces\u2026"), false);
  // The window is switched before the start, and switched back here if Start() refuses. The
  // runner's message and exit code then tell why.
  SwitchRunning(true);
  if (!runner.Start(loadedPiece, output, overwrite, neverAsk)) {
    SwitchRunning(false);
    view->SetResult(Translate("Unite not completed") + "\n" + runner.Message(), true);
    SetExitCode(runner.ExitCode());
  }
}

// Also undoes what a cancel left behind, the flag and the disabled button. closeRequested is left
// alone, because SetExitCode still has to read it after the join ends.
void TfmMorvel::SwitchRunning(bool isRunning) {
  view->EnableEditing(!isRunning);
  cancelRequested = false;
  view->EnableClose(true);
  view->SetCloseCaption(isRunning ? Translate("Cancel") : Translate("Close"));
  // The controls that may have had the focus are disabled while a join runs: the focus goes to
  // the one button that acts then, Cancel, and stays on it, as Close, when the join ends.
  view->FocusClose();
  view->SetDetail(std::string());
}

// Switching back comes first, since it clears the detail line and enables the controls before the
// result appears.
void TfmMorvel::JoinDone() {
  SwitchRunning(false);
  const int32_t code = runner.ExitCode();
  const std::string output = runner.OutputPath();
  switch (code) {
    case kMorvelExitOk:
      view->SetResult(
          runner.Verified()
              ? FormatText(Translate("Restored and checked against the original: %s"), {output})
              : Translate("File united") + "\n" + FormatText(Translate("Restored: %s"), {output}),
          false);
      break;
    case kMorvelExitResultDiffers:
      view->SetResult(Translate("File united with errors") + "\n" + runner.Message(), true);
      break;
    case kMorvelExitAborted:
      view->SetResult(Translate("Unite cancelled"), true);
      break;
    default:
      view->SetResult(Translate("Unite not completed") + "\n" + runner.Message(), true);
      break;
  }
  SetExitCode(code);
}

void TfmMorvel::SetExitCode(int32_t code) {
  exitCode = code;
  // This completes a close that CloseRequested() put off until the job had ended.
  if (neverAsk || closeRequested) view->CloseWindow();
}

// The started flag keeps a second show event from starting another join. Deferring lets the event
// return to the view before StartUnite runs.
void TfmMorvel::Shown() {
  if (!neverAsk || started) return;
  started = true;
  env.loop.Defer(this, [this] { StartUnite(); });
}

void TfmMorvel::CloseClicked() {
  if (!runner.Running()) {
    view->CloseWindow();
    return;
  }
  if (cancelRequested) return;
  if (!neverAsk && !ConfirmCancel(env.dialogs, MorvelCaption())) return;
  // The main loop keeps running while the confirmation is open, so the join may have ended
  // meanwhile. Going on would disable the button with no JoinDone to come that enables it again.
  if (!runner.Running()) return;
  cancelRequested = true;
  view->EnableClose(false);
  runner.Abort();
}

// A cancel already under way is not confirmed again; the request then only adds that the window
// should close afterwards.
bool TfmMorvel::CloseRequested() {
  if (!runner.Running()) return true;
  if (!cancelRequested && !neverAsk && !ConfirmCancel(env.dialogs, MorvelCaption())) {
    return false;
  }
  if (!runner.Running()) return true;  // it ended while the box was open
  closeRequested = true;
  cancelRequested = true;
  view->EnableClose(false);
  runner.Abort();
  return false;  // closes when the end is reported
}

// Ignored during a join, so that a stray key press does not abort it.
void TfmMorvel::EscapePressed() {
  if (!runner.Running()) view->CloseWindow();
}

// Only the first path is used, and a drop during a join is ignored.
void TfmMorvel::FilesDropped(const std::vector<std::string>& paths) {
  if (runner.Running() || paths.empty()) return;
  LoadPieceSet(paths.front());
}

void TfmMorvel::PieceBrowseClicked() {
  std::string chosen;
  if (env.dialogs.PickFile(Translate("Select a piece\u2026"), info.folder, std::string(),
                           &chosen)) {
    LoadPieceSet(chosen);
  }
}

void TfmMorvel::FolderBrowseClicked() {
  std::string chosen;
  if (env.dialogs.PickFolder(Translate("Select the folder for the restored file"),
                             Trimmed(view->Folder()), &chosen)) {
    view->SetFolder(chosen);
  }
}

void TfmMorvel::PieceEditingDone() {
  const std::string text = Trimmed(view->Piece());
  // Leaving the field unchanged must not reload the set, which would reset an edited folder and
  // name.
  if (!text.empty() && ExpandPath(text) != loadedPiece) LoadPieceSet(text);
}

}  // namespace kelvra
