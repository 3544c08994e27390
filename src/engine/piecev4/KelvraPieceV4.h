// The V4 piece trailer: the metadata block at the end of every piece this version writes, which
// names the set, the piece and the original file so that a set can be recognised, ordered,
// checked and rebuilt from any one piece. This module owns the format (KelvraPieceV4Layout.h):
// the record TV4Body, its encoder and decoder, the 32-byte locator, the string limits and the
// set id with its text form.
//
// The encoder raises EV4Format on values it cannot store; the decoder never raises on bad bytes:
// it answers false with a technical text that callers place inside their own translated
// messages. Everything here is stateless; any thread may call any routine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraPieceV4Layout.h"
#include "KelvraSha256.h"

namespace kelvra {

class TStream;

// Raised by the encoder when a body cannot be written in the format (a string, an extension or
// the whole body too long, too many extensions).
class EV4Format : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 16 bytes of a version-4 UUID in the order of its text form.
using TV4SetId = std::array<uint8_t, kV4IdSize>;

struct TV4Extension {
  uint16_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const TV4Extension&) const = default;
};
// Kept in the order read; types this version does not know are carried as opaque data and
// written back unchanged.
using TV4Extensions = std::vector<TV4Extension>;

// One piece's trailer body, field for field as stored. A plain value: copies are deep.
struct TV4Body {
  TV4SetId id{};
  uint32_t pieceIndex = 0;  // from 1
  uint32_t pieceCount = 0;  // 0 until known
  uint32_t flags = 0;       // kV4Flag*
  int64_t offset = 0;       // of this piece's data in the original
  int64_t pieceSize = 0;    // data bytes in this piece
  uint32_t prefixLength = 0;
  uint32_t suffixLength = 0;
  uint32_t pieceCrc32 = 0;  // of the data bytes only
  uint32_t reservedAt56 = 0;  // no meaning yet: 0 in new bodies, kept as read
  int64_t fileSize = 0;
  uint32_t reservedAt68 = 0;  // no meaning yet: 0 in new bodies, kept as read
  TSHA256Digest fileSha256{};  // meaningful with kV4FlagHasFileSha256
  int64_t mtime = 0;           // seconds since 1970 UTC
  uint32_t mtimeNs = 0;
  int64_t birthTime = 0;       // meaningful with kV4FlagHasBirthTime
  uint32_t birthTimeNs = 0;
  int64_t splitTime = 0;
  int16_t utcOffsetMinutes = 0;  // east positive
  uint32_t winAttributes = 0;    // meaningful with kV4FlagHasWinAttributes
  uint32_t unixMode = 0;         // meaningful with kV4FlagHasUnixMode
  std::string originalName;
  std::string mask;
  std::string title;
  std::string author;
  std::string description;
  std::string setLabel;
  TV4Extensions extensions;

  bool operator==(const TV4Body&) const = default;
};

// The parsed locator.
struct TV4Locator {
  uint16_t version = 0;
  uint16_t reserved = 0;
  uint32_t bodyLength = 0;
  uint32_t bodyCrc32 = 0;
};

// ---- Encoding ----------------------------------------------------------------------------------

// A growable little-endian byte buffer.
class TV4Writer {
 public:
  void WriteU8(uint8_t v);
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);
  void WriteU64(uint64_t v);
  // count <= 0 writes nothing. Requires: data points at count readable bytes when count > 0.
  void WriteBytes(const void* data, int64_t count);
  // u16 byte length, then the bytes; over 65535 bytes raises EV4Format.
  void WriteString(std::string_view text);
  std::vector<uint8_t> ToBytes() const { return bytes; }
  std::size_t Length() const { return bytes.size(); }

 private:
  void Reserve(std::size_t more);
  std::vector<uint8_t> bytes;
};

// Appends the encoded body; raises EV4Format ("string of %d bytes exceeds %d", "too many
// extensions", "extension too long").
void EncodeV4Body(TV4Writer& writer, const TV4Body& body);
std::vector<uint8_t> V4BodyToBytes(const TV4Body& body);
// The encoded length, computed without encoding.
int64_t V4BodySize(const TV4Body& body);
// The locator for these body bytes; a body over kV4MaxBodyLength raises EV4Format, since a
// reader would not recognise the trailer.
std::array<uint8_t, kV4LocatorSize> EncodeV4Locator(std::span<const uint8_t> body);
// Body bytes followed by their locator: what a writer appends to a piece. Raises EV4Format as
// EncodeV4Body does, and "body of %d bytes exceeds %d" above kV4MaxBodyLength.
std::vector<uint8_t> BuildV4Trailer(const TV4Body& body);

// Cuts title, author, setLabel (255 characters), description (4096) and mask (1024) at
// character boundaries, then checks that every string fits its 16-bit length. false with
// "%s: %d bytes, at most %d" for the first that does not; the body is cut either way.
bool LimitV4Strings(TV4Body& body, std::string* err);

void SetV4Flag(TV4Body& body, uint32_t mask, bool on);
inline bool HasV4Flag(const TV4Body& body, uint32_t mask) { return (body.flags & mask) != 0; }
void AddExtension(TV4Body& body, uint16_t type, std::span<const uint8_t> data);
std::vector<uint8_t> StringToBytes(std::string_view text);
std::string BytesToString(std::span<const uint8_t> bytes);
// Data of a textInfo extension. The line-ending byte uses the kV4Eol* numbering.
std::vector<uint8_t> EncodeTextInfo(std::string_view encodingName, uint8_t lineEnding);
// Between the text detector's line-ending kinds and the kV4Eol* bytes (unknown values: none).
uint8_t V4EolFromLineEnding(int32_t detectorKind);
int32_t LineEndingFromV4Eol(uint8_t v4Eol);

