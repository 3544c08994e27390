// The installer's dialogs as the exports see them: ShowDialogBox runs a dialog modally and feeds
// its callback on the caller's own thread; ShowProgressBox runs "dlgprogress" on a progress thread
// of its own and returns once it stands; AddDlgComponent fills the component list; the window
// message shim lets callers (and tests) read and change controls by handle.
//
// The windows themselves live on the library's UI thread (XrDialogWindows.h). The context is
// used only on the thread that calls these functions (it keeps the definition lines and the
// component map); the progress thread never touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "XrContext.h"
#include "XrDialogWindows.h"

namespace kelvra::xr {

// Where dialogs are built: GTK windows on the library's UI thread, or a fake in tests. Called
// from the dialog's caller thread (the progress thread for the progress box).
class TXrDialogHost {
 public:
  virtual ~TXrDialogHost() = default;
  // False when no window can be shown (no display).
  virtual bool Start() = 0;
  // The dialog's window handle, 0 when it cannot be built.
  virtual std::int64_t Build(const TXrDialogDef& dialog, std::shared_ptr<TXrDialogChannel> channel) = 0;
  virtual void Destroy(std::int64_t dialog) = 0;
  // Loads the HTML view's engine once, its data in dataFolder; false when pages cannot be shown.
  virtual bool PrepareHtml(const std::string& /*dataFolder*/) { return false; }
  // The system font, for the style sheet of HTML pages.
  virtual void SystemFont(std::string* family, double* points) {
    *family = "Sans";
    *points = 9;
  }
  // Adds an item to the component list; false when there is none.
  virtual bool AddComponent(const std::u16string& name, const std::u16string& description, std::int64_t state) = 0;
};

// The GTK windows of the UI thread.
TXrDialogHost& WindowDialogHost();

// Shows messages in message boxes once a dialog has found a display, else writes them to the log
// and standard error.
std::unique_ptr<TXrUserInterface> MakeDialogUserInterface();

// Callback: (event, dialog window handle, value) -> result.
using TXrDialogCallback = std::function<std::int64_t(std::int64_t, std::int64_t, std::int64_t)>;

constexpr std::int64_t kDialogClosedByUser = 2;
constexpr std::int64_t kDialogNotBuilt = 4;

// Runs the named dialog; returns the callback's non-zero result, 2 for the close button, or 4
// (after a message) when the dialog cannot be built: no definition, no display, or a dialog
// already running on this thread.
std::int64_t ShowDialogBox(TXrContext& context, std::u16string_view name, const TXrDialogCallback& callback,
                           TXrDialogHost& host = WindowDialogHost());

// Adds an item to the running dialog's component list; its state is 2 when state is 2, else 1
// when the variable key expands to "1", else 0.
std::int64_t AddDlgComponent(TXrContext& context, std::u16string_view name, std::u16string_view description,
                             std::u16string_view variableKey, std::int64_t state,
                             TXrDialogHost& host = WindowDialogHost());

// The control with that id in that dialog while the dialog exists, else 0. Any thread.
std::int64_t DialogItem(std::int64_t dialog, std::int64_t id);

// Starts the progress box and returns 0 once it stands (or at once when it cannot be built).
std::int64_t ShowProgressBox(TXrContext& context, const TXrDialogCallback& callback,
                             TXrDialogHost& host = WindowDialogHost());

// The shim: a window message to a window or control (0 for unknown handles). Post does not wait
// and refuses messages that carry pointers (0); it returns 1 when the message was queued.
std::int64_t SendWindowMessage(std::int64_t window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
std::int64_t PostWindowMessage(std::int64_t window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

}  // namespace kelvra::xr
