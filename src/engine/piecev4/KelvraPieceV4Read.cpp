// Finding and reading the trailer at the end of a piece file: the one place of this module that
// touches files.
#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

// Reads up to count bytes, looping on short reads; fewer only at the end of the stream.
std::size_t ReadUpTo(TStream& stream, uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = stream.Read(buffer + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

// The body bytes of the trailer at the end of the stream, once its locator is valid (found) and
// the body's CRC-32 matches; its values are not looked at.
bool ReadTrailerBody(TStream& stream, std::vector<uint8_t>* bytes, int64_t* bodyLength,
                     bool* found, std::string* err) {
  *bodyLength = 0;
  *found = false;
  if (err) err->clear();

  const int64_t size = stream.Size();
  constexpr auto kLocSize = static_cast<int64_t>(kV4LocatorSize);
  if (size < kLocSize) return false;

  std::array<uint8_t, kV4LocatorSize> locBytes{};
  stream.Seek(size - kLocSize, TSeekOrigin::Begin);
  if (ReadUpTo(stream, locBytes.data(), locBytes.size()) < locBytes.size()) {
    if (err) *err = "cannot read the locator";
    return false;
  }
  TV4Locator loc;
  // Compared without overflow: size >= 32 here and bodyLength is at most 16 MiB.
  if (!ParseV4Locator(locBytes, &loc) || static_cast<int64_t>(loc.bodyLength) > size - kLocSize) {
    return false;
  }
  *found = true;
  *bodyLength = loc.bodyLength;

  bytes->assign(loc.bodyLength, 0);
  stream.Seek(size - kLocSize - static_cast<int64_t>(loc.bodyLength), TSeekOrigin::Begin);
  if (ReadUpTo(stream, bytes->data(), bytes->size()) < bytes->size()) {
    if (err) *err = "cannot read the body";
    return false;
  }
  const uint32_t crc = Crc32OfBuffer(bytes->data(), bytes->size());
  if (crc != loc.bodyCrc32) {
    if (err) *err = "body CRC-32 " + Crc32ToHex(crc) + ", locator says " + Crc32ToHex(loc.bodyCrc32);
    return false;
  }
  return true;
}

}  // namespace

bool ReadV4Trailer(TStream& stream, TV4Body* body, int64_t* bodyLength, bool* found,
                   std::string* err) {
  *body = TV4Body{};
  std::vector<uint8_t> bytes;
  return ReadTrailerBody(stream, &bytes, bodyLength, found, err) &&
         DecodeV4Body(bytes, body, err);
}

bool ReadV4Trailer(const std::string& path, TV4Body* body, int64_t* bodyLength, bool* found,
                   std::string* err) {
  try {
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    return ReadV4Trailer(stream, body, bodyLength, found, err);
  } catch (const std::exception& e) {
    *body = TV4Body{};
    *bodyLength = 0;
    *found = false;
    if (err) *err = e.what();
    return false;
  }
}

uint32_t ReadV4TrailerPieceIndex(const std::string& path) {
  try {
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    std::vector<uint8_t> bytes;
    int64_t bodyLength = 0;
    bool found = false;
    if (!ReadTrailerBody(stream, &bytes, &bodyLength, &found, nullptr)) return 0;
    TV4Reader reader(std::span<const uint8_t>(bytes).subspan(
        std::min(bytes.size(), kV4PieceIndexOffset)));
    const uint32_t index = reader.ReadU32();
    return reader.Failed() ? 0 : index;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kelvra
