/*
 * Gives views of the data linked into the program and parses the page's archive from it. Each
 * view's length is the distance between a start and an end symbol, so the bytes need no terminator
 * and are not copied. The archive is parsed on the first request, and later calls share that
 * result.
 */
#include "KelvraResources.h"

#include <memory>

#include "KvFichMag.h"

// Defined by the build's generated KelvraResourceBlobs.cpp.
extern "C" {
extern const char kelvra_page_archive[], kelvra_page_archive_end[];
extern const char kelvra_splash_dark[], kelvra_splash_dark_end[];
extern const char kelvra_splash_light[], kelvra_splash_light_end[];
}

namespace kelvra {

std::string_view WebArchiveBytes() {
  return {kelvra_page_archive, static_cast<std::size_t>(kelvra_page_archive_end - kelvra_page_archive)};
}
std::string_view SplashDarkPng() {
  return {kelvra_splash_dark, static_cast<std::size_t>(kelvra_splash_dark_end - kelvra_splash_dark)};
}
std::string_view SplashLightPng() {
  return {kelvra_splash_light, static_cast<std::size_t>(kelvra_splash_light_end - kelvra_splash_light)};
}

const TKvFichMag* LoadWebArchive() {
  // An empty or corrupt archive is remembered as null and not tried again. Another exception would
  // leave the static unset, so the next call would retry.
  static const std::unique_ptr<TKvFichMag> archive = []() -> std::unique_ptr<TKvFichMag> {
    if (WebArchiveBytes().empty()) return nullptr;
    auto loaded = std::make_unique<TKvFichMag>();
    try {
      loaded->LoadFromStream(WebArchiveBytes());
    } catch (const EKvFichMagCorrupt&) {
      return nullptr;
    }
    return loaded;
  }();
  return archive.get();
}

bool HasWebArchiveIndex() {
  const TKvFichMag* archive = LoadWebArchive();
  return archive != nullptr && archive->Contains("index.html");
}

}  // namespace kelvra
