// The byte layout of a V4 piece trailer, described once for the encoder and the decoder. Every
// number is little-endian. A piece file ends like this:
//
//   ... prefix | data | suffix | body (bodyLength bytes) | locator (32 bytes) |<- end of file
//
// Locator:
//   +0   magic "KELVRA4\0"       8
//   +8   version (4)             2
//   +10  reserved                2   written 0, not checked
//   +12  bodyLength              4   at most kV4MaxBodyLength
//   +16  bodyCrc32               4   CRC-32 of the body bytes
//   +20  reserved                12  zeros, not read
//
// Body, fixed part (148 bytes):
//   +0   id                      16  set id, UUID bytes in text order
//   +16  pieceIndex              4   from 1
//   +20  pieceCount              4   0 while unknown
//   +24  flags                   4   kV4Flag* bits
//   +28  offset                  8   signed, of the data in the original file
//   +36  pieceSize               8   signed, data bytes in this piece
//   +44  prefixLength            4
//   +48  suffixLength            4
//   +52  pieceCrc32              4   of the data bytes only
//   +56  reserved                4   kept as read
//   +60  fileSize                8   signed
//   +68  reserved                4   kept as read
//   +72  fileSha256              32
//   +104 mtime                   8   signed seconds since 1970 UTC
//   +112 mtimeNs                 4
//   +116 birthTime               8   signed seconds since 1970 UTC
//   +124 birthTimeNs             4
//   +128 splitTime               8   signed seconds since 1970 UTC
//   +136 utcOffsetMinutes        2   signed
//   +138 reserved                2   written 0, skipped
//   +140 winAttributes           4
//   +144 unixMode                4
// then six strings (u16 byte length + UTF-8 bytes): originalName, mask, title, author,
// description, setLabel; then a u16 extension count and per extension a u16 type, a u32 data
// length and the data. Bytes after the last extension are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// ---- Locator -----------------------------------------------------------------------------------
inline constexpr std::size_t kV4LocatorSize = 32;
inline constexpr unsigned char kV4LocatorMagic[8] = {'K', 'E', 'L', 'V', 'R', 'A', '4', 0};
inline constexpr std::size_t kV4LocMagicOffset = 0;
inline constexpr std::size_t kV4LocVersionOffset = 8;
inline constexpr std::size_t kV4LocReservedOffset = 10;
inline constexpr std::size_t kV4LocBodyLengthOffset = 12;
inline constexpr std::size_t kV4LocBodyCrcOffset = 16;
inline constexpr std::size_t kV4LocTailOffset = 20;  // 12 zero bytes up to kV4LocatorSize
inline constexpr uint16_t kV4Version = 4;
// A larger bodyLength means "no trailer": a stray magic must not make a reader allocate much.
inline constexpr uint32_t kV4MaxBodyLength = 16777216;

// ---- Body, fixed part --------------------------------------------------------------------------
inline constexpr std::size_t kV4IdOffset = 0;
inline constexpr std::size_t kV4IdSize = 16;
inline constexpr std::size_t kV4PieceIndexOffset = 16;
inline constexpr std::size_t kV4PieceCountOffset = 20;
inline constexpr std::size_t kV4FlagsOffset = 24;
inline constexpr std::size_t kV4OffsetOffset = 28;
inline constexpr std::size_t kV4PieceSizeOffset = 36;
inline constexpr std::size_t kV4PrefixLengthOffset = 44;
inline constexpr std::size_t kV4SuffixLengthOffset = 48;
inline constexpr std::size_t kV4PieceCrcOffset = 52;
inline constexpr std::size_t kV4Reserved56Offset = 56;
inline constexpr std::size_t kV4FileSizeOffset = 60;
inline constexpr std::size_t kV4Reserved68Offset = 68;
inline constexpr std::size_t kV4FileShaOffset = 72;
inline constexpr std::size_t kV4FileShaSize = 32;
inline constexpr std::size_t kV4MtimeOffset = 104;
inline constexpr std::size_t kV4MtimeNsOffset = 112;
inline constexpr std::size_t kV4BirthTimeOffset = 116;
inline constexpr std::size_t kV4BirthTimeNsOffset = 124;
inline constexpr std::size_t kV4SplitTimeOffset = 128;
inline constexpr std::size_t kV4UtcOffsetOffset = 136;
inline constexpr std::size_t kV4Reserved138Offset = 138;
inline constexpr std::size_t kV4WinAttributesOffset = 140;
inline constexpr std::size_t kV4UnixModeOffset = 144;
inline constexpr std::size_t kV4FixedBodySize = 148;

static_assert(kV4PieceIndexOffset == kV4IdOffset + kV4IdSize);
static_assert(kV4Reserved68Offset == kV4FileSizeOffset + 8);
static_assert(kV4MtimeOffset == kV4FileShaOffset + kV4FileShaSize);
static_assert(kV4FixedBodySize == kV4UnixModeOffset + 4);
static_assert(kV4LocTailOffset + 12 == kV4LocatorSize);

// ---- Body, variable part -----------------------------------------------------------------------
inline constexpr std::size_t kV4StringCount = 6;
inline constexpr std::size_t kV4StringHeaderSize = 2;     // u16 byte length
inline constexpr std::size_t kV4ExtCountSize = 2;         // u16
inline constexpr std::size_t kV4ExtensionHeaderSize = 6;  // u16 type + u32 data length
// A body with six empty strings and no extension.
inline constexpr std::size_t kV4MinBodySize =
    kV4FixedBodySize + kV4StringCount * kV4StringHeaderSize + kV4ExtCountSize;
static_assert(kV4MinBodySize == 162);

inline constexpr std::size_t kV4MaxStringBytes = 65535;
inline constexpr std::size_t kV4MaxExtensions = 65535;
inline constexpr std::size_t kV4MaxExtensionBytes = 16777216;

// ---- Flags -------------------------------------------------------------------------------------
inline constexpr uint32_t kV4FlagLastPiece = 1u << 0;
inline constexpr uint32_t kV4FlagSpanned = 1u << 1;
inline constexpr uint32_t kV4FlagTextMode = 1u << 2;
inline constexpr uint32_t kV4FlagHasFileSha256 = 1u << 3;  // also: pieceCount is final
inline constexpr uint32_t kV4FlagHasBirthTime = 1u << 5;
inline constexpr uint32_t kV4FlagHasUnixMode = 1u << 6;
inline constexpr uint32_t kV4FlagHasWinAttributes = 1u << 7;

// ---- Extension types ---------------------------------------------------------------------------
inline constexpr uint16_t kV4ExtCreator = 1;   // UTF-8 name of the writing program
inline constexpr uint16_t kV4ExtTextInfo = 2;  // u16 length + encoding name, then a line-ending byte

// Line-ending byte of the textInfo extension (not the text detector's numbering).
inline constexpr uint8_t kV4EolNone = 0;
inline constexpr uint8_t kV4EolLf = 1;
inline constexpr uint8_t kV4EolCrLf = 2;
inline constexpr uint8_t kV4EolCr = 3;

}  // namespace kelvra
