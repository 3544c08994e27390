// kelvra-desktop-probe: drives the Linux desktop services from the command line, for the tests
// that put fake services on a private session bus. One command per run; prints one line.
//   reveal <folder> [names...]   "opened <0|1> selected <n>"
//   properties <path> <0|1>      "shown <0|1>" (1: folders allowed)
//   supports                     "properties <0|1>"
//   open <path>                  "opened <0|1>"
//   url <url>                    "opened <0|1>"
//   info <path>                  "<exists> <type label>"
//   trash <path>                 "trashed <0|1>"
//   dark                         "dark <0|1>"
//   watch <n>                    "dark <0|1>" for each of the next n changes, then exits
// Exit 0, or 2 for a bad command line.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KelvraDesktopShell.h"
#include "KelvraDesktopTheme.h"

int main(int argc, char** argv) {
  using namespace kelvra;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  const std::string& command = args[0];
  TLinuxShell shell;
  if (command == "reveal" && args.size() >= 2) {
    int64_t selected = 0;
    const bool opened =
        shell.RevealFiles(args[1], std::vector<std::string>(args.begin() + 2, args.end()), &selected);
    std::printf("opened %d selected %lld\n", opened ? 1 : 0, static_cast<long long>(selected));
  } else if (command == "properties" && args.size() == 3) {
    std::printf("shown %d\n", shell.ShowProperties(args[1], args[2] == "1") ? 1 : 0);
  } else if (command == "supports") {
    std::printf("properties %d\n", shell.SupportsShellProperties() ? 1 : 0);
  } else if (command == "open" && args.size() == 2) {
    std::printf("opened %d\n", shell.OpenDocument(args[1]) ? 1 : 0);
  } else if (command == "url" && args.size() == 2) {
    std::printf("opened %d\n", shell.OpenUrl(args[1]) ? 1 : 0);
  } else if (command == "info" && args.size() == 2) {
    TFileShellInfo info;
    const bool exists = shell.GetFileInfo(args[1], info);
    std::printf("%d %s\n", exists ? 1 : 0, info.typeLabel.c_str());
  } else if (command == "trash" && args.size() == 2) {
    std::printf("trashed %d\n", MoveToTrash(args[1]) ? 1 : 0);
  } else if (command == "dark") {
    TLinuxTheme theme;
    std::printf("dark %d\n", theme.SystemPrefersDark() ? 1 : 0);
  } else if (command == "watch" && args.size() == 2) {
    TLinuxTheme theme;
    int left = std::atoi(args[1].c_str());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    theme.Watch([&left, loop](bool dark) {
      std::printf("dark %d\n", dark ? 1 : 0);
      std::fflush(stdout);
      if (--left <= 0) g_main_loop_quit(loop);
    });
    std::printf("watching\n");
    std::fflush(stdout);
    if (left > 0) g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } else {
    return 2;
  }
  return 0;
}
