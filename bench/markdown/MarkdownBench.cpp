// Times parsing, measuring and redrawing a Markdown document of about 50 KB on a cairo image
// surface of 800 x 600 pixels, with the system's fonts.
#include <benchmark/benchmark.h>

#include <string>

#include "KelvraMarkdownBlocks.h"
#include "KelvraMarkdownCairo.h"
#include "KelvraMarkdownLayout.h"

namespace kelvra {
namespace {

// Builds a repetitive document and times the stages a viewer puts it through. A scene owns the
// text, the parsed document, the fonts, the images and the picture, and its stages run in the
// order Parse, Measure, Draw, each working on what the previous one left in doc. The parse,
// measure and redraw benchmarks prepare one scene and repeat a single stage, while the last one
// starts from a new scene in every iteration.
std::u16string FiftyKilobytes() {
  std::string text = "{{TOC}}\n";
  // The size is tested before a whole section is added, so the text ends at or a little above
  // 51200 bytes.
  for (int section = 0; text.size() < 50 * 1024; ++section) {
    const std::string n = std::to_string(section);
    text += "## Section " + n + "\n"
            "This paragraph of section " + n + " has **strong** and *emphasised* words, some "
            "`code`, a [link](https://example.org/" + n + " \"Example\") and enough plain text "
            "to wrap over several lines of the viewer, as licence texts do.\n\n"
            "- first point of " + n + "\n- second point with ==marked== text\n"
            "  - a nested point\n\n"
            "| Name | Value |\n| :-- | --: |\n| size | " + n + " KB |\n| state | ready |\n\n"
            "> A quoted remark about section " + n + ".\n\n";
  }
  return Utf8ToUtf16(text);
}

struct TScene {
  TMarkdownDocument doc;
  TMarkdownPangoFonts fonts;
  TPixbufImageLoader loader;
  // Keeps a pointer to loader, which must therefore stay declared above it.
  TMarkdownImages images{&loader};
  TMarkdownStyle style;
  TMarkdownDpi dpi;
  TMarkdownScrollBar bar;
  TMarkdownFrame frame;
  // Owned by the scene and released in its destructor, so a scene must not be copied.
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 600);
  const std::u16string text = FiftyKilobytes();

  TScene() {
    bar.dpi = dpi;
    bar.Add(800 - 19, 1, 18, 600 - 2, 0, 600, 600);
    bar.SetShowing(true);
  }
  ~TScene() { cairo_surface_destroy(picture); }
  void Parse() { ParseMarkdown(text, doc); }
  void Measure() {
    // Measuring paints nothing, hence no cairo context.
    TMarkdownCairoSurface surface(nullptr, fonts);
    MeasureMarkdown(doc, style, dpi, images, surface);
  }
  void Draw() {
    cairo_t* cr = cairo_create(picture);
    TMarkdownCairoSurface surface(cr, fonts);
    DrawMarkdown(doc, style, dpi, images, surface, 800, 600, &bar, frame);
    cairo_destroy(cr);
  }
};

void BM_Parse(benchmark::State& state) {
  TScene scene;
  for (auto _ : state) scene.Parse();
  // Counts UTF-16 bytes, two per unit; the text is all ASCII, so 50 KB of source counts as about
  // 100 KB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(scene.text.size() * 2));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Measure(benchmark::State& state) {
  TScene scene;
  scene.Parse();
  scene.Measure();  // fills the layout cache, as the first measure after a text does
  for (auto _ : state) scene.Measure();
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond);

void BM_Redraw(benchmark::State& state) {
  TScene scene;
  scene.Parse();
  scene.Measure();
  // The range is widened before SetPos so that position 20000 lies within it.
  scene.bar.bar.Maximum = 100000;
  scene.bar.Recompute();
  scene.bar.SetPos(state.range(0));
  // One untimed draw keeps first-time work out of the loop.
  scene.Draw();
  for (auto _ : state) scene.Draw();
  state.counters["docHeight"] = static_cast<double>(scene.frame.DocHeight);
}
BENCHMARK(BM_Redraw)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FirstMeasure(benchmark::State& state) {
  for (auto _ : state) {
    // Constructed inside the loop, so nothing the scene holds carries over; the time also covers
    // building the text, parsing and destruction.
    TScene scene;
    scene.Parse();
    scene.Measure();
  }
}
BENCHMARK(BM_FirstMeasure)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
