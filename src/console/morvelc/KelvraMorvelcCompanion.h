// The console side of a Self-Uniting run: the companion run's nine operations as lines on the
// console and prompts read from standard input; the join itself is a console join (RunJoin).
//
// Borrows the console, which must outlive the adapter. Main thread only.
#pragma once

#include <string>

#include "KelvraCompanionRun.h"
#include "KelvraMorvelcConsole.h"

namespace kelvra {

class TConsoleCompanionUI : public TMorvelCompanionUI {
 public:
  // noAsk: "-n", never wait for the user; overwrite: "-y".
  TConsoleCompanionUI(TConsoleIO& console, bool neverAsk, bool overwriteGiven)
      : io(console), noAsk(neverAsk), overwrite(overwriteGiven) {}

  void ShowSet(const TMorvelCompanion& companion) override;
  bool AskDestination(const std::string& fileName, const std::string& defaultFolder,
                      std::string& folder) override;
  bool AskOverwrite(const std::string& path) override;
  bool WaitForStart() override;
  void Error(const std::string& text) override;
  void Log(const std::string& text) override;
  void Done(const std::string& outputPath, const std::string& endMessage) override;
  void WaitForClose() override;
  int32_t RunUnite(const std::string& firstPiece, const std::string& outputPath, bool overwrite,
                   bool silentRun, bool& everyPieceSound) override;

 private:
  TConsoleIO& io;
  const bool noAsk;
  const bool overwrite;
};

}  // namespace kelvra
