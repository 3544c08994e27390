/*
 * Lays out, measures and draws text through pango, draws boxes, lines and pictures on a cairo
 * context, and decodes picture files with gdk-pixbuf. Measuring and drawing both go through
 * TImpl::Measure, which lays out a text once per font and keeps the layout, so drawn text matches
 * the size reported for it. SetFonts empties that cache along with the fonts. The surface methods
 * set their own colour before drawing and do nothing on a null context. A picture travels from
 * Load, which reads a bounded regular file, through Decode to a cairo surface owned by a
 * TCairoImage, the one image class DrawImage accepts.
 */
#include "KelvraMarkdownCairo.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "KelvraMarkdownDocument.h"

namespace kelvra {

namespace {

constexpr int kFontCount = 19;             // codes 0..18
// At this size the whole cache is dropped, not trimmed entry by entry; texts still in use are laid
// out again on their next call.
constexpr std::size_t kMaxCachedTexts = 50000;

// One cache entry. The layout is a counted reference that no destructor releases: copies share the
// pointer, and ClearCache gives it up.
struct TMeasured {
  int64_t width = 0;
  int64_t height = 0;
  TInkBox ink;
  PangoLayout* layout = nullptr;
};

}  // namespace

struct TMarkdownPangoFonts::TImpl {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoFontDescription* fonts[kFontCount] = {};
  std::unordered_map<std::u16string, TMeasured> cache;  // key: font code unit, then the text

