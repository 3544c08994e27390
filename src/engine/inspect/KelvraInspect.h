// Set inspection: recognises a piece set from any one of its pieces and describes it in a
// TUniteSetInfo, trying in turn the V4 trailer, the 2.x/3.x tags, the 1.x headers and plain
// numbered names; it finds piece 1 when another piece is given and picks up a SHA-256 manifest
// and, for raw sets, a CRC file lying next to the pieces. The join engine inspects before it
// joins; the front ends show the result.
//
// Raw data is the last resort: a run of numbered names holding a piece of a Kelvra set (its
// metadata read whatever the values in it, its number its place or the number its name carries)
// is that set, never raw data, unless the run is one piece cut by a plain splitter. In a raw set,
// a name of the run that is no regular file is a piece that cannot be read, and the places where
// pieces are known to be missing (before the run, in gaps) are pieces too, so that the join asks
// for them instead of leaving them out.
//
// Everything read from the pieces and companions is outside input: names are reduced to plain
// file names before use, sums of stored values are overflow-checked (an overflow is damaged
// metadata), and a FIFO or device is never opened. Bad data and file-system failures never
// raise: InspectSet answers false with one translated text. Stateless; any thread may call (the
// date routines read the process's time zone, as localtime_r does).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KelvraLegacy.h"
#include "KelvraPieceV4.h"

namespace kelvra {

// Set formats (TUniteSetInfo::format).
constexpr int32_t kSetFormatUnknown = 0;
constexpr int32_t kSetFormatKelvra = 1;    // V4 trailers or 2.x/3.x tags
constexpr int32_t kSetFormatKelvra18 = 2;  // 1.x headers
constexpr int32_t kSetFormatRaw = 3;       // plain numbered names

// Checksum sources (TUniteSetInfo::checksumKind).
constexpr int32_t kChecksumNone = 0;
constexpr int32_t kChecksumKelvra = 1;  // the set's own metadata
constexpr int32_t kChecksumCrcFile = 2;  // a ".crc" file
constexpr int32_t kChecksumManifest = 3;  // a ".sha256" manifest

// Offset value meaning "not known": the computer's local time stands in.
constexpr int32_t kUnknownUtcOffset = INT32_MIN;
// No set has more pieces than this; a larger count is damaged metadata.
constexpr uint32_t kMaxSetPieces = 1000000;
// Manifests and CRC files larger than this are not read.
constexpr int64_t kMaxCompanionBytes = 16777216;

// A wall-clock date and time without a zone (what the split's clock showed, or this computer's).
struct TLocalDateTime {
  int64_t year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const TLocalDateTime&) const = default;
};

struct TUnitePieceInfo {
  uint32_t number = 0;  // from 1
  std::string name;     // file name
  std::string path;
  bool exists = false;
  int64_t size = -1;    // -1 when the file does not exist or has no size
  std::string sha256;   // from the manifest, else empty
};

// The pieces of a set in order, piece index i (from 0) at [i]. A set's metadata may claim far more
// pieces than lie on disk (a forged count of a million): a piece found missing when the set was
// inspected then keeps no record of its own, only its place; its record (number i + 1, name and
// path by the set's naming rule, not existing, size -1, no hash) is made when it is read. Reading
// (the const operator[], front, back, iteration) gives records by value; the non-const
// operator[] gives the piece a record of its own to change, and that reference stays valid until
// the list is cleared or destroyed.
class TUnitePieces {
 public:
  // The path of the missing piece of this number (from 1).
  using TPathRule = std::function<std::string(uint32_t number)>;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TUnitePieceInfo;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TUnitePieceInfo;

    const_iterator() = default;
    TUnitePieceInfo operator*() const { return (*list)[index]; }
    const_iterator& operator++() {
      ++index;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index == other.index; }

