// Encoder and decoder of the V4 body and locator. The fixed part of the body goes through one
// 148-byte image addressed by the offsets of KelvraPieceV4Layout.h on both sides, so the writer
// and the reader cannot drift apart.
#include "KelvraPieceV4.h"

#include <cstring>

#include "KelvraCrc32.h"
#include "KelvraFormat.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

using TFixedImage = std::array<uint8_t, kV4FixedBodySize>;

// Lowest byte first whatever the host's byte order: 0x0102 with width 2 is stored as 02 01. Bits
// of v above the width are dropped. The width must stay at 8 or below, since a larger one would
// shift a 64-bit value by 64 bits or more.
void PutLe(uint8_t* at, uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Inverse of PutLe. Each byte is widened to 64 bits before the shift, because as an int it could
// not be shifted past bit 31. The caller has to make sure that width bytes are there.
uint64_t GetLe(const uint8_t* at, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

// These helpers check no bounds: offset plus width must stay inside the 148-byte image.
void Put16(TFixedImage& f, std::size_t at, uint16_t v) { PutLe(f.data() + at, v, 2); }
void Put32(TFixedImage& f, std::size_t at, uint32_t v) { PutLe(f.data() + at, v, 4); }
void Put64(TFixedImage& f, std::size_t at, uint64_t v) { PutLe(f.data() + at, v, 8); }
uint16_t Get16(const TFixedImage& f, std::size_t at) {
  return static_cast<uint16_t>(GetLe(f.data() + at, 2));
}
uint32_t Get32(const TFixedImage& f, std::size_t at) {
  return static_cast<uint32_t>(GetLe(f.data() + at, 4));
}
uint64_t Get64(const TFixedImage& f, std::size_t at) { return GetLe(f.data() + at, 8); }

TFixedImage EncodeFixedPart(const TV4Body& b) {
  // Zeroed first, so a byte that no field covers is written as 0 and equal bodies give equal
  // images.
  TFixedImage f{};
  std::memcpy(f.data() + kV4IdOffset, b.id.data(), kV4IdSize);
  Put32(f, kV4PieceIndexOffset, b.pieceIndex);
  Put32(f, kV4PieceCountOffset, b.pieceCount);
  Put32(f, kV4FlagsOffset, b.flags);
  // Signed fields travel as their two's complement bits and come back through the opposite cast in
  // DecodeFixedPart.
  Put64(f, kV4OffsetOffset, static_cast<uint64_t>(b.offset));
  Put64(f, kV4PieceSizeOffset, static_cast<uint64_t>(b.pieceSize));
  Put32(f, kV4PrefixLengthOffset, b.prefixLength);
  Put32(f, kV4SuffixLengthOffset, b.suffixLength);
  Put32(f, kV4PieceCrcOffset, b.pieceCrc32);
  // The values at 56 and 68 are carried from the body rather than forced to 0, so they survive a
  // decode followed by an encode.
  Put32(f, kV4Reserved56Offset, b.reservedAt56);
  Put64(f, kV4FileSizeOffset, static_cast<uint64_t>(b.fileSize));
  Put32(f, kV4Reserved68Offset, b.reservedAt68);
  std::memcpy(f.data() + kV4FileShaOffset, b.fileSha256.data(), kV4FileShaSize);
  Put64(f, kV4MtimeOffset, static_cast<uint64_t>(b.mtime));
  Put32(f, kV4MtimeNsOffset, b.mtimeNs);
  Put64(f, kV4BirthTimeOffset, static_cast<uint64_t>(b.birthTime));
  Put32(f, kV4BirthTimeNsOffset, b.birthTimeNs);
  Put64(f, kV4SplitTimeOffset, static_cast<uint64_t>(b.splitTime));
  // An offset of -60 minutes is stored as 0xFFC4; the int16_t cast on the read side turns it back
  // into -60.
  Put16(f, kV4UtcOffsetOffset, static_cast<uint16_t>(b.utcOffsetMinutes));
  // Unlike the other two reserved fields this one has no member in the body: it is written as 0
  // and DecodeFixedPart does not read it.
  Put16(f, kV4Reserved138Offset, 0);
  Put32(f, kV4WinAttributesOffset, b.winAttributes);
  Put32(f, kV4UnixModeOffset, b.unixMode);
  return f;
}

// Copies fields without judging them. Ranges and signs are checked later in DecodeV4Body, once the
// strings and extensions have been read.
void DecodeFixedPart(const TFixedImage& f, TV4Body& b) {
  std::memcpy(b.id.data(), f.data() + kV4IdOffset, kV4IdSize);
  b.pieceIndex = Get32(f, kV4PieceIndexOffset);
  b.pieceCount = Get32(f, kV4PieceCountOffset);
  b.flags = Get32(f, kV4FlagsOffset);
  b.offset = static_cast<int64_t>(Get64(f, kV4OffsetOffset));
  b.pieceSize = static_cast<int64_t>(Get64(f, kV4PieceSizeOffset));
  b.prefixLength = Get32(f, kV4PrefixLengthOffset);
  b.suffixLength = Get32(f, kV4SuffixLengthOffset);
  b.pieceCrc32 = Get32(f, kV4PieceCrcOffset);
  b.reservedAt56 = Get32(f, kV4Reserved56Offset);
  b.fileSize = static_cast<int64_t>(Get64(f, kV4FileSizeOffset));
  b.reservedAt68 = Get32(f, kV4Reserved68Offset);
  std::memcpy(b.fileSha256.data(), f.data() + kV4FileShaOffset, kV4FileShaSize);
  b.mtime = static_cast<int64_t>(Get64(f, kV4MtimeOffset));
  b.mtimeNs = Get32(f, kV4MtimeNsOffset);
  b.birthTime = static_cast<int64_t>(Get64(f, kV4BirthTimeOffset));
  b.birthTimeNs = Get32(f, kV4BirthTimeNsOffset);
  b.splitTime = static_cast<int64_t>(Get64(f, kV4SplitTimeOffset));
  b.utcOffsetMinutes = static_cast<int16_t>(Get16(f, kV4UtcOffsetOffset));
  b.winAttributes = Get32(f, kV4WinAttributesOffset);
  b.unixMode = Get32(f, kV4UnixModeOffset);
}

// The six strings in their stored order, with the names the size error uses.
template <typename TBody, typename TVisit>
void ForEachString(TBody& b, TVisit visit) {
  // This order is the stored format: encoding, decoding and the size count all walk it, so moving
  // a line makes existing bodies unreadable. TBody is const when encoding and mutable when
  // decoding, which lets one list serve both.
  visit("originalName", b.originalName);
  visit("mask", b.mask);
  visit("title", b.title);
  visit("author", b.author);
  visit("description", b.description);
  visit("setLabel", b.setLabel);
}

// Returns false in every case so that a check can end with "return Fail(...)"; err may be null
// when the caller wants no text.
bool Fail(std::string* err, std::string text) {
  if (err) *err = std::move(text);
  return false;
}

// Keeps the first limit characters; a character is a lead byte and its continuation bytes.
void CutToCharacters(std::string& s, std::size_t limit) {
  // With limit 2, the bytes 61 C3 A9 62 are cut at index 3: 61 and C3 are counted, A9 is skipped
  // as a continuation byte, and 62 would start a third character. The cut therefore lands on a
  // lead byte and splits no character.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) {
      s.resize(i);
      return;
    }
    ++characters;
  }
}

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kEarliestV4Time = -62104060800;  // 0002-01-01T00:00:00Z
constexpr int64_t kLatestV4Time = 253370764800;    // 9999-01-01T00:00:00Z
// A full day either way. Shifting the earliest or latest time above by this much still gives a
// date within years 1 to 9999.
constexpr int kMaxUtcOffsetMinutes = 1440;

}  // namespace

