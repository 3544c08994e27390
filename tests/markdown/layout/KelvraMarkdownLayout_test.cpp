// Exact geometry with the recording surface: every unit of the text font is 7 pixels wide and
// 16 high, so a line of text is round(16 * 1.06) = 17 pixels; margins are 5.
#include "KelvraMarkdownLayout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KelvraMarkdownBlocks.h"
#include "KelvraMarkdownRecordingSurface.h"

namespace kelvra {
namespace {

std::u16string U(const std::string& text) { return Utf8ToUtf16(text); }

struct TLaidOut {
  TMarkdownDocument doc;
  TRecordingSurface surface;
  TFakeImageLoader loader;
  TMarkdownImages images{&loader};
  TMarkdownStyle style;
  TMarkdownDpi dpi;
  TMarkdownScrollBar bar;
  TMarkdownFrame frame;

  TLaidOut() { images.SetFolder("/docs"); }

  void Parse(const std::string& text) {
    ParseMarkdown(U(text), doc);
    MeasureMarkdown(doc, style, dpi, images, surface);
  }
  void Draw(int64_t width, int64_t height, bool withBar = false) {
    surface.ops.clear();
    bar.dpi = dpi;
    DrawMarkdown(doc, style, dpi, images, surface, width, height, withBar ? &bar : nullptr, frame);
  }
  void Run(const std::string& text, int64_t width, int64_t height) {
    Parse(text);
    Draw(width, height);
  }
  // The one text operation drawing text; fails the test when there is not exactly one.
  TRecordingSurface::TOp Text(const std::string& text) const {
    const auto found = surface.TextsOf(U(text));
    EXPECT_EQ(1u, found.size()) << text;
    return found.empty() ? TRecordingSurface::TOp{} : found.front();
  }
};

#define EXPECT_AT(op, ex, ey) \
  do {                        \
    EXPECT_EQ(ex, (op).x);    \
    EXPECT_EQ(ey, (op).y);    \
  } while (0)

TEST(MarkdownLayout, WrapsAtWordBoundaries) {
  TLaidOut l;
  l.Run("aaa bbb ccc", 60, 300);  // right edge 55
  EXPECT_AT(l.Text("aaa "), 5, 5);
  EXPECT_AT(l.Text("bbb "), 5, 22);
  EXPECT_AT(l.Text("ccc"), 33, 22);
  EXPECT_EQ(22 + 17 + 5, l.frame.DocHeight);
  EXPECT_EQ(55, l.frame.RightX);
}

TEST(MarkdownLayout, LongFirstWordLeavesAnEmptyLineAndOverflows) {
  TLaidOut l;
  l.Run("xxxxxxxxxx", 60, 300);
  EXPECT_AT(l.Text("xxxxxxxxxx"), 5, 22);
}

TEST(MarkdownLayout, LinkTextMovesWhole) {
  TLaidOut l;
  l.Run("ab [two words](http://x) c", 80, 300);  // "ab " 21, link 63: 5 + 21 + 63 > 75
  EXPECT_AT(l.Text("two words"), 5, 22);
  ASSERT_EQ(1u, l.doc.Links.size());
  const Link_Structure& link = l.doc.Links[0];
  EXPECT_EQ(5, link.X);
  EXPECT_EQ(22, link.Y);
  EXPECT_EQ(63, link.Width);
  EXPECT_EQ(17, link.Height);
  // Underlined in the link colour.
  EXPECT_EQ(1u, l.surface.OpsOf("fill", l.style.colours.LinkText).size());
}

TEST(MarkdownLayout, ScrollBarNarrowsTextAndRules) {
  for (bool showing : {false, true}) {
    SCOPED_TRACE(showing);
    TLaidOut l;
    l.Parse("---");
    l.bar.SetShowing(showing);
    l.Draw(200, 100, true);
    const auto rules = l.surface.OpsOf("fill", l.style.colours.Rule);
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ(showing ? 190 - 37 : 190, rules[0].w);
    EXPECT_EQ(5 + 8, rules[0].y);
    EXPECT_EQ(showing ? 195 - 18 : 195, l.frame.RightX);
  }
}

TEST(MarkdownLayout, TableNarrowsWideColumnsAndCutsWords) {
  TLaidOut l;
  l.Run("| aaaaaaaaaa | b |", 80, 300);  // columns 80 and 17; room for 70
  EXPECT_AT(l.Text("aaaaa\u2026"), 10, 8);
  EXPECT_AT(l.Text("b"), 63, 8);
  const auto grid = l.surface.OpsOf("outline", l.style.colours.Front);
  ASSERT_EQ(2u, grid.size());
  EXPECT_EQ(5, grid[0].x);
  EXPECT_EQ(54, grid[0].w);
  EXPECT_EQ(24, grid[0].h);
  EXPECT_EQ(58, grid[1].x);
  EXPECT_EQ(18, grid[1].w);
  // The right edge comes back after the table.
  EXPECT_EQ(75, l.frame.RightX);
}

TEST(MarkdownLayout, TextAfterATableWrapsAtTheSameEdge) {
  for (bool showing : {false, true}) {
    SCOPED_TRACE(showing);
    TLaidOut l;
    l.Parse("aaa bbb ccc ddd\n\n| a | b |\n\naaa bbb ccc ddd");
    l.bar.SetShowing(showing);
    l.Draw(showing ? 110 : 92, 400, true);  // text edge 87 either way
    const auto before = l.surface.TextsOf(u"ddd");
    ASSERT_EQ(2u, before.size());
    EXPECT_EQ(before[0].x, before[1].x);
    EXPECT_EQ(33, before[1].x);  // "ccc " wrapped, "ddd" behind it, both times
    const auto wrapped = l.surface.TextsOf(u"ccc ");
    ASSERT_EQ(2u, wrapped.size());
    EXPECT_EQ(5, wrapped[0].x);
    EXPECT_EQ(5, wrapped[1].x);
    EXPECT_EQ(87, l.frame.RightX);
  }
}

TEST(MarkdownLayout, ColumnsNeverNarrowerThanOnePixel) {
  TLaidOut l;
  l.Run("| aaaa | aaaa | aaaa | aaaa | aaaa |", 8, 300);
  const auto grid = l.surface.OpsOf("outline", l.style.colours.Front);
  ASSERT_EQ(5u, grid.size());
  for (const auto& cell : grid) EXPECT_EQ(2, cell.w);
}

TEST(MarkdownLayout, CutKeepsSurrogatePairsWhole) {
  TLaidOut l;
  l.Run("| \U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600 | b |", 70,
        300);
  bool sawCut = false;
  for (const auto& op : l.surface.ops) {
    if (op.kind != "text" || op.text.empty() || op.text.back() != u'\u2026') continue;
    sawCut = true;
    const std::u16string kept = op.text.substr(0, op.text.size() - 1);
    EXPECT_EQ(0u, kept.size() % 2);
    EXPECT_EQ(std::string::npos, Utf16ToUtf8(kept).find("\xEF\xBF\xBD"));
  }
  EXPECT_TRUE(sawCut);
}

TEST(MarkdownLayout, ListLabels) {
  TLaidOut l;
  l.Run("3. a\n4. b\n   1. c\n   2. d\n5. e\n   1. f", 300, 300);
  const auto three = l.Text("3. ");
  EXPECT_AT(three, 15, 8);  // x0 + indent 10; y + 3
  EXPECT_AT(l.Text("a"), 36, 8);
  EXPECT_EQ(25, l.Text("4. ").y);
  EXPECT_EQ(5 + 21 + 10, l.surface.TextsOf(u"1. ")[0].x);  // nested: label width + indent
  EXPECT_EQ(2u, l.surface.TextsOf(u"1. ").size());           // nested numbering restarts
  EXPECT_EQ(1u, l.surface.TextsOf(u"2. ").size());
  EXPECT_EQ(1u, l.surface.TextsOf(u"5. ").size());

  TLaidOut bullets;
  bullets.Run("- a\n  - b", 300, 300);
  const auto marks = bullets.surface.TextsOf(u"\u2022 ");
  ASSERT_EQ(2u, marks.size());
  EXPECT_EQ(15, marks[0].x);
  EXPECT_EQ(5 + 14 + 10, marks[1].x);
}

TEST(MarkdownLayout, TaskBoxes) {
  TLaidOut l;
  l.Run("- [x] done\n- [ ] open", 300, 300);
  // Side: row height 17 - 2; at x0 + indent, row top + 1.
  const TColour c = MixColours(l.style.colours.Front, l.style.colours.Back, 0.6);
  const auto frames = l.surface.OpsOf("outline", c);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(15, frames[0].x);
  EXPECT_EQ(9, frames[0].y);
  EXPECT_EQ(15, frames[0].w);
  EXPECT_EQ(26, frames[1].y);
  EXPECT_EQ(2u, l.surface.OpsOf("line", c).size());  // only the done box has its cross
  // Text behind: (blank 7 + height 17) * 1 + indent 10.
  EXPECT_EQ(5 + 24 + 10, l.Text("done").x);
}

TEST(MarkdownLayout, QuoteBars) {
  TLaidOut l;
  l.Run("> one\n\n>> two", 300, 300);
  EXPECT_AT(l.Text("one"), 15, 5);
  EXPECT_EQ(25, l.Text("two").x);
  const auto bars = l.surface.OpsOf("fill", l.style.colours.QuoteBar);
  ASSERT_EQ(3u, bars.size());
  EXPECT_EQ(5, bars[0].x);
  EXPECT_EQ(5, bars[0].w);
  EXPECT_EQ(17, bars[0].h);
  EXPECT_EQ(5, bars[1].x);
  EXPECT_EQ(15, bars[2].x);
}

TEST(MarkdownLayout, HitAreasHeadingsAndContents) {
  TLaidOut l;
  l.Run("{{TOC}}\n# Top\nsee [^n] and [?t]\n[^n]: note\n[?t]: term", 300, 300);
  ASSERT_EQ(1u, l.doc.FootnoteRefs.size());
  EXPECT_GT(l.doc.FootnoteRefs[0].Width, 0);
  ASSERT_EQ(1u, l.doc.GlossaryRefs.size());
  EXPECT_GT(l.doc.GlossaryRefs[0].X, l.doc.FootnoteRefs[0].X);
  ASSERT_EQ(1u, l.doc.Contents.size());
  EXPECT_EQ(5 + 15, l.doc.Contents[0].X);
  EXPECT_EQ(5, l.doc.Contents[0].Y);
  // Contents entry: round(16 * 1.3) = 21 high; the heading starts below it.
  EXPECT_EQ(26, l.doc.HeadingPositions.at(u"HDG:001"));
  const auto tops = l.surface.TextsOf(u"Top");
  ASSERT_EQ(2u, tops.size());  // the contents entry, then the heading
  EXPECT_EQ(l.style.colours.LinkText, tops[0].colour);
  EXPECT_EQ(l.style.colours.Front, tops[1].colour);
  EXPECT_EQ(kFontHeading1, tops[1].font);
}

TEST(MarkdownLayout, FootnotesInReferenceOrder) {
  TLaidOut l;
  l.Run("a[^2] b[^1] c[^2] d[^none]\n[^1]: one\n[^2]: two", 300, 300);
  std::vector<std::u16string> labels;
  for (const auto& op : l.surface.ops) {
    if (op.kind == "text" && op.colour == l.style.colours.FootnoteRef && op.x == 5) {
      labels.push_back(op.text);
    }
  }
  EXPECT_EQ((std::vector<std::u16string>{u"2 ", u"1 ", u"2 ", u"none "}), labels);
  EXPECT_EQ(2u, l.surface.TextsOf(u"two").size());
  // A reference without a footnote still gets its own line.
  const auto last = l.surface.TextsOf(u"none ");
  ASSERT_EQ(1u, last.size());
  EXPECT_GT(last[0].y, l.surface.TextsOf(u"two")[1].y);
}

TEST(MarkdownLayout, AbbreviationHitsOncePerDrawing) {
  TLaidOut l;
  l.Parse("*[HTML]: Hyper Text\nUse (HTML).");
  for (int i = 0; i < 3; ++i) l.Draw(300, 300);
  ASSERT_EQ(1u, l.doc.AbbreviationHits.size());
  const Hit_Structure& hit = l.doc.AbbreviationHits[0];
  EXPECT_EQ(5 + 28 + 7, hit.X);  // "Use " then "("
  EXPECT_EQ(28, hit.Width);
  EXPECT_EQ(u"HTML", hit.Label);
  EXPECT_EQ(14u, l.surface.OpsOf("fill", l.style.colours.FootnoteRef).size());  // dots
}

TEST(MarkdownLayout, Images) {
  TLaidOut l;
  l.loader.Add("/docs/a/pic.png", 40, 30);
  l.loader.Add("/docs/b/pic.png", 50, 20);
  l.loader.Add("/docs/inline.png", 10, 10);
  l.Run("![cap](a/pic.png)\n\n![other](b/pic.png)\n\n![gone](missing.png)\n\n"
        "x ![i](inline.png) y\n\nz ![i](inline.png)", 200, 600);
  const auto pictures = l.surface.OpsOf("image", 0);
  ASSERT_EQ(4u, pictures.size());
  EXPECT_EQ(5 + (190 - 40) / 2, pictures[0].x);
  EXPECT_EQ(5 + 8, pictures[0].y);
  EXPECT_EQ(50, pictures[1].w);  // same name, other folder: its own picture
  // The caption goes centred under the picture.
  EXPECT_EQ(5 + (190 - 40) / 2 + (40 - 21) / 2, l.Text("cap").x);
  // A picture that does not load shows its text centred.
  EXPECT_EQ(5 + (190 - 28) / 2, l.Text("gone").x);
  EXPECT_EQ(1, std::count(l.loader.loads.begin(), l.loader.loads.end(), "/docs/inline.png"));
  EXPECT_EQ(10, l.doc.Images[3].Width);
  EXPECT_EQ(10, l.doc.Images[4].Width);
}

TEST(MarkdownLayout, NoteAndCode) {
  TLaidOut l;
  l.Run("!!! info Title\nbody line that is long\n!!!\n```\ncode\n```", 100, 300);
  const TColour band = MixColours(NoteKindColour(u"info"), Rgb(255, 255, 255), 0.3);
  EXPECT_EQ(1u, l.surface.OpsOf("roundfill", band).size());
  // A note line is never wrapped.
  EXPECT_EQ(1u, l.surface.TextsOf(u"body ").size());
  EXPECT_EQ(l.Text("body ").y, l.Text("long").y);
  EXPECT_EQ(l.style.colours.Code, l.Text("code").colour);
}

// The letter of an info note stands inside its circle: where the line boxes, centred, would put
// it outside the circle's glyph (the sign coming from a font of other metrics), the glyphs are
// centred on each other. The symbol font is 16 wide and 20 high, the letter's 8 by 16.
TEST(MarkdownLayout, NoteLetterInsideItsCircle) {
  const struct {
    const char* label;
    bool hasInks;
    TInkBox circle, letter;
    bool isByBoxes;  // the line boxes centred on each other, as drawn where the glyphs fit
    int64_t dx, dy;  // of the letter from the circle when the glyphs are centred
  } cases[] = {
      {"glyphs fill their boxes", false, {}, {}, true, 4, 0},
      {"glyph inside the circle as boxes are centred", true, {0, 1, 16, 18}, {3, 3, 2, 12}, true, 4, 0},
      {"small circle low in its box", true, {3, 8, 10, 10}, {2, 1, 4, 14}, false, 4, 5},
      {"small circle high in its box", true, {3, 0, 10, 9}, {3, 2, 2, 12}, false, 4, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TLaidOut l;
    if (c.hasInks) {
      l.surface.inkBoxes[{kFontSymbol, u"\u26AA"}] = c.circle;
      l.surface.inkBoxes[{kFontBold, u"i"}] = c.letter;
    }
    l.Run("!!! info Title\nbody\n!!!", 200, 300);
    const TRecordingSurface::TOp circle = l.Text("\xE2\x9A\xAA");
    const TRecordingSurface::TOp letter = l.Text("i");
    const int64_t b = l.doc.Items[0].Height + 10;
    const auto half = [](int64_t v) { return static_cast<int64_t>(std::lround(static_cast<double>(v) / 2.0)); };
    const int64_t centred = half(b - 16) + 1 - half(b - 20);
    EXPECT_EQ(circle.x + c.dx, letter.x);
    EXPECT_EQ(circle.y + (c.isByBoxes ? centred : c.dy), letter.y);
  }
}

TEST(MarkdownLayout, DocumentHeightAndDpi) {
  TLaidOut l;
  l.dpi = TMarkdownDpi{144, 144};
  l.Run("a", 100, 100);
  EXPECT_EQ(8, l.Text("a").x);        // dpiX(5) = 7.5 -> 8
  EXPECT_EQ(8 + 17 + 8, l.frame.DocHeight);
  EXPECT_EQ(0, (TMarkdownDpi{144, 144}.X(0.5)));
}

TEST(MarkdownLayout, KeyBoxesMarksAndStrike) {
  TLaidOut l;
  l.Run("[[Ctrl]] ==hi== ~~no~~ ++u++", 300, 300);
  const auto keyFill = l.surface.OpsOf("roundfill", l.style.colours.KeyBack);
  ASSERT_EQ(1u, keyFill.size());
  EXPECT_EQ(8 * 4 + 10, keyFill[0].w);
  EXPECT_EQ(l.style.colours.KeyText, l.Text("Ctrl").colour);
  EXPECT_EQ(10, l.Text("Ctrl").x);
  EXPECT_EQ(1u, l.surface.OpsOf("fill", l.style.colours.MarkBack).size());
  // Strike line at half the line height, underline at the text's foot.
  const auto lines = l.surface.OpsOf("fill", l.style.colours.Front);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(5 + 9, lines[0].y);
  EXPECT_EQ(5 + 15, lines[1].y);
}

// Any document draws at any size, a canvas of nothing included, without crashing or hanging.
TEST(MarkdownLayout, AnyDocumentAnySize) {
  const std::string sample =
      "{{TOC}}\n# T\n> q [l](u) `c` **b**\n>> d\n- a\n  - [x] b\n1. c\nTerm\n: def\n"
      "| a || b |\n| :-: | --: |\n| \xF0\x9F\x98\x80\xF0\x9F\x98\x80 | x |\n"
      "!!! error E\nline\n!!!\n```\ncode\n```\n![i](p.png \"t\")\n*[A]: b\nA [^f] [?g]\n"
      "[^f]: note\n[?g]: gloss\n{{Glossary}}\n---\n[[K]] ==m== ~~s~~ ++u++ H~2~ x^2^";
  for (std::size_t n = 0; n <= sample.size(); n += 3) {
    for (int64_t width : {0, 1, 30, 400}) {
      TLaidOut l;
      l.loader.Add("/docs/p.png", 500, 20);
      l.Parse(sample.substr(0, n));
      l.bar.SetShowing(width == 30);
      l.Draw(width, width == 0 ? 0 : 60, true);
      ASSERT_GE(l.frame.DocHeight, 0);
    }
  }
}

}  // namespace
}  // namespace kelvra
