// PrintSetInfo: the listing of a set that "-i" prints and every join prints first.

#include <cstdio>
#include <vector>

#include "KelvraI18n.h"
#include "KelvraMorvelc.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

// One listing line: translated, formatted, with the blanks that empty values leave at the end
// removed.
void Put(TConsoleIO& io, const char* format, std::initializer_list<TFormatArg> args) {
  // The lookup uses the fixed English format with its placeholders still in it; the values go in
  // only afterwards, so they never affect which translation is found.
  std::string line = FormatText(Translate(format), args);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  io.Line(line);
}

// "%02d" sets a minimum width: 7 gives "07", while a value that is already wider is kept whole.
// The buffer holds any 32-bit integer.
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// "yyyy-mm-dd hh:nn:ss", the form of the older sets' split dates.
std::string OlderDateText(const TLocalDateTime& dt) {
  char year[32];
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(dt.year));
  return std::string(year) + "-" + TwoDigits(dt.month) + "-" + TwoDigits(dt.day) + " " +
         TwoDigits(dt.hour) + ":" + TwoDigits(dt.minute) + ":" + TwoDigits(dt.second);
}

// Called for V4 sets only. Everything except the split date and spanned switches comes from the
// first piece's body, and all dates share that body's UTC offset. "Modified" has no flag and is
// printed every time.
void PrintTrailerLines(const TUniteSetInfo& info, TConsoleIO& io) {
  const TV4Body& body = info.firstBody;
  const int32_t offset = body.utcOffsetMinutes;
  if (info.hasSplitDate) {
    Put(io, "Split on:  %s", {FormatIsoDateTime(body.splitTime, 0, offset)});
  }
  Put(io, "Modified:  %s", {FormatIsoDateTime(body.mtime, body.mtimeNs, offset)});
  if (HasV4Flag(body, kV4FlagHasBirthTime)) {
    Put(io, "Created:   %s", {FormatIsoDateTime(body.birthTime, body.birthTimeNs, offset)});
  }
  if (HasV4Flag(body, kV4FlagHasUnixMode)) {
    char mode[16];
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type:
    // 0100644 is shown as "0644".
    std::snprintf(mode, sizeof mode, "%04o", body.unixMode & 07777u);
    Put(io, "Unix mode: %s", {std::string(mode)});
  }
  if (HasV4Flag(body, kV4FlagHasWinAttributes)) {
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "%02X", body.winAttributes);
    Put(io, "Attributes: 0x%s (Windows)", {std::string(attributes)});
  }
  if (info.spanned) Put(io, "Spanned:   yes (pieces may sit on other disks)", {});
  if (HasV4Flag(body, kV4FlagTextMode)) Put(io, "Text mode: yes", {});
  std::vector<uint8_t> creator;
  // The creator is raw bytes of a given length, not a C string, so it is built from the range and
  // goes through PrintableLine before it reaches the console.
  if (FindExtension(body, kV4ExtCreator, &creator)) {
    const std::string text(creator.begin(), creator.end());
    Put(io, "Creator:   %s", {PrintableLine(text)});
  }
}

}  // namespace

void PrintSetInfo(const TUniteSetInfo& info, TConsoleIO& io) {
  Put(io, "Format:    %s", {FormatKindText(info.format)});
  Put(io, "Original:  %s", {PrintableLine(info.originalName)});
  // A negative size means unknown; 0 is a real size and is printed as a number.
  if (info.fileSize >= 0) {
    Put(io, "Size:      %d", {info.fileSize});
  } else {
    Put(io, "Size:      unknown", {});
  }
  if (info.isV4Set && info.pieceCountGuessed) {
    Put(io,
        "Pieces:    unknown (spanned set read from a piece 2..n: the run walks the names up to "
        "the last piece)",
        {});
  } else {
    Put(io, "Pieces:    %d", {info.pieceCount});
  }

  if (info.hasSetMetadata) {
    if (!info.title.empty()) Put(io, "Title:     %s", {PrintableLine(info.title)});
    if (!info.author.empty()) Put(io, "Author:    %s", {PrintableLine(info.author)});
    if (!info.description.empty()) Put(io, "Desc:      %s", {PrintableLine(info.description)});
    Put(io, "Set id:    %s", {PrintableLine(info.id)});
    if (!info.label.empty()) Put(io, "Label:     %s", {PrintableLine(info.label)});
    Put(io, "Version:   %d", {info.version});
  }
  // V4 sets print their split date inside PrintTrailerLines with a UTC offset; the other formats
  // carry it as separate date fields and are handled here.
  if (info.isV4Set) {
    PrintTrailerLines(info, io);
  } else if (info.hasSplitDate) {
    Put(io, "Split on:  %s", {OlderDateText(info.splitDate)});
  }

  Put(io, "Checksum:  %s %s %s",
      {ChecksumKindText(info.checksumKind), SetCrcText(info), PrintableLine(info.manifest)});
  if (!info.sha256.empty()) Put(io, "SHA-256:   %s", {info.sha256});
  if (!info.fileSha256.empty()) Put(io, "SHA-256:   %s (piece metadata)", {info.fileSha256});

  const std::string present = Translate("  %3d  %-40s %12d");
  const std::string missing = Translate("  %3d  %-40s MISSING");
  // Past kMaxListedMissingPieces missing pieces (a forged count), the missing ones are shown as
  // ranges between the pieces that exist.
  std::size_t missingCount = 0;
  // One call yields both the ranges and their total, so the choice of layout below matches the
  // ranges being walked.
  const std::vector<TMissingRange> ranges = MissingPieceRanges(info.pieces, &missingCount);
  const bool asRanges = missingCount > kMaxListedMissingPieces;
  const std::string missingRange = Translate("  %3d-%d  MISSING (%d pieces)");
  // This cursor moves forward along with the pieces and never back, so the ranges have to come in
  // the same order as info.pieces.
  auto range = ranges.begin();
  for (const TUnitePieceInfo& piece : info.pieces) {
    if (piece.exists) {
      io.Line(FormatText(present, {piece.number, PrintableLine(piece.name), piece.size}));
    } else if (!asRanges || (range != ranges.end() && range->first == range->last &&
                             range->first == piece.number)) {
      // A gap of a single piece keeps its ordinary line with the name, even in range mode, and
      // uses up its range.
      io.Line(FormatText(missing, {piece.number, PrintableLine(piece.name)}));
      if (asRanges) ++range;
    } else if (range != ranges.end() && range->first == piece.number) {
      // With 8 to 10 missing, piece 8 prints "8-10" and 10 - 8 + 1 = 3 pieces; the cursor then
      // moves on, so 9 and 10 match no branch and print nothing. The subtraction is done in 64
      // bits so that extreme numbers cannot overflow.
      io.Line(FormatText(missingRange, {range->first, range->last,
                                        int64_t{range->last} - range->first + 1}));
      ++range;
    }
  }
}

}  // namespace kelvra
