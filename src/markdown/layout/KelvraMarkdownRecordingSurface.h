// A drawing surface for tests and measurements: fixed fake font metrics (every UTF-16 unit of a
// font is equally wide), and a record of every drawing operation with its coordinates and
// colour. Also a picture loader that serves made-up pictures by path.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KelvraMarkdownSurface.h"

namespace kelvra {

class TRecordingSurface final : public TMarkdownSurface {
 public:
  struct TOp {
    std::string kind;  // "text", "fill", "outline", "roundfill", "roundoutline", "line", "path", "image"
    int64_t x = 0, y = 0, w = 0, h = 0;  // line: x, y to w, h
    TColour colour = 0;
    std::u16string text;
    int64_t font = 0;
  };

  // Width of one unit and line height of a font code (unknown codes: the text font).
  static int64_t UnitWidth(int64_t font);
  static int64_t LineHeightOf(int64_t font);

  void SelectFont(int64_t code) override { font = code; ++fontSwitches; }
  int64_t TextWidth(TU16View text) override {
    return static_cast<int64_t>(text.size()) * UnitWidth(font);
  }
  int64_t TextHeight(TU16View) override { return LineHeightOf(font); }
  void DrawText(int64_t x, int64_t y, TU16View text, TColour colour) override;
  // The line box, or the glyph box that a test gave for (font, text).
  TInkBox InkBox(TU16View text) override;
  void FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) override;
  void OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) override;
  void FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                    TColour colour) override;
  void OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius,
                       TColour colour) override;
  void DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, TColour colour) override;
  void StrokePath(const std::vector<TPoint>& points, double width, TColour colour) override;
  void DrawImage(const TMarkdownImage& image, int64_t x, int64_t y) override;

  // The recorded text operations whose text equals text.
  std::vector<TOp> TextsOf(TU16View text) const;
  // Operations of one kind drawn in one colour.
  std::vector<TOp> OpsOf(const std::string& kind, TColour colour) const;

  std::vector<TOp> ops;
  std::map<std::pair<int64_t, std::u16string>, TInkBox> inkBoxes;
  int64_t font = 1;
  int fontSwitches = 0;
};

class TFakeImage final : public TMarkdownImage {
 public:
  TFakeImage(int64_t w, int64_t h) : width(w), height(h) {}
  int64_t Width() const override { return width; }
  int64_t Height() const override { return height; }

 private:
  int64_t width, height;
};

class TFakeImageLoader final : public TMarkdownImageLoader {
 public:
  void Add(const std::string& path, int64_t width, int64_t height) { sizes[path] = {width, height}; }
  std::shared_ptr<const TMarkdownImage> Load(const std::string& path) override;

  std::vector<std::string> loads;  // every path asked for, in order

 private:
  std::map<std::string, std::pair<int64_t, int64_t>> sizes;
};

}  // namespace kelvra
