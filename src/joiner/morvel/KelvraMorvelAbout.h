// The about box's content and size, apart from the toolkit: the product line, the companion's
// sentence, the maker's rights line and web address (build settings), and the box's width rule.
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

struct TAboutContent {
  std::string caption;   // "About Kelvra"
  std::string product;   // "Morvel 4.0"
  std::string purpose;   // what Morvel is
  std::string rights;    // the maker's rights with the years
  std::string address;   // the maker's web page
  std::string closeButton;
};
TAboutContent AboutContent();

// Layout distances at 96 dots per inch; the box scales them to the screen.
constexpr int32_t kAboutMargin = 24;
constexpr int32_t kAboutMinClientWidth = 380;
// The Close button: this far below the last line and above the bottom edge, and this far from the
// right edge.
constexpr int32_t kAboutButtonGap = 8;
constexpr int32_t kAboutButtonRightMargin = 12;
// The client width for the widest text: that text plus both margins, at least the minimum.
int32_t AboutClientWidth(int32_t widestTextWidth, double scale);

}  // namespace kelvra
