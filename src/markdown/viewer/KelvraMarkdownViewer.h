// The Markdown viewer control, without a toolkit: it holds a document, its settings and its
// scroll bar, draws through the canvas it borrows, and answers the canvas's pointer, wheel, key
// and timer events with what the host must do (cursor, tool tip, link events, a popup menu).
//
// A host (a GTK widget, an installer dialog, a test) gives the viewer a TMarkdownCanvas, calls
// the operations, forwards events, applies each TMarkdownReaction, and calls Redraw() when a
// reaction asks for it. The viewer never opens a link: a click stores the link's target
// (Link()) and asks the host to post two events, the custom event 65536 and then the control
// event that the host acts on. Targets of in-document links ("HDG:" and a heading identifier)
// are reported too, after the viewer has scrolled to the heading.
//
// Coordinates are device pixels of the canvas. Borrows the canvas and the picture loader; both
// must outlive the viewer. Single-threaded: all calls on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownImages.h"
#include "KelvraMarkdownLayout.h"
#include "KelvraMarkdownScrollBar.h"
#include "KelvraMarkdownSurface.h"

namespace kelvra {

// The drawing area a viewer lives on.
class TMarkdownCanvas {
 public:
  virtual ~TMarkdownCanvas() = default;
  virtual bool Exists() const = 0;
  // Size in unscaled pixels.
  virtual int64_t Width() const = 0;
  virtual int64_t Height() const = 0;
  // A surface over the whole canvas, showing what was drawn once it is destroyed; null when the
  // canvas cannot be drawn on now. Also used for measuring.
  virtual std::unique_ptr<TMarkdownSurface> OpenSurface() = 0;
  // Loads the viewer's fonts: face at size points, for dpiY dots per inch.
  virtual void SetFonts(const std::string& face, double sizePoints, double dpiY) = 0;
};

// Creation flags.
enum : int64_t {
  kMarkdownAutoResize = 1,      // follow the size of the window
  kMarkdownNoFrame = 2,         // no frame around the page
  kMarkdownExistingCanvas = 4,  // draw on a canvas the host already has
  kMarkdownKeyboard = 8,        // the canvas takes the focus and answers keys
  kMarkdownFlatScrollBar = 0x2000,
  kMarkdownFullScrollBar = 0x4000,
};

// Event numbers posted to the host, all of event type 0x40000.
constexpr int64_t kMarkdownEventType = 0x40000;
constexpr int64_t kMarkdownLinkEvent = 65536;
constexpr int64_t kMarkdownTimerEvent = 65537;

enum class TMarkdownCursor { kUnchanged, kDefault, kHand };
enum class TMarkdownKey { kPageUp, kPageDown, kUp, kDown, kOther };

// What the host must do after an event.
struct TMarkdownReaction {
  bool redraw = false;
  TMarkdownCursor cursor = TMarkdownCursor::kUnchanged;
  bool setToolTip = false;    // show toolTip
  bool clearToolTip = false;
  std::u16string toolTip;
  bool postLinkEvents = false;  // the custom link event, then the control event
  bool showMenu = false;        // the popup menu the host attached, at the pointer
};

// Colours the host's desktop provides; each replaces its default when set.
struct TMarkdownSystemColours {
  std::optional<TColour> window, windowText, activeBorder, menu, grayText, buttonShadow,
      menuHighlight, scrollBar;
};

class TMarkdownViewer {
 public:
  // Sets up the viewer (defaults, scroll bar, fonts "Arial" 11) and draws.
  TMarkdownViewer(TMarkdownCanvas& canvas, int64_t flags, TMarkdownDpi dpi,
                  TMarkdownImageLoader* loader,
                  const TMarkdownSystemColours& systemColours = TMarkdownSystemColours());
  TMarkdownViewer(const TMarkdownViewer&) = delete;
  TMarkdownViewer& operator=(const TMarkdownViewer&) = delete;

  // ---- Operations ----
  // Replaces the document; a non-empty folder also becomes the base folder for pictures.
  void SetText(std::u16string_view text, const std::string& folder = "");
  void SetFont(const std::string& face, double sizePoints);
  void SetFolder(const std::string& folder) { images.SetFolder(folder); }
  const std::string& Folder() const { return images.Folder(); }
  // 1 corner radius, 2..5 left, right, top, bottom margin, 6 list indent, 7 line factor,
  // 8 scroll bar style; any other number only redraws.
  void SetAttribute(int64_t attribute, int64_t value);
  // Target of the last clicked link; empty before any click.
  const std::u16string& Link() const { return link; }
  void SetMenu(int64_t popupMenu) { menu = popupMenu; }

  // ---- Events of the canvas ----
  TMarkdownReaction OnResize();
  TMarkdownReaction OnMouseMove(int64_t x, int64_t y);
  TMarkdownReaction OnLeftDown(int64_t x, int64_t y);
  TMarkdownReaction OnLeftUp(int64_t x, int64_t y);
  // delta > 0 when the wheel turns away from the user.
  TMarkdownReaction OnWheel(int64_t delta);
  TMarkdownReaction OnKeyDown(TMarkdownKey key);
  TMarkdownReaction OnRightClick();
  // The shared 100 ms timer.
  TMarkdownReaction OnTimerTick();

  // One drawing of the whole canvas.
  void Redraw();
  // Draws, shows or hides the scroll bar as the document needs, and draws again.
  void UpdateView();

  int64_t Flags() const { return flags; }
  const TMarkdownDocument& Document() const { return doc; }
  const TMarkdownScrollBar& ScrollBar() const { return bar; }
  const TMarkdownFrame& Frame() const { return frame; }
  const TMarkdownStyle& Style() const { return style; }
  const std::u16string& Text() const { return text; }
  bool ToolTipShown() const { return toolTipShown; }

 private:
  void Measure();
  bool ApplyScrollBarRule();  // true when the bar changed between shown and hidden
  std::u16string ToolTipAt(int64_t x, int64_t y, bool* hand, bool* found) const;
  int64_t LinkAt(int64_t x, int64_t y) const;
  std::u16string LinkTarget(const Link_Structure& l, std::u16string* title) const;

  // Borrowed.
  TMarkdownCanvas& canvas;
  // Constant after construction.
  const int64_t flags;
  const TMarkdownDpi dpi;
  // The viewer's state.
  TMarkdownImages images;
  TMarkdownDocument doc;
  TMarkdownStyle style;
  TMarkdownScrollBar bar;
  TMarkdownFrame frame;
  std::u16string text;
  std::u16string link;
  std::string fontFace = "Arial";
  double fontSize = 11;
  int64_t menu = 0;
  bool toolTipShown = false;
};

// The canvas size that follows a window: the size at creation plus the window's growth since.
struct TMarkdownSize {
  int64_t width = 0;
  int64_t height = 0;
};
TMarkdownSize AutoResizedCanvas(TMarkdownSize canvasAtCreation, TMarkdownSize windowAtCreation,
                                TMarkdownSize windowNow);

}  // namespace kelvra
