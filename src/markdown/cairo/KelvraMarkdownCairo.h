// The Markdown viewer on cairo: fonts through pango (fontconfig resolves "Arial" and
// "Courier New"; characters a face lacks fall back to another installed face), a drawing surface
// over any cairo context (a window's, or an image surface written as PNG), and pictures loaded
// with gdk-pixbuf.
//
// Pango works at a fixed 96 dots per inch; the viewer's own scale sets the pixel size of each
// font (points * dpiY / 72) and every other pixel constant. Cairo font options are fixed, so a
// document draws the same on every display.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "KelvraMarkdownSurface.h"

namespace kelvra {

// The 18 fonts of one viewer and what they measured: each (font, text) is laid out once and
// kept, with its width and height, until the fonts change. Owns its pango context.
// Single-threaded.
class TMarkdownPangoFonts {
 public:
  TMarkdownPangoFonts();
  ~TMarkdownPangoFonts();
  TMarkdownPangoFonts(const TMarkdownPangoFonts&) = delete;
  TMarkdownPangoFonts& operator=(const TMarkdownPangoFonts&) = delete;

  // The font set for a face and a size in points, at dpiY dots per inch.
  void SetFonts(const std::string& face, double sizePoints, double dpiY);

  int64_t Width(int64_t font, TU16View text);
  int64_t Height(int64_t font, TU16View text);
  // Where the glyphs lie within the text's line box.
  TInkBox Ink(int64_t font, TU16View text);
  // Draws text with its top-left corner at the current point of cr.
  void Show(cairo_t* cr, int64_t font, TU16View text);

  std::size_t CachedTexts() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl;
};

// A surface over a cairo context; with a null context it only measures. Borrows the context and
// the fonts for its lifetime.
class TMarkdownCairoSurface : public TMarkdownSurface {
 public:
  TMarkdownCairoSurface(cairo_t* context, TMarkdownPangoFonts& fontSet)
      : cr(context), fonts(fontSet) {}

  void SelectFont(int64_t code) override { font = code; }
  int64_t TextWidth(TU16View text) override { return fonts.Width(font, text); }
  int64_t TextHeight(TU16View text) override { return fonts.Height(font, text); }
  TInkBox InkBox(TU16View text) override { return fonts.Ink(font, text); }
  void DrawText(int64_t x, int64_t y, TU16View text, TColour colour) override;
  void FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) override;
  void OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) override;
  void FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                    TColour colour) override;
  void OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                       TColour colour) override;
  void DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, TColour colour) override;
  void StrokePath(const std::vector<TPoint>& points, double width, TColour colour) override;
  void DrawImage(const TMarkdownImage& image, int64_t x, int64_t y) override;

 private:
  void Colour(TColour colour);

  cairo_t* cr;
  TMarkdownPangoFonts& fonts;
  int64_t font = 1;
};

// Pictures from files: PNG, JPEG, GIF and BMP, recognised by their first bytes. Only regular
// files of at most 32 MiB are read (never a FIFO or a device), and pictures larger than 16384
// pixels on a side or 64 million pixels in all are refused.
class TPixbufImageLoader final : public TMarkdownImageLoader {
 public:
  std::shared_ptr<const TMarkdownImage> Load(const std::string& path) override;
  // The same from bytes already read.
  static std::shared_ptr<const TMarkdownImage> Decode(const std::string& bytes);
};

}  // namespace kelvra
