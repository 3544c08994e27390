// The text-mode searches: occurrence, record and separator cuts, the automatic header and the
// counting of records. Every search reads blocks of kTextCutBlockBytes through its own seeks
// and puts the source position back where it found it.
#include "KelvraTextCut.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "KelvraTextCutRegex.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

// A separator match that ends this close to the end of a window that does not reach the end of
// the source may be cut short by the window: it is searched again in a window that starts there.
constexpr int64_t kWindowEdgeBytes = 4096;

// part * 100 / whole without overflow, 0 for an empty whole.
int32_t PercentOf(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  // The clamp keeps the result between 0 and 100 even when part is negative or runs past whole.
  part = std::clamp<int64_t>(part, 0, whole);
  // The integer path is taken only while part * 100 fits in 64 bits. Larger parts go through
  // double, whose rounding is negligible for a whole percentage.
  if (part <= std::numeric_limits<int64_t>::max() / 100)
    return static_cast<int32_t>(part * 100 / whole);
  return static_cast<int32_t>(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

// An overflowing sum becomes the largest int64 value. Wrapping to a negative number would matter
// in FindSeparatorCut, where a negative scan limit means no limit at all.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

// Puts the source position back on every way out, exceptions included.
class TPositionKeeper {
 public:
  // The position is captured at construction, so the keeper has to be created before the first
  // ReadAt. The searches also take the start of their piece from it.
  explicit TPositionKeeper(TFile& file) : source(file), position(file.Position()) {}
  ~TPositionKeeper() { source.Seek(position); }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;
  int64_t Start() const { return position; }

 private:
  TFile& source;
  const int64_t position;
};

}  // namespace

// A negative size is treated as an empty source, so the loops that compare an offset with
// sourceSize do not run. The block is allocated once here and shared by the occurrence and record
// searches and by CountRecords.
TTextCutter::TTextCutter(TFile& sourceFile, int64_t size, TTextCutSettings runSettings,
                         std::string& header, TTextCutEvents engineEvents)
    : source(sourceFile),
      sourceSize(size < 0 ? 0 : size),
      settings(std::move(runSettings)),
      headerStream(header),
      events(std::move(engineEvents)),
      block(static_cast<std::size_t>(kTextCutBlockBytes)) {
  // A missing event does nothing (no abort, no overhead) instead of throwing on first use.
  if (!events.reportBlock) events.reportBlock = [](int64_t) {};
  if (!events.isAborted) events.isAborted = [] { return false; };
  if (!events.progress) events.progress = [](int32_t) {};
  if (!events.log) events.log = [](const std::string&, int32_t) {};
  if (!events.pieceOverhead) events.pieceOverhead = [](int32_t) { return int64_t{0}; };
  if (!events.failRun) events.failRun = [](int32_t) {};
}

TTextCutter::~TTextCutter() = default;

// ---- Shared helpers ------------------------------------------------------------------------

std::size_t TTextCutter::ReadAt(int64_t offset, uint8_t* buffer, std::size_t count) {
  source.Seek(offset);
  std::size_t done = 0;
  // Read may deliver less than asked, so the loop goes on until the buffer is full or a read gives
  // nothing. Callers rely on this: a result below count means the source has ended, not that a
  // read was merely short.
  while (done < count) {
    const std::size_t n = source.Read(buffer + done, count - done);
    if (n == 0) break;  // the source ended early (it changed; the engine reports that)
    done += n;
  }
  return done;
}

// Reports the bytes first, so a block counts even when the run is then aborted. False tells the
// caller to give up at once, and no progress is sent in that case.
bool TTextCutter::BlockDone(int64_t bytes, int32_t percent) {
  events.reportBlock(bytes);
  if (events.isAborted()) return false;
  events.progress(percent);
  return true;
}

// The size passed in includes the overhead, because recordMaxBytes does too. With a maximum of
// 1000 and an overhead of 20, a record of 990 bytes is logged as 1010.
void TTextCutter::WarnSingleRecord(int32_t piece, int64_t bytesWithOverhead) {
  events.log(FormatText(Translate("Piece %d holds a single record larger than the maximum piece "
                                  "size (%d bytes): %d bytes"),
                        {piece, settings.recordMaxBytes, bytesWithOverhead}),
             1);
}

bool TTextCutter::AutoHeaderPending(int64_t pieceStart) const {
  // The empty header stream doubles as the mark that no header has been taken yet. A header
  // supplied by the caller, or one already copied, therefore switches the automatic one off.
  return settings.insertHeader && headerStream.empty() && pieceStart == 0;
}

// ---- Automatic header ----------------------------------------------------------------------

int64_t TTextCutter::MeasureHeaderInSource(int64_t stopAfter) {
  if (settings.headerLines < 1) return 0;
  TPositionKeeper keeper(source);
  const TCodeUnitLayout layout = CodeUnitLayout(settings.encoding);
  const bool quoteAware = settings.recordMode == kRecordModeCsv;
  // The quote state lives outside the block loop, so a quoted CSV field that spans two blocks does
  // not end a record at a line break inside it.
  bool inQuotes = false;
  int64_t found = 0;
  int64_t offset = 0;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(kTextCutBlockBytes));  // callers' block stays
  while (offset < sourceSize) {
    // The block size is a multiple of 4, so 2- and 4-byte code units stay whole across full blocks
    // read from offset 0.
    const auto want = static_cast<std::size_t>(std::min(kTextCutBlockBytes, sourceSize - offset));
    const std::size_t n = ReadAt(offset, buffer.data(), want);
    const auto length = static_cast<int64_t>(n);
    int64_t pos = 0;
    // FindRecordEnd gives the index just past a record's end, or a negative value when the block
    // holds no further end. That index is also where the next search in the block starts.
    while ((pos = FindRecordEnd(buffer.data(), pos, length, layout, quoteAware, inQuotes)) >= 0) {
      if (++found == settings.headerLines) return offset + pos;
    }
    offset += length;
    // The test is strict, so a source of exactly stopAfter bytes is still measured exactly. With a
    // limit of 65536 and no end in the first block, a longer source gets a second read, and
    // whatever that yields is above the limit.
    if (stopAfter >= 0 && offset > stopAfter) return offset;
    if (n < want) break;
  }
  return offset;
}

