// Drawing on real cairo image surfaces with the pinned test fonts: pixel probes of colours that
// the layout promises, golden pictures compared with a tolerance, and picture loading.
#include "KelvraMarkdownCairo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "KelvraMarkdownBlocks.h"
#include "KelvraMarkdownLayout.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::FixturesDir;
using test::RunCommand;
using test::ShellQuote;

// Fontconfig reads its configuration once, at the first font lookup of the process.
const bool kFontsPinned = [] {
  const char* fixtures = std::getenv("KELVRA_FIXTURES");
  // Runs while the program's static objects are built, so the variable is in place before a test
  // body can look up a font. The last argument, 1, replaces a FONTCONFIG_FILE that is already set.
  // Without KELVRA_FIXTURES the environment is left as it is.
  if (fixtures) setenv("FONTCONFIG_FILE", (std::string(fixtures) + "/markdown/fonts.conf").c_str(), 1);
  return true;
}();

// One document with what it takes to measure and draw it. Parse comes first, then Draw or
// DrawWithBar, and only then Pixel, which reads the picture they leave behind. The struct owns
// that picture and frees it at the end.
struct TRendered {
  TMarkdownDocument doc;
  TMarkdownPangoFonts fonts;
  TPixbufImageLoader loader;
  // Takes the address of loader, which is declared above it and so is built earlier and destroyed
  // later.
  TMarkdownImages images{&loader};
  TMarkdownStyle style;
  TMarkdownDpi dpi;
  TMarkdownScrollBar bar;
  TMarkdownFrame frame;
  cairo_surface_t* picture = nullptr;
  int64_t width = 0, height = 0;

  ~TRendered() {
    if (picture) cairo_surface_destroy(picture);
  }

  // Prepares the document without drawing: the surface gets a null cairo context and serves for
  // measuring alone. The dpi, the fonts and the picture folder are set first, because the
  // measuring that ends this method works from them.
  void Parse(const std::string& text, double dpiValue = 96) {
    dpi = TMarkdownDpi{dpiValue, dpiValue};
    bar.dpi = dpi;
    fonts.SetFonts("Arial", 11, dpiValue);
    images.SetFolder(FixturesDir() + "/markdown/images");
    ParseMarkdown(Utf8ToUtf16(text), doc);
    TMarkdownCairoSurface measuring(nullptr, fonts);
    MeasureMarkdown(doc, style, dpi, images, measuring);
  }
  // Takes the canvas size in unscaled units and makes the picture in device pixels, scaled by the
  // dpi that Parse has set. DrawMarkdown gets the unscaled size together with the dpi.
  void Draw(int64_t canvasWidth, int64_t canvasHeight, bool withBar = false) {
    width = dpi.X(static_cast<double>(canvasWidth));
    height = dpi.Y(static_cast<double>(canvasHeight));
    // Draw can run several times on one object, as in DrawWithBar, so the picture of the last run
    // is freed before a new one takes its place.
    if (picture) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                         static_cast<int>(height));
    cairo_t* cr = cairo_create(picture);
    TMarkdownCairoSurface surface(cr, fonts);
    DrawMarkdown(doc, style, dpi, images, surface, canvasWidth, canvasHeight,
                 withBar ? &bar : nullptr, frame);
    cairo_destroy(cr);
    // Completes pending drawing, so that Pixel can read the image memory directly.
    cairo_surface_flush(picture);
  }
  // Shows the bar when the document is taller than the canvas, as the viewer does.
  void DrawWithBar(int64_t canvasWidth, int64_t canvasHeight, int64_t scroll) {
    // For a canvas of 300 by 200 this gives 281, 1, 18 and 198: the bar ends at 281 + 18 = 299 and
    // leaves one unit free at the right, the top and the bottom.
    bar.Add(canvasWidth - 19, 1, 18, canvasHeight - 2, 0, canvasHeight, canvasHeight);
    // The first pass is drawn to learn the height of the document, which decides whether the bar
    // shows. The second draws with that decision made, the scroll position is set after it, and
    // the third makes the picture that stays.
    Draw(canvasWidth, canvasHeight, true);
    bar.SetShowing(frame.DocHeight > height);
    bar.Recompute();
    Draw(canvasWidth, canvasHeight, true);
    bar.Recompute();
    bar.SetPos(scroll);
    Draw(canvasWidth, canvasHeight, true);
  }
  // The row offset uses the stride, since cairo may pad rows beyond four bytes a pixel. RGB24
  // keeps a pixel in a native 32-bit word whose top byte is unused, so the mask leaves RRGGBB. The
  // caller must keep x and y inside the picture.
  TColour Pixel(int64_t x, int64_t y) const {
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return pixel & 0xFFFFFF;
  }
  // Height of a text line in the current font; probes are placed by it rather than by a fixed
  // number that would hold for one font only.
  int64_t Lh() { return fonts.Height(kFontText, u"X"); }
};

