// kelvra-devhost: the desktop bridge with real workers behind the built page, for browser tests.
// Serves the page's archive over HTTP and the bridge over a WebSocket, both on 127.0.0.1, and
// prints "LISTENING <port> <token>" on its first line of output: the page is then at
// http://127.0.0.1:<port>/index.html#ws=ws://127.0.0.1:<port>/bridge&token=<token>.
// File dialogs are answered from KELVRA_TEST_DIALOGS, as in the stdio host. Runs until SIGTERM
// or SIGINT, then stops the running jobs and waits for them.
// Usage: kelvra-devhost [the desktop program's arguments: a launch request]
// KELVRA_DEVHOST_ARCHIVE names another archive than the test-host one the build made.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraBridge.h"
#include "KelvraBridgePollLoop.h"
#include "KelvraBridgeTestHost.h"
#include "KelvraLoopbackServer.h"
#include "KelvraWebViewHelper.h"
#include "KvFichMag.h"

namespace {

using namespace kelvra;

std::atomic<bool> stopSignalled{false};

class TSocketPage : public TBridgePage {
 public:
  explicit TSocketPage(TLoopbackServer& target) : server(target) {}
  void PostToPage(const std::string& text) override { server.Send(text); }

 private:
  TLoopbackServer& server;
};

bool LoadArchive(const std::string& path, TKvFichMag* archive, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  try {
    archive->LoadFromStream(bytes.str());
  } catch (const EKvFichMagCorrupt& e) {
    *error = path + ": " + e.what();
    return false;
  }
  return true;
}

int Run(const std::string& archivePath, std::vector<std::string> launchArguments) {
  std::string error;
  TKvFichMag archive;
  std::vector<TDialogAnswer> script;
  const char* dialogs = std::getenv("KELVRA_TEST_DIALOGS");
  if (!LoadArchive(archivePath, &archive, &error) ||
      (dialogs && *dialogs && !LoadDialogScript(dialogs, &script, &error))) {
    std::fprintf(stderr, "kelvra-devhost: %s\n", error.c_str());
    return 2;
  }
  TLoopbackServer server;
  const auto serve = [&archive, &server](const std::string& target) {
    const std::string origin = server.Origin() + "/";
    const TAssetResponse asset = ServeAsset(origin + target.substr(target.empty() ? 0 : 1), origin, &archive);
    THttpAnswer answer;
    answer.status = asset.status;
    answer.reason = asset.reason;
    answer.contentType = asset.contentType;
    for (const auto& [name, value] : asset.headers) answer.extraHeaders += name + ": " + value + "\r\n";
    answer.body = asset.body;
    return answer;
  };
  if (!server.Start(serve, &error)) {
    std::fprintf(stderr, "kelvra-devhost: %s\n", error.c_str());
    return 2;
  }
  std::printf("LISTENING %u %s\n", static_cast<unsigned>(server.Port()), server.Token().c_str());
  std::fflush(stdout);

  TBridgePollLoop loop;
  TSocketPage page(server);
  TTestServices services;
  services.dialogs = TScriptedDialogs(std::move(script));
  {
    TKelvraBridge bridge(page, loop, services.Services());
    bridge.launchArguments = std::move(launchArguments);
    while (!stopSignalled) {
      if (!loop.Iterate(TWorkerThread::kPumpSliceMs, server.WakeFd())) continue;
      for (const std::string& text : server.TakeReceived()) bridge.HandleMessage(text);
    }
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"split.abort"})");
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"unite.abort"})");
    bridge.HandleMessage(R"({"jsonrpc":"2.0","method":"checksum.abort"})");
    loop.RunUntil([&bridge] { return bridge.RunningJobKind().empty(); });
  }
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = [](int) { stopSignalled = true; };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
#ifdef KELVRA_DEVHOST_ARCHIVE
  std::string archive = KELVRA_DEVHOST_ARCHIVE;
#else
  std::string archive;
#endif
  if (const char* other = std::getenv("KELVRA_DEVHOST_ARCHIVE"); other != nullptr && *other != '\0') archive = other;
  return Run(archive, std::vector<std::string>(argv + 1, argv + argc));
}