void TTextCutter::CopyHeaderFromSource(int64_t size) {
  // Reads straight into the stream: the occurrence search calls this in the middle of scanning
  // its own block.
  TPositionKeeper keeper(source);
  const int64_t bom = settings.insertedBomBytes;
  // The source's own mark is skipped because the engine inserts one in each piece. With a 3-byte
  // mark and a size of 20, the stream receives the 17 bytes from offset 3. A size no longer than
  // the mark is copied whole.
  const int64_t from = (bom > 0 && bom < size) ? bom : 0;
  headerStream.assign(static_cast<std::size_t>(std::max<int64_t>(size - from, 0)), '\0');
  std::size_t filled = 0;
  while (filled < headerStream.size()) {
    const std::size_t want =
        std::min(static_cast<std::size_t>(kTextCutBlockBytes), headerStream.size() - filled);
    const std::size_t n = ReadAt(from + static_cast<int64_t>(filled),
                                 reinterpret_cast<uint8_t*>(headerStream.data()) + filled, want);
    // The abort flag is not read here. EnsureAutoHeader and FindOccurrenceCut refuse sizes above
    // 65536 bytes before they call this, so the copy stays short and the search notices an abort
    // at its next BlockDone.
    if (n > 0) events.reportBlock(static_cast<int64_t>(n));
    filled += n;
    if (n < want) break;
  }
  // Drops the zero bytes left at the end when the source ended before the requested size.
  headerStream.resize(filled);
}

// Three outcomes must be told apart: -1 for a refused header, which makes the search return 0, 0
// for no header to take, and otherwise the header's size.
int64_t TTextCutter::EnsureAutoHeader(int64_t pieceStart) {
  if (!AutoHeaderPending(pieceStart)) return 0;
  // Any header past the limit is refused alike, so the measure need not read further.
  const int64_t size = MeasureHeaderInSource(kMaxAutoHeaderBytes);
  if (size > kMaxAutoHeaderBytes) {
    events.log(FormatText(Translate("The automatic header (%d lines) exceeds %d bytes"),
                          {settings.headerLines, kMaxAutoHeaderBytes}),
               2);
    events.failRun(kErrorKindNoRoomForData);
    return -1;
  }
  CopyHeaderFromSource(size);
  // This is the size in the source, including a mark that was left out of the stream, because the
  // searches compare it with record ends measured from the piece start.
  return size;
}

// ---- Occurrences ---------------------------------------------------------------------------

