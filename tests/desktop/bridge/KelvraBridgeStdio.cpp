// kelvra-bridge-stdio: the desktop bridge with real workers and no window, for tests. Reads one
// JSON text per line of standard input and hands it to the bridge; writes every text the bridge
// posts to the page as one line on standard output, in order. File dialogs are answered from the
// JSON array in the file named by KELVRA_TEST_DIALOGS (a path, a list of paths, or null for a
// cancelled dialog, taken in order). At the end of input it stops the running jobs, waits for
// them while their events are still delivered, and exits 0; 2 when the dialog script is unusable.
// Its arguments are the launch request's, as the desktop program's would be.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraBridge.h"
#include "KelvraBridgePollLoop.h"
#include "KelvraFileAPI.h"
#include "KelvraBridgeTestHost.h"

namespace {

using namespace kelvra;

// Hands each complete line of the bytes read so far to the bridge; keeps the rest.
void HandleLines(std::string& pending, TKelvraBridge& bridge) {
  std::size_t start = 0;
  for (std::size_t lf = pending.find('\n'); lf != std::string::npos;
       lf = pending.find('\n', start)) {
    std::string_view line(pending.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bridge.HandleMessage(line);
    start = lf + 1;
  }
  pending.erase(0, start);
}

int Run(std::vector<std::string> launchArguments) {
  std::vector<TDialogAnswer> script;
  if (const char* dialogs = std::getenv("KELVRA_TEST_DIALOGS"); dialogs && *dialogs) {
    std::string error;
    if (!LoadDialogScript(dialogs, &script, &error)) {
      std::fprintf(stderr, "kelvra-bridge-stdio: %s\n", error.c_str());
      return 2;
    }
  }
  TBridgePollLoop loop;
  TRecordingPage page(STDOUT_FILENO);
  TTestServices services;
  services.dialogs = TScriptedDialogs(std::move(script));
  {
    TKelvraBridge bridge(page, loop, services.Services());
    bridge.launchArguments = std::move(launchArguments);
    std::string pending;
    bool atEnd = false;
    while (!atEnd) {
      if (!loop.Iterate(TWorkerThread::kPumpSliceMs, STDIN_FILENO)) continue;
      char buffer[65536];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        atEnd = true;
        pending += '\n';  // a last line without its line feed still counts
      } else {
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      HandleLines(pending, bridge);
    }
    // Stop what runs; the jobs' last events still reach the output.
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"split.abort"})");
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"unite.abort"})");
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"checksum.abort"})");
    loop.RunUntil([&bridge] { return bridge.RunningJobKind().empty(); });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  kelvra::DeclareStandardStreamsChannel();  // messages in and out
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
