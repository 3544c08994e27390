// The join side's readers of the sets this version never writes: 2.x/3.x sets, whose pieces end
// with a fixed-size tag; 1.x sets, whose pieces start with a fixed-size header; and raw sets,
// plain files whose names differ only in a counter. Also the naming rules shared with V4 sets on
// the join side: piece names from a mask, piece 1 found from another piece's number, and the
// numbered-name walk that the destination check uses to spot pieces of other sets.
//
// Decoders take bytes and never raise: a refusal carries a short technical text that callers
// place inside their own translated messages. The few routines that touch files go through the
// file layer (regular files only: anything else is never opened) and answer false or empty on any
// failure of the file system. Stateless; any thread may call. The date routines read the
// process's time zone (TZ), as localtime_r does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraLegacyLayout.h"
#include "KelvraPieceV4.h"

namespace kelvra {

// ---- Texts -------------------------------------------------------------------------------------

// A short string field as stored: its length byte and the text bytes it announces, cut at the
// field's capacity (a length byte above the capacity, which only damage produces, never makes a
// reader leave its field).
struct TShortString {
  uint8_t length = 0;
  std::string bytes;
  bool operator==(const TShortString&) const = default;
};

// The bytes as they are when they are valid UTF-8, else converted from Windows-1252 (the five
// bytes that code page leaves undefined become the C1 controls of the same value). Never fails;
// the result is always valid UTF-8.
std::string DecodeLegacyString(std::string_view bytes);
inline std::string DecodeLegacyString(const TShortString& s) { return DecodeLegacyString(s.bytes); }
// Equal length bytes and equal text bytes.
bool SameShortString(const TShortString& a, const TShortString& b);
// SameShortString, or equal once decoded when ASCII case is ignored.
bool SameLegacyText(const TShortString& a, const TShortString& b);

// ---- Dates -------------------------------------------------------------------------------------

// An MS-DOS date-time (year - 1980 in bits 25..31, month 21..24, day 16..20, hour 11..15, minute
// 5..10, seconds / 2 in 0..4), read as local time with the UTC offset in force at that instant.
// false for 0 (no date) and for fields no calendar has (month 13, 31 April, 25 h, 62 s).
bool DosDateTimeToUnix(uint32_t dosDateTime, int64_t* unixSeconds);
// The local time of that instant as an MS-DOS date-time; 0 for 0 and for years outside
// 1980..2107. Odd seconds round down.
uint32_t UnixToDosDateTime(int64_t unixSeconds);
// An OLE Automation date (days since 1899-12-30, time of day as the fraction, also for negative
// days) read as local time, to the nearest millisecond then whole seconds. false for NaN,
// infinities and days outside 0100-01-01 .. 9999-12-31.
bool OleDateToUnix(double oleDate, int64_t* unixSeconds);

// ---- 2.x/3.x tags and 1.x headers --------------------------------------------------------------

// The raw bytes as the readers below return them (a 1255-byte tag is followed by four zeros).
using TLegacyFirstTagBytes = std::array<uint8_t, kLegacyFirstTagSize>;
using TLegacyOtherTagBytes = std::array<uint8_t, kLegacyOtherTagSize>;
using THeader1xFirstBytes = std::array<uint8_t, kHeader1xFirstSize>;
using THeader1xOtherBytes = std::array<uint8_t, kHeader1xOtherSize>;

// A 2.x/3.x piece-1 tag, field for field (KelvraLegacyLayout.h).
struct TLegacyFirstTag {
  int32_t tagSize = 0;  // 1259, or 1255 for the early variant
  uint16_t version = 0;
  TShortString originalName;
  uint32_t fileDosTime = 0;
  int64_t fileSize = 0;
  uint32_t attributes = 0;
  uint32_t fileCrcRegister = 0;
  int32_t pieceCount = 0;
  bool spanned = false;
  TShortString title;
  TShortString author;
  TShortString description;
  double splitDateOle = 0;
  TShortString setId;
  TShortString mask;
  int64_t dataBytes = 0;  // in piece 1
  uint32_t crcRegister = 0;  // after piece 1
  uint32_t creationDosTime = 0;  // 0 in the 1255-byte form
};

// A 2.x/3.x tag of pieces 2 to n.
struct TLegacyOtherTag {
  uint16_t version = 0;
  TShortString originalName;  // for messages only
  TShortString title;
  TShortString setId;
  int64_t dataBytes = 0;
  int64_t dataOffset = 0;  // shown by the trailer tool, not used by the join
  uint32_t crcRegister = 0;
  int32_t pieceNumber = 0;
  bool isFinal = false;
};

// A 1.x piece-1 header.
struct THeader1xFirst {
  TShortString originalName;
  uint32_t fileDosTime = 0;
  uint32_t fileCrcRegister = 0;  // 0: no CRC
  int64_t fileSize = 0;
  uint32_t attributes = 0;
  TShortString title;
  TShortString author;
  TShortString setId;
  TShortString mask;
  int32_t pieceCount = 0;
  int32_t version = 0;
  int64_t dataBytes = 0;
};

// A 1.x header of pieces 2 to n.
struct THeader1xOther {
  TShortString originalName;  // for messages only
  TShortString title;
  TShortString setId;
  int32_t pieceNumber = 0;  // its sign means nothing
  int64_t dataBytes = 0;
};

// Whether the bytes start with the signature of a tag (2.x/3.x) or carry the 1.x signature where
// that header has it.
bool HasLegacyTagSignature(std::span<const uint8_t> bytes);
bool HasHeader1xFirstSignature(std::span<const uint8_t> bytes);
bool HasHeader1xOtherSignature(std::span<const uint8_t> bytes);

// Decoders. The first tag takes 1259 or 1255 bytes (the size decides the form); the others take
// exactly their size. false with "tag of %d bytes, %d expected", "no tag signature" or "no header
// signature"; every other byte value decodes.
bool DecodeLegacyFirstTag(std::span<const uint8_t> bytes, TLegacyFirstTag* tag, std::string* err);
bool DecodeLegacyOtherTag(std::span<const uint8_t> bytes, TLegacyOtherTag* tag, std::string* err);
bool DecodeHeader1xFirst(std::span<const uint8_t> bytes, THeader1xFirst* header, std::string* err);
bool DecodeHeader1xOther(std::span<const uint8_t> bytes, THeader1xOther* header, std::string* err);

// count bytes at offset of a regular file, opened read-only through the file layer. false when
// offset is negative, the file is shorter than offset + count, or anything fails.
bool ReadBlockAt(const std::string& path, int64_t offset, void* buffer, std::size_t count);
// The tag at the end of a file of the given size: the last 1259 bytes when they start with the
// signature (tagSize 1259), else the last 1255 followed by four zeros (tagSize 1255), else false.
bool ReadLegacyFirstTag(const std::string& path, int64_t size, TLegacyFirstTagBytes* tag,
                        int32_t* tagSize);
// The last 647 bytes when they start with the signature. size is the file's size; a negative one
// (LongFileSize failed) finds nothing.
bool ReadLegacyOtherTag(const std::string& path, int64_t size, TLegacyOtherTagBytes* tag);
// The first 986 (638) bytes when they carry the 1.x signature; shorter files are no 1.x pieces.
bool ReadHeader1xFirst(const std::string& path, int64_t size, THeader1xFirstBytes* header);
bool ReadHeader1xOther(const std::string& path, int64_t size, THeader1xOtherBytes* header);

// What set inspection takes from piece 1 of an older set, in the terms of its set information.
// Texts are decoded; names and masks are as stored (the caller makes them plain names and usable
// masks). checksumKind 1 means the CRC register below verifies the file.
struct TLegacySetFields {
  std::string originalName;
  std::string title;
  std::string author;
  std::string description;
  std::string id;
  std::string mask;
  bool hasSplitDate = false;  // only when the stored date converts
  int64_t splitUnixSeconds = 0;
  double splitDateOle = 0;
  uint32_t version = 0;
  int64_t fileSize = -1;
  uint32_t pieceCount = 0;  // 0 when the stored count is below 1
  uint32_t fileDosTime = 0;
  uint32_t attributes = 0;
  int32_t checksumKind = 0;
  uint32_t crc32 = 0;  // the stored register, not inverted
  bool hasCreationTime = false;
  uint32_t creationDosTime = 0;
};
TLegacySetFields LegacySetFieldsFromTag(const TLegacyFirstTag& tag);
TLegacySetFields LegacySetFieldsFromHeader1x(const THeader1xFirst& header);

// Whether piece k (k >= 2) belongs to the set of that piece 1: title by SameLegacyText, set id by
// SameShortString, and the piece number (1.x: its magnitude) equal to k. false with the reason.
bool MatchLegacyOtherTag(const TLegacyFirstTag& first, const TLegacyOtherTag& other, int64_t k,
                         std::string* reason);
bool MatchHeader1xOther(const THeader1xFirst& first, const THeader1xOther& other, int64_t k,
                        std::string* reason);
// A 2.x/3.x piece 1 is used when the file holds its data and its tag. false for a negative or
// overflowing count (damaged metadata).
bool LegacyFirstPieceHoldsData(int64_t pieceFileSize, const TLegacyFirstTag& tag);

// Where a piece's data lies: the bytes to read from offset, at most dataBytes, only what the file
// holds (count below dataBytes means a short piece). Tags: the data ends where the tag begins;
// 1.x: it starts right after the header. false with a reason for a negative count or a file
// shorter than its tag or header.
bool LegacyTagDataRange(int64_t pieceFileSize, int64_t tagSize, int64_t dataBytes,
                        int64_t* offset, int64_t* count, std::string* err);
bool Header1xDataRange(int64_t pieceFileSize, int64_t headerSize, int64_t dataBytes,
                       int64_t* offset, int64_t* count, std::string* err);

// Checksums. The join keeps one running CRC-32 register (from 0xFFFFFFFF, never inverted) over
// all data of the set. 2.x/3.x: after each piece and at the end it must equal the stored one.
inline bool LegacyCrcMatches(uint32_t runningRegister, uint32_t storedRegister) {
  return runningRegister == storedRegister;
}
// 1.x, at the end only: equal, or of the same magnitude when both are read as signed 32-bit
// numbers (what the 1.x joiner accepted). Requires: storedRegister != 0 (0 means no CRC).
bool Header1xCrcMatches(uint32_t runningRegister, uint32_t storedRegister);
// The CRC-32 an older set shows: the complement of its stored register, eight upper-case digits.
std::string LegacyCrcText(uint32_t storedRegister);

// ---- Piece names on the join side --------------------------------------------------------------

// The original's name as the split side used it for piece names and companions: its last path
// component. Sets of the older versions were written on Windows, where "\" separates folders
// too (modern false); V4 sets may come from here, where "\" is an ordinary character of a name.
// "." and ".." give "".
std::string StoredNameOf(std::string_view originalName, bool modern);
// The file name of piece number in a set: one left-to-right pass over the mask replacing, without
// regard to case, "{num}" (plain number), "{orf}" (original name), "{ofw}" (name without its
// extension), "{ore}" (extension with its dot) and "{oru}" (number, at least three digits); text
// that a replacement brings in is never expanded again. The original name is first reduced to
// its last component ("/", and "\" for older sets written on Windows; "." and ".." to nothing).
// modern (V4 sets) splits the extension as the split engine does: at the last dot, except that a
// name whose only dot leads it has none. Older sets keep their quirk: the first occurrence of the
// extension loses four characters (photo.jpeg gives photog).
// The result is not checked: callers test it with IsPlainFileName before adding a folder.
std::string PieceNameFromMask(std::string_view mask, int64_t number, std::string_view originalName,
                              bool modern);

// The names piece 1 may carry, derived from another piece's file name and number n, in the order
// to try: the last occurrence of n written with at least three digits replaced by "001", then the
// last plain occurrence replaced by "1"; each name once, only plain names that differ from the
// given one. Nothing for n below 1.
std::vector<std::string> Piece1NameCandidates(std::string_view name, int64_t number);
// The path of piece 1 beside the given piece: the first candidate whose V4 trailer reads with the
// same set id and pieceIndex 1; "" when none.
std::string FindV4Piece1ByNumber(const std::string& piecePath, int64_t number,
                                 const TV4SetId& setId);
enum class TLegacyFormat { Tags23, Headers1x };
// The same for older sets: 2.x/3.x when ReadLegacyFirstTag accepts the candidate, 1.x when it
// has at least 986 bytes starting with the 1.x signature.
std::string FindLegacyPiece1(const std::string& piecePath, int64_t number, TLegacyFormat format);

// ---- Raw numbered sets -------------------------------------------------------------------------

// A name cut around its counter: digits (at least the minimum asked) or lowercase letters a to z
// (at least two).
struct TNumberedName {
  std::string prefix;
  std::string counter;
  bool digits = true;
};
// Digits are tried first: a name ending in fewer digits than asked gives nothing. A minimum
// below 1 counts as 1.
std::optional<TNumberedName> SplitNumberedName(std::string_view name, int minDigits);
// The next (step +1) or previous (step -1) counter. Digits without a fixed width count as a
// decimal number written without leading zeros (nothing when the text is no number, has more
// than 18 digits, or would go below 0); otherwise an odometer over 0-9 or a-z that keeps the
// width (nothing on a carry out of the first character).
std::optional<std::string> StepCounter(std::string_view counter, bool digits, bool fixedWidth,
                                       int step);

// A run of regular files folder/prefix + counter + suffix with consecutive counters.
struct TNumberedRun {
  std::string prefix;
  std::string suffix;
  bool digits = true;
  bool fixedWidth = false;  // an open width ends as numeric
  std::string firstCounter;
  std::string lastCounter;
  std::vector<std::string> names;     // in order
  std::vector<std::string> paths;     // folder + "/" + name, in order
  std::vector<std::string> counters;  // in order
};
// Walks down from the counter to the first member of the run, settling the width on the way
// (x.09 before x.10 makes it fixed, x.9 numeric), then up to the last. true with at least two
// members. Every entry that takes a name of the run is a member: a folder, FIFO, socket, device
// or dangling link is a piece that cannot be read, never the end of the run (callers test each
// member before reading it). Nothing is opened.
bool CollectNumberedRun(const std::string& folder, const std::string& prefix,
                        const std::string& counter, const std::string& suffix, bool digits,
                        TNumberedRun* run);
// The run around a name (without the suffix). A letter counter of L letters is tried with its
// last 2, then 3, ... up to L letters as the counter; the first valid run wins, unless it stops
// where its counter runs out (aa, zz) and a wider counter gives a longer run (xaaa..xazz, xbaa...
// past 676 pieces). false for a name that is not plain.
bool FindNumberedRun(const std::string& folder, const std::string& name, int minDigits,
                     const std::string& suffix, TNumberedRun* run);
// The name that would follow the run (*missingName, "" when the counter has no successor), and
// true with *existingName when one of the four names after it is a file: the run stops at a gap.
bool FindFollowingPiece(const std::string& folder, const std::string& prefix,
                        const std::string& lastCounter, const std::string& suffix, bool digits,
                        bool fixedWidth, std::string* missingName, std::string* existingName);
// What follows a run that stops at a gap of up to four names: the missing names in order and
// the members that continue the run after them, up to its next gap (same prefix, suffix and
// width). false when none of the four names after the missing one is taken.
bool FindRunAfterGap(const std::string& folder, const TNumberedRun& run,
                     std::vector<std::string>* gapNames, TNumberedRun* next);
// The same before a run: the missing names in order and the members before them, from the first
// of that earlier run. A run found from a piece after a gap does not see the pieces before it.
bool FindRunBeforeGap(const std::string& folder, const TNumberedRun& run,
                      std::vector<std::string>* gapNames, TNumberedRun* previous);
// Whether a counter is the first of its kind: 0 or 1 at its width (0, 1, 00, 01, 000, 001 ...)
// for digits, all "a" for letters. A run that starts later lacks the piece before it.
bool IsFirstCounter(std::string_view counter, bool digits);
// The number a digit counter carries; -1 for letters and for more than 18 digits.
int64_t CounterNumber(std::string_view counter, bool digits);
// Whether a file name is part of a raw numbered run in its folder: the whole name with a counter
// of at least 2 digits, else the name without its extension (1 digit, the extension as suffix).
bool IsNumberedPieceName(const std::string& folder, const std::string& name);

}  // namespace kelvra
