/*
 * Builds the about box's translated texts and works out the width its client area needs, keeping
 * no state.
 */
#include "KelvraMorvelAbout.h"

#include <algorithm>
#include <cmath>

#include "KelvraBanner.h"
#include "KelvraI18n.h"

namespace kelvra {

TAboutContent AboutContent() {
  TAboutContent content;
  content.caption = Translate("About Kelvra");
  content.product = "Morvel " + std::string(kProductVersion);
  content.purpose = Translate("Morvel is the piece-reassembling companion of Kelvra.");
  content.rights = FormatText(Translate("Copyright \u00A9 %s %s. All rights reserved."),
                              {KELVRA_COPYRIGHT_YEARS, KELVRA_MAKER_NAME});
  content.address = KELVRA_PRODUCT_URL;
  content.closeButton = Translate("Close");
  return content;
}

// The text width is taken as already measured on the screen, so only the margin and the minimum
// are scaled: at scale 1.5 a text of 500 gives 500 + 2 * 36 = 572, just above the minimum of 570.
int32_t AboutClientWidth(int32_t widestTextWidth, double scale) {
  const auto scaled = [scale](int32_t value) {
    return static_cast<int32_t>(std::lround(value * scale));
  };
  return std::max(widestTextWidth + 2 * scaled(kAboutMargin), scaled(kAboutMinClientWidth));
}

}  // namespace kelvra
