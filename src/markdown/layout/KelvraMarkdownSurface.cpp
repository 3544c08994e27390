/*
 * Blends colours channel by channel; share must stay within 0 to 1, because Rgb masks no channel.
 */
#include "KelvraMarkdownSurface.h"

namespace kelvra {

TColour MixColours(TColour a, TColour b, double share) {
  const auto channel = [share](int x, int y) {
    return static_cast<int>(std::lround(x * share + y * (1.0 - share)));
  };
  return Rgb(channel(Red(a), Red(b)), channel(Green(a), Green(b)), channel(Blue(a), Blue(b)));
}

}  // namespace kelvra
