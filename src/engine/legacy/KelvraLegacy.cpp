// Tags and headers of the older formats: decoding their bytes, reading them from piece files,
// and the rules the join applies to them (which piece belongs, where its data lies, which
// checksum is accepted).
#include "KelvraLegacy.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

// Reads little-endian: the bytes 34 12 give 0x1234. Like the other numeric getters it does not
// check bounds, so the caller must have checked the size of the span first.
uint16_t GetU16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t GetU32(std::span<const uint8_t> b, std::size_t at) {
  // Each byte is widened to unsigned before the shift. A plain byte would become a signed int, and
  // 0x80 or more shifted by 24 would reach its sign bit.
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

int32_t GetS32(std::span<const uint8_t> b, std::size_t at) {
  // Keeps the bit pattern, so FF FF FF FF reads as -1. Counts and piece numbers can thus come out
  // negative and are checked where they are used.
  return static_cast<int32_t>(GetU32(b, at));
}

int64_t GetS64(std::span<const uint8_t> b, std::size_t at) {
  // Both halves are joined as unsigned values. A signed low half with its top bit set would spread
  // ones over the high half.
  return static_cast<int64_t>(static_cast<uint64_t>(GetU32(b, at)) |
                              static_cast<uint64_t>(GetU32(b, at + 4)) << 32);
}

double GetF64(std::span<const uint8_t> b, std::size_t at) {
  const auto bits = static_cast<uint64_t>(GetS64(b, at));
  double d = 0;
  static_assert(sizeof d == sizeof bits);
  // Copying the bits reinterprets them without breaking the aliasing rules. Going through the
  // integer first makes the result independent of the host's byte order.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Never reads past the field, whatever its length byte says.
TShortString GetShortString(std::span<const uint8_t> b, std::size_t at, std::size_t capacity) {
  TShortString s;
  // The length byte is kept as stored, even when it exceeds the field. With capacity 10 and a
  // length byte of 200, length is 200 and bytes holds 10 characters.
  s.length = b[at];
  const std::size_t n = s.length < capacity ? s.length : capacity;
  s.bytes.assign(reinterpret_cast<const char*>(b.data() + at + 1), n);
  return s;
}

bool StartsWith(std::span<const uint8_t> b, std::size_t at, const unsigned char* sig,
                std::size_t sigSize) {
  // The size is compared first, so a span too short for the signature gives false and is not read.
  return b.size() >= at + sigSize && std::memcmp(b.data() + at, sig, sigSize) == 0;
}

// Returns true on the exact size only; a longer buffer is refused as well. The message is written
// only if err is given.
bool SizeIs(std::span<const uint8_t> bytes, std::size_t expected, const char* what,
            std::string* err) {
  if (bytes.size() == expected) return true;
  if (err) {
    *err = std::string(what) + " of " + std::to_string(bytes.size()) + " bytes, " +
           std::to_string(expected) + " expected";
  }
  return false;
}

// Returns false in every case, so a caller can set the reason and leave in one statement. A null
// err drops the text.
bool Refuse(std::string* err, const char* text) {
  if (err) *err = text;
  return false;
}

// The tag or header at [offset, offset + count) of a file of the given size, when it carries the
// signature at sigAt.
bool ReadSigned(const std::string& path, int64_t size, int64_t offset, uint8_t* buffer,
                std::size_t count, std::size_t sigAt, const unsigned char* sig,
                std::size_t sigSize) {
  // A file smaller than the tag gives a negative offset, as size - count does for tags at the end,
  // and is turned down here before any file is opened. A negative size is refused likewise.
  if (size < 0 || offset < 0 || size - offset < static_cast<int64_t>(count)) return false;
  // The buffer is filled before the signature is compared, so after a false result it may hold
  // bytes that are no tag at all.
  return ReadBlockAt(path, offset, buffer, count) &&
         std::memcmp(buffer + sigAt, sig, sigSize) == 0;
}

}  // namespace

// ---- Decoders ----------------------------------------------------------------------------------

bool HasLegacyTagSignature(std::span<const uint8_t> bytes) {
  return StartsWith(bytes, 0, kLegacyTagSignature, sizeof kLegacyTagSignature);
}

bool HasHeader1xFirstSignature(std::span<const uint8_t> bytes) {
  return StartsWith(bytes, 0, kHeader1xSignature, sizeof kHeader1xSignature);
}

bool HasHeader1xOtherSignature(std::span<const uint8_t> bytes) {
  // In the headers of later pieces the signature lies at kHoSignature rather than at the start, so
  // the two header checks cannot stand in for each other.
  return StartsWith(bytes, kHoSignature, kHeader1xSignature, sizeof kHeader1xSignature);
}

bool DecodeLegacyFirstTag(std::span<const uint8_t> b, TLegacyFirstTag* tag, std::string* err) {
  *tag = TLegacyFirstTag{};
  // Two sizes are accepted, and the span's length alone tells the forms apart. This check also
  // guards the fixed offsets below, since the getters do not test them.
  if (b.size() != kLegacyFirstTagShortSize && !SizeIs(b, kLegacyFirstTagSize, "tag", err)) {
    return false;
  }
  if (!HasLegacyTagSignature(b)) return Refuse(err, "no tag signature");
  // Kept because later steps need the form: LegacySetFieldsFromTag() looks for the long one, and
  // LegacyFirstPieceHoldsData() adds the size to the data bytes.
  tag->tagSize = static_cast<int32_t>(b.size());
  tag->version = GetU16(b, kFtVersion);
  tag->originalName = GetShortString(b, kFtOriginalName, kLegacyNameCapacity);
  tag->fileDosTime = GetU32(b, kFtFileDosTime);
  tag->fileSize = GetS64(b, kFtFileSize);
  tag->attributes = GetU32(b, kFtAttributes);
  tag->fileCrcRegister = GetU32(b, kFtFileCrc);
  tag->pieceCount = GetS32(b, kFtPieceCount);
  tag->spanned = b[kFtSpanned] != 0;
  tag->title = GetShortString(b, kFtTitle, kLegacyTitleCapacity);
  tag->author = GetShortString(b, kFtAuthor, kLegacyAuthorCapacity);
  tag->description = GetShortString(b, kFtDescription, kLegacyNameCapacity);
  tag->splitDateOle = GetF64(b, kFtSplitDate);
  tag->setId = GetShortString(b, kFtSetId, kLegacyNameCapacity);
  tag->mask = GetShortString(b, kFtMask, kLegacyNameCapacity);
  tag->dataBytes = GetS64(b, kFtDataBytes);
  tag->crcRegister = GetU32(b, kFtCrc);
  // Read from the long form alone; after a short tag the field keeps its default.
  if (b.size() == kLegacyFirstTagSize) tag->creationDosTime = GetU32(b, kFtCreationDosTime);
  return true;
}

bool DecodeLegacyOtherTag(std::span<const uint8_t> b, TLegacyOtherTag* tag, std::string* err) {
  *tag = TLegacyOtherTag{};
  // The tag was reset before this check, so a refused buffer leaves default values and not those
  // of an earlier call.
  if (!SizeIs(b, kLegacyOtherTagSize, "tag", err)) return false;
  if (!HasLegacyTagSignature(b)) return Refuse(err, "no tag signature");
  tag->version = GetU16(b, kOtVersion);
  tag->originalName = GetShortString(b, kOtOriginalName, kLegacyNameCapacity);
  tag->title = GetShortString(b, kOtTitle, kLegacyTitleCapacity);
  tag->setId = GetShortString(b, kOtSetId, kLegacyNameCapacity);
  tag->dataBytes = GetS64(b, kOtDataBytes);
  tag->dataOffset = GetS64(b, kOtDataOffset);
  tag->crcRegister = GetU32(b, kOtCrc);
  tag->pieceNumber = GetS32(b, kOtPieceNumber);
  tag->isFinal = b[kOtIsFinal] != 0;
  return true;
}

bool DecodeHeader1xFirst(std::span<const uint8_t> b, THeader1xFirst* h, std::string* err) {
  *h = THeader1xFirst{};
  // An exact size match is what makes the fixed offsets below valid.
  if (!SizeIs(b, kHeader1xFirstSize, "header", err)) return false;
  if (!HasHeader1xFirstSignature(b)) return Refuse(err, "no header signature");
  h->originalName = GetShortString(b, kH1OriginalName, kLegacyNameCapacity);
  h->fileDosTime = GetU32(b, kH1FileDosTime);
  h->fileCrcRegister = GetU32(b, kH1FileCrc);
  h->fileSize = GetS64(b, kH1FileSize);
  h->attributes = GetU32(b, kH1Attributes);
  h->title = GetShortString(b, kH1Title, kLegacyTitleCapacity);
  h->author = GetShortString(b, kH1Author, kLegacyAuthorCapacity);
  h->setId = GetShortString(b, kH1SetId, kLegacyNameCapacity);
  h->mask = GetShortString(b, kH1Mask, kLegacyNameCapacity);
  h->pieceCount = GetS32(b, kH1PieceCount);
  h->version = GetS32(b, kH1Version);
  h->dataBytes = GetS64(b, kH1DataBytes);
  return true;
}

bool DecodeHeader1xOther(std::span<const uint8_t> b, THeader1xOther* h, std::string* err) {
  *h = THeader1xOther{};
  if (!SizeIs(b, kHeader1xOtherSize, "header", err)) return false;
  if (!HasHeader1xOtherSignature(b)) return Refuse(err, "no header signature");
  h->originalName = GetShortString(b, kHoOriginalName, kLegacyNameCapacity);
  h->title = GetShortString(b, kHoTitle, kLegacyTitleCapacity);
  h->setId = GetShortString(b, kHoSetId, kLegacyNameCapacity);
  // May be negative in the file. The sign is kept here and dropped in MatchHeader1xOther().
  h->pieceNumber = GetS32(b, kHoPieceNumber);
  h->dataBytes = GetS64(b, kHoDataBytes);
  return true;
}

// ---- Reading from files ------------------------------------------------------------------------

bool ReadBlockAt(const std::string& path, int64_t offset, void* buffer, std::size_t count) {
  // A FIFO or device is never opened: opening alone may wake a writer or rewind a tape.
  if (offset < 0 || LongFileSize(path) < 0) return false;
  try {
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    const int64_t size = stream.Size();
    // The size is taken again from the open stream, as the file may have changed since the caller
    // measured it. Subtracting, instead of adding count to offset, avoids overflow.
    if (size < offset || size - offset < static_cast<int64_t>(count)) return false;
    if (stream.Seek(offset, TSeekOrigin::Begin) != offset) return false;
    stream.ReadBuffer(buffer, count);
    return true;
  } catch (const std::exception&) {
    // Failing to open or read counts the same as finding no block: the caller gets false without a
    // reason, and the buffer may be partly written.
    return false;
  }
}

bool ReadLegacyFirstTag(const std::string& path, int64_t size, TLegacyFirstTagBytes* tag,
                        int32_t* tagSize) {
  constexpr auto kLong = static_cast<int64_t>(kLegacyFirstTagSize);
  constexpr auto kShort = static_cast<int64_t>(kLegacyFirstTagShortSize);
  tag->fill(0);
  *tagSize = 0;
  // The long form is tried first, at its own distance from the end of the file, then the short
  // one.
  if (ReadSigned(path, size, size - kLong, tag->data(), kLegacyFirstTagSize, 0,
                 kLegacyTagSignature, sizeof kLegacyTagSignature)) {
    *tagSize = static_cast<int32_t>(kLong);
    return true;
  }
  // The failed try may have left file bytes in the buffer. Clearing it keeps the part beyond a
  // short tag at zero.
  tag->fill(0);
  if (ReadSigned(path, size, size - kShort, tag->data(), kLegacyFirstTagShortSize, 0,
                 kLegacyTagSignature, sizeof kLegacyTagSignature)) {
    *tagSize = static_cast<int32_t>(kShort);
    return true;
  }
  tag->fill(0);
  return false;
}

bool ReadLegacyOtherTag(const std::string& path, int64_t size, TLegacyOtherTagBytes* tag) {
  // This tag lies at the very end of the piece, so bytes appended to the file hide it. The buffer
  // is not cleared on failure.
  return ReadSigned(path, size, size - static_cast<int64_t>(kLegacyOtherTagSize), tag->data(),
                    tag->size(), 0, kLegacyTagSignature, sizeof kLegacyTagSignature);
}

bool ReadHeader1xFirst(const std::string& path, int64_t size, THeader1xFirstBytes* header) {
  return ReadSigned(path, size, 0, header->data(), header->size(), 0, kHeader1xSignature,
                    sizeof kHeader1xSignature);
}

bool ReadHeader1xOther(const std::string& path, int64_t size, THeader1xOtherBytes* header) {
  return ReadSigned(path, size, 0, header->data(), header->size(), kHoSignature,
                    kHeader1xSignature, sizeof kHeader1xSignature);
}

// ---- Set information ---------------------------------------------------------------------------

TLegacySetFields LegacySetFieldsFromTag(const TLegacyFirstTag& tag) {
  TLegacySetFields f;
  f.originalName = DecodeLegacyString(tag.originalName);
  f.title = DecodeLegacyString(tag.title);
  f.author = DecodeLegacyString(tag.author);
  f.description = DecodeLegacyString(tag.description);
  f.id = DecodeLegacyString(tag.setId);
  f.mask = DecodeLegacyString(tag.mask);
  f.splitDateOle = tag.splitDateOle;
  // The raw date is kept next to the converted one; hasSplitDate tells whether the conversion
  // worked.
  f.hasSplitDate = OleDateToUnix(tag.splitDateOle, &f.splitUnixSeconds);
  f.version = tag.version;
  f.fileSize = tag.fileSize;
  // Zero or a negative count becomes 0. A bare cast would turn -1 into 4294967295 pieces.
  f.pieceCount = tag.pieceCount > 0 ? static_cast<uint32_t>(tag.pieceCount) : 0;
  f.fileDosTime = tag.fileDosTime;
  f.attributes = tag.attributes;
  f.checksumKind = 1;
  // This is the register as stored, not complemented; LegacyCrcText() does that for display.
  f.crc32 = tag.fileCrcRegister;
  // The creation date counts only in long tags of versions above 20000.
  f.hasCreationTime = tag.version > 20000 && tag.tagSize == static_cast<int32_t>(kLegacyFirstTagSize);
  f.creationDosTime = f.hasCreationTime ? tag.creationDosTime : 0;
  return f;
}

TLegacySetFields LegacySetFieldsFromHeader1x(const THeader1xFirst& header) {
  TLegacySetFields f;
  f.originalName = DecodeLegacyString(header.originalName);
  f.title = DecodeLegacyString(header.title);
  f.author = DecodeLegacyString(header.author);
  f.id = DecodeLegacyString(header.setId);
  f.mask = DecodeLegacyString(header.mask);
  f.version = static_cast<uint32_t>(header.version);
  f.fileSize = header.fileSize;
  f.pieceCount = header.pieceCount >= 1 ? static_cast<uint32_t>(header.pieceCount) : 0;
  // A zero register is taken as no checksum, so the two fields keep their defaults. Tags differ
  // here: their checksum is set whatever its value.
  if (header.fileCrcRegister != 0) {
    f.checksumKind = 1;
    f.crc32 = header.fileCrcRegister;
  }
  f.fileDosTime = header.fileDosTime;
  f.attributes = header.attributes;
  return f;
}

// ---- Join rules --------------------------------------------------------------------------------

namespace {

bool MatchCommon(const TShortString& firstTitle, const TShortString& title,
                 const TShortString& firstId, const TShortString& id, int64_t number, int64_t k,
                 std::string* reason) {
  // The tests run in the order title, set id, number, and the first that fails gives the reason.
  // Titles and ids go through different comparisons, so the two calls are not interchangeable.
  if (!SameLegacyText(firstTitle, title)) {
    if (reason) *reason = "title differs from piece 1";
    return false;
  }
  if (!SameShortString(firstId, id)) {
    if (reason) *reason = "set id differs from piece 1";
    return false;
  }
  if (number != k) {
    if (reason) {
      *reason = "piece number " + std::to_string(number) + ", " + std::to_string(k) + " expected";
    }
    return false;
  }
  return true;
}

}  // namespace

bool MatchLegacyOtherTag(const TLegacyFirstTag& first, const TLegacyOtherTag& other, int64_t k,
                         std::string* reason) {
  return MatchCommon(first.title, other.title, first.setId, other.setId, other.pieceNumber, k,
                     reason);
}

bool MatchHeader1xOther(const THeader1xFirst& first, const THeader1xOther& other, int64_t k,
                        std::string* reason) {
  // The sign is ignored: a stored -3 belongs at place 3. Widening to 64 bits first lets even the
  // lowest 32-bit value have a magnitude.
  return MatchCommon(first.title, other.title, first.setId, other.setId,
                     std::llabs(int64_t{other.pieceNumber}), k, reason);
}

bool LegacyFirstPieceHoldsData(int64_t pieceFileSize, const TLegacyFirstTag& tag) {
  int64_t needed = 0;
  // A piece with 500 data bytes and a 100-byte tag must be at least 600 bytes long. Negative data
  // sizes, a tag size that was not set and a sum that overflows all give false.
  return tag.dataBytes >= 0 && tag.tagSize > 0 &&
         !__builtin_add_overflow(tag.dataBytes, int64_t{tag.tagSize}, &needed) &&
         pieceFileSize >= needed;
}

bool LegacyTagDataRange(int64_t pieceFileSize, int64_t tagSize, int64_t dataBytes,
                        int64_t* offset, int64_t* count, std::string* err) {
  *offset = 0;
  *count = 0;
  if (dataBytes < 0) return Refuse(err, "negative data size");
  if (tagSize < 0 || pieceFileSize < tagSize) return Refuse(err, "piece shorter than its tag");
  // The data ends where the tag begins, so its start is counted back from there. With 1000 bytes,
  // a 100-byte tag and 500 data bytes, end is 900, offset 400 and count 500. If the tag claims
  // 950, offset stays 0 and count is 900, so a caller can see the piece is short by comparing
  // count with dataBytes.
  const int64_t end = pieceFileSize - tagSize;
  *offset = end > dataBytes ? end - dataBytes : 0;
  *count = end - *offset;
  return true;
}

bool Header1xDataRange(int64_t pieceFileSize, int64_t headerSize, int64_t dataBytes,
                       int64_t* offset, int64_t* count, std::string* err) {
  *offset = 0;
  *count = 0;
  if (dataBytes < 0) return Refuse(err, "negative data size");
  if (headerSize < 0 || pieceFileSize < headerSize) {
    return Refuse(err, "piece shorter than its header");
  }
  // Here the data follows the header and is counted forward. With 1000 bytes, a 100-byte header
  // and 500 data bytes, offset is 100 and count 500, and the last 400 bytes are left out. A claim
  // of 2000 is cut to the 900 present.
  const int64_t held = pieceFileSize - headerSize;
  *offset = headerSize;
  *count = held < dataBytes ? held : dataBytes;
  return true;
}

bool Header1xCrcMatches(uint32_t runningRegister, uint32_t storedRegister) {
  // Registers that differ only in sign as 32-bit integers are accepted: 0xFFFFFFFB is -5 and
  // matches 5. The 64-bit value keeps the magnitude of 0x80000000 representable.
  const auto magnitude = [](uint32_t v) { return std::llabs(int64_t{static_cast<int32_t>(v)}); };
  return runningRegister == storedRegister ||
         magnitude(runningRegister) == magnitude(storedRegister);
}

// The stored register lacks the final inversion of CRC-32, so it is complemented to show the usual
// value: a register of 0xFFFFFFFF stands for CRC 0.
std::string LegacyCrcText(uint32_t storedRegister) { return Crc32ToHex(~storedRegister); }

}  // namespace kelvra
