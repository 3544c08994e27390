/*
 * Drives the scroll bar with plain pointer, wheel and timer calls and checks its position, the
 * state of its parts and what it draws. Except for the scaling test, the tests start from one
 * prepared bar, whose measures fix the expected numbers. A press only marks a button or grabs the
 * thumb; stepping and paging happen on release or, while a button is held, on timer ticks.
 * Positions stay between 0 and Max, and a hidden bar neither reacts nor draws.
 */
#include "KelvraMarkdownScrollBar.h"

#include <gtest/gtest.h>

#include "KelvraMarkdownRecordingSurface.h"

namespace kelvra {
namespace {

// A bar on a 200 x 300 canvas over a document of 1000 pixels with pages of 290: Max 711, track
// from y 20, 260 high, thumb 75 high.
TMarkdownScrollBar ShowingBar(int64_t style = 0) {
  TMarkdownScrollBar b;
  b.style = style;
  b.Add(200 - 19, 1, 18, 300 - 2, 0, 300, 300);
  b.Place(200, 300);
  // Both lengths must be set before Recompute, which derives the rest from them: Max is 1000 - 290
  // + 1 = 711, and the thumb is 260 * 290 / 1000 = 75 high.
  b.bar.PageLength = 290;
  b.bar.Maximum = 1000;
  b.Recompute();
  b.SetShowing(true);
  return b;
}

TEST(MarkdownScrollBar, Recompute) {
  TMarkdownScrollBar b = ShowingBar();
  EXPECT_EQ(0, b.bar.Min);
  EXPECT_EQ(711, b.bar.Max);
  EXPECT_EQ(181, b.bar.X);
  EXPECT_EQ(1, b.bar.Y);
  EXPECT_EQ(298, b.bar.Height);
  EXPECT_EQ(20, b.bar.AreaY);
  EXPECT_EQ(260, b.bar.AreaHeight);
  EXPECT_EQ(75, b.bar.ThumbSize);
  EXPECT_EQ(280, b.bar.DownY);
  ASSERT_TRUE(b.SetPos(400));
  b.Recompute();
  EXPECT_EQ(0, b.Pos());  // recomputing returns to the top
}

TEST(MarkdownScrollBar, TrackClicksPageUpToMax) {
  TMarkdownScrollBar b = ShowingBar();
  // A click on the track moves by the page length; the third would reach 870 and stops at 711. The
  // thumb then covers 205 to 280, so the fourth click at 250 lands on the thumb and moves nothing.
  const int64_t expected[] = {290, 580, 711, 711};
  for (int64_t pos : expected) {
    b.OnLeftDown(190, 250);
    const auto result = b.OnLeftUp(190, 250);
    EXPECT_TRUE(result.overBar);
    EXPECT_EQ(pos, b.Pos());
  }
  b.OnLeftUp(190, 25);  // above the thumb, which now sits at the bottom
  EXPECT_EQ(711 - 290, b.Pos());
  b.OnLeftUp(190, 10);  // up button
  EXPECT_EQ(711 - 290 - 12, b.Pos());
}

TEST(MarkdownScrollBar, HeldButtonRepeatsFromTheFourthTick) {
  TMarkdownScrollBar b = ShowingBar();
  EXPECT_TRUE(b.OnLeftDown(190, 285).redraw);
  EXPECT_EQ(kPartPressed, b.bar.DownState);
  const int64_t positions[] = {0, 0, 0, 12, 24, 36};
  for (int64_t pos : positions) {
    b.OnTimerTick();
    EXPECT_EQ(pos, b.Pos());
  }
  // The release makes a step of its own, 36 + 12 = 48, so a click shorter than four ticks still
  // moves the bar once.
  b.OnLeftUp(190, 285);
  EXPECT_EQ(48, b.Pos());
  EXPECT_FALSE(b.OnTimerTick());
  EXPECT_EQ(48, b.Pos());
  EXPECT_EQ(kPartNormal, b.bar.DownState);
}

TEST(MarkdownScrollBar, DragFollowsThePointerOnTheThumb) {
  TMarkdownScrollBar b = ShowingBar();
  b.OnLeftDown(190, 50);
  EXPECT_EQ(50, b.bar.GrabY);
  // The thumb has 260 - 75 = 185 pixels of travel for 711 positions, so 10 pixels are worth 38.
  EXPECT_TRUE(b.OnMouseMove(190, 60).redraw);
  EXPECT_EQ(38, b.Pos());  // 10 / (185 / 711)
  EXPECT_EQ(30, b.bar.ThumbY);
  // Repeating a point must not add its distance again; one pixel further is 11 * 711 / 185 = 42.
  b.OnMouseMove(190, 60);
  EXPECT_EQ(38, b.Pos());
  b.OnMouseMove(190, 61);
  EXPECT_EQ(42, b.Pos());
  b.OnMouseMove(190, 250);  // off the thumb: not followed
  EXPECT_EQ(42, b.Pos());
  b.OnLeftUp(190, 61);
  EXPECT_EQ(-1, b.bar.GrabY);
  EXPECT_TRUE(b.OnWheel(1));
  EXPECT_EQ(30, b.Pos());
  b.OnWheel(-100);
  EXPECT_EQ(711, b.Pos());
}

TEST(MarkdownScrollBar, HoverAndLeaving) {
  TMarkdownScrollBar b = ShowingBar();
  auto result = b.OnMouseMove(190, 10);
  EXPECT_TRUE(result.overBar);
  EXPECT_TRUE(result.redraw);
  EXPECT_EQ(kPartHovered, b.bar.UpState);
  result = b.OnMouseMove(190, 40);
  EXPECT_EQ(kPartHovered, b.bar.ThumbState);
  EXPECT_EQ(kPartNormal, b.bar.UpState);
  // Off the bar a redraw is still due, because the thumb has to lose its hover look.
  result = b.OnMouseMove(50, 40);
  EXPECT_FALSE(result.overBar);
  EXPECT_TRUE(result.redraw);
  EXPECT_EQ(kPartNormal, b.bar.ThumbState);
  // Hidden bars ignore the pointer.
  b.SetShowing(false);
  EXPECT_FALSE(b.OnLeftDown(190, 285).overBar);
  EXPECT_FALSE(b.OnWheel(-1));
}

TEST(MarkdownScrollBar, StylesPlaceAndFrame) {
  TRecordingSurface flat;
  TMarkdownScrollBar inset = ShowingBar(0);
  inset.Draw(flat, 0);
  const TScrollBarColours colours;
  EXPECT_EQ(181, inset.bar.X);
  EXPECT_TRUE(flat.OpsOf("outline", colours.BarBorder).empty());
  EXPECT_EQ(2u, flat.OpsOf("path", colours.BarFront).size());  // two chevrons

  TRecordingSurface framed;
  // Style 1 sits flush with the canvas edge, at 200 - 18 = 182 and over the full height, although
  // Add was given the inset position.
  TMarkdownScrollBar flush = ShowingBar(1);
  flush.Draw(framed, 0);
  EXPECT_EQ(182, flush.bar.X);
  EXPECT_EQ(0, flush.bar.Y);
  EXPECT_EQ(300, flush.bar.Height);
  const auto frames = framed.OpsOf("outline", colours.BarBorder);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(182, frames[0].x);
  EXPECT_EQ(300, frames[0].h);

  TRecordingSurface hidden;
  TMarkdownScrollBar off = ShowingBar();
  off.SetShowing(false);
  off.Draw(hidden, 0);
  EXPECT_TRUE(hidden.ops.empty());
}

TEST(MarkdownScrollBar, ScaledAt144Dpi) {
  TMarkdownScrollBar b;
  b.dpi = TMarkdownDpi{144, 144};
  // Place takes the unscaled size and scales it by 144 / 96 = 1.5: the width 18 becomes 27, and
  // the gap of 1 becomes 1.5, rounded to 2.
  b.Place(200, 300);  // a canvas of 300 x 450 pixels
  EXPECT_EQ(300 - 27 - 2, b.bar.X);
  EXPECT_EQ(27, b.bar.Width);
  EXPECT_EQ(2, b.bar.Y);
  EXPECT_EQ(450 - 3, b.bar.Height);
  b.bar.PageLength = 440;
  b.bar.Maximum = 2000;
  b.Recompute();
  b.SetShowing(true);
  b.OnLeftUp(b.bar.DownX + 1, b.bar.DownY + 1);
  EXPECT_EQ(18, b.Pos());  // dpiY(12)
  b.OnWheel(-2);
  EXPECT_EQ(54, b.Pos());
}

}  // namespace
}  // namespace kelvra
