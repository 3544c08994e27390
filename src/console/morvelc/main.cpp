// morvelc: the console joiner. Chooses the processor's checksum routines, sets up the stop
// signals, then runs the program with its arguments; every exit goes through RunMorvelc's codes.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraMorvelc.h"
#include "KelvraSha256.h"

int main(int argc, char** argv) {
  kelvra::Crc32Init();
  static_cast<void>(kelvra::Sha256UsesShaExtensions());  // the routine is chosen once, here
  kelvra::TConsoleIO io;
  try {
    std::string err;
    if (!kelvra::InstallStopSignals(&err)) {
      io.ErrorLine("morvelc: " + err);
      return kelvra::kMorvelcExitOther;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = kelvra::RunMorvelc(args, kelvra::RunningProgramPath(), io);
    std::fflush(stdout);
    return code;
  } catch (const std::exception& e) {
    io.ErrorLine(std::string("morvelc: ") + e.what());
    return kelvra::kMorvelcExitOther;
  }
}
