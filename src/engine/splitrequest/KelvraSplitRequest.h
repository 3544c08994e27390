// The split request: the one plain value that describes a split, built by every front end from
// DefaultSplitRequest and then overwritten from its own input (bridge JSON, command line, project
// and batch files, the MCP tool), validated by the split preparation. Also the small types and
// parsers that travel with it: progressive piece sizes, the piece selection, size texts with
// units, and the escaped-text form of patterns, headers, footers and byte order marks.
//
// Stateless; every routine may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraCodePage.h"  // IsValidUtf8 and Cp1252ToUtf8 for the front ends
#include "KelvraSfuDesc.h"

namespace kelvra {

class TStream;

// Progressive sizes of the first pieces, in piece order.
using TPieceSizeArray = std::vector<int64_t>;

// A range of piece numbers; last == kPieceRangeOpenEnd means "to the last piece".
constexpr uint32_t kPieceRangeOpenEnd = 4294967295u;
struct TPieceRange {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const TPieceRange&) const = default;
};
// Ranges in the order of their text; they may overlap. Empty means every piece.
using TPieceSelection = std::vector<TPieceRange>;

// recordMode values.
constexpr int32_t kRecordModeNone = 0;
constexpr int32_t kRecordModeLines = 1;
constexpr int32_t kRecordModeCsv = 2;

constexpr int64_t kMinBufferSize = 1024;
constexpr int64_t kMaxBufferSize = 67108864;
constexpr int64_t kDefaultBufferSize = 65536;
constexpr std::size_t kMaxOccurrencePatternBytes = 255;
constexpr std::size_t kMaxFirstPieceSizes = 1000;
constexpr int64_t kMaxThrottlePauseMs = 60000;

// Everything a split needs. Field names are the keys under which the bridge and the MCP server
// exchange them; sizes are bytes, texts UTF-8. "Escaped text" fields use the form that
// ValidateEscapedText describes. A plain record: copy it freely.
struct TSplitRequest {
  std::string source;                     // file to split
  std::string dest;                       // destination folder
  int64_t pieceSize = 0;                  // bytes per piece, overhead included (fixed size)
  int64_t bufferSize = kDefaultBufferSize;  // copy block, kMinBufferSize..kMaxBufferSize
  bool emptyDestFolder = false;           // empty the destination before piece 1
  bool moveToRecycleBin = true;           // ... to the trash rather than deleting
  std::string pieceNameMask = "disk{num}.kvd";
  bool noPieceHeaders = false;            // raw pieces without a V4 trailer
  bool useOccurrence = false;             // cut at occurrences of a byte pattern
  std::string occurrencePattern;          // escaped text, at most 255 bytes
  int64_t occurrenceNumber = 1;           // occurrences per piece
  bool occurrenceSplitBefore = false;     // cut before the occurrence
  int32_t recordMode = kRecordModeNone;   // kRecordMode*
  int64_t recordsPerPiece = 0;
  int64_t recordPieceCount = 0;           // pieces wanted (records spread evenly)
  int64_t recordMaxBytes = 0;             // 0 = no limit
  bool insertBOM = false;                 // repeat the source's mark in pieces 2..n
  bool insertCustomHeader = false;
  std::string customHeader;               // escaped text; empty = the source's first lines
  int32_t headerLines = 1;                // lines (or CSV records) of the automatic header
  bool headerOnFirstPiece = false;
  bool insertFooter = false;
  std::string footer;                     // escaped text
  int64_t reserveFirstPiece = 0;          // bytes kept free in piece 1
  int64_t reserveOtherPieces = 0;         // bytes kept free in the others
  std::string pieceSetID = "none";        // "none" or empty: a new id; else an id or a label
  std::string pieceSetTitle;
  std::string pieceSetAuthor;
  std::string pieceSetDesc;
  bool overwritePieces = false;           // older switch, see EffectiveOverwritePolicy
  std::string overwritePolicy;            // "refuse", "overwrite", "skip", "rename" or empty
  bool verifyEachPiece = false;           // re-read each piece and compare its CRC-32
  bool spanned = false;                   // one piece per removable disk
  bool createMorvel = false;              // copy the Self-Uniting app after the split
  TMorvelCompanionOptions sfu;            // its options (DefaultCompanionOptions)
  int64_t throttleBytesPerSec = 0;        // 0 = no limit
  int64_t throttlePauseMs = 0;            // pause after every block, 0..kMaxThrottlePauseMs
  TPieceSizeArray firstPieceSizes;        // at most kMaxFirstPieceSizes, each >= 1
  bool writeCrcFile = false;
  bool writeManifest = false;
  bool writeJoinScript = false;
  int64_t pieceCountTarget = 0;           // the count pieceSize was derived from, if any
  bool fillFromEnd = false;               // last piece full, piece 1 the short one
  std::string pieces;                     // piece selection text; empty = all
  std::string recordSeparatorRegex;       // lines mode only
  int64_t recordRegexGroup = 0;           // 0 = the whole match
  bool recordRegexCutBefore = false;
};

