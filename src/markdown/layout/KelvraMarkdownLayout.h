// Measuring and drawing of a viewer's document. Measuring gives every word, item, list row, note
// line, table cell, row and column, footnote and contents entry its size; drawing lays the whole
// document out from the top of the canvas, blocks downwards and words left to right, wrapping at
// the right edge, and records where links, images and references landed (for the pointer
// handlers), where headings are, and the height of the document (for the scroll bar).
//
// Every drawing lays out the whole document so that all hit areas are current; what lies outside
// the canvas is not handed to the surface.
//
// Borrows everything it is given for the length of one call. Single-threaded.
#pragma once

#include <cstdint>

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownImages.h"
#include "KelvraMarkdownScrollBar.h"
#include "KelvraMarkdownSurface.h"

namespace kelvra {

struct TMarkdownColours {
  TColour Back = Rgb(255, 255, 255);
  TColour QuoteBar = Rgb(192, 192, 192);
  TColour Border = Rgb(227, 227, 227);
  TColour Code = Rgb(0, 100, 0);
  TColour Front = Rgb(0, 0, 0);
  TColour Outside = Rgb(240, 240, 240);
  TColour TableHeader = Rgb(245, 245, 245);
  TColour MarkBack = Rgb(252, 248, 227);
  TColour FootnoteRef = Rgb(0, 0, 128);
  TColour KeyText = Rgb(0, 0, 101);
  TColour KeyBack = Rgb(246, 246, 246);
  TColour Keyword = Rgb(75, 0, 130);
  TColour LinkText = Rgb(0, 0, 139);
  TColour LinkHover = Rgb(0, 0, 255);
  TColour Rule = Rgb(169, 169, 169);
};

// The settings of a viewer that drawing reads. Margins are unscaled pixels; ListIndent is used
// unscaled.
struct TMarkdownStyle {
  TMarkdownColours colours;
  int64_t MarginTop = 5, MarginLeft = 5, MarginRight = 5, MarginBottom = 5;
  int64_t ListIndent = 10;
  float LineFactor = 1.06f;
  int64_t Radius = 0;
  int64_t Flags = 0;  // 2: no frame around the page
};

// What one drawing leaves for the pointer handlers and the scroll bar.
struct TMarkdownFrame {
  int64_t LeftX = 0;
  int64_t RightX = 0;
  int64_t ScrollOffset = 0;
  int64_t DocHeight = 0;
};

// Sizes every part of document with the surface's fonts.
void MeasureMarkdown(TMarkdownDocument& document, const TMarkdownStyle& style, TMarkdownDpi dpi,
                     TMarkdownImages& images, TMarkdownSurface& surface);

// Draws document on a canvas of the given unscaled size. The bar, when given, is placed, sets
// the scroll offset while it shows, receives the document height as its maximum and is drawn
// last.
void DrawMarkdown(TMarkdownDocument& document, const TMarkdownStyle& style, TMarkdownDpi dpi,
                  TMarkdownImages& images, TMarkdownSurface& surface, int64_t canvasWidth,
                  int64_t canvasHeight, TMarkdownScrollBar* bar, TMarkdownFrame& frame);

// The colour of a note kind's band and symbol.
TColour NoteKindColour(TU16View kind);

}  // namespace kelvra
