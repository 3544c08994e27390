// The byte layouts of the pieces that the versions before 4 wrote, described once for every
// reader. Numbers are little-endian; "s32"/"s64" are signed. A short string of capacity N takes
// N + 1 bytes: a length byte L, L text bytes, unused bytes up to N.
//
// 2.x/3.x pieces end with a tag; their data ends where the tag begins:
//
//   piece 1: ... | data | first tag (1259 bytes; 1255 in an early variant) |<- end of file
//     +0    signature            7    short string(6) "KELVRA"
//     +7    version              2    unsigned
//     +9    originalName         256  short string(255)
//     +265  fileDosTime          4    MS-DOS date-time, local time
//     +269  fileSize             8    s64
//     +277  attributes           4    Windows attributes
//     +281  fileCrcRegister      4    CRC-32 register after all data, not inverted
//     +285  pieceCount           4    s32
//     +289  spanned              1    Boolean byte
//     +290  title                101  short string(100)
//     +391  author               76   short string(75)
//     +467  description          256  short string(255)
//     +723  splitDate            8    OLE Automation date (double), local time
//     +731  setId                256  short string(255)
//     +987  mask                 256  short string(255)
//     +1243 dataBytes            8    s64, data in piece 1
//     +1251 crcRegister          4    register after piece 1
//     +1255 creationDosTime      4    1259-byte form only
//
//   pieces 2..n: ... | data | other tag (647 bytes) |<- end of file
//     +0    signature            7
//     +7    version              2
//     +9    originalName         256
//     +265  title                101
//     +366  setId                256
//     +622  dataBytes            8    s64
//     +630  dataOffset           8    s64, in the original file
//     +638  crcRegister          4    register after this piece
//     +642  pieceNumber          4    s32
//     +646  isFinal              1    Boolean byte
//
// 1.x pieces start with a header; their data follows it:
//
//   piece 1: first header (986 bytes) | data
//     +0    signature            4    short string(3) "VTN"
//     +4    originalName         256
//     +260  fileDosTime          4
//     +264  fileCrcRegister      4    0: the set has no CRC
//     +268  fileSize             8    s64
//     +276  attributes           4
//     +280  title                101
//     +381  author               76
//     +457  setId                256
//     +713  mask                 256
//     +969  pieceCount           4    s32
//     +973  version              4    s32
//     +977  dataBytes            8    s64
//     +985  (unused)             1
//
//   pieces 2..n: other header (638 bytes) | data
//     +0    originalName         256
//     +256  signature            4    short string(3) "VTN"
//     +260  title                101
//     +361  setId                256
//     +617  (unused)             4
//     +621  pieceNumber          4    s32, sign ignored
//     +625  (unused)             4
//     +629  dataBytes            8    s64
//     +637  (unused)             1
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// ---- 2.x/3.x tags ------------------------------------------------------------------------------
inline constexpr std::size_t kLegacyFirstTagSize = 1259;
inline constexpr std::size_t kLegacyFirstTagShortSize = 1255;
inline constexpr std::size_t kLegacyOtherTagSize = 647;
inline constexpr unsigned char kLegacyTagSignature[7] = {6, 'K', 'E', 'L', 'V', 'R', 'A'};

inline constexpr std::size_t kFtVersion = 7;
inline constexpr std::size_t kFtOriginalName = 9;
inline constexpr std::size_t kFtFileDosTime = 265;
inline constexpr std::size_t kFtFileSize = 269;
inline constexpr std::size_t kFtAttributes = 277;
inline constexpr std::size_t kFtFileCrc = 281;
inline constexpr std::size_t kFtPieceCount = 285;
inline constexpr std::size_t kFtSpanned = 289;
inline constexpr std::size_t kFtTitle = 290;
inline constexpr std::size_t kFtAuthor = 391;
inline constexpr std::size_t kFtDescription = 467;
inline constexpr std::size_t kFtSplitDate = 723;
inline constexpr std::size_t kFtSetId = 731;
inline constexpr std::size_t kFtMask = 987;
inline constexpr std::size_t kFtDataBytes = 1243;
inline constexpr std::size_t kFtCrc = 1251;
inline constexpr std::size_t kFtCreationDosTime = 1255;

inline constexpr std::size_t kOtVersion = 7;
inline constexpr std::size_t kOtOriginalName = 9;
inline constexpr std::size_t kOtTitle = 265;
inline constexpr std::size_t kOtSetId = 366;
inline constexpr std::size_t kOtDataBytes = 622;
inline constexpr std::size_t kOtDataOffset = 630;
inline constexpr std::size_t kOtCrc = 638;
inline constexpr std::size_t kOtPieceNumber = 642;
inline constexpr std::size_t kOtIsFinal = 646;

// ---- 1.x headers -------------------------------------------------------------------------------
inline constexpr std::size_t kHeader1xFirstSize = 986;
inline constexpr std::size_t kHeader1xOtherSize = 638;
inline constexpr unsigned char kHeader1xSignature[4] = {3, 'V', 'T', 'N'};

inline constexpr std::size_t kH1OriginalName = 4;
inline constexpr std::size_t kH1FileDosTime = 260;
inline constexpr std::size_t kH1FileCrc = 264;
inline constexpr std::size_t kH1FileSize = 268;
inline constexpr std::size_t kH1Attributes = 276;
inline constexpr std::size_t kH1Title = 280;
inline constexpr std::size_t kH1Author = 381;
inline constexpr std::size_t kH1SetId = 457;
inline constexpr std::size_t kH1Mask = 713;
inline constexpr std::size_t kH1PieceCount = 969;
inline constexpr std::size_t kH1Version = 973;
inline constexpr std::size_t kH1DataBytes = 977;

inline constexpr std::size_t kHoOriginalName = 0;
inline constexpr std::size_t kHoSignature = 256;
inline constexpr std::size_t kHoTitle = 260;
inline constexpr std::size_t kHoSetId = 361;
inline constexpr std::size_t kHoPieceNumber = 621;
inline constexpr std::size_t kHoDataBytes = 629;

// ---- Short string capacities -------------------------------------------------------------------
inline constexpr std::size_t kLegacyNameCapacity = 255;  // names, descriptions, set ids, masks
inline constexpr std::size_t kLegacyTitleCapacity = 100;
inline constexpr std::size_t kLegacyAuthorCapacity = 75;

}  // namespace kelvra
