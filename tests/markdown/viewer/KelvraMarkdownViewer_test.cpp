// The viewer control driven like a host would, on a fake canvas that records every drawing with
// the fixed metrics of the recording surface (text units 7 pixels wide, lines 17 high).
#include "KelvraMarkdownViewer.h"

#include <gtest/gtest.h>

#include "KelvraMarkdownRecordingSurface.h"

namespace kelvra {
namespace {

// Hands out the canvas's recording surface for one drawing.
class TBorrowedSurface final : public TMarkdownSurface {
 public:
  // The viewer owns and destroys the surface it opens, so it gets this thin forwarder. The
  // recording itself belongs to the canvas and can still be read after the drawing has ended.
  explicit TBorrowedSurface(TRecordingSurface& target) : s(target) {}
  void SelectFont(int64_t code) override { s.SelectFont(code); }
  int64_t TextWidth(TU16View t) override { return s.TextWidth(t); }
  int64_t TextHeight(TU16View t) override { return s.TextHeight(t); }
  void DrawText(int64_t x, int64_t y, TU16View t, TColour c) override { s.DrawText(x, y, t, c); }
  void FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour c) override { s.FillBox(x, y, w, h, c); }
  void OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour c) override { s.OutlineBox(x, y, w, h, c); }
  void FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, TColour c) override {
    s.FillRoundBox(x, y, w, h, r, c);
  }
  void OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, TColour c) override {
    s.OutlineRoundBox(x, y, w, h, r, c);
  }
  void DrawLine(int64_t a, int64_t b, int64_t c, int64_t d, TColour k) override { s.DrawLine(a, b, c, d, k); }
  void StrokePath(const std::vector<TPoint>& p, double w, TColour c) override { s.StrokePath(p, w, c); }
  void DrawImage(const TMarkdownImage& i, int64_t x, int64_t y) override { s.DrawImage(i, x, y); }

 private:
  TRecordingSurface& s;
};

// Stands in for the host's window. Its size and existence are plain fields that a test changes
// directly, while the counter and the recording show what the viewer did with it.
class TFakeCanvas final : public TMarkdownCanvas {
 public:
  bool Exists() const override { return exists; }
  int64_t Width() const override { return width; }
  int64_t Height() const override { return height; }
  std::unique_ptr<TMarkdownSurface> OpenSurface() override {
    ++opened;
    // Starting each surface with an empty list keeps earlier drawings out of the checks, so a text
    // counted once was drawn once since the last opening. The counter is never reset; tests
    // compare it with a value taken before.
    recording.ops.clear();
    return std::make_unique<TBorrowedSurface>(recording);
  }
  void SetFonts(const std::string& face, double size, double) override {
    fontFace = face;
    fontSize = size;
  }

  bool exists = true;
  int64_t width = 200;
  int64_t height = 100;
  int opened = 0;
  std::string fontFace;
  double fontSize = 0;
  TRecordingSurface recording;
};

struct TViewerTest : testing::Test {
  TFakeCanvas canvas;
  TFakeImageLoader loader;
  // Declared after the canvas and the loader so that it is destroyed before them; it works with
  // both by reference or pointer.
  std::unique_ptr<TMarkdownViewer> viewer;

  void Create(int64_t flags = 0) {
    viewer = std::make_unique<TMarkdownViewer>(canvas, flags, TMarkdownDpi{}, &loader);
  }
  void SetText(const std::string& text, const std::string& folder = "") {
    viewer->SetText(Utf8ToUtf16(text), folder);
  }
  // Clicks the middle of a hit area.
  TMarkdownReaction Click(const Link_Structure& l) {
    // The point is computed before the press because the area may be an element of the viewer's
    // own document, whose coordinates are filled in by drawing. Press and release must hit the
    // same link for its target to be reported.
    const int64_t x = l.X + l.Width / 2;
    const int64_t y = l.Y + l.Height / 2;
    viewer->OnLeftDown(x, y);
    return viewer->OnLeftUp(x, y);
  }
  std::string LongText(int paragraphs) {
    std::string text;
    // The blank line makes each entry a paragraph of its own. Ten of them, at 17 pixels a line,
    // already exceed the canvas height of 100.
    for (int i = 0; i < paragraphs; ++i) text += "Paragraph " + std::to_string(i) + "\n\n";
    return text;
  }
};