// Six digits with leading zeros, so 0xFF gives "0000FF"; with the closing NUL that fills seven of
// the eight bytes. Comparing these strings makes a failed check print readable colours.
std::string Hex(TColour c) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", c);
  return text;
}

// The tolerance holds for each channel by itself: with 1, a red of 200 matches 201 but not 202,
// however close green and blue are.
bool Near(TColour a, TColour b, int tolerance) {
  return std::abs(Red(a) - Red(b)) <= tolerance && std::abs(Green(a) - Green(b)) <= tolerance &&
         std::abs(Blue(a) - Blue(b)) <= tolerance;
}

TEST(MarkdownCairo, FontsResolveAndMeasure) {
  TMarkdownPangoFonts fonts;
  const int64_t narrow = fonts.Width(kFontText, u"iiii");
  const int64_t wide = fonts.Width(kFontText, u"WWWW");
  EXPECT_GT(wide, narrow);
  EXPECT_EQ(fonts.Width(kFontCode, u"iiii"), fonts.Width(kFontCode, u"WWWW"));  // monospace
  EXPECT_GT(fonts.Height(kFontHeading1, u"X"), fonts.Height(kFontText, u"X"));
  EXPECT_GT(fonts.Width(kFontBold, u"Bold text"), fonts.Width(kFontText, u"Bold text"));
  // Measuring a text a second time must not add to the cache, while new fonts must empty it,
  // because its sizes belong to the old ones.
  const std::size_t cached = fonts.CachedTexts();
  fonts.Width(kFontText, u"iiii");
  EXPECT_EQ(cached, fonts.CachedTexts());
  fonts.SetFonts("Arial", 11, 144);
  EXPECT_EQ(0u, fonts.CachedTexts());
  EXPECT_GT(fonts.Width(kFontText, u"WWWW"), wide);
  EXPECT_GT(fonts.Width(kFontSymbol, u"\u26A0"), 0);
  // Text that is not clean UTF-16 still measures: a NUL, a lone surrogate.
  EXPECT_GT(fonts.Width(kFontText, std::u16string(u"a\0b", 3)), 0);
  EXPECT_GT(fonts.Width(kFontText, std::u16string(1, char16_t(0xD800))), 0);
  // An empty text still has a line's height.
  EXPECT_GT(fonts.Height(kFontText, u""), 0);
}

