// What the desktop program carries inside itself: the page's archive and the two splash
// pictures, linked in by the build. The archive is read once per process.
#pragma once

#include <string_view>

namespace kelvra {

class TKvFichMag;

std::string_view WebArchiveBytes();
std::string_view SplashDarkPng();
std::string_view SplashLightPng();

// The page's archive, read on first use and kept for the life of the process; none when the
// program carries none or it does not read.
const TKvFichMag* LoadWebArchive();
// The archive exists and holds "index.html".
bool HasWebArchiveIndex();

}  // namespace kelvra