// ---- TV4Writer ---------------------------------------------------------------------------------

void TV4Writer::Reserve(std::size_t more) {
  // Grows to twice the needed size plus 64, so a run of small writes does not reallocate each
  // time: 148 bytes into an empty writer reserve 360.
  if (bytes.size() + more > bytes.capacity()) bytes.reserve((bytes.size() + more) * 2 + 64);
}

void TV4Writer::WriteU8(uint8_t v) {
  Reserve(1);
  bytes.push_back(v);
}

void TV4Writer::WriteU16(uint16_t v) {
  uint8_t b[2];
  PutLe(b, v, 2);
  WriteBytes(b, 2);
}

void TV4Writer::WriteU32(uint32_t v) {
  uint8_t b[4];
  PutLe(b, v, 4);
  WriteBytes(b, 4);
}

void TV4Writer::WriteU64(uint64_t v) {
  uint8_t b[8];
  PutLe(b, v, 8);
  WriteBytes(b, 8);
}

void TV4Writer::WriteBytes(const void* data, int64_t count) {
  // An empty write returns before data is touched, so a null pointer with count 0 is fine, as an
  // empty vector may give.
  if (count <= 0) return;
  const auto n = static_cast<std::size_t>(count);
  Reserve(n);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
}

void TV4Writer::WriteString(std::string_view text) {
  // Checked before anything is written, so a refused string leaves no length word behind. The
  // limit must fit in 16 bits for the cast below to keep the value.
  if (text.size() > kV4MaxStringBytes) {
    throw EV4Format(FormatText("string of %d bytes exceeds %d", {text.size(), kV4MaxStringBytes}));
  }
  // The length counts bytes, not characters, and no terminator follows: a two-byte "é" is stored
  // as 02 00 C3 A9.
  WriteU16(static_cast<uint16_t>(text.size()));
  WriteBytes(text.data(), static_cast<int64_t>(text.size()));
}

