// TGtkMorvelHost: the program block's boxes and windows on GTK, set up on first need.

#include <cstdio>

#include "KelvraCompanionRun.h"
#include "KelvraMorvelGtk.h"
#include "KelvraNotifyDesktop.h"
#include "KelvraNotifyGtk.h"

namespace kelvra {

// The notifier's desktop for the window of the run.
struct TGtkMorvelHost::TDesktop {
  TGLibNotifierTimers timers;
  TLinuxNotifierDesktop desktop{"morvel.desktop", "Morvel", nullptr};
  std::unique_ptr<TGtkNotifierWindow> window;

  // The desktop gets a plain pointer while this struct owns the window object, so Forget has to
  // run before the followed GTK window goes.
  void Follow(GtkWindow* gtkWindow, std::function<void()> activated) {
    window = std::make_unique<TGtkNotifierWindow>(gtkWindow, std::move(activated));
    desktop.SetWindow(window.get());
  }
  void Forget() {
    // The desktop lets go of its pointer first; the other order would leave it pointing at a
    // destroyed object for a moment.
    desktop.SetWindow(nullptr);
    window.reset();
  }
};

TGtkMorvelHost::TGtkMorvelHost()
    : loop(std::make_unique<TGLibMorvelLoop>()), desktop(std::make_unique<TDesktop>()) {}

// Defined here because TDesktop is incomplete in the header, and unique_ptr needs the whole type
// to delete it. Members go in reverse order, so the loop outlives the dialogs and the desktop.
TGtkMorvelHost::~TGtkMorvelHost() = default;

bool TGtkMorvelHost::EnsureGtk() {
  // GTK is tried once and the outcome kept, so a failed start is remembered as -1 and not tried
  // again.
  if (gtkState == 0) {
    gtkState = gtk_init_check(nullptr, nullptr) ? 1 : -1;
    if (gtkState == 1) g_set_application_name(MorvelCaption().c_str());
  }
  return gtkState == 1;
}

void TGtkMorvelHost::PrintError(const std::string& text) {
  std::fprintf(stderr, "Morvel: %s\n", text.c_str());
}

void TGtkMorvelHost::ShowUsageBox(const std::string& text, bool isError) {
  if (!EnsureGtk()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  // No window is up for this box, so a parent set earlier must not be used.
  dialogs.SetParent(nullptr);
  dialogs.Tell(isError ? TBoxKind::kError : TBoxKind::kInformation, MorvelCaption(), text);
}

int32_t TGtkMorvelHost::RunSelfUniting(const std::string& iniPath,
                                       const TMorvelCommandLine& line, bool languageGiven) {
  // The window factory needs the adapter before it exists, so the lambdas capture this pointer by
  // reference. It is null until the adapter is built below, and the activation callback checks it,
  // and the runner, before use.
  TSfuCompanionUI* adapter = nullptr;
  TSfuEnvironment env{*loop, dialogs, desktop->desktop, desktop->timers,
                      [this, &adapter](TSfuViewEvents& events) -> std::unique_ptr<TSfuView> {
                        if (!EnsureGtk()) return nullptr;
                        auto view = std::make_unique<TGtkSfuView>(events);
                        dialogs.SetParent(view->Window());
                        desktop->Follow(view->Window(), [&adapter] {
                          if (adapter != nullptr && adapter->Runner() != nullptr) {
                            adapter->Runner()->Notifier().WindowActivated();
                          }
                        });
                        return view;
                      },
                      [this](const std::string& text) { PrintError(text); },
                      DesktopFileOpener()};
  int32_t code;
  {
    TSfuCompanionUI ui(std::move(env), line.neverAsk, line.Windowless(), line.overwrite);
    adapter = &ui;
    // The run finishes first, making the window through the factory if it needs one;
    // FinishSelfUniting then takes its status and gives the exit code.
    code = ui.FinishSelfUniting(RunCompanionFromIni(iniPath, ui, languageGiven, ui.Opener()));
    // The adapter owns the view, so the notifier and the dialogs drop the window here, before the
    // block ends and destroys both.
    desktop->Forget();
    dialogs.SetParent(nullptr);
  }
  return code;
}

int32_t TGtkMorvelHost::RunJoinWindow(const TMorvelCommandLine& line) {
  if (!EnsureGtk()) {
    PrintError("cannot open a window (no display); join without one with -n -q");
    return kMorvelExitOther;
  }
  // The presenter is declared outside the block because the view keeps a reference to it and must
  // be destroyed first.
  TfmMorvel presenter({*loop, dialogs, desktop->desktop, desktop->timers});
  int32_t code;
  {
    TGtkJoinView view(presenter);
    presenter.AttachView(view);
    dialogs.SetParent(view.Window());
    desktop->Follow(view.Window(), [&presenter] { presenter.Runner().Notifier().WindowActivated(); });
    presenter.Setup(line.piece, line.output, line.overwrite, line.neverAsk);
    view.Show();
    bool aborted = false;
    while (!view.IsClosed()) {
      if (loop->Terminating()) {
        // Whether a join runs is read before WaitDone, since waiting ends it. A signal that
        // arrives while nothing runs therefore returns the presenter's own exit code, not the
        // aborted one.
        aborted = presenter.Running();
        if (aborted) presenter.Runner().WaitDone();  // aborts; the temporary file goes
        break;
      }
      loop->Iterate();
    }
    code = aborted ? kMorvelExitAborted : presenter.ExitCode();
    desktop->Forget();
    dialogs.SetParent(nullptr);
  }
  return code;
}

}  // namespace kelvra
