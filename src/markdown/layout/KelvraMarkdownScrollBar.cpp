/*
 * Keeps a scroll position and derives from it the rectangles that pointer tests and drawing share.
 * Recompute turns the document range into limits, thumb size and travel factor; Layout turns those
 * and Pos into rectangles. Pointer, wheel and timer handlers move the position through SetPos,
 * which limits it and lays out again. The scale must be set before Add, and Recompute must follow
 * a change of height, page length or maximum, because Place and Layout keep the old thumb size.
 */
#include "KelvraMarkdownScrollBar.h"

#include <algorithm>
#include <cmath>

namespace kelvra {

void TMarkdownScrollBar::Add(int64_t x, int64_t y, int64_t width, int64_t height, int64_t minimum,
                             int64_t maximum, int64_t pageLength) {
  bar = ScrollBar_Structure();
  bar.X = dpi.X(static_cast<double>(x));
  bar.Y = dpi.Y(static_cast<double>(y));
  bar.Width = dpi.X(static_cast<double>(width));
  bar.Height = dpi.Y(static_cast<double>(height));
  bar.Minimum = minimum;
  bar.Maximum = maximum;
  bar.PageLength = pageLength;
  Recompute();
}

// Renews rectangles only: Pos, ThumbSize and Factor stay as the last Recompute left them, so
// placing the bar does not scroll. On a canvas 300 wide at 96 dpi the bar starts at 282 with a
// style and at 281 without.
void TMarkdownScrollBar::Place(int64_t canvasWidth, int64_t canvasHeight) {
  const int64_t cw = dpi.X(static_cast<double>(canvasWidth));
  const int64_t ch = dpi.Y(static_cast<double>(canvasHeight));
  bar.Width = dpi.X(18);
  if (style != 0) {
    bar.X = cw - dpi.X(18);
    bar.Y = 0;
    bar.Height = ch;
  } else {
    bar.X = cw - dpi.X(18) - dpi.X(1);
    bar.Y = dpi.Y(1);
    bar.Height = ch - dpi.Y(2);
  }
  Layout();
}

// Example at 96 dpi: height 400, Maximum 1600 and PageLength 400 give Max 1201, Ratio 0.25, a
// track of 362, a thumb of 90 and a Factor of 272 / 1201, about 0.23.
void TMarkdownScrollBar::Recompute() {
  bar.Min = bar.Minimum;
  bar.Max = bar.Maximum - bar.PageLength + 1;
  bar.Ratio = bar.Maximum > 0 ? static_cast<double>(bar.PageLength) / static_cast<double>(bar.Maximum)
                              : 1.0;
  bar.Pos = bar.Min;
  bar.AreaHeight = bar.Height - dpi.Y(36) - dpi.Y(2);
  bar.ThumbSize = static_cast<int64_t>(std::floor(static_cast<double>(bar.AreaHeight) * bar.Ratio));
  // Factor 0 marks a bar with nothing to scroll; it avoids a division by zero and keeps the thumb
  // at the top.
  bar.Factor = bar.Max > bar.Min ? static_cast<double>(bar.AreaHeight - bar.ThumbSize) /
                                       static_cast<double>(bar.Max - bar.Min)
                                 : 0.0;
  Layout();
}

void TMarkdownScrollBar::Layout() {
  bar.UpX = bar.X + dpi.X(1);
  bar.UpY = bar.Y + dpi.Y(1);
  bar.UpWidth = bar.Width - dpi.X(2);
  bar.UpHeight = dpi.Y(18);
  bar.DownX = bar.UpX;
  bar.DownY = bar.Y + bar.Height - dpi.Y(18) - dpi.Y(1);
  bar.DownWidth = bar.UpWidth;
  bar.DownHeight = dpi.Y(18);
  bar.AreaX = bar.X;
  bar.AreaY = bar.Y + dpi.Y(18) + dpi.Y(1);
  bar.AreaWidth = bar.Width;
  bar.AreaHeight = bar.Height - dpi.Y(36) - dpi.Y(2);
  bar.ThumbX = bar.X;
  // At Pos = Max the product is AreaHeight - ThumbSize, so the thumb touches the end of the track.
  bar.ThumbY = bar.AreaY + std::llround(static_cast<double>(bar.Pos - bar.Min) * bar.Factor);
  bar.ThumbWidth = bar.Width;
  bar.ThumbHeight = bar.ThumbSize;
  if (style & 2) {
    bar.ThumbY += dpi.Y(1);
    bar.ThumbHeight -= dpi.Y(2);
  }
}

bool TMarkdownScrollBar::SetPos(int64_t pos) {
  // The outer max wins when the document is shorter than the page and Max lies below Min, so Pos
  // then stays at Min.
  const int64_t limited = std::max(bar.Min, std::min(pos, bar.Max));
  if (limited == bar.Pos) return false;
  bar.Pos = limited;
  Layout();
  return true;
}

bool TMarkdownScrollBar::Contains(int64_t x, int64_t y) const {
  return In(x, y, bar.X, bar.Y, bar.Width, bar.Height);
}

// Pressing only arms a part: buttons start the repeat countdown and the thumb remembers the
// pointer. The single step or page jump happens on release.
TMarkdownScrollBar::TResult TMarkdownScrollBar::OnLeftDown(int64_t x, int64_t y) {
  TResult result;
  if (!IsShowing() || !Contains(x, y)) return result;
  result.overBar = true;
  if (In(x, y, bar.UpX, bar.UpY, bar.UpWidth, bar.UpHeight)) {
    bar.UpState = kPartPressed;
    bar.Delay = 3;
    bar.Repeat = 1;
    result.redraw = true;
  } else if (In(x, y, bar.DownX, bar.DownY, bar.DownWidth, bar.DownHeight)) {
    bar.DownState = kPartPressed;
    bar.Delay = 3;
    bar.Repeat = 2;
    result.redraw = true;
  } else if (In(x, y, bar.ThumbX, bar.ThumbY, bar.ThumbWidth, bar.ThumbHeight)) {
    bar.ThumbState = kPartPressed;
    bar.GrabY = y;
    result.redraw = true;
  }
  return result;
}

// Ends a press or drag wherever the pointer is, then scrolls by the part under it: 12 scaled
// pixels on a button, one page on the track beside the thumb.
TMarkdownScrollBar::TResult TMarkdownScrollBar::OnLeftUp(int64_t x, int64_t y) {
  TResult result;
  if (!IsShowing()) return result;
  const bool wasPressed = bar.UpState == kPartPressed || bar.DownState == kPartPressed ||
                          bar.ThumbState == kPartPressed;
  bar.GrabY = -1;
  bar.Repeat = 0;
  if (bar.UpState == kPartPressed) bar.UpState = kPartNormal;
  if (bar.DownState == kPartPressed) bar.DownState = kPartNormal;
  if (bar.ThumbState == kPartPressed) bar.ThumbState = kPartNormal;
  result.redraw = wasPressed;
  if (!Contains(x, y)) return result;
  result.overBar = true;
  int64_t step = 0;
  if (In(x, y, bar.UpX, bar.UpY, bar.UpWidth, bar.UpHeight)) {
    // Negated after scaling, since the scale turns every value below 1 into 0.
    step = -dpi.Y(12);
  } else if (In(x, y, bar.DownX, bar.DownY, bar.DownWidth, bar.DownHeight)) {
    step = dpi.Y(12);
  } else if (y < bar.ThumbY) {
    step = -bar.PageLength;
  } else if (y >= bar.ThumbY + bar.ThumbHeight) {
    step = bar.PageLength;
  }
  if (step != 0) ScrollBy(step);
  result.redraw = true;
  return result;
}

TMarkdownScrollBar::TResult TMarkdownScrollBar::OnMouseMove(int64_t x, int64_t y) {
  TResult result;
  if (!IsShowing()) return result;
  const ScrollBar_Structure before = bar;
  const auto settle = [](int64_t& state) {
    if (state == kPartHovered) state = kPartNormal;
  };
  if (!Contains(x, y)) {
    settle(bar.UpState);
    settle(bar.DownState);
    settle(bar.ThumbState);
  } else {
    result.overBar = true;
    if (In(x, y, bar.UpX, bar.UpY, bar.UpWidth, bar.UpHeight)) {
      if (bar.UpState != kPartPressed) bar.UpState = kPartHovered;
      settle(bar.ThumbState);
    } else if (In(x, y, bar.DownX, bar.DownY, bar.DownWidth, bar.DownHeight)) {
      if (bar.DownState != kPartPressed) bar.DownState = kPartHovered;
      settle(bar.ThumbState);
    } else {
      // Sliding off a button onto the rest of the bar cancels its repeat as well as its pressed
      // look.
      bar.Repeat = 0;
      bar.UpState = kPartNormal;
      bar.DownState = kPartNormal;
      if (y >= bar.ThumbY && y < bar.ThumbY + bar.ThumbHeight) {
        if (bar.GrabY < 0) {
          if (bar.ThumbState != kPartPressed) bar.ThumbState = kPartHovered;
        } else if (y != bar.GrabY && bar.Factor > 0) {
          // Converts pointer travel into document pixels: with a Factor of 0.25, 3 pixels scroll
          // by 12.
          const double moved = static_cast<double>(y - bar.GrabY) / bar.Factor;
          int64_t delta = std::llround(moved);
          // With a Factor above 2, one pixel of travel rounds to 0; the smallest step keeps the
          // drag moving.
          if (delta == 0) delta = y > bar.GrabY ? 1 : -1;
          ScrollBy(delta);
          // The next move counts from here; otherwise earlier travel would be added again.
          bar.GrabY = y;
          result.redraw = true;
        }
      } else {
        settle(bar.ThumbState);
      }
    }
  }
  if (before.UpState != bar.UpState || before.DownState != bar.DownState ||
      before.ThumbState != bar.ThumbState) {
    result.redraw = true;
  }
  return result;
}

bool TMarkdownScrollBar::OnWheel(int64_t delta) {
  if (!IsShowing()) return false;
  return ScrollBy(-dpi.Y(12) * delta);
}

// After a press three ticks only count down, so repeating starts on the fourth.
bool TMarkdownScrollBar::OnTimerTick() {
  if (bar.Repeat == 0) return false;
  if (bar.Delay != 0) {
    --bar.Delay;
    return false;
  }
  return ScrollBy(bar.Repeat == 1 ? -dpi.Y(12) : dpi.Y(12));
}

// The arrow is an open path of three points around the button's centre, 8 wide and 4 high at 96
// dpi. As y grows downwards, the up arrow has its tip at the smaller y.
void TMarkdownScrollBar::DrawButton(TMarkdownSurface& surface, int64_t x, int64_t y, int64_t w,
                                    int64_t h, int64_t state, bool up) {
  const double focus = state == kPartHovered ? 0.1 : state == kPartPressed ? 0.2 : 0.0;
  surface.FillBox(x, y, w, h, MixColours(colours.BarFocus, colours.BarButton, focus));
  if (style & 2) {
    surface.OutlineBox(x, y, w, h, MixColours(colours.BarFocus, colours.BarBorder, focus));
  }
  const double cx = static_cast<double>(x) + static_cast<double>(w) / 2.0;
  const double cy = static_cast<double>(y) + static_cast<double>(h) / 2.0;
  const double half = static_cast<double>(dpi.X(8)) / 2.0;
  const double rise = static_cast<double>(dpi.X(4)) / 2.0;
  const double tip = up ? cy - rise : cy + rise;
  const double foot = up ? cy + rise : cy - rise;
  surface.StrokePath({{cx - half, foot}, {cx, tip}, {cx + half, foot}}, 2.0, colours.BarFront);
}

// Layout runs again so that a style changed since the last layout takes effect. Later parts cover
// earlier ones: ground, track, thumb with its grips, frames, then buttons.
void TMarkdownScrollBar::Draw(TMarkdownSurface& surface, int64_t radius) {
  if (!IsShowing()) return;
  Layout();
  if (bar.UpState < 0) bar.UpState = kPartNormal;
  if (bar.DownState < 0) bar.DownState = kPartNormal;
  // Measured between the buttons, because parts scaled separately can round differently: at 144
  // dpi two times 18 and two times 1 give 58, while 36 and 2 give 57.
  const int64_t areaHeight = bar.DownY - bar.AreaY;
  surface.FillBox(bar.X, bar.Y, bar.Width, bar.Height, colours.BarGadget);
  surface.FillBox(bar.AreaX, bar.AreaY, bar.AreaWidth, areaHeight, colours.BarBack);
  const double focus =
      bar.ThumbState == kPartHovered ? 0.1 : bar.ThumbState == kPartPressed ? 0.2 : 0.0;
  const TColour thumb = MixColours(colours.BarFocus, colours.BarThumb, focus);
  if (bar.ThumbHeight > 0) {
    if (radius > 0) {
      surface.FillRoundBox(bar.ThumbX, bar.ThumbY, bar.ThumbWidth, bar.ThumbHeight, radius, thumb);
    } else {
      surface.FillBox(bar.ThumbX, bar.ThumbY, bar.ThumbWidth, bar.ThumbHeight, thumb);
    }
  }
  if ((style & 8) && bar.ThumbSize > dpi.Y(10)) {
    // Centres three lines that are 7 high together at 96 dpi: in a thumb of 90 the first lies 42
    // below ThumbY.
    const int64_t first =
        bar.ThumbY + std::llround(static_cast<double>(bar.ThumbSize - dpi.Y(7)) / 2.0);
    for (int64_t offset : {int64_t{0}, dpi.Y(3), dpi.Y(6)}) {
      surface.FillBox(bar.ThumbX + dpi.X(4), first + offset, bar.ThumbWidth - dpi.X(8), dpi.Y(1),
                      colours.BarFront);
    }
  }
  if ((style & 4) && bar.ThumbHeight > 0) {
    surface.OutlineBox(bar.ThumbX, bar.ThumbY, bar.ThumbWidth, bar.ThumbHeight, colours.BarBorder);
  }
  if (style & 1) surface.OutlineBox(bar.X, bar.Y, bar.Width, bar.Height, colours.BarBorder);
  DrawButton(surface, bar.UpX, bar.UpY, bar.UpWidth, bar.UpHeight, bar.UpState, true);
  DrawButton(surface, bar.DownX, bar.DownY, bar.DownWidth, bar.DownHeight, bar.DownState, false);
}

}  // namespace kelvra
