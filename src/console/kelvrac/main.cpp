// kelvrac: initialises the modules, then runs the command-line mode with the arguments as they
// are (no console test: an empty list ends with "No source file given", the help and exit 5).

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KelvraCliOptions.h"
#include "KelvraCliRun.h"
#include "KelvraCrc32.h"
#include "KelvraSha256.h"

int main(int argc, char** argv) {
  kelvra::Crc32Init();
  static_cast<void>(kelvra::Sha256UsesShaExtensions());  // the routine is chosen once, here
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kelvra::RunConsole(false, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvrac: %s\n", e.what());
    return kelvra::kExitSplitFailed;
  }
}