TEST_F(TViewerTest, CreationLoadsFontsAndDraws) {
  Create();
  EXPECT_EQ("Arial", canvas.fontFace);
  EXPECT_EQ(11, canvas.fontSize);
  EXPECT_GT(canvas.opened, 0);
  EXPECT_EQ(u"", viewer->Link());
  EXPECT_FALSE(viewer->ScrollBar().IsShowing());
  EXPECT_EQ(0, viewer->ScrollBar().style);
  // The flag given at creation decides the bar's style number: 0 without a flag, 1 for flat, 15
  // for full.
  TMarkdownViewer flat(canvas, kMarkdownFlatScrollBar, TMarkdownDpi{}, &loader);
  EXPECT_EQ(1, flat.ScrollBar().style);
  TMarkdownViewer full(canvas, kMarkdownFullScrollBar, TMarkdownDpi{}, &loader);
  EXPECT_EQ(15, full.ScrollBar().style);
}

TEST_F(TViewerTest, FolderAndText) {
  Create();
  viewer->SetFolder("/docs");
  EXPECT_EQ("/docs/", viewer->Folder());
  viewer->SetFolder("/docs/");
  EXPECT_EQ("/docs/", viewer->Folder());
  SetText("a", "");
  EXPECT_EQ("/docs/", viewer->Folder());  // an empty folder keeps the old one
  SetText("b", "/other");
  EXPECT_EQ("/other/", viewer->Folder());
  EXPECT_EQ(u"b", viewer->Text());
}

TEST_F(TViewerTest, UnknownAttributeOnlyRedraws) {
  Create();
  SetText("text");
  const int before = canvas.opened;
  // This has to be a copy: a reference would follow the viewer's style, and the comparisons below
  // would hold whatever changed.
  const TMarkdownStyle style = viewer->Style();
  viewer->SetAttribute(9, 42);
  EXPECT_EQ(before + 1, canvas.opened);
  EXPECT_EQ(style.MarginLeft, viewer->Style().MarginLeft);
  EXPECT_EQ(style.Radius, viewer->Style().Radius);
  viewer->SetAttribute(2, 20);
  EXPECT_EQ(20, viewer->Style().MarginLeft);
  EXPECT_EQ(1u, canvas.recording.TextsOf(u"text").size());
  EXPECT_EQ(20, canvas.recording.TextsOf(u"text")[0].x);
  // Item heights come from measuring, so a redraw alone would keep the old one. The text height 16
  // times the new factor 2 gives 32.
  viewer->SetAttribute(7, 2);
  EXPECT_EQ(2.0f, viewer->Style().LineFactor);
  EXPECT_EQ(32, viewer->Document().Items[0].Height);  // measured again with the new factor
}

TEST_F(TViewerTest, ScrollBarOnlyForLongDocuments) {
  Create();
  SetText("short");
  EXPECT_FALSE(viewer->ScrollBar().IsShowing());
  EXPECT_EQ(195, viewer->Frame().RightX);
  SetText(LongText(10));
  EXPECT_TRUE(viewer->ScrollBar().IsShowing());
  // The bar takes its 18 pixels from the text, so the document is laid out again against the
  // narrower edge.
  EXPECT_EQ(195 - 18, viewer->Frame().RightX);
  EXPECT_GT(viewer->Frame().DocHeight, 100);
  EXPECT_EQ(viewer->Frame().DocHeight, viewer->ScrollBar().bar.Maximum);
  // The page is the canvas height less the margins, 100 - 5 - 5 = 90.
  EXPECT_EQ(90, viewer->ScrollBar().bar.PageLength);
  SetText("short again");
  EXPECT_FALSE(viewer->ScrollBar().IsShowing());
}

TEST_F(TViewerTest, ClickingLinksReportsTheirTargets) {
  Create();
  SetText("[one](http://one \"First\") [two][ref] [three][undefined]\n[ref]: http://two");
  const auto& links = viewer->Document().Links;
  ASSERT_EQ(3u, links.size());
  const int64_t x = links[0].X + 2;
  const int64_t y = links[0].Y + 2;
  // The press only marks the link and asks for a redraw to show it. The target is reported on
  // release, which also removes the mark and therefore needs a redraw again.
  EXPECT_TRUE(viewer->OnLeftDown(x, y).redraw);
  EXPECT_EQ(1, viewer->Document().Links[0].Pressed);
  const TMarkdownReaction up = viewer->OnLeftUp(x, y);
  EXPECT_TRUE(up.postLinkEvents);
  EXPECT_TRUE(up.redraw);
  EXPECT_EQ(u"http://one", viewer->Link());
  EXPECT_EQ(0, viewer->Document().Links[0].Pressed);

  EXPECT_TRUE(Click(links[1]).postLinkEvents);
  EXPECT_EQ(u"http://two", viewer->Link());
  // An undefined reference reports the previous target again.
  EXPECT_TRUE(Click(links[2]).postLinkEvents);
  EXPECT_EQ(u"http://two", viewer->Link());

  // A press that ends elsewhere clears the mark and reports nothing.
  viewer->OnLeftDown(x, y);
  // The point 150, 90 is blank: the three links end before x 100 on the first line.
  const TMarkdownReaction away = viewer->OnLeftUp(150, 90);
  EXPECT_FALSE(away.postLinkEvents);
  EXPECT_EQ(0, viewer->Document().Links[0].Pressed);
}

