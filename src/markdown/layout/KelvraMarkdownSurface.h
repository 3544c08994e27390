// What the Markdown viewer draws on: one small interface for text in the viewer's fonts, boxes,
// lines and images, with two implementations (cairo and pango on any cairo context, and a
// recording surface for tests). Coordinates are device pixels, integers, y downwards; a box
// (x, y, w, h) covers the pixels x..x+w-1 and y..y+h-1.
//
// Also the pixel scale of a viewer (dpiX, dpiY) and colour mixing.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KelvraMarkdownText.h"

namespace kelvra {

// 24-bit 0xRRGGBB.
using TColour = uint32_t;

constexpr TColour Rgb(int r, int g, int b) {
  return (static_cast<TColour>(r) << 16) | (static_cast<TColour>(g) << 8) | static_cast<TColour>(b);
}
constexpr int Red(TColour c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int Green(TColour c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int Blue(TColour c) { return static_cast<int>(c & 0xFF); }

// share of a and 1 - share of b, each channel rounded.
TColour MixColours(TColour a, TColour b, double share);

// Pixel constants scaled by the screen's resolution: n * dpi / 96, rounded; 0 for n below 1.
struct TMarkdownDpi {
  double x = 96;
  double y = 96;
  int64_t X(double n) const { return n < 1 ? 0 : std::llround(n * x / 96.0); }
  int64_t Y(double n) const { return n < 1 ? 0 : std::llround(n * y / 96.0); }
  int64_t X(int64_t n) const { return X(static_cast<double>(n)); }
  int64_t Y(int64_t n) const { return Y(static_cast<double>(n)); }
  int64_t X(int n) const { return X(static_cast<double>(n)); }
  int64_t Y(int n) const { return Y(static_cast<double>(n)); }
};

// A loaded picture, drawn in its natural size.
class TMarkdownImage {
 public:
  virtual ~TMarkdownImage() = default;
  virtual int64_t Width() const = 0;
  virtual int64_t Height() const = 0;
};

// Loads pictures from files. Load returns null when the file is not a picture it can read.
class TMarkdownImageLoader {
 public:
  virtual ~TMarkdownImageLoader() = default;
  virtual std::shared_ptr<const TMarkdownImage> Load(const std::string& path) = 0;
};

struct TPoint {
  double x = 0;
  double y = 0;
};

// The box that a text's glyphs cover, relative to the top-left corner it is drawn at.
struct TInkBox {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// One drawing target. Text is drawn transparently, its top-left corner at (x, y), in the font
// last selected (font codes of the viewer's set; unknown codes mean the text font).
class TMarkdownSurface {
 public:
  virtual ~TMarkdownSurface() = default;

  virtual void SelectFont(int64_t code) = 0;
  virtual int64_t TextWidth(TU16View text) = 0;
  virtual int64_t TextHeight(TU16View text) = 0;
  virtual void DrawText(int64_t x, int64_t y, TU16View text, TColour colour) = 0;
  // Where the glyphs of a text lie in its line box; a surface that cannot tell gives the box.
  virtual TInkBox InkBox(TU16View text) { return {0, 0, TextWidth(text), TextHeight(text)}; }

  virtual void FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) = 0;
  virtual void OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) = 0;
  virtual void FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                            TColour colour) = 0;
  virtual void OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                               TColour colour) = 0;
  // A one-pixel line from (x1, y1) to (x2, y2), both ends included.
  virtual void DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, TColour colour) = 0;
  // An open path through the points, stroked with the given width.
  virtual void StrokePath(const std::vector<TPoint>& points, double width, TColour colour) = 0;
  virtual void DrawImage(const TMarkdownImage& image, int64_t x, int64_t y) = 0;
};

}  // namespace kelvra
