// kelvra-window-testhost: the desktop program's window, built from the program's own window
// sources, showing a page archive read from a file instead of the one the program carries. The
// gui tests give it pages of their own. Built with the tests, never installed.
// Usage: kelvra-window-testhost <archive>
// Exit status: 0 once the window is closed; 1 without a display; 2 for a bad command line or an
// archive that cannot be read.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "KelvraDesktopServices.h"
#include "KelvraDesktopWindow.h"
#include "KelvraGLibLoop.h"
#include "KvFichMag.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kelvra-window-testhost: no display\n");
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvra-window-testhost <archive>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  if (in.is_open()) bytes << in.rdbuf();
  kelvra::TKvFichMag archive;
  try {
    if (!in.is_open() || in.bad()) throw std::runtime_error("cannot read the file");
    archive.LoadFromStream(bytes.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra-window-testhost: %s: %s\n", argv[1], e.what());
    return 2;
  }
  kelvra::TGLibLoop loop;
  kelvra::TDesktopServices services;
  auto window = std::make_unique<kelvra::TDesktopWindow>(loop, services, &archive);
  g_unix_signal_add(SIGTERM, [](gpointer w) -> gboolean {
    static_cast<kelvra::TDesktopWindow*>(w)->ForceClose();
    return G_SOURCE_CONTINUE;
  }, window.get());
  window->Show([] { gtk_main_quit(); });
  gtk_main();
  window.reset();
  return 0;
}