int64_t TTextCutter::FindOccurrenceCut(int32_t piece) {
  (void)piece;
  TPositionKeeper keeper(source);
  const int64_t pieceStart = keeper.Start();
  if (pieceStart >= sourceSize) return 0;
  const int64_t toScan = sourceSize - pieceStart;
  const std::string& pattern = settings.pattern;
  const auto patternLength = static_cast<int64_t>(pattern.size());
  // An empty or oversized pattern occurs nowhere: the piece takes the rest, which the engine
  // reports as "pattern not found" for piece 1.
  if (pattern.empty() || pattern.size() > kMaxPatternBytes) return toScan;

  // Tested once before the scan. From then on the local flag decides, so the first occurrence
  // settles the header even if it turns out empty.
  bool headerPending = AutoHeaderPending(pieceStart);
  const int64_t perPiece = EffectivePerPiece();
  int64_t count = 0;
  int64_t offset = pieceStart;
  int64_t remaining = toScan;
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min(kTextCutBlockBytes, remaining));
    const std::size_t n = ReadAt(offset, block.data(), want);
    const auto length = static_cast<int64_t>(n);
    // Positions i with i + patternLength < length: a match must end before the block's last
    // byte; the next block starts patternLength bytes back, so nothing between is lost. In the
    // source's last block this leaves out a match that ends exactly at the end of the source.
    int64_t i = 0;
    while (i + patternLength < length) {
      // The haystack stops one byte short of the block's end, in step with the loop condition. In
      // a 10-byte block with a 3-byte pattern, 9 bytes are searched and the last possible hit is
      // at index 6.
      const void* hit = memmem(block.data() + i, static_cast<std::size_t>(length - 1 - i),
                               pattern.data(), pattern.size());
      if (hit == nullptr) break;
      const int64_t index = static_cast<const uint8_t*>(hit) - block.data();
      const int64_t at = offset - pieceStart + index;
      // Moves on by one byte, not by the pattern's length, so overlapping matches count
      // separately: "aa" in "aaab" is found at 0 and at 1.
      i = index + 1;
      if (headerPending) {
        headerPending = false;
        // In this mode the header ends at the first occurrence, whatever headerLines says. A
        // 2-byte pattern at offset 10 gives a header of 12 bytes when cutting after it and 10 when
        // cutting before it. An occurrence at offset 0 gives an empty header either way.
        const int64_t headerSize = (!settings.cutBefore && at > 0) ? at + patternLength : at;
        if (headerSize > kMaxAutoHeaderBytes) {
          events.log(FormatText(Translate("The automatic header (%d lines) exceeds %d bytes"),
                                {settings.headerLines, kMaxAutoHeaderBytes}),
                     2);
          events.failRun(kErrorKindNoRoomForData);
          return 0;
        }
        // The copy moves the source position, which does no harm because ReadAt seeks before each
        // read. Unlike the header's records in FindRecordCut, this occurrence still counts towards
        // the piece.
        CopyHeaderFromSource(headerSize);
      }
      if (settings.cutBefore && at == 0) continue;  // a piece never ends empty
      if (++count >= perPiece) {
        // Returning from inside the block skips BlockDone, so the bytes just read must be reported
        // here.
        events.reportBlock(length);
        return settings.cutBefore ? at : at + patternLength;
      }
    }
    // This is the loop's normal way out. Because blocks overlap, remaining would not reach 0 by
    // subtraction alone.
    if (n < want || length >= remaining) {  // the last block (or the source ended early)
      events.reportBlock(length);
      break;
    }
    // Only full blocks get here, so the step is at least 65536 - 255 = 65281 bytes. In the 10-byte
    // example the next block starts at index 7, the first position not yet tried, so no match is
    // lost or counted twice.
    const int64_t advance = length - patternLength;  // blocks overlap by the pattern length
    offset += advance;
    remaining -= advance;
    if (!BlockDone(length, 100 - PercentOf(remaining, toScan))) return 0;
  }
  return toScan;
}

// ---- Records -------------------------------------------------------------------------------

