// The vertical scroll bar that a viewer draws on the right edge of its own canvas: an up button,
// a track with a thumb and a down button, in the viewer's colours and style. A plain state
// machine: pointer, wheel and timer handlers change the state and say whether the viewer must
// redraw; drawing goes to a TMarkdownSurface.
//
// The scroll position (Pos) is the number of pixels by which the document is moved up.
// Style bits: 1 frame around the bar, 2 inset thumb and framed buttons, 4 frame around the thumb,
// 8 grip lines; any non-zero style puts the bar flush against the canvas edge.
//
// Single-threaded (the viewer's thread).
#pragma once

#include <cstdint>

#include "KelvraMarkdownSurface.h"

namespace kelvra {

struct ScrollBar_Structure {
  int64_t Flags = 0;
  int64_t Pos = 0;
  int64_t Min = 0, Max = 0;
  double Ratio = 1;
  int64_t Minimum = 0, Maximum = 0, PageLength = 0;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  int64_t Repeat = 0;  // 0 none, 1 up button held, 2 down button held
  int64_t Delay = 0;   // timer ticks left before a held button repeats
  int64_t GrabY = -1;  // pointer y where the thumb was grabbed, -1 when not dragging
  int64_t Hide = 1;
  int64_t ThumbX = 0, ThumbY = 0, ThumbWidth = 0, ThumbHeight = 0;
  double Factor = 0;   // pixels of thumb travel per unit of Pos
  int64_t ThumbSize = 0;
  int64_t ThumbState = 0;  // 0 normal, 3 hovered, 4 pressed
  int64_t UpX = 0, UpY = 0, UpWidth = 0, UpHeight = 0, UpState = -1;
  int64_t DownX = 0, DownY = 0, DownWidth = 0, DownHeight = 0, DownState = -1;
  int64_t AreaX = 0, AreaY = 0, AreaWidth = 0, AreaHeight = 0;
};

struct TScrollBarColours {
  TColour BarFront = Rgb(100, 100, 100);
  TColour BarBack = Rgb(240, 240, 240);
  TColour BarBorder = Rgb(160, 160, 160);
  TColour BarButton = Rgb(240, 240, 240);
  TColour BarFocus = Rgb(0, 120, 215);
  TColour BarGadget = Rgb(240, 240, 240);
  TColour BarThumb = Rgb(200, 200, 200);
};

constexpr int64_t kPartNormal = 0;
constexpr int64_t kPartHovered = 3;
constexpr int64_t kPartPressed = 4;

class TMarkdownScrollBar {
 public:
  struct TResult {
    bool overBar = false;  // the pointer was on the bar: the viewer's own hit tests are skipped
    bool redraw = false;
  };

  // Adds the bar hidden, sizes given in unscaled pixels.
  void Add(int64_t x, int64_t y, int64_t width, int64_t height, int64_t minimum, int64_t maximum,
           int64_t pageLength);
  // Puts the bar at the right edge of a canvas of the given unscaled size.
  void Place(int64_t canvasWidth, int64_t canvasHeight);
  // Range, track and thumb from Minimum, Maximum and PageLength; returns to the top.
  void Recompute();

  bool IsShowing() const { return bar.Hide == 0; }
  void SetShowing(bool showing) { bar.Hide = showing ? 0 : 1; }
  int64_t Pos() const { return bar.Pos; }
  // Sets Pos within Min..Max; true when it changed.
  bool SetPos(int64_t pos);
  bool ScrollBy(int64_t delta) { return SetPos(bar.Pos + delta); }

  TResult OnLeftDown(int64_t x, int64_t y);
  TResult OnLeftUp(int64_t x, int64_t y);
  TResult OnMouseMove(int64_t x, int64_t y);
  // delta > 0 when the wheel turns away from the user.
  bool OnWheel(int64_t delta);
  // One tick of the 100 ms timer: repeats a held button.
  bool OnTimerTick();

  // Nothing while hidden. radius: the viewer's corner radius.
  void Draw(TMarkdownSurface& surface, int64_t radius);

  ScrollBar_Structure bar;
  TScrollBarColours colours;
  int64_t style = 0;
  TMarkdownDpi dpi;

 private:
  void Layout();  // buttons, track and thumb rectangles from the current state
  bool Contains(int64_t x, int64_t y) const;
  static bool In(int64_t x, int64_t y, int64_t bx, int64_t by, int64_t bw, int64_t bh) {
    return x >= bx && x < bx + bw && y >= by && y < by + bh;
  }
  void DrawButton(TMarkdownSurface& surface, int64_t x, int64_t y, int64_t w, int64_t h,
                  int64_t state, bool up);
};

}  // namespace kelvra