// ---- Decoding ----------------------------------------------------------------------------------

// Reads little-endian numbers from borrowed bytes (they must outlive the reader). A read past
// the end sets Failed(), which stays set, and yields 0, zero-filled bytes or an empty result, so
// a whole structure can be read and the flag tested at chosen points.
class TV4Reader {
 public:
  explicit TV4Reader(std::span<const uint8_t> data) : bytes(data) {}
  // A temporary vector would be gone before the first read.
  explicit TV4Reader(std::vector<uint8_t>&&) = delete;
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  uint64_t ReadU64();
  void ReadBytes(void* buffer, std::size_t count);
  std::string ReadString();
  // Nothing is allocated unless count bytes remain.
  std::vector<uint8_t> ReadBlock(std::size_t count);
  bool Failed() const { return failed; }
  std::size_t Position() const { return position; }

 private:
  bool Take(std::size_t count, const uint8_t** at);
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
  bool failed = false;
};

bool ParseV4Locator(std::span<const uint8_t> bytes, TV4Locator* locator);
// Decodes and checks a body. On failure *body holds whatever was decoded and must not be used.
bool DecodeV4Body(std::span<const uint8_t> bytes, TV4Body* body, std::string* err);
// Seconds in 0002-01-01 .. 9999-01-01 UTC (both included), nanoseconds below 1e9.
bool V4TimeInRange(int64_t seconds, uint32_t nanoseconds);

// Reads the trailer at the end of a seekable stream. found: the stream ends with a valid locator
// (even when its body is damaged); bodyLength from that locator, so the trailer takes
// bodyLength + 32 bytes. false without error text when there is no trailer. I/O failures of the
// stream propagate as its exceptions.
bool ReadV4Trailer(TStream& stream, TV4Body* body, int64_t* bodyLength, bool* found,
                   std::string* err);
// The same for a file, opened read-only through the file layer (regular files only, never
// waiting on a FIFO). Never throws: an open or read failure gives false, found false and the
// system's text.
bool ReadV4Trailer(const std::string& path, TV4Body* body, int64_t* bodyLength, bool* found,
                   std::string* err);

// The pieceIndex of the trailer at the end of a file whose locator and body read (the body's
// CRC-32 matches), whatever the other values in it: tells a piece of a set whose metadata holds
// damaged values from a file that carries none. 0 when there is no such trailer or the file
// cannot be read. Never throws; regular files only, as above.
uint32_t ReadV4TrailerPieceIndex(const std::string& path);

// First extension of that type, its data copied.
bool FindExtension(const TV4Body& body, uint16_t type, std::vector<uint8_t>* data);
// false, with an empty name and 0, when the data is too short.
bool DecodeTextInfo(std::span<const uint8_t> data, std::string* encodingName,
                    uint8_t* lineEnding);

// Bytes a piece must hold for its trailer's promises: data, prefix, suffix, body and locator.
// false when the sum does not fit in 63 bits (damaged metadata).
bool V4PieceNeededBytes(const TV4Body& body, int64_t bodyLength, int64_t* needed);
// Whether a name read from metadata can be used as a file name in a folder as it is: not empty,
// not "." or "..", no "/" and no NUL byte.
bool IsPlainFileName(std::string_view name);

// ---- Set ids -----------------------------------------------------------------------------------

// A new random version-4 id (getrandom); throws std::system_error when the kernel refuses.
TV4SetId NewSetIdBytes();
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower-case.
std::string SetIdToText(const TV4SetId& id);
// Braced, dashed or bare 32 hex digits, blanks around allowed. *id is zeroed on failure.
bool ParseSetId(std::string_view text, TV4SetId* id);
// A split request's set id option: empty or "none" gives a new id; an id text gives that id;
// anything else gives a new id and the text, untrimmed, as the set label.
void ResolveSetId(std::string_view text, TV4SetId* id, std::string* label);
inline bool SameSetId(const TV4SetId& a, const TV4SetId& b) { return a == b; }
std::string Sha256BytesToHex(const TSHA256Digest& digest);

// ---- Source metadata on Linux (the split engine's template body) -------------------------------

// What trailers written here record about the original: mode bits, derived Windows attributes
// (archive; read-only when the owner has no write bit; hidden for a name starting with "."),
// modification time, and the birth time when the file system reports one.
struct TV4SourceMetadata {
  int64_t fileSize = 0;
  int64_t mtime = 0;
  uint32_t mtimeNs = 0;
  bool hasBirthTime = false;
  int64_t birthTime = 0;
  uint32_t birthTimeNs = 0;
  uint32_t winAttributes = 0;
  uint32_t unixMode = 0;  // st_mode & 07777
};

// The creator extension's text of this build (as long as the Windows build's).
inline constexpr std::string_view kV4CreatorText = "Kelvra 4.0 Linux-x86_64";

// From an open descriptor; fileName (its last path component) decides the hidden bit.
bool ReadV4SourceMetadata(int fd, std::string_view fileName, TV4SourceMetadata* meta,
                          std::string* err);
// From a path (links followed).
bool ReadV4SourceMetadata(const std::string& path, TV4SourceMetadata* meta, std::string* err);
// Copies the values into the body and sets hasUnixMode, hasWinAttributes, and hasBirthTime
// when known (cleared otherwise).
void ApplyV4SourceMetadata(const TV4SourceMetadata& meta, TV4Body& body);
// The local offset from UTC in minutes, east positive, at that instant.
int16_t V4UtcOffsetMinutes(int64_t unixSeconds);

}  // namespace kelvra
