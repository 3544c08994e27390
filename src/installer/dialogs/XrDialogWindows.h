// The dialog windows on GTK: builds a dialog from its definition on the UI thread, keeps every
// window and control under a numeric handle, answers the window messages of the shim, and sends
// what the user does to the dialog's caller as events. Controls with an id are entered in the
// control registry, which any thread may read.
//
// Everything but the registry and the channel runs on the UI thread (TXrUiThread).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "XrDialogDefinition.h"
#include "XrUiThread.h"

namespace kelvra::xr {

// What a dialog's caller hears from its window.
struct TXrDialogEvent {
  enum class TKind {
    kControl,           // value: the id of a registered control
    kEnter,             // the Enter key
    kCloseButton,       // the window's close button (or WM_CLOSE)
    kCloseMessage,      // message 1038
    kLink,              // a link clicked in a Markdown or rich view: link
    kComponentToggled,  // item of the component list now has state
  };
  TKind kind = TKind::kControl;
  std::int64_t value = 0;
  std::int64_t item = 0;
  std::int64_t state = 0;
  std::u16string link;
};

// The way between one dialog window and its caller.
struct TXrDialogChannel {
  TXrEventQueue<TXrDialogEvent> events;
  bool isProgressBox = false;             // set before the build: no Enter key, no "F" focus
  std::atomic<bool> isCloseRequested{false};  // message 1038 arrived
};

// Control registry: (dialog, id) -> control handle. Any thread.
class TXrControlRegistry {
 public:
  void Add(std::int64_t dialog, std::int64_t id, std::int64_t control);
  void RemoveDialog(std::int64_t dialog);
  std::int64_t Find(std::int64_t dialog, std::int64_t id) const;

 private:
  mutable std::mutex mutex;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> controls;
};

TXrControlRegistry& ControlRegistry();

// Window messages the shim understands (their Windows numbers, so callers written for the
// original interface keep working).
namespace msg {
constexpr std::uint32_t kEnable = 0x000A;         // wParam: 0 disables, else enables
constexpr std::uint32_t kSetText = 0x000C;        // lParam: UTF-16 text
constexpr std::uint32_t kGetText = 0x000D;        // wParam: buffer units, lParam: buffer
constexpr std::uint32_t kGetTextLength = 0x000E;
constexpr std::uint32_t kClose = 0x0010;
// The dialog's keyboard cues (for a control, those of its dialog): kUiStateHideFocus when it
// hides its focus indicator, kUiStateHideAccel when it hides the shortcut underlines.
constexpr std::uint32_t kQueryUiState = 0x0129;
constexpr std::int64_t kUiStateHideFocus = 0x1;
constexpr std::int64_t kUiStateHideAccel = 0x2;
constexpr std::uint32_t kGetCheck = 0x00F0;
constexpr std::uint32_t kSetCheck = 0x00F1;       // wParam: 1 checked, 0 clear
constexpr std::uint32_t kClick = 0x00F5;
constexpr std::uint32_t kComboGetCount = 0x0146;
constexpr std::uint32_t kComboGetSelection = 0x0147;
constexpr std::uint32_t kComboSetSelection = 0x014E;  // wParam: index, -1 for none
constexpr std::uint32_t kProgressSetRange = 0x0401;   // lParam: low word min, high word max
constexpr std::uint32_t kProgressSetPosition = 0x0402;
constexpr std::uint32_t kProgressSetRange32 = 0x0406;  // wParam min, lParam max
constexpr std::uint32_t kProgressGetPosition = 0x0408;
constexpr std::uint32_t kCloseProgressBox = 0x040E;   // 1038
// Our own (in the range Windows leaves to applications): lParam points at four 32-bit integers
// that receive left, top, right and bottom of the control in pixels of its dialog's client area;
// for the dialog itself, its client area. 1 when filled, 0 for a control that is not shown.
constexpr std::uint32_t kGetRect = 0x8001;
}  // namespace msg

// Whether a message carries a pointer (such messages cannot be posted).
bool MessageCarriesPointer(std::uint32_t message);

class TXrDialogWindows {
 public:
  static TXrDialogWindows& Instance();  // UI thread

  // Builds and shows the dialog; returns its window handle, or 0 when it cannot be built.
  virtual std::int64_t Build(const TXrDialogDef& dialog, std::shared_ptr<TXrDialogChannel> channel) = 0;
  // Unbinds its viewers, removes its controls from the registry, remembers its position and
  // closes the window.
  virtual void Destroy(std::int64_t dialog) = 0;
  // Adds an item to the last component list built; false when there is none.
  virtual bool AddComponent(const std::u16string& name, const std::u16string& description,
                            std::int64_t state) = 0;
  // A window message to a window or control; 0 for an unknown handle.
  virtual std::int64_t Send(std::int64_t window, std::uint32_t message, std::uint64_t wParam,
                            std::int64_t lParam) = 0;
  // Loads and probes the HTML plug-in once, its data in dataFolder; false when HTML views
  // cannot be shown.
  virtual bool PrepareHtml(const std::string& dataFolder) = 0;
  // The display's dots per inch (96 before the first dialog).
  virtual double Dpi() const = 0;
  // The system's font: its family and size in points.
  virtual std::string FontFamily() const = 0;
  virtual double FontPoints() const = 0;

 protected:
  virtual ~TXrDialogWindows() = default;
};

}  // namespace kelvra::xr