int64_t TTextCutter::FindRecordCut(int32_t piece) {
  TPositionKeeper keeper(source);
  const int64_t pieceStart = keeper.Start();
  if (pieceStart >= sourceSize) return 0;
  const int64_t toScan = sourceSize - pieceStart;
  const bool hasLimit = settings.recordMaxBytes >= 1;
  const int64_t overhead = hasLimit ? events.pieceOverhead(piece) : 0;
  // What is left for data once the overhead is taken off: a maximum of 1000 with an overhead of 24
  // leaves 976. If the overhead uses up the maximum, no record fits and each piece takes one
  // record with a warning.
  const int64_t limit = hasLimit ? settings.recordMaxBytes - overhead : 0;

  const int64_t headerSize = EnsureAutoHeader(pieceStart);
  if (headerSize < 0) return 0;

  const TCodeUnitLayout layout = CodeUnitLayout(settings.encoding);
  const bool quoteAware = settings.recordMode == kRecordModeCsv;
  // A piece starts outside quotes because the piece before it ended at a record end.
  bool inQuotes = false;
  const int64_t perPiece = EffectivePerPiece();
  int64_t count = 0;
  int64_t lastEnd = 0;  // end of the last record that fitted, from the piece start
  int64_t offset = pieceStart;
  while (offset < sourceSize) {
    const auto want = static_cast<std::size_t>(std::min(kTextCutBlockBytes, sourceSize - offset));
    const std::size_t n = ReadAt(offset, block.data(), want);
    const auto length = static_cast<int64_t>(n);
    int64_t pos = 0;
    while ((pos = FindRecordEnd(block.data(), pos, length, layout, quoteAware, inQuotes)) >= 0) {
      // FindRecordEnd works within the block, while the limit, the header size and the result are
      // all measured from the piece start.
      const int64_t end = offset - pieceStart + pos;
      if (end <= headerSize) continue;  // the automatic header's records stay uncounted
      // The piece ends at the last record that fitted. With a limit of 100 and ends at 40, 90 and
      // 130, the cut is at 90. If the first end is at 130, that record is kept whole, since
      // cutting it would break the record.
      if (hasLimit && end > limit) {
        events.reportBlock(length);
        if (lastEnd > 0) return lastEnd;
        WarnSingleRecord(piece, SaturatingAdd(end, overhead));
        return end;
      }
      lastEnd = end;
      if (++count >= perPiece) {
        events.reportBlock(length);
        return end;
      }
    }
    offset += length;
    // A later end could only lie past the limit, so reading on would not change the cut. While
    // nothing has fitted, the scan continues to find where the oversized record ends.
    if (hasLimit && lastEnd > 0 && offset - pieceStart > limit) {
      events.reportBlock(length);
      return lastEnd;
    }
    if (!BlockDone(length, 100 - PercentOf(sourceSize - offset, toScan))) return 0;
    if (n < want) break;
  }
  // The scan ran out without reaching the count. An earlier fitting cut is used only if the source
  // ended early, since a full scan past the limit has already returned above. Otherwise the rest
  // is one oversized record.
  if (hasLimit && toScan > limit) {
    if (lastEnd > 0) return lastEnd;
    WarnSingleRecord(piece, SaturatingAdd(toScan, overhead));
  }
  return toScan;
}

// ---- Separators ----------------------------------------------------------------------------

void TTextCutter::CompileSeparator() {
  // An expression already compiled is kept, so each search can call this freely at no cost.
  if (settings.recordMode != kRecordModeLines || settings.separatorExpr.empty() || regex) return;
  if (CodeUnitLayout(settings.encoding).unitSize != 1)
    throw TTextCutError(Translate("recordSeparatorRegex needs an 8-bit text encoding (the source "
                                  "is UTF-16 or UTF-32)"));
  std::string err;
  std::unique_ptr<TSeparatorRegex> compiled = TSeparatorRegex::Compile(settings.separatorExpr,
                                                                       &err);
  if (!compiled) throw TTextCutError("recordSeparatorRegex: " + err);
  // Checked here so that NextSeparator can ask for the group without a range test. The expression
  // is stored only after this passes, so a rejected one leaves regex empty.
  if (settings.separatorGroup < 0 || settings.separatorGroup > compiled->GroupCount()) {
    const int32_t groups = compiled->GroupCount();
    throw TTextCutError(FormatText(
        TranslatePlural("recordRegexGroup: the expression has %d group",
                        "recordRegexGroup: the expression has %d groups", groups),
        {groups}));
  }
  regex = std::move(compiled);
  ResetSeparatorScan(0);
}

bool TTextCutter::CheckSeparatorExpression(const std::string& expr, int32_t* groupCount,
                                           std::string* err) {
  std::unique_ptr<TSeparatorRegex> compiled = TSeparatorRegex::Compile(expr, err);
  if (!compiled) return false;
  // The caller may pass null when only validity matters. The count is left untouched when the
  // expression does not compile.
  if (groupCount) *groupCount = compiled->GroupCount();
  return true;
}