// ---- Encoding ----------------------------------------------------------------------------------

void EncodeV4Body(TV4Writer& writer, const TV4Body& body) {
  // Fixed part, six strings, extension count, extensions: DecodeV4Body reads in exactly this
  // order. The limits throw midway, so after an exception the writer holds an incomplete body and
  // must not be used.
  const TFixedImage fixed = EncodeFixedPart(body);
  writer.WriteBytes(fixed.data(), static_cast<int64_t>(fixed.size()));
  ForEachString(body, [&](const char*, const std::string& s) { writer.WriteString(s); });
  if (body.extensions.size() > kV4MaxExtensions) throw EV4Format("too many extensions");
  writer.WriteU16(static_cast<uint16_t>(body.extensions.size()));
  for (const TV4Extension& ext : body.extensions) {
    if (ext.data.size() > kV4MaxExtensionBytes) throw EV4Format("extension too long");
    writer.WriteU16(ext.type);
    writer.WriteU32(static_cast<uint32_t>(ext.data.size()));
    writer.WriteBytes(ext.data.data(), static_cast<int64_t>(ext.data.size()));
  }
}

std::vector<uint8_t> V4BodyToBytes(const TV4Body& body) {
  TV4Writer writer;
  EncodeV4Body(writer, body);
  return writer.ToBytes();
}

int64_t V4BodySize(const TV4Body& body) {
  // Only text and extensions are added here, so the minimum has to cover all the rest: 148 fixed
  // bytes, six 2-byte string lengths and the 2-byte extension count, 162 in all. A field added to
  // EncodeV4Body must be counted here too.
  int64_t size = static_cast<int64_t>(kV4MinBodySize);
  ForEachString(body, [&](const char*, const std::string& s) {
    size += static_cast<int64_t>(s.size());
  });
  for (const TV4Extension& ext : body.extensions) {
    size += static_cast<int64_t>(kV4ExtensionHeaderSize + ext.data.size());
  }
  return size;
}

std::array<uint8_t, kV4LocatorSize> EncodeV4Locator(std::span<const uint8_t> body) {
  // Keeps the length within the limit that ParseV4Locator enforces, so a locator written here is
  // not refused for its length.
  if (body.size() > kV4MaxBodyLength) {
    throw EV4Format(FormatText("body of %d bytes exceeds %d", {body.size(), kV4MaxBodyLength}));
  }
  std::array<uint8_t, kV4LocatorSize> loc{};
  std::memcpy(loc.data() + kV4LocMagicOffset, kV4LocatorMagic, sizeof kV4LocatorMagic);
  PutLe(loc.data() + kV4LocVersionOffset, kV4Version, 2);
  PutLe(loc.data() + kV4LocReservedOffset, 0, 2);
  PutLe(loc.data() + kV4LocBodyLengthOffset, body.size(), 4);
  // The checksum covers the body only, not the locator's own fields.
  PutLe(loc.data() + kV4LocBodyCrcOffset, Crc32OfBuffer(body.data(), body.size()), 4);
  return loc;
}

