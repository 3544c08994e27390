// TConsoleCompanionUI: the Self-Uniting run on a console.

#include "KelvraMorvelcCompanion.h"

#include "KelvraI18n.h"
#include "KelvraMorvelc.h"

namespace kelvra {

// Carries out each step of a companion run as console lines and prompts, and passes the join to
// RunJoin on the same console. With noAsk no prompt is written: destination and start are
// accepted, and overwriting follows the overwrite flag. Otherwise a stop signal makes a prompt
// that returns an answer return false, so it never passes for consent.
void TConsoleCompanionUI::ShowSet(const TMorvelCompanion& companion) {
  // The texts come with the pieces: shown as text, never as terminal controls.
  const std::string texts[] = {companion.set.title, companion.options.welcome,
                               companion.options.aboutMessage, companion.options.messageAtStart};
  for (const std::string& text : texts) {
    if (!text.empty()) io.Line(PrintableText(text));
  }
  io.Line("");
}

bool TConsoleCompanionUI::AskDestination(const std::string& fileName,
                                         const std::string& defaultFolder, std::string& folder) {
  // The folder keeps the caller's value here, as it does after a plain Enter or at the end of the
  // input.
  if (noAsk) return true;
  std::string reply;
  const std::string prompt =
      FormatText(Translate("Restore %s into [%s] — Enter to accept, or type another folder: "),
                 {PrintableLine(fileName), PrintableLine(defaultFolder)});
  if (!io.Ask(prompt, &reply)) return false;  // stopped by a signal
  if (!reply.empty()) folder = reply;
  return true;
}

bool TConsoleCompanionUI::AskOverwrite(const std::string& path) {
  if (noAsk) return overwrite;
  std::string reply;
  const std::string prompt =
      FormatText(Translate("%s already exists. Overwrite it? [y/N] "), {PrintableLine(path)});
  if (!io.Ask(prompt, &reply)) return false;
  // Only the first letter counts: "yes" accepts, while "no", a plain Enter or the end of the input
  // declines.
  return !reply.empty() && (reply[0] == 'Y' || reply[0] == 'y');
}

bool TConsoleCompanionUI::WaitForStart() {
  if (noAsk) return true;
  std::string reply;
  // Whatever is typed starts the run, even "no"; only a stop signal gives false.
  return io.Ask(Translate("Press Enter to unite the pieces... "), &reply);
}

void TConsoleCompanionUI::Error(const std::string& text) { io.ErrorLine(text); }

void TConsoleCompanionUI::Log(const std::string& text) { io.Line(text); }

void TConsoleCompanionUI::Done(const std::string& outputPath, const std::string& endMessage) {
  io.Line(FormatText(Translate("Restored: %s"), {outputPath}));
  if (!endMessage.empty()) io.Line(PrintableText(endMessage));
}

void TConsoleCompanionUI::WaitForClose() {
  if (noAsk) return;
  std::string reply;
  io.Ask(Translate("Press Enter to close... "), &reply);
}

int32_t TConsoleCompanionUI::RunUnite(const std::string& firstPiece,
                                      const std::string& outputPath, bool overwriteOutput,
                                      bool silentRun, bool& everyPieceSound) {
  // Fields not set here keep TRun's defaults, so SHA-256 is checked and bad pieces are not
  // skipped.
  TRun run;
  run.piece = firstPiece;
  run.output = outputPath;
  run.overwrite = overwriteOutput;
  run.bufferKB = 64;
  // Either flag is enough to silence the join; a missing piece then stops it.
  run.neverAsk = silentRun || noAsk;
  return RunJoin(run, io, &everyPieceSound);
}

}  // namespace kelvra
