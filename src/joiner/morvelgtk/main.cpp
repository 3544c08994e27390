// Morvel: the companion joiner with windows. Chooses the processor's checksum routines, then
// runs the program block in the GTK host; every exit goes through the program's exit codes.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraMorvelGtk.h"
#include "KelvraMorvelRunner.h"
#include "KelvraSha256.h"

namespace {

// The running program's path (a copy beside a set has its description beside it).
std::string RunningProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  kelvra::Crc32Init();
  static_cast<void>(kelvra::Sha256UsesShaExtensions());  // the routine is chosen once, here
  // A gone reader or a file-size limit is a write error that the join reports and cleans up
  // after, not the program's death.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    kelvra::TGtkMorvelHost host;
    return kelvra::RunMorvel(args, RunningProgramPath(), host);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Morvel: %s\n", e.what());
    return kelvra::kMorvelExitOther;
  }
}