std::vector<uint8_t> BuildV4Trailer(const TV4Body& body) {
  // Refused before encoding: a reader takes a longer body for no trailer at all, so the piece
  // would silently lose its metadata.
  const int64_t size = V4BodySize(body);
  if (size > static_cast<int64_t>(kV4MaxBodyLength)) {
    throw EV4Format(FormatText("body of %d bytes exceeds %d", {size, kV4MaxBodyLength}));
  }
  TV4Writer writer;
  EncodeV4Body(writer, body);
  std::vector<uint8_t> trailer = writer.ToBytes();
  // Taken while the vector holds the body alone; computed after the append, length and checksum
  // would include the locator itself.
  const auto loc = EncodeV4Locator(trailer);
  trailer.insert(trailer.end(), loc.begin(), loc.end());
  return trailer;
}

bool LimitV4Strings(TV4Body& body, std::string* err) {
  // Limits here are in characters, while WriteString counts bytes: 4096 characters can take up to
  // 16384 bytes in UTF-8. The byte check below is therefore still needed.
  CutToCharacters(body.title, 255);
  CutToCharacters(body.author, 255);
  CutToCharacters(body.description, 4096);
  CutToCharacters(body.mask, 1024);
  CutToCharacters(body.setLabel, 255);
  bool ok = true;
  // originalName is checked but never shortened, since pieces are named after it. Only the first
  // string over the limit is reported; ok stops the later ones from replacing the text.
  ForEachString(body, [&](const char* name, const std::string& s) {
    if (ok && s.size() > kV4MaxStringBytes) {
      ok = Fail(err, FormatText("%s: %d bytes, at most %d", {name, s.size(), kV4MaxStringBytes}));
    }
  });
  return ok;
}

void SetV4Flag(TV4Body& body, uint32_t mask, bool on) {
  // The mask may hold several bits; all of them are set or cleared together and the others keep
  // their state.
  body.flags = on ? (body.flags | mask) : (body.flags & ~mask);
}

void AddExtension(TV4Body& body, uint16_t type, std::span<const uint8_t> data) {
  // No limit is checked here; EncodeV4Body throws on too many or too long extensions. A type may
  // be added twice, but FindExtension returns the first one.
  body.extensions.push_back(TV4Extension{type, std::vector<uint8_t>(data.begin(), data.end())});
}