TEST(MarkdownCairo, NewFontsMeasureLikeAFreshDocument) {
  const char* text = "- [x] row\n- *two*\n\n!!! info T\nline `code`\n!!!";
  TRendered changed;
  changed.Parse(text);
  changed.fonts.SetFonts("Arial", 16, 96);
  // Measures the parsed document again without parsing it anew: sizes left from the 11 point run
  // must be replaced, not kept or added to.
  TMarkdownCairoSurface again(nullptr, changed.fonts);
  MeasureMarkdown(changed.doc, changed.style, changed.dpi, changed.images, again);
  TRendered fresh;
  // Parsing an empty text only sets up dpi, bar and picture folder; the real text is parsed after
  // the fonts have changed, so it is never measured at 11 points.
  fresh.Parse("");
  fresh.fonts.SetFonts("Arial", 16, 96);
  ParseMarkdown(Utf8ToUtf16(text), fresh.doc);
  TMarkdownCairoSurface once(nullptr, fresh.fonts);
  MeasureMarkdown(fresh.doc, fresh.style, fresh.dpi, fresh.images, once);
  ASSERT_EQ(fresh.doc.Lists[0].Rows.size(), changed.doc.Lists[0].Rows.size());
  for (std::size_t i = 0; i < fresh.doc.Lists[0].Rows.size(); ++i) {
    EXPECT_EQ(fresh.doc.Lists[0].Rows[i].Height, changed.doc.Lists[0].Rows[i].Height);
  }
  EXPECT_EQ(fresh.doc.Notes[0].Lines[0].Height, changed.doc.Notes[0].Lines[0].Height);
  EXPECT_EQ(fresh.doc.Notes[0].Height, changed.doc.Notes[0].Height);
  // The same text at 11 points must come out lower. Otherwise the equal heights above could just
  // mean that the font size has no effect.
  TRendered small;
  small.Parse(text);
  EXPECT_LT(small.doc.Notes[0].Height, changed.doc.Notes[0].Height);
}

TEST(MarkdownCairo, RuleColour) {
  TRendered r;
  r.Parse("---");
  r.Draw(200, 60);
  // The page content starts 5 pixels down and the rule lies half a line below that, two pixels
  // thick. With a line height of 18, rows 14 and 15 carry the rule and row 16 is background again.
  EXPECT_EQ(Hex(r.style.colours.Rule), Hex(r.Pixel(100, 5 + r.Lh() / 2)));
  EXPECT_EQ(Hex(r.style.colours.Rule), Hex(r.Pixel(100, 5 + r.Lh() / 2 + 1)));
  EXPECT_EQ(Hex(r.style.colours.Back), Hex(r.Pixel(100, 5 + r.Lh() / 2 + 2)));
  EXPECT_EQ(Hex(r.style.colours.Border), Hex(r.Pixel(0, 30)));  // the page frame
}

TEST(MarkdownCairo, NoteBands) {
  const struct {
    const char* kind;
    TColour colour;
  } kinds[] = {{"info", Rgb(70, 130, 180)}, {"question", Rgb(154, 205, 50)},
               {"error", Rgb(178, 34, 34)}, {"caution", Rgb(255, 140, 0)}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.kind);
    TRendered r;
    r.Parse(std::string("!!! ") + kind.kind + " Title\nbody\n!!!");
    r.Draw(300, 120);
    const TColour band = MixColours(kind.colour, Rgb(255, 255, 255), 0.3);
    // Column 280 lies far to the right of the short title, so no letter is hit, and row 8 is 3
    // pixels into the band. A difference of 1 allows for rounding in the mix.
    EXPECT_TRUE(Near(band, r.Pixel(280, 8), 1)) << Hex(r.Pixel(280, 8));
    // The body area below the band is white.
    const int64_t bodyY = 5 + r.doc.Items[0].Height + 10 + 3;
    EXPECT_EQ("FFFFFF", Hex(r.Pixel(280, bodyY)));
  }
}

TEST(MarkdownCairo, CheckBoxes) {
  TRendered r;
  r.Parse("- [x] done\n- [ ] open");
  r.Draw(300, 100);
  const ListRow_Structure& row = r.doc.Lists[0].Rows[0];
  // With a row height of 18 the box has a side of 16 and its corner at (15, 9). The frame is
  // probed at (15, 17), the cross on the diagonal at (18, 12), and the second box starts one row
  // lower, at 27.
  const int64_t side = row.Height - 2;
  const int64_t x = 5 + 10;
  const int64_t y = 5 + 3 + 1;
  const TColour c = MixColours(r.style.colours.Front, r.style.colours.Back, 0.6);
  EXPECT_EQ(Hex(c), Hex(r.Pixel(x, y + side / 2)));             // frame
  EXPECT_EQ(Hex(c), Hex(r.Pixel(x + 3, y + 3)));                // cross
  const int64_t y2 = y + row.Height;
  EXPECT_EQ(Hex(c), Hex(r.Pixel(x, y2 + side / 2)));
  EXPECT_EQ(Hex(r.style.colours.Back), Hex(r.Pixel(x + 3, y2 + 3)));  // open: no cross
}