// Setting lastCut to the start makes NextSeparator reject a cut right there, which would give an
// empty piece. The loaded text is discarded through mustRefill.
void TTextCutter::ResetSeparatorScan(int64_t offset) {
  window.scanPos = offset;
  window.lastCut = offset;
  window.mustRefill = true;
  window.pieceBegin = offset;
}

bool TTextCutter::LoadWindow() {
  TSeparatorWindow& w = window;
  // One byte before the scan position, so that line anchors and \b see what precedes it.
  const int64_t from = w.scanPos > 0 ? w.scanPos - 1 : 0;
  // A scan position of 1000 loads up to 65537 bytes from offset 999, and the search then starts at
  // index 1. Callers ensure that scanPos lies before the end of the source, so the size is
  // positive.
  const int64_t want = std::min(kTextCutBlockBytes + (w.scanPos - from), sourceSize - from);
  w.text.resize(static_cast<std::size_t>(want));
  const std::size_t n = ReadAt(from, w.text.data(), static_cast<std::size_t>(want));
  w.text.resize(n);
  w.start = from;
  w.searchFrom = w.scanPos - from;
  w.loadedScan = w.scanPos;
  // A short read counts as the end too. Otherwise NextSeparator would keep asking for more text
  // that does not come.
  w.reachesEnd = n < static_cast<std::size_t>(want) || from + want >= sourceSize;
  w.mustRefill = false;
  return BlockDone(static_cast<int64_t>(n),
                   PercentOf(w.scanPos - w.pieceBegin, sourceSize - w.pieceBegin));
}

TTextCutter::TNext TTextCutter::NextSeparator(int64_t limit, int64_t* cut) {
  TSeparatorWindow& w = window;
  for (;;) {
    if (w.mustRefill) {
      // The limit is tested only when a new window is due, so a match past it can still come from
      // the text already loaded. FindSeparatorCut therefore checks each cut against its own limit.
      if (w.scanPos >= sourceSize || (limit >= 0 && w.scanPos > limit)) return TNext::None;
      if (!LoadWindow()) return TNext::Aborted;
    }
    const std::size_t length = w.text.size();
    const auto from = static_cast<std::size_t>(w.searchFrom);
    TSeparatorRegex::TResult result = TSeparatorRegex::TResult::NoMatch;
    // After an empty match at the very end of the text, searchFrom is one past the length. There
    // is nothing left to search then, and the result stays NoMatch.
    if (from <= length) {
      std::string err;
      result = regex->Match(w.text.data(), length, from, &err);
      if (result == TSeparatorRegex::TResult::Failed)
        throw TTextCutError(FormatText(
            Translate("The record separator expression stopped at byte %d of the source: %s"),
            {w.start + w.searchFrom, err}));
    }
    if (result == TSeparatorRegex::TResult::NoMatch) {
      w.mustRefill = true;
      if (w.reachesEnd) {
        w.scanPos = sourceSize;  // the scan has ended
        return TNext::None;
      }
      const int64_t windowEnd = w.start + static_cast<int64_t>(length);
      // Backs up so that a separator split by the window's end is seen whole. A first window of
      // 65536 bytes without a match continues at 61440. The maximum keeps the scan from returning
      // to text it has already passed.
      w.scanPos = std::max(windowEnd - kWindowEdgeBytes, w.scanPos);
      continue;
    }
    std::size_t matchBegin = 0;
    std::size_t matchEnd = 0;
    regex->Group(0, &matchBegin, &matchEnd);
    // Keeps from <= matchBegin <= matchEnd whatever bounds the expression reports, so the scan
    // cannot move backwards.
    matchBegin = std::max(matchBegin, from);
    matchEnd = std::max(matchEnd, matchBegin);
    if (!w.reachesEnd && static_cast<int64_t>(matchEnd) + kWindowEdgeBytes >
                             static_cast<int64_t>(length)) {
      // Never before the scan position; a window already loaded there cannot give the match
      // more room, so a match that long is taken as it stands.
      const int64_t refillAt = std::max(w.start + static_cast<int64_t>(matchBegin), w.scanPos);
      // With a window over bytes 0 to 65536, a match at 65000 to 65002 is too near the edge and is
      // searched again in a window loaded for 65000. There it starts at loadedScan, so it is
      // accepted rather than reloaded without end.
      if (refillAt != w.loadedScan) {
        w.scanPos = refillAt;
        w.mustRefill = true;
        continue;
      }
    }
    // An empty match moves the search on by one byte, or the same match would be found again for
    // ever. scanPos follows so that a refill resumes at the same place.
    w.searchFrom = static_cast<int64_t>(matchEnd) + (matchEnd == matchBegin ? 1 : 0);
    w.scanPos = w.start + w.searchFrom;

    std::size_t separatorBegin = matchBegin;
    std::size_t separatorEnd = matchEnd;
    if (settings.separatorGroup > 0 &&
        !regex->Group(settings.separatorGroup, &separatorBegin, &separatorEnd))
      continue;  // the group took no part in this match: not a separator
    const int64_t at = w.start + static_cast<int64_t>(settings.separatorCutBefore ? separatorBegin
                                                                                  : separatorEnd);
    // Cuts must strictly increase. A group or an empty match can point at or before the last cut,
    // and accepting it would give an empty or negative piece.
    if (at <= w.lastCut) continue;
    w.lastCut = at;
    *cut = at;
    return TNext::Found;
  }
}