std::vector<uint8_t> StringToBytes(std::string_view text) {
  // The plain bytes with no length word, unlike WriteString; whoever stores them must keep the
  // length, as an extension does.
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string BytesToString(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> EncodeTextInfo(std::string_view encodingName, uint8_t lineEnding) {
  // Stored as a length-prefixed name followed by one byte; DecodeTextInfo depends on that order.
  TV4Writer writer;
  writer.WriteString(encodingName);
  writer.WriteU8(lineEnding);
  return writer.ToBytes();
}

uint8_t V4EolFromLineEnding(int32_t detectorKind) {
  switch (detectorKind) {
    case kLineEndingLf: return kV4EolLf;
    case kLineEndingCrLf: return kV4EolCrLf;
    case kLineEndingCr: return kV4EolCr;
    // A detector kind without a stored code becomes "none", so it does not come back from
    // LineEndingFromV4Eol.
    default: return kV4EolNone;
  }
}

int32_t LineEndingFromV4Eol(uint8_t v4Eol) {
  switch (v4Eol) {
    case kV4EolLf: return kLineEndingLf;
    case kV4EolCrLf: return kLineEndingCrLf;
    case kV4EolCr: return kLineEndingCr;
    default: return kLineEndingNone;
  }
}

// ---- TV4Reader ---------------------------------------------------------------------------------

bool TV4Reader::Take(std::size_t count, const uint8_t** at) {
  // Compared by subtraction, as position + count could wrap for a huge count; position never
  // passes the size, so the difference cannot go below zero. A failed read moves nothing and sets
  // failed, which later reads do not reset, so callers may read several fields and check once.
  if (count > bytes.size() - position) {
    failed = true;
    return false;
  }
  *at = bytes.data() + position;
  position += count;
  return true;
}

uint8_t TV4Reader::ReadU8() {
  const uint8_t* at = nullptr;
  // Zero also stands for a failed read, so only Failed() tells a stored 0 from missing data.
  return Take(1, &at) ? at[0] : 0;
}

uint16_t TV4Reader::ReadU16() {
  const uint8_t* at = nullptr;
  return Take(2, &at) ? static_cast<uint16_t>(GetLe(at, 2)) : 0;
}

uint32_t TV4Reader::ReadU32() {
  const uint8_t* at = nullptr;
  return Take(4, &at) ? static_cast<uint32_t>(GetLe(at, 4)) : 0;
}

uint64_t TV4Reader::ReadU64() {
  const uint8_t* at = nullptr;
  return Take(8, &at) ? GetLe(at, 8) : 0;
}

void TV4Reader::ReadBytes(void* buffer, std::size_t count) {
  const uint8_t* at = nullptr;
  if (count == 0) return;
  if (Take(count, &at)) {
    std::memcpy(buffer, at, count);
  } else {
    // Zero-filled on failure so that the caller's buffer is never left uninitialised.
    std::memset(buffer, 0, count);
  }
}

std::string TV4Reader::ReadString() {
  const std::size_t length = ReadU16();
  const uint8_t* at = nullptr;
  // Testing failed as well keeps a string from being taken at the wrong place after an earlier
  // read ran short.
  if (failed || !Take(length, &at)) return {};
  return std::string(reinterpret_cast<const char*>(at), length);
}

std::vector<uint8_t> TV4Reader::ReadBlock(std::size_t count) {
  const uint8_t* at = nullptr;
  // The length is checked against the bytes left before anything is allocated, so a damaged length
  // of 4 GB costs no memory.
  if (!Take(count, &at)) return {};
  return std::vector<uint8_t>(at, at + count);
}

// ---- Decoding ----------------------------------------------------------------------------------

bool ParseV4Locator(std::span<const uint8_t> bytes, TV4Locator* locator) {
  *locator = TV4Locator{};
  // Must come first: the reads below use fixed offsets and check no bounds themselves.
  if (bytes.size() != kV4LocatorSize) return false;
  if (std::memcmp(bytes.data() + kV4LocMagicOffset, kV4LocatorMagic, sizeof kV4LocatorMagic) != 0) {
    return false;
  }
  TV4Locator parsed;
  parsed.version = static_cast<uint16_t>(GetLe(bytes.data() + kV4LocVersionOffset, 2));
  parsed.reserved = static_cast<uint16_t>(GetLe(bytes.data() + kV4LocReservedOffset, 2));
  parsed.bodyLength = static_cast<uint32_t>(GetLe(bytes.data() + kV4LocBodyLengthOffset, 4));
  parsed.bodyCrc32 = static_cast<uint32_t>(GetLe(bytes.data() + kV4LocBodyCrcOffset, 4));
  // The version must match exactly. The reserved value is passed on unjudged, and the body
  // checksum is not compared here, since the body is not at hand.
  if (parsed.version != kV4Version || parsed.bodyLength > kV4MaxBodyLength) return false;
  *locator = parsed;
  return true;
}

bool V4TimeInRange(int64_t seconds, uint32_t nanoseconds) {
  // Both time bounds are inclusive; nanoseconds run from 0 to 999999999.
  return seconds >= kEarliestV4Time && seconds <= kLatestV4Time && nanoseconds < kNsPerSecond;
}

bool DecodeV4Body(std::span<const uint8_t> bytes, TV4Body* body, std::string* err) {
  *body = TV4Body{};
  // Guarantees that the fixed read below succeeds in full. A false return further down can leave
  // fields already decoded in body, so it counts only when the result is true.
  if (bytes.size() < kV4FixedBodySize) {
    return Fail(err, FormatText("body of %d bytes, at least %d expected",
                                {bytes.size(), kV4FixedBodySize}));
  }
  TV4Reader reader(bytes);
  TFixedImage fixed;
  reader.ReadBytes(fixed.data(), fixed.size());
  DecodeFixedPart(fixed, *body);
  ForEachString(*body, [&](const char*, std::string& s) { s = reader.ReadString(); });
  // One check covers all six strings, because the reader's failure flag stays set.
  if (reader.Failed()) return Fail(err, "body ends inside the strings");

  const uint16_t count = reader.ReadU16();
  if (reader.Failed()) return Fail(err, "body ends before the extension count");
  // The index is wider than the 16-bit count: a uint16_t could never exceed a count of 65535 and
  // the loop would not end.
  for (unsigned i = 1; i <= count; ++i) {
    TV4Extension ext;
    ext.type = reader.ReadU16();
    const uint32_t length = reader.ReadU32();
    ext.data = reader.ReadBlock(length);
    if (reader.Failed()) {
      return Fail(err, FormatText("extension %d (type %d) ends past the body", {i, ext.type}));
    }
    body->extensions.push_back(std::move(ext));
  }

  // Pieces are numbered from 1.
  if (body->pieceIndex == 0) return Fail(err, "pieceIndex 0");
  // A stored 64-bit value with its top bit set arrives here as negative. Ruling that out first
  // leaves the sums below only one way to overflow, upward.
  if (body->pieceSize < 0 || body->offset < 0 || body->fileSize < 0) {
    return Fail(err, "negative length or offset");
  }
  // Readers add these up (data end in the original, bytes the piece must hold); no real piece
  // comes near 2^63 bytes, so a sum that overflows can only be damage.
  int64_t dataEnd = 0;
  int64_t needed = 0;
  if (__builtin_add_overflow(body->offset, body->pieceSize, &dataEnd) ||
      !V4PieceNeededBytes(*body, static_cast<int64_t>(bytes.size()), &needed)) {
    return Fail(err, "length or offset out of range");
  }
  // The split time has no nanoseconds field, hence the 0. A birth time of 0 passes, as it is
  // simply 1970.
  if (!V4TimeInRange(body->mtime, body->mtimeNs) ||
      !V4TimeInRange(body->birthTime, body->birthTimeNs) || !V4TimeInRange(body->splitTime, 0) ||
      body->utcOffsetMinutes > kMaxUtcOffsetMinutes ||
      body->utcOffsetMinutes < -kMaxUtcOffsetMinutes) {
    return Fail(err, "a time in the body is out of range");
  }
  return true;
}

bool FindExtension(const TV4Body& body, uint16_t type, std::vector<uint8_t>* data) {
  // The first match in stored order wins. An extension may be empty, so the return value, not the
  // size of data, says whether it was found.
  for (const TV4Extension& ext : body.extensions) {
    if (ext.type == type) {
      *data = ext.data;
      return true;
    }
  }
  data->clear();
  return false;
}

bool DecodeTextInfo(std::span<const uint8_t> data, std::string* encodingName,
                    uint8_t* lineEnding) {
  TV4Reader reader(data);
  std::string name = reader.ReadString();
  const uint8_t eol = reader.ReadU8();
  // The results are kept in locals until both reads have succeeded, so the caller gets either both
  // values or cleared ones. Bytes after the line ending are ignored.
  if (reader.Failed()) {
    encodingName->clear();
    *lineEnding = 0;
    return false;
  }
  *encodingName = std::move(name);
  *lineEnding = eol;
  return true;
}

bool V4PieceNeededBytes(const TV4Body& body, int64_t bodyLength, int64_t* needed) {
  *needed = 0;
  // Together with the unsigned 32-bit prefix and suffix lengths, this leaves no negative term in
  // the sum.
  if (body.pieceSize < 0 || bodyLength < 0) return false;
  int64_t sum = body.pieceSize;
  // Data, prefix, suffix, body and locator, each step checked: 1000 data bytes with a prefix of
  // 10, no suffix and a body of 162 need 1172 plus the locator. needed is meaningful only when
  // this returns true.
  return !__builtin_add_overflow(sum, static_cast<int64_t>(body.prefixLength), &sum) &&
         !__builtin_add_overflow(sum, static_cast<int64_t>(body.suffixLength), &sum) &&
         !__builtin_add_overflow(sum, bodyLength, &sum) &&
         !__builtin_add_overflow(sum, static_cast<int64_t>(kV4LocatorSize), needed);
}

bool IsPlainFileName(std::string_view name) {
  // A name that passes stays inside the folder it is joined to. A NUL byte is refused because
  // system calls would end the name there and reach another file. A backslash is allowed, being an
  // ordinary character in Linux names.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace kelvra