TEST(MarkdownCairo, LinkHoverAndMarks) {
  for (int pressed : {0, 1}) {
    SCOPED_TRACE(pressed);
    TRendered r;
    r.Parse("[link](http://x) ==mark==");
    r.doc.Links[0].Pressed = pressed;
    r.Draw(300, 60);
    const Link_Structure& link = r.doc.Links[0];
    // The last pixel row of the link's text, where the underline runs; the probe stands 2 pixels
    // in from its left end.
    const int64_t underline = link.Y + r.fonts.Height(kFontText, u"link") - 1;
    const TColour expected = pressed ? r.style.colours.LinkHover : r.style.colours.LinkText;
    EXPECT_EQ(Hex(expected), Hex(r.Pixel(link.X + 2, underline)));
    // The mark's background shows above its letters.
    const Words_Structure& mark = r.doc.Items[0].Words.back();
    // Makes sure the last word is the marked one before its background is probed 20 pixels past
    // the end of the link.
    ASSERT_EQ(kWordMarked, mark.Flag);
    EXPECT_EQ(Hex(r.style.colours.MarkBack), Hex(r.Pixel(link.X + link.Width + 20, link.Y + 1)));
  }
}

TEST(MarkdownCairo, Pictures) {
  const std::string images = FixturesDir() + "/markdown/images/";
  TPixbufImageLoader loader;
  const auto badge = loader.Load(images + "badge.png");
  ASSERT_NE(nullptr, badge);
  EXPECT_EQ(24, badge->Width());
  EXPECT_EQ(16, badge->Height());
  EXPECT_EQ(nullptr, loader.Load(images + "not-a-picture.png"));
  EXPECT_EQ(nullptr, loader.Load(images + "truncated.png"));
  EXPECT_EQ(nullptr, loader.Load(images + "missing.png"));
  EXPECT_EQ(nullptr, loader.Load(images));             // a folder
  EXPECT_EQ(nullptr, loader.Load("/dev/zero"));        // a device is never read
  // Every cut of a good picture is refused or read, never a crash.
  const std::string bytes = test::ReadFile(images + "badge.png");
  // The cuts go from empty upwards in steps of 7 bytes. The results are dropped, since a cut may
  // give either a picture or null.
  for (std::size_t n = 0; n < bytes.size(); n += 7) TPixbufImageLoader::Decode(bytes.substr(0, n));
  // A picture that claims to be enormous is refused before its pixels are made.
  std::string huge = bytes;
  // In a PNG the width follows the 8 byte signature and the 4 byte length and 4 byte type of the
  // first chunk, so it sits at bytes 16 to 19, highest byte first: 00 01 00 00 is 65536.
  huge[16] = 0x00; huge[17] = 0x01; huge[18] = 0x00; huge[19] = 0x00;  // width 65536
  EXPECT_EQ(nullptr, TPixbufImageLoader::Decode(huge));
}

// ---- Golden pictures ----------------------------------------------------------------------------

const char* const kBasics =
    "# Welcome {top}\n"
    "Text with **bold**, *italic*, `code`, a [link](https://example.org \"Example\") and "
    "~~old~~ ++under++ ==marked== words, H~2~O and x^2^.\n\n"
    "- first item\n- second item\n  - nested item\n\n"
    "3. third\n4. fourth\n\n"
    "- [x] done\n- [ ] to do\n\n"
    "> A quoted line\n\n"
    ">> Deeper quote\n\n"
    "---\n"
    "Press [[Ctrl]] + [[C]] to copy.";

