// Kelvra, the desktop program: the command-line mode when the arguments ask for it (before any
// display is touched), otherwise the window with the page.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KelvraCliOptions.h"
#include "KelvraCliRun.h"
#include "KelvraDesktopServices.h"
#include "KelvraDesktopWindow.h"
#include "KelvraGLibLoop.h"
#include "KelvraResources.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (kelvra::IsConsoleInvocation(args)) return kelvra::RunConsole(true, args);
  // A text saved into a FIFO whose reader went away, or a file-size limit, is a write error, not
  // the window's death.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Kelvra: no display to show the window on; use the command line (Kelvra --help)\n");
    return 1;
  }
  kelvra::TGLibLoop loop;
  kelvra::TDesktopServices services;
  auto window = std::make_unique<kelvra::TDesktopWindow>(loop, services, kelvra::LoadWebArchive());
  // A stop signal closes the window at once; the bridge then stops its jobs and removes their
  // temporary files.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal, [](gpointer w) -> gboolean {
      static_cast<kelvra::TDesktopWindow*>(w)->ForceClose();
      return G_SOURCE_CONTINUE;
    }, window.get());
  }
  // GTK has taken its own options out of argv.
  window->SetLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
  window->Show([] { gtk_main_quit(); });
  gtk_main();
  window.reset();
  return 0;
}
