// A test program: drives the real Linux notifier through one failed job (progress, pause, error
// end, sound, notification) on whatever session bus it finds, with a stand-in window, and prints
// what each call answered. The bus test judges what reached the bus. An argument replaces the
// notification's text.
#include <cstdio>

#include "KelvraNotify.h"
#include "KelvraNotifyDesktop.h"
#include "KelvraNotifyGtk.h"

namespace {

class TStandInWindow : public kelvra::TNotifierWindow {
 public:
  bool Exists() override { return true; }
  uint32_t Id() override { return 0x2a00005; }
  uint32_t RootId() override { return 0x2a00001; }
  bool IsActive() override { return false; }
  bool RequestAttention() override { return true; }
  void Present() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "piece 2 is missing";
  TStandInWindow window;
  kelvra::TLinuxNotifierDesktop desktop("kelvra.desktop", "Kelvra", &window);
  kelvra::TGLibNotifierTimers timers;
  kelvra::TKelvraNotifier notifier(desktop, timers);
  notifier.SetProgress(1, 4);
  notifier.SetPaused(true);
  notifier.Finish(false, false);
  notifier.Sound(false);
  const bool shown = notifier.ShowBalloon("Unite failed", text, true);
  std::printf("balloon %d\n", shown ? 1 : 0);
  notifier.Clear();
  return 0;
}