TEST_F(TViewerTest, HeadingLinksScroll) {
  Create();
  // The name in braces becomes the heading's key after the HDG: prefix, which is what the link's
  // target must match. The paragraphs between them make the document long enough to scroll.
  SetText("[to the end](HDG:end)\n\n" + LongText(12) + "# The end {end}\nlast");
  ASSERT_TRUE(viewer->ScrollBar().IsShowing());
  const TMarkdownReaction r = Click(viewer->Document().Links[0]);
  // The host is told about the link even though the viewer has already scrolled to the heading by
  // itself.
  EXPECT_TRUE(r.postLinkEvents);
  EXPECT_EQ(u"HDG:end", viewer->Link());
  const int64_t heading = viewer->Document().HeadingPositions.at(u"HDG:end");
  // With only one line below it, the heading may lie further down than the bar can go, so the
  // expected position is capped at Max.
  EXPECT_EQ(std::min(heading, viewer->ScrollBar().bar.Max), viewer->ScrollBar().Pos());
  EXPECT_GT(viewer->ScrollBar().Pos(), 0);
}

TEST_F(TViewerTest, ToolTipsAndCursors) {
  Create();
  SetText("[a](http://a \"Title A\") [b](http://b) see[^n] HTML [?t]\n"
          "[^n]: The note.\n*[HTML]: Hyper Text\n[?t]: Term text");
  const TMarkdownDocument& doc = viewer->Document();
  struct Case {
    const char* label;
    int64_t x, y;
    const char16_t* tip;
  } const cases[] = {
      {"titled link", doc.Links[0].X + 1, doc.Links[0].Y + 1, u"Title A"},
      {"untitled link", doc.Links[1].X + 1, doc.Links[1].Y + 1, u"http://b"},
      {"footnote", doc.FootnoteRefs[0].X + 1, doc.FootnoteRefs[0].Y + 1, u"The note."},
      {"abbreviation", doc.AbbreviationHits[0].X + 1, doc.AbbreviationHits[0].Y + 1,
       u"Hyper Text"},
      {"glossary", doc.GlossaryRefs[0].X + 1, doc.GlossaryRefs[0].Y + 1, u"Term text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TMarkdownReaction over = viewer->OnMouseMove(c.x, c.y);
    EXPECT_TRUE(over.setToolTip);
    EXPECT_EQ(c.tip, over.toolTip);
    EXPECT_EQ(TMarkdownCursor::kHand, over.cursor);
    EXPECT_TRUE(viewer->ToolTipShown());
    // Set once while it shows.
    EXPECT_FALSE(viewer->OnMouseMove(c.x, c.y).setToolTip);
    // Leaving for a blank spot takes the tip away, which the next case relies on: a tip is set
    // only while none is showing.
    const TMarkdownReaction off = viewer->OnMouseMove(150, 90);
    EXPECT_TRUE(off.clearToolTip);
    EXPECT_EQ(TMarkdownCursor::kDefault, off.cursor);
    EXPECT_FALSE(viewer->ToolTipShown());
  }
}

TEST_F(TViewerTest, PictureTitlesShowWithoutAHand) {
  loader.Add("/docs/p.png", 40, 20);
  Create();
  // The folder gets its slash and the relative name is added to it, giving /docs/p.png, the one
  // path the loader knows. Without a loaded picture there would be no 40 by 20 area to point at.
  SetText("![alt](p.png \"Tip\")", "/docs");
  const Image_Structure& image = viewer->Document().Images.at(0);
  ASSERT_EQ(40, image.Width);
  const TMarkdownReaction over = viewer->OnMouseMove(image.X + 5, image.Y + 5);
  EXPECT_TRUE(over.setToolTip);
  EXPECT_EQ(u"Tip", over.toolTip);
  // The reaction leaves the cursor alone instead of asking for the default one; the hand is for
  // areas such as links and references.
  EXPECT_EQ(TMarkdownCursor::kUnchanged, over.cursor);
}

TEST_F(TViewerTest, KeysScrollOnlyWithTheKeyboardFlagAndABar) {
  Create();
  SetText(LongText(20));
  EXPECT_FALSE(viewer->OnKeyDown(TMarkdownKey::kPageDown).redraw);
  EXPECT_EQ(0, viewer->ScrollBar().Pos());

  TMarkdownViewer keyed(canvas, kMarkdownKeyboard, TMarkdownDpi{}, &loader);
  keyed.SetText(Utf8ToUtf16(LongText(20)));
  EXPECT_TRUE(keyed.OnKeyDown(TMarkdownKey::kPageDown).redraw);
  // A page key moves by 120, ten steps of 12, and not by the bar's page length of 90 for this
  // canvas.
  EXPECT_EQ(120, keyed.ScrollBar().Pos());
  keyed.OnKeyDown(TMarkdownKey::kUp);
  EXPECT_EQ(108, keyed.ScrollBar().Pos());
  // From 108 a page up would give -12 and stops at 0.
  keyed.OnKeyDown(TMarkdownKey::kPageUp);
  EXPECT_EQ(0, keyed.ScrollBar().Pos());
  EXPECT_FALSE(keyed.OnKeyDown(TMarkdownKey::kOther).redraw);
  // The short text has no bar, so the key does nothing even with the keyboard flag set.
  keyed.SetText(u"short");
  EXPECT_FALSE(keyed.OnKeyDown(TMarkdownKey::kDown).redraw);
}

TEST_F(TViewerTest, HeldDownButtonRepeatsOverTimerTicks) {
  Create();
  SetText(LongText(20));
  const ScrollBar_Structure& bar = viewer->ScrollBar().bar;
  const int64_t x = bar.DownX + 2;
  const int64_t y = bar.DownY + 2;
  viewer->OnLeftDown(x, y);
  // The first three ticks are a delay; each later one moves 12 while the button stays held.
  const int64_t expected[] = {0, 0, 0, 12, 24};
  for (int64_t pos : expected) {
    viewer->OnTimerTick();
    EXPECT_EQ(pos, viewer->ScrollBar().Pos());
  }
  const TMarkdownReaction up = viewer->OnLeftUp(x, y);
  EXPECT_FALSE(up.postLinkEvents);
  // The release adds the last step, 24 + 12 = 36, and stops the repeating, so the next tick has
  // nothing to redraw.
  EXPECT_EQ(36, viewer->ScrollBar().Pos());
  EXPECT_FALSE(viewer->OnTimerTick().redraw);
  // The wheel scrolls too; resizing shows the top again.
  EXPECT_TRUE(viewer->OnWheel(-1).redraw);
  EXPECT_EQ(48, viewer->ScrollBar().Pos());
  canvas.height = 120;
  viewer->OnResize();
  EXPECT_EQ(0, viewer->ScrollBar().Pos());
  // The bar is placed anew for the new canvas: 120 less one pixel above and one below.
  EXPECT_EQ(118, viewer->ScrollBar().bar.Height);
}

TEST_F(TViewerTest, ScrollingKeepsOneAbbreviationHit) {
  Create();
  SetText("*[HTML]: Hyper Text\n" + LongText(6) + "HTML here");
  for (int i = 0; i < 5; ++i) {
    viewer->OnWheel(-1);
    // Each drawing has to rebuild the list of hits; if it only appended, these rounds would leave
    // at least five entries for the one word.
    viewer->Redraw();
  }
  EXPECT_EQ(1u, viewer->Document().AbbreviationHits.size());
}

TEST_F(TViewerTest, GoneCanvasDrawsNothing) {
  Create();
  // From here on the viewer has to ask whether the canvas exists before opening a surface, both
  // when new text arrives and on a plain redraw.
  canvas.exists = false;
  const int before = canvas.opened;
  SetText("text");
  viewer->Redraw();
  EXPECT_EQ(before, canvas.opened);
  EXPECT_FALSE(viewer->OnTimerTick().redraw);
}

TEST_F(TViewerTest, MenuAndAutoResize) {
  Create();
  EXPECT_FALSE(viewer->OnRightClick().showMenu);
  // Until a menu is set, a right click asks for none.
  viewer->SetMenu(3);
  EXPECT_TRUE(viewer->OnRightClick().showMenu);
  // The canvas changes by as much as the surrounding size: 400 to 450 adds 50 to its width of 200,
  // and 300 to 280 takes 20 from its height of 100.
  const TMarkdownSize size = AutoResizedCanvas({200, 100}, {400, 300}, {450, 280});
  EXPECT_EQ(250, size.width);
  EXPECT_EQ(80, size.height);
}

}  // namespace
}  // namespace kelvra