int64_t TTextCutter::FindSeparatorCut(int32_t piece) {
  CompileSeparator();
  // Without a usable expression the piece is cut at ordinary record ends.
  if (!regex) return FindRecordCut(piece);
  TPositionKeeper keeper(source);
  const int64_t pieceStart = keeper.Start();
  if (pieceStart >= sourceSize) return 0;
  // Pieces follow each other; a piece that starts anywhere else starts a fresh scan.
  if (pieceStart != window.lastCut) ResetSeparatorScan(pieceStart);
  // Only the progress percentage depends on this, so it is updated even when the scan carries on
  // from the previous piece.
  window.pieceBegin = pieceStart;

  const int64_t toScan = sourceSize - pieceStart;
  const bool hasLimit = settings.recordMaxBytes >= 1;
  const int64_t overhead = hasLimit ? events.pieceOverhead(piece) : 0;
  const int64_t limit = hasLimit ? settings.recordMaxBytes - overhead : 0;

  const int64_t headerSize = EnsureAutoHeader(pieceStart);
  if (headerSize < 0) return 0;

  // The piece ends at an earlier cut than the last separator found: the next piece searches
  // again from that cut.
  auto endAt = [this, pieceStart](int64_t end) {
    TSeparatorWindow& w = window;
    const int64_t at = pieceStart + end;
    // The scan had already moved past this cut. Putting lastCut back lets the next piece recognise
    // its own start and continue without a full reset.
    w.lastCut = at;
    w.scanPos = at;
    // Away from the start of the source, the first byte of the window serves only as context. A
    // cut there would leave the next search without its preceding byte, so the window is loaded
    // again.
    const int64_t lowest = w.start + (w.start > 0 ? 1 : 0);
    if (!w.mustRefill && at >= lowest && at <= w.start + static_cast<int64_t>(w.text.size()))
      w.searchFrom = at - w.start;
    else
      w.mustRefill = true;
    return end;
  };

  const int64_t perPiece = EffectivePerPiece();
  int64_t count = 0;
  int64_t lastEnd = 0;
  for (;;) {
    // Once a cut fits, nothing past the limit can: the scan may stop there.
    const int64_t scanLimit = (hasLimit && lastEnd > 0) ? SaturatingAdd(pieceStart, limit) : -1;
    int64_t at = 0;
    const TNext next = NextSeparator(scanLimit, &at);
    if (next == TNext::Aborted) return 0;
    if (next == TNext::None) break;
    const int64_t end = at - pieceStart;
    // Cuts inside the automatic header are passed over and not counted, as in the record search.
    if (end <= headerSize) continue;
    if (hasLimit && end > limit) {
      if (lastEnd > 0) return endAt(lastEnd);
      WarnSingleRecord(piece, SaturatingAdd(end, overhead));
      // No rewind is needed here or at a reached count: NextSeparator has just set lastCut to this
      // same cut, so the next piece carries on from it.
      return end;
    }
    lastEnd = end;
    if (++count >= perPiece) return end;
  }
  // Reached when the separators run out or the scan stops past the limit. An earlier cut that
  // fitted is preferred, and the text after it goes to the next piece.
  if (hasLimit && toScan > limit) {
    if (lastEnd > 0) return endAt(lastEnd);
    WarnSingleRecord(piece, SaturatingAdd(toScan, overhead));
  }
  return toScan;
}