   private:
    friend class TUnitePieces;
    const_iterator(const TUnitePieces* pieces, std::size_t at) : list(pieces), index(at) {}
    const TUnitePieces* list = nullptr;
    std::size_t index = 0;
  };

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear();
  // Nothing to set aside: records are kept only for the pieces that have one.
  void reserve(std::size_t) {}
  void push_back(TUnitePieceInfo piece);
  // Appends the next piece as missing, with its path by the rule (SetPathRule first).
  void PushMissing();
  void SetPathRule(TPathRule rule) { pathRule = std::move(rule); }

  TUnitePieceInfo operator[](std::size_t i) const;
  TUnitePieceInfo& operator[](std::size_t i);
  TUnitePieceInfo front() const { return (*this)[0]; }
  TUnitePieceInfo back() const { return (*this)[count - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count); }

  // Whether piece index i existed, and its number, without making its record.
  bool Exists(std::size_t i, uint32_t* number) const;

 private:
  TUnitePieceInfo MissingPiece(std::size_t i) const;

  std::size_t count = 0;
  std::map<std::size_t, TUnitePieceInfo> records;  // by index; nodes keep their place
  TPathRule pathRule;
};

// The join engine's questions, in this order.
enum TUniteAskQuery : int32_t {
  uaqPieceMissing = 0,
  uaqPieceInvalid = 1,
  uaqPieceShort = 2,
  uaqPieceCrcMismatch = 3,
  uaqNotEnoughSpace = 4,
};

// What a set is. A plain value; strings are UTF-8.
struct TUniteSetInfo {
  int32_t format = kSetFormatUnknown;
  std::string firstPiece;    // path of piece 1 (a raw set without it: its first file)
  std::string folder;        // of the pieces, no trailing "/"
  std::string originalName;  // file name of the rebuilt file: plain, also valid on Windows
  // The original's name as the split side used it for piece names and companions (last path
  // component of the stored name; may hold characters Windows forbids). Empty for raw sets.
  std::string storedName;
  std::vector<std::string> warnings;
  int64_t fileSize = -1;     // -1 when unknown
  uint32_t pieceCount = 0;   // 0 when unknown
  TUnitePieces pieces;
  bool hasSetMetadata = false;
  std::string title;
  std::string author;
  std::string description;
  std::string id;            // V4: "{...}" form; older formats: their stored text
  std::string mask;          // a usable mask (holds {num} or {oru}, no folder part)
  bool hasSplitDate = false;
  TLocalDateTime splitDate;  // wall clock of the split
  uint32_t version = 0;      // 4 for V4, else the stored version
  int32_t checksumKind = kChecksumNone;
  uint32_t crc32 = 0;        // older formats: the stored CRC register; CRC file: its CRC
  std::string manifest;      // path of the .sha256 or .crc file in use
  bool hasPieceSha256 = false;
  std::string sha256;        // of the original, from the manifest (lower case), or empty
  uint32_t fileDosTime = 0;  // MS-DOS date-time of the last write, local time; 0 none
  uint32_t attributes = 0;   // Windows attributes, 0 none
  bool hasCreationTime = false;
  uint32_t creationDosTime = 0;
  TLegacyFirstTagBytes legacyTag{};  // 2.x/3.x piece-1 tag (a 1255-byte tag ends in 4 zeros)
  int32_t legacyTagSize = 0;         // 1259 or 1255
  THeader1xFirstBytes header1x{};    // 1.x piece-1 header
  bool isV4Set = false;
  TV4Body firstBody;         // piece 1's body (the given piece's when piece 1 was not found)
  TV4SetId setId{};
  std::string label;
  std::string fileSha256;    // 64 lower-case hex digits, empty when the body has none
  bool spanned = false;
  bool pieceCountGuessed = false;  // counted by probing; may be too low
  std::string rawPrefix;
  std::string rawSuffix;
  bool rawDigits = true;
};

// ---- Inspection ------------------------------------------------------------------------------

// Describes the set of any one piece. false with exactly one translated text in *err (format is
// 0 when a damaged set was recognised); warnings never make it fail.
bool InspectSet(const std::string& piecePath, TUniteSetInfo* info, std::string* err);

// "kelvra", "kelvra18", "raw", "unknown".
std::string FormatKindText(int32_t format);
// "kelvra", "tc-crc", "sha256", "none".
std::string ChecksumKindText(int32_t kind);
// The set can be verified without writing a file.
bool HasChecksum(const TUniteSetInfo& info);
// The CRC-32 to show (eight upper-case hex digits): an older set's is the complement of its
// register, a CRC file's is itself; empty otherwise (V4 sets show fileSha256).
std::string SetCrcText(const TUniteSetInfo& info);

// The trailer of a piece file. false when the file does not exist; an open or read failure gives
// false, found false and the system's text. Never opens anything but a regular file.
bool ReadPieceV4(const std::string& path, TV4Body* body, int64_t* bodyLength, bool* found,
                 std::string* err);