  void ClearCache() {
    for (auto& [key, measured] : cache) g_object_unref(measured.layout);
    cache.clear();
  }
  // Resets each slot to null, so a second call frees nothing twice and Measure can tell an empty
  // slot from a filled one.
  void ClearFonts() {
    for (PangoFontDescription*& font : fonts) {
      if (font) pango_font_description_free(font);
      font = nullptr;
    }
  }
  // Finds or creates the entry for a font and text. The reference points into the cache and dies
  // with the next ClearCache, which another Measure may trigger, so callers take what they need at
  // once.
  const TMeasured& Measure(int64_t code, TU16View text) {
    // An unknown code or an empty slot is served with the text font. That slot must be filled,
    // which the SetFonts call in the constructor ensures.
    if (code < 0 || code >= kFontCount || !fonts[code]) code = kFontText;
    std::u16string key;
    key.reserve(text.size() + 1);
    // The code leads the key, so the same text in two fonts makes two entries: code 5 with "ab"
    // gives a key of three units. After the check above the code is below kFontCount and fits one
    // unit.
    key.push_back(static_cast<char16_t>(code));
    key.append(text);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    // Done before the new layout exists, so the entry being made is not dropped with the old ones.
    if (cache.size() >= kMaxCachedTexts) ClearCache();
    TMeasured measured;
    measured.layout = pango_layout_new(context);
    pango_layout_set_font_description(measured.layout, fonts[code]);
    // Pango takes no NUL inside a text.
    std::u16string shown(text);
    for (char16_t& unit : shown) {
      if (unit == 0) unit = 0xFFFD;
    }
    const std::string utf8 = Utf16ToUtf8(shown);
    // The length is passed explicitly, and pango keeps its own copy, so utf8 may go out of scope.
    pango_layout_set_text(measured.layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle ink;
    PangoRectangle logical;
    // The logical box spans the full line height and the advance of the text and gives Width and
    // Height; the ink box covers just the marks the glyphs leave.
    pango_layout_get_pixel_extents(measured.layout, &ink, &logical);
    measured.width = logical.width;
    measured.height = logical.height;
    measured.ink = {ink.x, ink.y, ink.width, ink.height};  // from the point the layout is shown at
    return cache.emplace(std::move(key), measured).first->second;
  }
};

// Font options are put on the context before any layout is made from it. The closing SetFonts
// fills the slots, so measuring works without a further call.
TMarkdownPangoFonts::TMarkdownPangoFonts() : impl(std::make_unique<TImpl>()) {
  impl->fontMap = pango_cairo_font_map_new();
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(impl->fontMap), 96.0);
  impl->context = pango_font_map_create_context(impl->fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  pango_cairo_context_set_font_options(impl->context, options);
  cairo_font_options_destroy(options);
  SetFonts("Arial", 11, 96);
}

TMarkdownPangoFonts::~TMarkdownPangoFonts() {
  impl->ClearCache();
  impl->ClearFonts();
  g_object_unref(impl->context);
  g_object_unref(impl->fontMap);
}

// The cache goes first because its keys hold a font code, not the font itself: an old entry would
// otherwise answer for the new font under the same code.
void TMarkdownPangoFonts::SetFonts(const std::string& face, double sizePoints, double dpiY) {
  impl->ClearCache();
  impl->ClearFonts();
  const auto make = [&](int code, const std::string& family, double points, bool bold,
                        bool italic) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // 11 points at 96 dots per inch give 11 * 96 / 72 = 14.67 pixels. Sizes below one point are
    // raised to one, which matters for the codes that subtract from a small base size.
    const double pixels = std::max(1.0, points) * dpiY / 72.0;
    // An absolute size is in device units, so the font map's resolution is not applied on top of
    // dpiY.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    impl->fonts[code] = font;
  };
  const double s = sizePoints;
  make(kFontText, face, s, false, false);
  make(kFontBold, face, s, true, false);
  make(kFontItalic, face, s, false, true);
  make(kFontBoldItalic, face, s, true, true);
  make(kFontCode, "Courier New", s + 1, false, false);
  // Rounded up to a whole point: 11 / 1.5 = 7.33 becomes 8.
  make(kFontSmallBold, face, std::ceil(s / 1.5), true, false);
  // Codes 7 to 10 are the text styles two points smaller. SmallFont in the block parser names 8, 9
  // and 10 for bold, italic and bold italic, so these must keep their places.
  make(7, face, s - 2, false, false);
  make(8, face, s - 2, true, false);
  make(9, face, s - 2, false, true);
  make(10, face, s - 2, true, true);
  make(11, face, s, false, false);
  // A base of 11 gives 7, 9, 11, 13, 17 and 19 points. The codes rise as the level falls;
  // AddHeading counts down from kFontHeading1 and depends on that order.
  const double headings[] = {s - 4, s - 2, s, s + 2, s + 6, s + 8};  // level 6 .. level 1
  for (int i = 0; i < 6; ++i) make(kFontHeading6 + i, face, headings[i], true, false);
  make(kFontSymbol, "Arial", s + 4, true, false);
}

int64_t TMarkdownPangoFonts::Width(int64_t font, TU16View text) {
  return impl->Measure(font, text).width;
}

int64_t TMarkdownPangoFonts::Height(int64_t font, TU16View text) {
  return impl->Measure(font, text).height;
}

TInkBox TMarkdownPangoFonts::Ink(int64_t font, TU16View text) {
  return impl->Measure(font, text).ink;
}

// Position and colour come from cr, so the caller sets both first, as DrawText does.
void TMarkdownPangoFonts::Show(cairo_t* cr, int64_t font, TU16View text) {
  pango_cairo_show_layout(cr, impl->Measure(font, text).layout);
}

std::size_t TMarkdownPangoFonts::CachedTexts() const { return impl->cache.size(); }

// ---- Surface ----------------------------------------------------------------------------------

namespace {

// Adds the outline to the path and leaves filling or stroking to the caller. The radius is held to
// half the shorter side, so opposite corners cannot overlap: a 20 by 10 box with radius 8 gets 5.
void RoundBoxPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2.0, h / 2.0});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo_arc would draw a line from any current point to the first
  // corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

double D(int64_t v) { return static_cast<double>(v); }

// Takes over the caller's reference to the surface and gives it up once, in the destructor;
// copying is disabled so that it cannot be given up twice.
class TCairoImage final : public TMarkdownImage {
 public:
  explicit TCairoImage(cairo_surface_t* owned) : surface(owned) {}
  ~TCairoImage() override { cairo_surface_destroy(surface); }
  TCairoImage(const TCairoImage&) = delete;
  TCairoImage& operator=(const TCairoImage&) = delete;
  int64_t Width() const override { return cairo_image_surface_get_width(surface); }
  int64_t Height() const override { return cairo_image_surface_get_height(surface); }
  cairo_surface_t* Surface() const { return surface; }

