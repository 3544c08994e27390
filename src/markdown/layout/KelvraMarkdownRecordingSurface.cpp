/*
 * Stores each drawing call as one entry in ops, in call order, so that a test can ask afterwards
 * what was drawn, where and in which colour. Text sizes come from two fixed tables indexed by the
 * selected font, which makes layouts repeatable without real fonts. The picture loader notes each
 * requested path and answers from its own table of sizes.
 */
#include "KelvraMarkdownRecordingSurface.h"

namespace kelvra {

// Codes outside the cases share width 7: ten units measure 70 in font 1 and 100 in font 14.
int64_t TRecordingSurface::UnitWidth(int64_t font) {
  switch (font) {
    case 2: case 4: case 5: return 8;
    case 6: return 5;
    case 7: case 8: case 9: case 10: return 6;
    case 12: return 8;
    case 13: return 9;
    case 14: return 10;
    case 15: return 11;
    case 16: return 13;
    case 17: return 14;
    case 18: return 16;
    default: return 7;
  }
}

int64_t TRecordingSurface::LineHeightOf(int64_t font) {
  switch (font) {
    case 6: return 11;
    case 7: case 8: case 9: case 10: return 13;
    case 12: return 13;
    case 13: return 15;
    case 14: return 17;
    case 15: return 19;
    case 16: return 23;
    case 17: return 26;
    case 18: return 20;
    default: return 16;
  }
}

// Looks up the selected font together with the exact text. The qualified call reaches the base
// version, which still measures with this class's metrics; unqualified, it would call itself
// without end.
TInkBox TRecordingSurface::InkBox(TU16View text) {
  const auto found = inkBoxes.find({font, std::u16string(text)});
  return found != inkBoxes.end() ? found->second : TMarkdownSurface::InkBox(text);
}

// The size is measured in the font selected at this moment, so SelectFont must come first.
void TRecordingSurface::DrawText(int64_t x, int64_t y, TU16View text, TColour colour) {
  ops.push_back({"text", x, y, TextWidth(text), TextHeight(text), colour, std::u16string(text), font});
}
void TRecordingSurface::FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) {
  ops.push_back({"fill", x, y, w, h, colour, {}, 0});
}
void TRecordingSurface::OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) {
  ops.push_back({"outline", x, y, w, h, colour, {}, 0});
}
void TRecordingSurface::FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t,
                                     TColour colour) {
  ops.push_back({"roundfill", x, y, w, h, colour, {}, 0});
}
void TRecordingSurface::OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h, int64_t,
                                        TColour colour) {
  ops.push_back({"roundoutline", x, y, w, h, colour, {}, 0});
}
void TRecordingSurface::DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, TColour colour) {
  ops.push_back({"line", x1, y1, x2, y2, colour, {}, 0});
}
// Only the first point is kept, cut toward zero; an empty path is recorded at 0, 0.
void TRecordingSurface::StrokePath(const std::vector<TPoint>& points, double, TColour colour) {
  TOp op{"path", 0, 0, 0, 0, colour, {}, 0};
  if (!points.empty()) {
    op.x = static_cast<int64_t>(points.front().x);
    op.y = static_cast<int64_t>(points.front().y);
  }
  ops.push_back(op);
}
// Images are stored under colour 0, which OpsOf must be given to find them.
void TRecordingSurface::DrawImage(const TMarkdownImage& image, int64_t x, int64_t y) {
  ops.push_back({"image", x, y, image.Width(), image.Height(), 0, {}, 0});
}

std::vector<TRecordingSurface::TOp> TRecordingSurface::TextsOf(TU16View text) const {
  std::vector<TOp> out;
  for (const TOp& op : ops) {
    if (op.kind == "text" && op.text == text) out.push_back(op);
  }
  return out;
}

std::vector<TRecordingSurface::TOp> TRecordingSurface::OpsOf(const std::string& kind,
                                                              TColour colour) const {
  std::vector<TOp> out;
  for (const TOp& op : ops) {
    if (op.kind == kind && op.colour == colour) out.push_back(op);
  }
  return out;
}

// The path is noted before the lookup, so failed loads are listed too.
std::shared_ptr<const TMarkdownImage> TFakeImageLoader::Load(const std::string& path) {
  loads.push_back(path);
  const auto found = sizes.find(path);
  if (found == sizes.end()) return nullptr;
  return std::make_shared<TFakeImage>(found->second.first, found->second.second);
}

}  // namespace kelvra