// ---- Dispatch, counting, preparations ------------------------------------------------------

int64_t TTextCutter::FindCut(int32_t piece) {
  if (settings.recordMode == kRecordModeNone) return FindOccurrenceCut(piece);
  if (settings.recordMode == kRecordModeLines && !settings.separatorExpr.empty())
    return FindSeparatorCut(piece);
  return FindRecordCut(piece);
}

void TTextCutter::WarnIfBinarySource() {
  if (settings.recordMode == kRecordModeNone || settings.encoding != kEncodingBinary) return;
  events.log(Translate("The source contains NUL bytes and is not recognised as text: its lines "
                       "are cut at each byte 0x0A, as 8-bit text."),
             1);
}

int64_t TTextCutter::CountRecords() {
  TPositionKeeper keeper(source);
  const bool autoHeader = settings.insertHeader && headerStream.empty();
  int64_t count = 0;
  if (settings.recordMode == kRecordModeLines && !settings.separatorExpr.empty()) {
    CompileSeparator();
    // The header is measured in ordinary lines even though the records end at separators, the same
    // way EnsureAutoHeader measures it for the first piece.
    const int64_t headerEnd = autoHeader ? MeasureHeaderInSource(kMaxAutoHeaderBytes) : 0;
    ResetSeparatorScan(0);
    int64_t lastCut = 0;
    for (;;) {
      int64_t at = 0;
      const TNext next = NextSeparator(-1, &at);
      if (next == TNext::Aborted) {
        // The window is shared with the searches, so it is put back to the start on each normal
        // way out and the first piece begins a fresh scan.
        ResetSeparatorScan(0);
        return -1;
      }
      if (next == TNext::None) break;
      if (at > headerEnd) ++count;
      lastCut = at;
    }
    // Text after the last separator is a record of its own. In a 100-byte source with a 10-byte
    // header and cuts at 5 and 40, the cut at 5 is ignored, the one at 40 counts and the tail
    // makes 2.
    if (sourceSize > std::max(headerEnd, lastCut)) ++count;
    ResetSeparatorScan(0);
  } else {
    const TCodeUnitLayout layout = CodeUnitLayout(settings.encoding);
    const bool quoteAware = settings.recordMode == kRecordModeCsv;
    bool inQuotes = false;
    int64_t lastEnd = 0;
    int64_t offset = 0;
    while (offset < sourceSize) {
      const auto want =
          static_cast<std::size_t>(std::min(kTextCutBlockBytes, sourceSize - offset));
      const std::size_t n = ReadAt(offset, block.data(), want);
      const auto length = static_cast<int64_t>(n);
      int64_t pos = 0;
      while ((pos = FindRecordEnd(block.data(), pos, length, layout, quoteAware, inQuotes)) >=
             0) {
        ++count;
        lastEnd = offset + pos;
      }
      offset += length;
      if (!BlockDone(length, PercentOf(offset, sourceSize))) return -1;
      if (n < want) break;
    }
    // Bytes after the last record end form a final, unterminated record. In 8-bit text, "a", LF,
    // "b" has one end at 2 and a length of 3, so 2 records.
    if (offset > lastEnd) ++count;
    if (autoHeader) count = count > settings.headerLines ? count - settings.headerLines : 0;
  }
  recordsCounted = count;
  if (settings.recordPieceCount >= 1) {
    const int64_t pieces = settings.recordPieceCount;
    // Rounds up without adding to count first, which could overflow: 10 records for 3 pieces give
    // 3 + 1 = 4 per piece, so the pieces hold 4, 4 and 2.
    const int64_t perPiece = count / pieces + (count % pieces != 0 ? 1 : 0);
    // With no records counted the quotient is 0, and the minimum of 1 keeps perPiece usable.
    settings.perPiece = std::max<int64_t>(perPiece, 1);
    events.log(FormatText(Translate("Counted %d records: %d per piece"), {count, settings.perPiece}),
               0);
  }
  return count;
}

bool TTextCutter::PrepareRun() {
  if (settings.recordMode == kRecordModeNone) return true;
  WarnIfBinarySource();
  // Counting replaces perPiece, so this has to run before the first FindCut. A negative count
  // means the run was aborted.
  if (settings.recordPieceCount >= 1) return CountRecords() >= 0;
  return true;
}

}  // namespace kelvra