// The request every front end starts from.
TSplitRequest DefaultSplitRequest();
void DefaultSplitRequest(TSplitRequest& request);

// overwritePolicy when set, else "overwrite" with overwritePieces, else "refuse".
std::string EffectiveOverwritePolicy(const TSplitRequest& request);

// Parses "1, 3-5, 37-": items "n", "a-b" (b >= a) or "a-" (open end), separated by ",", blanks
// and tabs ignored, numbers of 1 to 10 digits from 1 to 4294967295. Blank text: an empty
// selection (every piece) and true. On failure the selection is emptied and false returned.
bool ParsePieceSelection(std::string_view text, TPieceSelection& selection);
// True for an empty selection, else when some range holds n.
bool IsPieceSelected(const TPieceSelection& selection, uint32_t n);
// 1 for an empty selection, else the smallest first of all ranges.
uint32_t FirstSelectedPiece(const TPieceSelection& selection);

// One row of the size-unit table: a unit text (lower case) and its multiplier.
struct TSizeUnit {
  std::string_view text;
  int64_t multiplier;
};
// The 28 units in table order ("" and "b" ... "гб").
std::span<const TSizeUnit> SizeUnits();
// Exact comparison with the table's texts.
bool LookupSizeUnit(std::string_view unit, int64_t& multiplier);
// Parses "1.5 MB; 700kb,2": items separated by "," or ";", each a decimal number ("." as the
// separator) and an optional unit (any case). Each size must come to 0.5 .. 9e15 bytes and is
// rounded half up; the arithmetic is exact, so no text can overflow or wrap. Any failure gives
// false and an empty array.
bool ParseSizeList(std::string_view text, TPieceSizeArray& sizes);

// Escaped texts: "0x" followed by two hexadecimal digits (either case) stands for one raw byte;
// every other character stands for itself. Counts the bytes the text stands for (an escape one
// byte, every other byte of the UTF-8 text one byte); false when a "0x" lacks its two digits.
bool ValidateEscapedText(std::string_view text, int64_t& byteCount);
// The bytes of an escaped text in an encoding (the kEncoding* kinds of KelvraTextDetect.h):
// ansi is Windows-1252 (characters it lacks are left out), utf-16-le/be two bytes a code unit,
// utf-32-le/be four bytes a code point; every other kind keeps the UTF-8 bytes. Escapes give
// their byte unchanged; invalid UTF-8 counts as U+FFFD. False with "No Hexadecimal-Number" for a
// broken escape.
bool EncodeEscapedText(std::string_view text, int32_t encoding, std::string& bytes,
                       std::string* err);
// Empties the stream and writes the encoded text from its start. Throws std::invalid_argument
// ("No Hexadecimal-Number") for a broken escape (ValidateEscapedText keeps those away), and
// whatever the stream throws.
void WriteEscapedText(std::string_view text, int32_t encoding, TStream& stream);
// The size WriteEscapedText would give; -1 for a broken escape.
int64_t EncodedTextSize(std::string_view text, int32_t encoding);

// A new random (version 4) UUID: 36 lowercase characters with hyphens, no braces.
std::string NewSetId();

}  // namespace kelvra