// Size of the regular file at path, opened for reading; -1 when there is none or it fails.
int64_t FileSizeOrMinusOne(const std::string& path);
// Appends piece number at path with its file name and size (exists when the size is >= 0).
void AddPieceInfo(TUnitePieces& pieces, uint32_t number, const std::string& path);

// Pieces that do not exist, as runs of consecutive numbers (first, last), in order.
struct TMissingRange {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const TMissingRange&) const = default;
};
// Past this many missing pieces, a description of the set gives them as ranges instead of one
// entry each: a forged count of a million pieces must not make an answer of a million lines.
constexpr std::size_t kMaxListedMissingPieces = 10000;
// The missing pieces of the set as ranges, and how many they are (may be null).
std::vector<TMissingRange> MissingPieceRanges(const TUnitePieces& pieces, std::size_t* count);

// Name rules for values read from metadata (the source names where, e.g. "the .crc file"): the
// info gets a plain output name or a usable mask, and a warning when it had to change it.
void SetOriginalName(TUniteSetInfo& info, std::string_view name, std::string_view source,
                     std::string_view fallback);
void SetPieceMask(TUniteSetInfo& info, std::string_view mask, std::string_view source,
                  std::string_view fallback);
// The file name of piece number of the set: from the name the split side used (storedName), so
// that a source whose name holds characters Windows forbids is still found here; from
// originalName when that gives no plain file name (a stored name with a NUL byte). modern: a V4
// set (PieceNameFromMask).
std::string PieceNameOf(const TUniteSetInfo& info, int64_t number, bool modern);
// The name under which the companions of a set whose piece 1 has this file name may lie: the
// name without its last extension.
std::string SetBaseName(std::string_view firstPieceName);

// ---- Dates -----------------------------------------------------------------------------------

// The UTC time plus the offset; with kUnknownUtcOffset the local time of that instant.
TLocalDateTime UnixToDateTimeAt(int64_t unixSeconds, int32_t offsetMinutes);
// "yyyy-mm-ddThh:nn:ss", then ".nnnnnnnnn" when nanoseconds is not 0, then the offset as
// "+hh:mm" or "-hh:mm". kUnknownUtcOffset stands for the local offset in force at that instant.
std::string FormatIsoDateTime(int64_t unixSeconds, uint32_t nanoseconds, int32_t offsetMinutes);
// "yyyy-mm-ddThh:nn:ss", no zone.
std::string FormatLocalDateTime(const TLocalDateTime& dt);
// The local offset from UTC, in minutes east, in force at that instant.
int32_t LocalUtcOffsetMinutesAt(int64_t unixSeconds);

// ---- Companion files -------------------------------------------------------------------------

// A SHA-256 manifest in sha256sum form ("hash  name" or "hash *name"): the listed names and their
// hashes (lower case). false when the file is missing, not regular, larger than 16 MiB, cannot
// be read, or lists nothing.
bool ReadManifest(const std::string& path, std::vector<std::string>* names,
                  std::vector<std::string>* hashes);
// The first listed name equal to name (ASCII case ignored) once a leading "./" is removed from
// the listed name; -1 when none.
int IndexOfManifestName(const std::vector<std::string>& names, std::string_view name);
// The same lookup through a hash map, for sets of many pieces. Borrows nothing.
class TManifestIndex {
 public:
  explicit TManifestIndex(const std::vector<std::string>& names);
  int Find(std::string_view name) const;

 private:
  std::unordered_map<std::string, int> firstIndex;
};
// A listed name as a file name: a leading "./" removed; "", ".", "..", and any name with a byte
// below 32, "/" or "\" become "".
std::string CleanManifestName(std::string_view name);
// Looks for a manifest next to the pieces (requires info.pieces) and, when one lists piece 1,
// records it: per-piece hashes, the original's hash, and for raw sets the original's name and
// checksum kind 3. setName: the set's base name (SetBaseName, or a raw set's prefix).
void LoadManifest(TUniteSetInfo& info, const std::string& setName);
// A CRC file ("filename=", "size=", "crc32=" lines): name empty and size -1 when absent. true
// when a crc32 value was read. Not read when missing, not regular or larger than 16 MiB.
bool ReadCrcFile(const std::string& path, std::string* name, int64_t* size, uint32_t* crc);

}  // namespace kelvra