 private:
  cairo_surface_t* surface;
};

}  // namespace

void TMarkdownCairoSurface::Colour(TColour colour) {
  cairo_set_source_rgb(cr, Red(colour) / 255.0, Green(colour) / 255.0, Blue(colour) / 255.0);
}

void TMarkdownCairoSurface::DrawText(int64_t x, int64_t y, TU16View text, TColour colour) {
  if (!cr || text.empty()) return;
  Colour(colour);
  cairo_move_to(cr, D(x), D(y));
  fonts.Show(cr, font, text);
}

void TMarkdownCairoSurface::FillBox(int64_t x, int64_t y, int64_t w, int64_t h, TColour colour) {
  if (!cr || w <= 0 || h <= 0) return;
  Colour(colour);
  cairo_rectangle(cr, D(x), D(y), D(w), D(h));
  cairo_fill(cr);
}

void TMarkdownCairoSurface::OutlineBox(int64_t x, int64_t y, int64_t w, int64_t h,
                                       TColour colour) {
  if (w <= 0 || h <= 0) return;
  // The pixels of the box's edges, inside the box.
  FillBox(x, y, w, 1, colour);
  // With w = 5 at x = 10 the sides fill columns 10 and 14, the first and last inside the box. The
  // corners are painted twice, which does not show because the colours are opaque.
  FillBox(x, y + h - 1, w, 1, colour);
  FillBox(x, y, 1, h, colour);
  FillBox(x + w - 1, y, 1, h, colour);
}

void TMarkdownCairoSurface::FillRoundBox(int64_t x, int64_t y, int64_t w, int64_t h,
                                         int64_t radius, TColour colour) {
  if (!cr || w <= 0 || h <= 0) return;
  Colour(colour);
  RoundBoxPath(cr, D(x), D(y), D(w), D(h), D(radius));
  cairo_fill(cr);
}

void TMarkdownCairoSurface::OutlineRoundBox(int64_t x, int64_t y, int64_t w, int64_t h,
                                            int64_t radius, TColour colour) {
  if (!cr || w <= 0 || h <= 0) return;
  Colour(colour);
  cairo_set_line_width(cr, 1.0);
  // A stroke is centred on its path. Moving the path in by half a pixel puts a one-pixel line on
  // whole pixels: w = 10 runs from x + 0.5 to x + 9.5 and covers x to x + 9.
  RoundBoxPath(cr, D(x) + 0.5, D(y) + 0.5, D(w) - 1.0, D(h) - 1.0, D(radius));
  cairo_stroke(cr);
}

void TMarkdownCairoSurface::DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                     TColour colour) {
  if (!cr) return;
  // Whole pixels along the line (Bresenham), so thin marks stay crisp.
  const int64_t dx = std::llabs(x2 - x1);
  // dy is kept negative, so one error term serves both axes. From (0,0) to (3,1) the error starts
  // at 3 - 1 = 2, and the pixels are (0,0), (1,0), (2,1) and (3,1).
  const int64_t dy = -std::llabs(y2 - y1);
  const int64_t sx = x1 < x2 ? 1 : -1;
  const int64_t sy = y1 < y2 ? 1 : -1;
  int64_t error = dx + dy;
  Colour(colour);
  // Bounds the work and the path size: a line of more than 100000 pixels is cut off there.
  for (int guard = 0; guard < 100000; ++guard) {
    cairo_rectangle(cr, D(x1), D(y1), 1, 1);
    if (x1 == x2 && y1 == y2) break;
    const int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x1 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y1 += sy;
    }
  }
  cairo_fill(cr);
}

