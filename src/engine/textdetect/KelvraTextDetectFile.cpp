// Taking the sample of a named file for the detector. Opening goes through the file layer, which
// refuses anything but a regular file and never waits on a FIFO, since the path comes from the
// user or a client.
#include <algorithm>
#include <exception>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTextDetect.h"

namespace kelvra {

bool DetectTextFile(const std::string& path, int32_t sampleSize, TTextDetectInfo& info) {
  info = TTextDetectInfo{};
  if (path.empty() || !LongFileExists(path)) return false;
  if (sampleSize < 1) sampleSize = kDefaultTextSampleBytes;
  try {
    TKVSequentialReadStream stream(path);
    const int64_t fileSize = stream.Size();
    const int64_t wanted = std::max<int64_t>(0, std::min<int64_t>(sampleSize, fileSize));
    std::vector<uint8_t> sample(static_cast<std::size_t>(wanted));
    // The file may shrink between the size query and the read: what arrives is analysed.
    std::size_t got = 0;
    while (got < sample.size()) {
      const std::size_t n = stream.Read(sample.data() + got, sample.size() - got);
      if (n == 0) break;
      got += n;
    }
    AnalyseTextSample(sample.data(), static_cast<int64_t>(got), fileSize, info);
    return true;
  } catch (const std::exception&) {
    info = TTextDetectInfo{};
    return false;
  }
}

}  // namespace kelvra