const char* const kBlocks =
    "{{TOC}}\n"
    "## Table\n"
    "| Left | Centre | Right |\n"
    "| :-- | :-: | --: |\n"
    "| a | b | c |\n"
    "| wide cell || x |\n\n"
    "## Notes\n"
    "!!! info Information\n"
    "A line in the note.\n"
    "!!!\n"
    "!!! caution Careful\n"
    "Mind the step.\n"
    "!!!\n"
    "```\n"
    "int main() { return 0; }\n"
    "```\n"
    "![The badge](badge.png)\n\n"
    "*[HTML]: Hyper Text Markup Language\n"
    "Footnote here[^1] and HTML.\n"
    "[^1]: The footnote text.\n";

// The name is also the file name of the stored picture. Width and height are canvas units before
// dpi scaling, so one text can be drawn at two resolutions from the same numbers.
struct TGolden {
  const char* name;
  const char* text;
  int64_t width, height;
  double dpi;
  int64_t scroll;  // -1: no scroll bar
};

constexpr TGolden kGoldens[] = {
    {"basics-96", kBasics, 360, 400, 96, -1},
    {"basics-144", kBasics, 360, 400, 144, -1},
    {"blocks-96", kBlocks, 380, 520, 96, -1},
    {"scrolled-96", kBlocks, 300, 200, 96, 120},
};

TEST(MarkdownCairo, GoldenPictures) {
  const bool update = std::getenv("KELVRA_UPDATE_GOLDEN") != nullptr;
  const bool havePngcheck = RunCommand("command -v pngcheck >/dev/null").exitCode == 0;
  if (!havePngcheck) std::fprintf(stderr, "pngcheck is not installed: PNG files not checked\n");
  test::TScopedTempDir dir;
  for (const TGolden& golden : kGoldens) {
    SCOPED_TRACE(golden.name);
    TRendered r;
    // Only the scrolled case gets a radius of 4 and bar style 1, so that one picture covers both.
    // They are set before Parse, which measures with this style.
    r.style.Radius = golden.scroll >= 0 ? 4 : 0;
    r.bar.style = golden.scroll >= 0 ? 1 : 0;
    r.Parse(golden.text, golden.dpi);
    if (golden.scroll >= 0) {
      r.DrawWithBar(golden.width, golden.height, golden.scroll);
      EXPECT_TRUE(r.bar.IsShowing());
    } else {
      r.Draw(golden.width, golden.height);
    }
    const std::string written = dir / (std::string(golden.name) + ".png");
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(r.picture, written.c_str()));
    if (havePngcheck) {
      EXPECT_EQ(0, RunCommand("pngcheck -q " + ShellQuote(written)).exitCode);
    }
    const std::string expected =
        FixturesDir() + "/markdown/golden/" + std::string(golden.name) + ".png";
    // The new picture replaces the stored one before the comparison, so an update run compares the
    // picture with its own copy.
    if (update) {
      RunCommand("mkdir -p " + ShellQuote(FixturesDir() + "/markdown/golden") + " && cp " +
                 ShellQuote(written) + " " + ShellQuote(expected));
    }
    if (const char* keep = std::getenv("KELVRA_KEEP_PICTURES")) {
      RunCommand("cp " + ShellQuote(written) + " " + ShellQuote(keep));
    }
    // ImageMagick counts the pixels that differ by more than 10 %; a few may (glyph edges).
    const test::TCommandResult compared = RunCommand(
        "compare -metric AE -fuzz 10% " + ShellQuote(written) + " " + ShellQuote(expected) +
        " null: 2>&1");
    // compare prints its count to the error stream, which the command joins to the output; strtol
    // takes the leading number and ignores what follows.
    const long differing = std::strtol(compared.output.c_str(), nullptr, 10);
    // Exit code 1 only says that the pictures differ, which the count below judges. Code 2 is an
    // error, such as a stored picture that cannot be read, and then there is no count to use.
    ASSERT_NE(2, compared.exitCode) << compared.output;
    // Half a percent of the pixels: a picture of 360 by 400 has 144000 and may differ in 720.
    const long allowed = static_cast<long>(r.width * r.height / 200);
    EXPECT_LE(differing, allowed) << compared.output;
  }
}

}  // namespace
}  // namespace kelvra