// The points form one open path, so the bends are round joins and the two ends round caps. A
// single point draws nothing.
void TMarkdownCairoSurface::StrokePath(const std::vector<TPoint>& points, double width,
                                       TColour colour) {
  if (!cr || points.size() < 2) return;
  Colour(colour);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  cairo_stroke(cr);
}

void TMarkdownCairoSurface::DrawImage(const TMarkdownImage& image, int64_t x, int64_t y) {
  // An image of another class has no cairo surface to paint and is skipped.
  const auto* picture = dynamic_cast<const TCairoImage*>(&image);
  if (!cr || !picture) return;
  cairo_set_source_surface(cr, picture->Surface(), D(x), D(y));
  cairo_paint(cr);
}

// ---- Pictures ---------------------------------------------------------------------------------

namespace {

constexpr off_t kMaxPictureBytes = 32 << 20;
constexpr int kMaxPictureSide = 16384;
// 67,108,864 pixels, or 256 MiB at four bytes each. This is tighter than the side limit alone,
// which would let through 16384 by 16384, four times as many.
constexpr int64_t kMaxPicturePixels = 64 << 20;

// Picks the decoder from the content, not the file name. Input shorter than a signature compares
// unequal, so empty bytes give null.
const char* PictureType(const std::string& bytes) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "jpeg";
  if (bytes.compare(0, 4, "GIF8") == 0) return "gif";
  if (bytes.compare(0, 2, "BM") == 0) return "bmp";
  return nullptr;
}

// Runs from the loader once the picture's size is known. Asking for a 1 by 1 result keeps the
// output small, and the flag, a local of Decode, makes Decode discard it.
void RefuseHugePictures(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (width > kMaxPictureSide || height > kMaxPictureSide ||
      static_cast<int64_t>(width) * height > kMaxPicturePixels) {
    *static_cast<bool*>(refused) = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

// A premultiplied ARGB copy of the pixbuf.
cairo_surface_t* ToCairo(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports failure through the status of the returned surface, not through a null pointer,
  // and that surface still has to be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // cairo needs a flush before its pixels are written directly and mark_dirty afterwards, or it
  // may work from stale content.
  cairo_surface_flush(surface);
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int targetStride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < height; ++row) {
    const guchar* in = source + static_cast<std::ptrdiff_t>(row) * sourceStride;
    // The two images pad their rows differently, so each has its own stride. cairo reads a pixel
    // as a 32-bit word in native byte order; building it with shifts holds on either byte order.
    auto* out = reinterpret_cast<uint32_t*>(target + static_cast<std::ptrdiff_t>(row) * targetStride);
    for (int column = 0; column < width; ++column, in += channels) {
      const uint32_t a = alpha ? in[3] : 255;
      // Adding 127 rounds the division: c = 200 with a = 128 gives 25727 / 255 = 100. Opaque
      // pixels keep their value and transparent ones become 0.
      const auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
      out[column] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) |
                    premultiply(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

std::shared_ptr<const TMarkdownImage> TPixbufImageLoader::Decode(const std::string& bytes) {
  const char* type = PictureType(bytes);
  if (!type) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return nullptr;
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(RefuseHugePictures), &refused);
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closed even after a failed write, because a loader must be closed before its last reference
  // goes. A false result here also catches data that ends too early.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  cairo_surface_t* surface = nullptr;
  if (written && closed && !refused) {
    // The loader owns the pixbuf, so its pixels are copied before the loader is released below.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) surface = ToCairo(pixbuf);
  }
  g_object_unref(loader);
  if (!surface) return nullptr;
  return std::make_shared<TCairoImage>(surface);
}

std::shared_ptr<const TMarkdownImage> TPixbufImageLoader::Load(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type and size are
  // then checked on the open descriptor, so they belong to the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxPictureBytes) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A read may return less than asked, so it goes on until the size is reached; an interrupted
    // call is repeated, and an error or an early end stops it.
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes left by resize when the file came up short. A file that failed the
    // check leaves bytes empty, which Decode answers with null.
    bytes.resize(done);
  }
  ::close(fd);
  return Decode(bytes);
}

}  // namespace kelvra
