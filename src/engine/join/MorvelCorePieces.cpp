// The piece half of the join engine: the preflight of a V4 set, the check of one piece, and the
// join of one piece (find it, make sure it belongs to the set, locate and copy its data while
// computing its checksums, check them, and ask the user what to do when something is wrong).

#include <algorithm>
#include <array>
#include <span>

#include "KelvraCrc32.h"
#include "KelvraI18n.h"
#include "KelvraLegacy.h"
#include "KelvraPieceV4.h"
#include "MorvelCore.h"
#include "MorvelCorePipeline.h"
#include "MorvelCoreInternal.h"

namespace kelvra {

using join_detail::ErrorText;
using join_detail::FileNameOf;
using join_detail::FolderOf;
using join_detail::JoinPath;
using join_detail::LinkLeavesFolder;
using join_detail::OpenedWhereNamed;
using join_detail::Tr;

namespace {

// Why a piece that is a link to a file outside the set's folder is never read.
constexpr const char* kLinkOutsideText = "a link to a file outside the folder of the pieces";

// a - b, clamped at 0 and safe from overflow for any values.
int64_t NonNegativeDifference(int64_t a, int64_t b) {
  int64_t d = 0;
  // An overflow needs operands of opposite sign, so the sign of b tells which way it went: with b
  // negative the true difference exceeds INT64_MAX and is capped there, and otherwise it lies
  // below INT64_MIN and becomes 0.
  if (__builtin_sub_overflow(a, b, &d)) return b < 0 ? INT64_MAX : 0;
  return d < 0 ? 0 : d;
}

// A foreign piece takes the default branch. A usable one does not get here, since PreflightPieces
// leaves its loop before asking.
TUniteAskQuery QueryFor(int32_t check) {
  switch (check) {
    case kPieceCheckMissing: return uaqPieceMissing;
    case kPieceCheckShort: return uaqPieceShort;
    default: return uaqPieceInvalid;
  }
}

// Where a matched piece's data lies and what it must hash to.
struct TPieceLayout {
  // In a whole piece, before + dataSize + after is the size of the file. In a short one the sum is
  // larger, and JoinPiece sees that when fewer than dataSize bytes can be copied.
  int64_t before = 0;    // bytes before the data
  int64_t after = 0;     // bytes after the data
  int64_t dataSize = 0;  // announced
  bool hasCrc = false;
  uint32_t expectedCrc = 0;
  // -1 means that the format gives no position, and JoinPiece then writes the data where the
  // output stands.
  int64_t offset = -1;   // V4: of the data in the original
  int64_t end = 0;       // V4: offset + dataSize
  bool lastPiece = false;
};

}  // namespace

// ---- Piece paths ------------------------------------------------------------------------------

std::string TMoteurMorvel::PiecePathFor(uint32_t n) const {
  // n counts from 1, so it must lie between 1 and the number of pieces: 0 would wrap around to a
  // huge index.
  const TUnitePieceInfo& piece = setInfo.pieces[n - 1];
  // The recorded path wins while it exists. The other folder is tried only after that, and when
  // neither holds the file the recorded path is returned, so messages and questions name the
  // expected place.
  if (!altFolder.empty() && !LongFileExists(piece.path)) {
    const std::string alt = JoinPath(altFolder, piece.name);
    if (LongFileExists(alt)) return alt;
  }
  return piece.path;
}

void TMoteurMorvel::UsePiecePath(uint32_t n, const std::string& path) {
  TUnitePieceInfo& piece = setInfo.pieces[n - 1];
  // With an unchanged path the recorded size and existence are left as they were, not read again
  // from the disk.
  if (piece.path == path) return;
  piece.path = path;
  piece.name = FileNameOf(path);
  piece.size = FileSizeOrMinusOne(path);
  piece.exists = piece.size >= 0;
}

// ---- Checks of V4 pieces ----------------------------------------------------------------------

// A piece may only be written where the set has room for it: its data inside the file, piece 1
// at 0, the last one ending at the file size, and, during a run, right after the piece before
// it. Everything is checked without overflow.
bool TMoteurMorvel::V4PieceFits(const TV4Body& body, const TTiling* tiles) const {
  const int64_t fileSize = setInfo.fileSize;
  int64_t end = 0;
  // The order matters: the sum is formed only once both terms are known not to be negative, and
  // end is compared only when the sum did not overflow. With a file of 120 bytes, offset 100 and
  // size 50 give end 150, and the piece is refused.
  if (fileSize < 0 || body.offset < 0 || body.pieceSize < 0 ||
      __builtin_add_overflow(body.offset, body.pieceSize, &end) || end > fileSize) {
    return false;
  }
  if (body.pieceIndex == 1 && body.offset != 0) return false;
  // The index can mark the last piece only when the count is certain. With a guessed count, only
  // the piece's own flag does.
  const bool last = HasV4Flag(body, kV4FlagLastPiece) ||
                    (!setInfo.pieceCountGuessed && body.pieceIndex == setInfo.pieceCount);
  if (last && end != fileSize) return false;
  // After a placed piece the next must start exactly at its end. After a gap the end is only a
  // lower bound: with end 1000, an exact tiling takes offset 1000 alone, an inexact one takes 1000
  // or more.
  if (tiles != nullptr && (tiles->exact ? body.offset != tiles->end : body.offset < tiles->end)) {
    return false;
  }
  return true;
}

// Without a tiling the piece is judged against the set's bounds alone, not against its neighbours.
int32_t TMoteurMorvel::CheckPiece(uint32_t n, const std::string& path, std::string* text) {
  return CheckPieceAt(n, path, nullptr, nullptr, text);
}

// The checks run from the name to the content: existence, kind of file, link target, metadata,
// then length. The first that fails decides both the result and the text. The file is not read
// until its kind and its link target have been accepted.
int32_t TMoteurMorvel::CheckPieceAt(uint32_t n, const std::string& path, const TTiling* tiles,
                                    TV4Body* bodyOut, std::string* text) {
  std::string ignored;
  std::string& out = text ? *text : ignored;
  out.clear();
  // A folder passes this test on purpose, so that the next one can report it as not a regular file
  // instead of as absent.
  if (!LongFileExists(path) && !LongDirectoryExists(path)) {
    out = Tr("Piece %d is missing: %s", {n, path});
    return kPieceCheckMissing;
  }
  if (LongFileSize(path) < 0) {
    // Handled like a missing piece, and never opened.
    out = Tr("Piece %d cannot be read: %s (%s)", {n, path, Translate("not a regular file")});
    return kPieceCheckMissing;
  }
  if (LinkLeavesFolder(path)) {
    out = Tr("Piece %d cannot be read: %s (%s)", {n, path, Translate(kLinkOutsideText)});
    return kPieceCheckMissing;
  }
  TV4Body body;
  int64_t bodyLength = 0;
  bool found = false;
  std::string readerText;
  if (ReadPieceV4(path, &body, &bodyLength, &found, &readerText)) {
    if (SameSetId(body.id, setInfo.setId) && body.pieceIndex == n && V4PieceFits(body, tiles)) {
      // Filled before the length is checked, so a short piece hands its body back too.
      // PreflightPieces relies on this to advance the tiling when the user accepts a short piece.
      if (bodyOut) *bodyOut = body;
      int64_t need = 0;
      if (V4PieceNeededBytes(body, bodyLength, &need)) {
        const int64_t size = FileSizeOrMinusOne(path);
        if (size >= need) return kPieceCheckUsable;
        out = Tr("Piece %d is shorter than announced: %s (%d of %d bytes)", {n, path, size, need});
        return kPieceCheckShort;
      }
    }
  } else if (found) {
    // Metadata was found but could not be read properly. The result is the same as for a
    // stranger's file, and only the text tells the two apart.
    out = Tr("Piece %d has damaged metadata: %s (%s)", {n, path, readerText});
    return kPieceCheckForeign;
  }
  // Reached when no metadata was found, when the set id or index differs, when the piece does not
  // fit, or when the bytes it needs cannot be worked out.
  out = Tr("Piece %d is not piece %d of this set: %s", {n, n, path});
  return kPieceCheckForeign;
}

// Walks the pieces in order, because each one's place is judged by the end of the one before. It
// writes no output. It leaves behind the paths to use and, in skipPiece and acceptShort, the
// answers that JoinPiece must not ask for again.
bool TMoteurMorvel::PreflightPieces() {
  const uint32_t count = setInfo.pieceCount;
  // One entry more than there are pieces, so that both vectors are indexed directly by the piece
  // number; entry 0 is unused.
  skipPiece.assign(count + 1, false);
  acceptShort.assign(count + 1, false);
  // The pieces that cannot be used, for the message: as many as a description of the set lists
  // one by one, and how many there are (a forged count must not make a message of millions of
  // lines).
  std::vector<std::string> unusable;
  int64_t unusableCount = 0;
  const auto noteUnusable = [&](std::string text) {
    if (unusable.size() < kMaxListedMissingPieces) unusable.push_back(std::move(text));
    ++unusableCount;
  };
  bool collecting = false;
  bool anyMissing = false;
  bool anyForeign = false;
  TTiling tiles;
  for (uint32_t n = 1; n <= count; ++n) {
    std::string path = PiecePathFor(n);
    bool placed = false;  // the piece will be written where its trailer says
    TV4Body body;
    for (;;) {
      if (aborted.load()) {
        Fail(kUniteAborted, std::string());
        return false;
      }
      std::string text;
      const int32_t r = CheckPieceAt(n, path, &tiles, &body, &text);
      if (r == kPieceCheckUsable) {
        placed = true;
        break;
      }
      // When the set is spanned or its count is a guess, an absent piece is no error yet. It is
      // left unplaced, and JoinPiece asks for it when its turn comes.
      if (r == kPieceCheckMissing && (setInfo.spanned || setInfo.pieceCountGuessed)) break;
      const auto tally = [&] {
        anyMissing = anyMissing || r == kPieceCheckMissing;
        anyForeign = anyForeign || r == kPieceCheckForeign;
      };
      // skipBadPieces covers foreign and short pieces but not missing ones, which still raise a
      // question. Once collecting has begun nothing more is asked, and each further problem just
      // joins the list.
      if ((skipBadPieces && (r == kPieceCheckForeign || r == kPieceCheckShort)) || collecting) {
        if (collecting) {
          noteUnusable(std::move(text));
        } else {
          Log(text, kUniteLogProblem);
        }
        tally();
        break;
      }
      std::string answerPath;
      const int32_t answer = Ask(QueryFor(r), n, path, &answerPath);
      // The user may abort while the question is open, so the flag is tested again before the
      // answer is used.
      if (aborted.load()) {
        Fail(kUniteAborted, std::string());
        return false;
      }
      if (answer == kUniteAnswerGoOn) {
        // Going on means two things. A short piece is accepted as it is. A missing or foreign one
        // is checked again, at the path given in the answer or, without one, at the same path,
        // where the file may have appeared meanwhile.
        if (r == kPieceCheckShort) {
          acceptShort[n] = true;
          placed = true;
          break;
        }
        if (!answerPath.empty()) {
          path = AbsolutePath(answerPath);
          altFolder = FolderOf(path);
          UsePiecePath(n, path);
        }
        continue;
      }
      if (answer == kUniteAnswerSkip) {
        skipPiece[n] = true;
        break;
      }
      // Any other answer refuses the join, but the loop still visits the remaining pieces, so that
      // one message can name all the problems instead of only the first.
      collecting = true;
      noteUnusable(std::move(text));
      tally();
      break;
    }
    UsePiecePath(n, path);
    if (placed) {
      // body is valid here because placed is set only for a usable or an accepted short piece, and
      // CheckPieceAt fills it for both.
      tiles.end = body.offset + body.pieceSize;  // checked by V4PieceFits
      tiles.exact = true;
    } else {
      // The end stays at the last placed piece. For pieces of 100 bytes with piece 2 skipped, end
      // stays 100, piece 3 at offset 200 is accepted since 200 is not below 100, and the tiling is
      // then exact again at 300.
      tiles.exact = false;
    }
  }
  if (unusableCount > 0) {
    std::string message = Tr("%d piece(s) cannot be used, nothing was written:", {unusableCount});
    for (const std::string& entry : unusable) message += "\r\n  " + entry;
    const int64_t unlisted = unusableCount - static_cast<int64_t>(unusable.size());
    if (unlisted > 0) message += "\r\n  " + Tr("... and %d more", {unlisted});
    // With mixed problems a missing piece decides the result code, then a foreign one, and a short
    // one only when there is neither.
    Fail(anyMissing ? kUnitePieceMissing : anyForeign ? kUnitePieceInvalid : kUnitePieceShort,
         message);
    return false;
  }
  return true;
}

// ---- Copying ----------------------------------------------------------------------------------

std::size_t TMoteurMorvel::ReadPiece(TStream& piece, void* buffer, std::size_t count,
                                     int64_t position) {
  // The change of exception type lets JoinPiece tell a failing piece from a failing output: it
  // catches EUniteReadError around the copy, and lets write errors pass on to its caller.
  try {
    return piece.Read(buffer, count);
  } catch (const std::system_error& e) {
    throw EUniteReadError(e.code(), Tr("read error at offset %d", {position}));
  }
}

int64_t TMoteurMorvel::CopyPieceData(TStream& piece, int64_t offset, int64_t count,
                                     TStream* output, uint32_t& pieceCrc, bool hashPiece) {
  // Nothing to copy is not an error: the piece is not even sought, and pieceCrc keeps its value.
  if (count < 1) return 0;
  join_detail::TUnitePipeline& blocks = Pipeline();
  try {
    piece.Seek(offset, TSeekOrigin::Begin);
  } catch (const std::system_error& e) {
    throw EUniteReadError(e.code(), Tr("read error at offset %d", {offset}));
  }
  // When only verifying, the blocks still go through the checksums and the progress count, but
  // nothing is written and outputPosition stays put.
  const bool writes = !verifyOnly && output != nullptr;
  if (writes) blocks.SetOutput(*output, outputPosition);
  // On every way out, the writes in flight end first: the output must outlive them.
  join_detail::TUniteWritesGuard writesInFlight(blocks);
  const auto blockBytes = static_cast<int64_t>(blocks.BlockBytes());
  int64_t copied = 0;
  while (count > 0 && !aborted.load()) {
    uint8_t* block = blocks.Acquire();
    // The last block is cut to what remains, so that metadata behind the data is not taken for
    // data. With 10 bytes to copy and blocks of 4, the reads ask for 4, 4 and 2.
    const auto want = static_cast<std::size_t>(std::min(count, blockBytes));
    const std::size_t got = ReadPiece(piece, block, want, offset + copied);
    // The file ended early. The caller learns of it from the returned total being smaller than the
    // count it asked for.
    if (got == 0) break;
    // The hashes and the write start first, on their own threads, which only read the block.
    blocks.Submit(got, hashOutput, hashPiece, writes);
    // runningCrc is carried from piece to piece, as legacy tags expect, while pieceCrc starts
    // afresh for each one. Both are raw registers here, without the final inversion.
    if (legacyCrcMode) runningCrc = Crc32Update(block, got, runningCrc);
    pieceCrc = Crc32Update(block, got, pieceCrc);
    if (writes) {
      outputPosition += static_cast<int64_t>(got);
      blocks.ThrowIfWriteFailed();  // a failed write ends the run now, not at the piece's end
    }
    const auto n = static_cast<int64_t>(got);
    bytesDone += n;
    pieceBytesDone += n;
    ReportPercent();
    count -= n;
    copied += n;
    if (OnBlockDone) OnBlockDone();
  }
  blocks.DrainWrites();  // the data is in the output, or its write error is raised here
  return copied;
}

// Feeds the bytes around a piece's data to the piece hash alone. They reach neither the CRCs nor
// the output, and they don't count as progress. An early end of the file just stops the loop.
void TMoteurMorvel::HashFileRange(TStream& stream, int64_t offset, int64_t count) {
  if (count <= 0) return;
  join_detail::TUnitePipeline& blocks = Pipeline();
  try {
    stream.Seek(offset, TSeekOrigin::Begin);
  } catch (const std::system_error& e) {
    throw EUniteReadError(e.code(), Tr("read error at offset %d", {offset}));
  }
  const auto blockBytes = static_cast<int64_t>(blocks.BlockBytes());
  int64_t position = offset;
  while (count > 0 && !aborted.load()) {
    uint8_t* block = blocks.Acquire();
    const auto want = static_cast<std::size_t>(std::min(count, blockBytes));
    const std::size_t got = ReadPiece(stream, block, want, position);
    if (got == 0) break;
    blocks.Submit(got, false, true, false);
    position += static_cast<int64_t>(got);
    count -= static_cast<int64_t>(got);
    if (OnBlockDone) OnBlockDone();
  }
}

// ---- One piece --------------------------------------------------------------------------------

bool TMoteurMorvel::JoinPiece(uint32_t n, TStream* output) {
  std::string path = PiecePathFor(n);
  const bool v4 = setInfo.isV4Set;
  // The length test covers the case where skipPiece was not filled for this set; the piece is then
  // simply not skipped.
  bool skip = v4 && n < skipPiece.size() && skipPiece[n];
  std::unique_ptr<TKVSequentialReadStream> piece;
  TPieceLayout layout;
  int64_t size = 0;

  // Matches the open piece against the set and locates its data. Reads may throw.
  auto match = [&]() -> bool {
    // match may run several times, once for each file tried, so nothing from a refused file may
    // remain in the layout.
    layout = TPieceLayout{};
    size = piece->Size();
    if (v4) {
      TV4Body body;
      int64_t bodyLength = 0;
      bool found = false;
      std::string err;
      if (!ReadV4Trailer(*piece, &body, &bodyLength, &found, &err)) return false;
      if (!SameSetId(body.id, setInfo.setId) || body.pieceIndex != n) return false;
      // Outside input: a piece that would land outside the file or off the tiling is foreign.
      if (!V4PieceFits(body, &tiling)) return false;
      layout.dataSize = body.pieceSize;
      layout.after = bodyLength + static_cast<int64_t>(body.suffixLength) +
                     static_cast<int64_t>(kV4LocatorSize);
      // Clamping turns a truncated piece into a short one instead of a negative position. With
      // size 1000, after 100 and 850 bytes of data, before is 50. With size 900 it is 0, and the
      // copy then finds 800 of the 850 bytes.
      layout.before = NonNegativeDifference(NonNegativeDifference(size, layout.after),
                                            layout.dataSize);
      layout.hasCrc = true;
      layout.expectedCrc = body.pieceCrc32;
      layout.offset = body.offset;
      layout.end = body.offset + body.pieceSize;
      // Set only after the piece has passed the identity and placement checks, so a foreign file
      // cannot claim to be the end of the set.
      if (HasV4Flag(body, kV4FlagLastPiece)) lastPieceSeen = true;
      return true;
    }
    if (setInfo.format == kSetFormatKelvra) {
      const auto tagSize = static_cast<std::size_t>(setInfo.legacyTagSize);
      TLegacyFirstTag first;
      // The set's first tag is decoded for every piece, since the tags of the later ones are
      // matched against it.
      if (!DecodeLegacyFirstTag(std::span<const uint8_t>(setInfo.legacyTag.data(), tagSize),
                                &first, nullptr)) {
        return false;
      }
      if (n == 1) {
        // Piece 1 is the file that carries the set's own tag.
        if (size < static_cast<int64_t>(tagSize) || first.dataBytes < 0) return false;
        std::vector<uint8_t> tag(tagSize);
        piece->Seek(size - static_cast<int64_t>(tagSize), TSeekOrigin::Begin);
        piece->ReadBuffer(tag.data(), tag.size());
        if (!std::equal(tag.begin(), tag.end(), setInfo.legacyTag.begin())) return false;
        layout.dataSize = first.dataBytes;
        layout.after = static_cast<int64_t>(tagSize);
        int64_t before = 0;
        // Piece 1 is stricter than the others: if the data it announces can't fit before its tag,
        // it is refused as foreign, not reported as short. With size 500, a tag of 100 and 450
        // bytes of data, the result would be -50.
        if (__builtin_sub_overflow(size - layout.after, layout.dataSize, &before) || before < 0) {
          return false;
        }
        layout.before = before;
        layout.hasCrc = true;
        layout.expectedCrc = first.crcRegister;
        return true;
      }
      // The file must hold at least the whole tag, or the seek below would go to a negative
      // position.
      if (size <= static_cast<int64_t>(kLegacyOtherTagSize) - 1) return false;
      TLegacyOtherTagBytes bytes{};
      piece->Seek(size - static_cast<int64_t>(bytes.size()), TSeekOrigin::Begin);
      piece->ReadBuffer(bytes.data(), bytes.size());
      TLegacyOtherTag other;
      if (!DecodeLegacyOtherTag(bytes, &other, nullptr) ||
          !MatchLegacyOtherTag(first, other, n, nullptr) || other.dataBytes < 0) {
        return false;
      }
      layout.dataSize = other.dataBytes;
      layout.after = static_cast<int64_t>(kLegacyOtherTagSize);
      layout.before = NonNegativeDifference(size - layout.after, layout.dataSize);
      layout.hasCrc = true;
      layout.expectedCrc = other.crcRegister;
      return true;
    }
    // This format keeps its header in front of the data and yields no CRC here, so hasCrc stays
    // false. Such a piece is checked by its length and, when the manifest lists one, by its
    // SHA-256.
    if (setInfo.format == kSetFormatKelvra18) {
      THeader1xFirst first;
      if (!DecodeHeader1xFirst(setInfo.header1x, &first, nullptr)) return false;
      if (n == 1) {
        if (size < static_cast<int64_t>(kHeader1xFirstSize) || first.dataBytes < 0) return false;
        THeader1xFirstBytes header{};
        piece->Seek(0, TSeekOrigin::Begin);
        piece->ReadBuffer(header.data(), header.size());
        if (header != setInfo.header1x) return false;
        layout.before = static_cast<int64_t>(kHeader1xFirstSize);
        layout.dataSize = first.dataBytes;
        return true;
      }
      if (size <= static_cast<int64_t>(kHeader1xOtherSize) - 1) return false;
      THeader1xOtherBytes bytes{};
      piece->Seek(0, TSeekOrigin::Begin);
      piece->ReadBuffer(bytes.data(), bytes.size());
      THeader1xOther other;
      if (!DecodeHeader1xOther(bytes, &other, nullptr) ||
          !MatchHeader1xOther(first, other, n, nullptr) || other.dataBytes < 0) {
        return false;
      }
      layout.before = static_cast<int64_t>(kHeader1xOtherSize);
      layout.dataSize = other.dataBytes;
      return true;
    }
    // A raw piece has no metadata to compare, so any readable file matches and all of it is data.
    layout.dataSize = size;  // raw
    return true;
  };

  // Answer 1 with a path: that file, and later pieces are looked for in its folder too.
  auto takeAnswerPath = [&](const std::string& answerPath) {
    if (answerPath.empty()) return;
    path = AbsolutePath(answerPath);
    altFolder = FolderOf(path);
  };

  // Runs until a matching piece is open or the piece is to be skipped. Each new path goes through
  // all the checks again from the start.
  while (!skip) {
    if (aborted.load()) {
      Fail(kUniteAborted, std::string());
      return false;
    }
    std::string openError;
    bool missing = !LongFileExists(path) && !LongDirectoryExists(path);
    if (!missing && LongFileSize(path) < 0) {
      // A folder, FIFO, socket or device is a piece that cannot be read; it is never opened.
      openError = Translate("not a regular file");
      missing = true;
    } else if (!missing && LinkLeavesFolder(path)) {
      openError = Translate(kLinkOutsideText);
      missing = true;
    } else if (!missing) {
      try {
        // The same open stream serves for the match, the hashes and the copy, so the file that was
        // checked is the one whose data is used, even if the name changes afterwards.
        piece = std::make_unique<TKVSequentialReadStream>(path);
        // The name may have become a link to elsewhere between the check and the open.
        if (!OpenedWhereNamed(piece->Handle(), path)) {
          piece.reset();
          openError = Translate(kLinkOutsideText);
          missing = true;
        }
      } catch (const std::exception& e) {
        openError = ErrorText(e);
        missing = true;
      }
    }
    if (missing) {
      std::string answerPath;
      const int32_t answer = Ask(uaqPieceMissing, n, path, &answerPath);
      if (answer == kUniteAnswerGoOn) {
        takeAnswerPath(answerPath);
        continue;
      }
      if (answer == kUniteAnswerSkip) {
        skip = true;
        break;
      }
      // Ask can also come back because of an abort, which must be reported as such and not as a
      // missing piece.
      if (aborted.load()) {
        Fail(kUniteAborted, std::string());
      } else if (openError.empty()) {
        Fail(kUnitePieceMissing, Tr("Piece %d is missing: %s", {n, path}));
      } else {
        Fail(kUnitePieceMissing, Tr("Piece %d cannot be read: %s (%s)", {n, path, openError}));
      }
      return false;
    }
    bool matched = false;
    try {
      // A read error during the match ends the join without a question, whereas a file that merely
      // doesn't match lets the user choose another.
      matched = match();
    } catch (const std::exception& e) {
      Fail(kUnitePieceUnreadable, Tr("Piece %d cannot be read: %s (%s)", {n, path, ErrorText(e)}));
      return false;
    }
    if (matched) break;
    piece.reset();
    if (skipBadPieces) {
      Log(Tr("Piece %d is not piece %d of this set, skipped: %s", {n, n, path}), kUniteLogProblem);
      skip = true;
      break;
    }
    std::string answerPath;
    const int32_t answer = Ask(uaqPieceInvalid, n, path, &answerPath);
    if (answer == kUniteAnswerGoOn) {
      takeAnswerPath(answerPath);
      continue;
    }
    if (answer == kUniteAnswerSkip) {
      skip = true;
      break;
    }
    if (aborted.load()) {
      Fail(kUniteAborted, std::string());
    } else {
      Fail(kUnitePieceInvalid, Tr("Piece %d is not piece %d of this set: %s", {n, n, path}));
    }
    return false;
  }
  UsePiecePath(n, path);

  if (skip) {
    // From here on, a legacy running CRC that differs is expected and only logged. The tiling
    // becomes inexact, so that the next V4 piece may start beyond the gap. The function still
    // returns true, since a skipped piece does not stop the join.
    damageSeen = true;
    verified = kUniteProblemSeen;
    tiling.exact = false;
    Log(Tr("Piece %d skipped", {n}), kUniteLogProblem);
    if (OnPieceDone) OnPieceDone(n, path, 0, 0, kUnitePieceStatusSkipped);
    return true;
  }

  const int64_t available =
      NonNegativeDifference(NonNegativeDifference(size, layout.after), layout.before);
  pieceBytes = layout.dataSize;
  pieceBytesDone = 0;
  currentPiece = n;
  if (OnPieceBegin) OnPieceBegin(n, layout.dataSize, path);
  if (v4 && layout.offset >= 0 && !verifyOnly && output != nullptr) {
    // A V4 piece goes to its own offset even after a skipped one. A file is simply sought, while a
    // stream gets the gap as zeros: at position 100, a piece at offset 200 is preceded by 100 of
    // them.
    if (!streamOutput) {
      output->Seek(layout.offset, TSeekOrigin::Begin);
      outputPosition = layout.offset;
    } else if (layout.offset > outputPosition) {
      WriteZeros(*output, layout.offset - outputPosition);
    }
  }

  uint32_t pieceCrc = 0xFFFFFFFFu;
  const std::string listed = setInfo.pieces[n - 1].sha256;
  const bool hashPiece = pieceHashWanted && !listed.empty();
  int64_t copied = 0;
  try {
    // The manifest's hash covers the whole piece file, not only its data.
    if (hashPiece) {
      // The digest covers three ranges that must be fed in file order: what precedes the data, the
      // data itself during the copy, and the rest.
      Pipeline().ResetPiece();
      HashFileRange(*piece, 0, layout.before);
    }
    copied = CopyPieceData(*piece, layout.before, std::min(available, layout.dataSize), output,
                           pieceCrc, hashPiece);
    // Starts where the copy really stopped, so a short piece is hashed without gap or overlap.
    // With size 1000, before 50 and 850 bytes copied, this covers the 100 bytes from 900 on.
    if (hashPiece) HashFileRange(*piece, layout.before + copied, size - layout.before - copied);
  } catch (const EUniteReadError& e) {
    Fail(kUnitePieceUnreadable, Tr("Piece %d cannot be read: %s (%s)", {n, path, e.what()}));
    return false;
  }
  piece.reset();
  // Must come before the length check: an abort also ends the copy early, and would otherwise be
  // reported as a short piece.
  if (aborted.load()) {
    Fail(kUniteAborted, std::string());
    return false;
  }
  ++piecesDone;
  int32_t status = kUnitePieceStatusOk;
  if (v4) {
    // The announced end is used even when the piece turned out short, so the pieces after it keep
    // their places.
    tiling.end = layout.end;
    tiling.exact = true;
  }

  // Asks whether to keep a piece found short or damaged; false (after the failure) to stop.
  auto keepDamaged = [&](TUniteAskQuery query, int32_t kind, const std::string& failure) {
    // status must be set before the call, because it is what OnPieceDone reports when the user
    // stops here.
    if (skipBadPieces) return true;
    std::string ignored;
    if (Ask(query, n, path, &ignored) == kUniteAnswerGoOn) return true;
    Fail(aborted.load() ? kUniteAborted : kind, failure);
    if (OnPieceDone) OnPieceDone(n, path, copied, ~pieceCrc, status);
    return false;
  };

  if (copied < layout.dataSize) {
    status = kUnitePieceStatusShort;
    damageSeen = true;
    verified = kUniteProblemSeen;
    Log(Tr("Piece %d is shorter than announced: %d of %d bytes", {n, copied, layout.dataSize}),
        kUniteLogProblem);
    // A short piece already accepted during the preflight is not asked about twice. Its CRC isn't
    // compared at all, since it was computed over incomplete data.
    const bool accepted = n < acceptShort.size() && acceptShort[n];
    if (!accepted &&
        !keepDamaged(uaqPieceShort, kUnitePieceShort, Tr("Piece %d is incomplete: %s", {n, path}))) {
      return false;
    }
  } else if (layout.hasCrc && v4) {
    // The V4 checksum covers this piece's data alone, so damage here says nothing about the pieces
    // after it, and damageSeen is left as it was. The register is inverted to give the finished
    // CRC-32.
    if (~pieceCrc != layout.expectedCrc) {
      status = kUnitePieceStatusDamaged;
      verified = kUniteProblemSeen;
      Log(Tr("Piece %d is damaged: CRC-32 %s computed, %s in its metadata",
             {n, Crc32ToHex(~pieceCrc), Crc32ToHex(layout.expectedCrc)}),
          kUniteLogProblem);
      if (!keepDamaged(uaqPieceCrcMismatch, kUnitePieceDamaged,
                       Tr("Piece %d is damaged (CRC mismatch): %s", {n, path}))) {
        return false;
      }
    }
  } else if (layout.hasCrc && runningCrc != layout.expectedCrc) {
    status = kUnitePieceStatusDamaged;
    verified = kUniteProblemSeen;
    // The running CRC covers all the data since the first piece, so one bad piece spoils it for
    // each later one. After known damage the piece is still marked as damaged, but the user isn't
    // asked again.
    if (damageSeen) {
      Log(Tr("Piece %d: running CRC differs (expected after an earlier damaged piece)", {n}),
          kUniteLogInfo);
    } else {
      Log(Tr("Piece %d is damaged: running CRC %s, metadata %s",
             {n, Crc32ToHex(runningCrc), Crc32ToHex(layout.expectedCrc)}),
          kUniteLogProblem);
      Log(Translate("The pieces after this one will also report a CRC mismatch"), kUniteLogInfo);
      damageSeen = true;
      if (!keepDamaged(uaqPieceCrcMismatch, kUnitePieceDamaged,
                       Tr("Piece %d is damaged (CRC mismatch): %s", {n, path}))) {
        return false;
      }
    }
  }

  // Skipped for a piece already found short or damaged, so that the user isn't asked twice about
  // the same piece.
  if (hashPiece && status == kUnitePieceStatusOk) {
    const std::string computed = Sha256DigestToHex(Pipeline().PieceDigest());
    if (computed != listed) {
      status = kUnitePieceStatusDamaged;
      verified = kUniteProblemSeen;
      Log(Tr("Piece %d is damaged: SHA-256 differs (%s computed, %s in %s)",
             {n, computed, listed, FileNameOf(manifestPath)}),
          kUniteLogProblem);
      if (!keepDamaged(uaqPieceCrcMismatch, kUnitePieceDamaged,
                       Tr("Piece %d is damaged (SHA-256 differs): %s", {n, path}))) {
        return false;
      }
    }
  }
  // A damaged piece that was kept also returns true. Its state is passed on through status and
  // verified, not through the result.
  if (OnPieceDone) OnPieceDone(n, path, copied, ~pieceCrc, status);
  return true;
}

}  // namespace kelvra
