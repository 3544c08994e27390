#include "KelvraBanner.h"

namespace kelvra {

namespace {

// Not translated: names, years and an address read the same in every language. The years and
// the address are build settings.
constexpr std::string_view kRightsNotice = "(C) " KELVRA_COPYRIGHT_YEARS " VTN Software";
constexpr std::string_view kMakerAddress = KELVRA_PRODUCT_URL;

}  // namespace

std::string ProgramBanner(std::string_view name) {
  std::string banner(name);
  banner.append(" ").append(kProductVersion);
  banner.append(" - ").append(kRightsNotice);
  banner.append(" - ").append(kMakerAddress);
  return banner;
}

}  // namespace kelvra
