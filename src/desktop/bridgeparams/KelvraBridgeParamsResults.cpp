/*
 * Copies engine records field by field into new JSON objects, in which the order of the
 * assignments is the order of the keys in the output. Set inspection, destination checks, joins
 * and checksums are built from their arguments alone. A piece trailer goes either through the V4
 * body builder or through one of two decoders for older tags, and all three fill the same "fields"
 * member. The split builders also read the worker: its piece list is matched by index with its
 * lists of skipped flags and SHA-256 texts, and its settings decide which optional members appear.
 * Small helpers at the top turn empty texts and unusable dates into null.
 */
#include "KelvraBridgeParamsResults.h"

#include <cstdio>
#include <span>
#include <vector>

#include "KelvraI18n.h"
#include "KelvraLegacy.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

using TJson = nlohmann::ordered_json;

// A default-constructed TJson is null, so an empty text goes out as null instead of "".
TJson TextOrNull(const std::string& text) { return text.empty() ? TJson() : TJson(text); }

// The local date of an instant, in this computer's time zone.
std::string LocalDateOf(int64_t unixSeconds) {
  // kUnknownUtcOffset stands in for a recorded offset here; the ISO times of a V4 body pass the
  // offset stored in the piece instead.
  return FormatLocalDateTime(UnixToDateTimeAt(unixSeconds, kUnknownUtcOffset));
}

// An MS-DOS date-time (local) as a local date; null for 0 or a date no calendar has.
TJson DosDateJson(uint32_t dosDateTime) {
  int64_t unixSeconds = 0;
  // Zero is tested first, so the converter is never asked about an unset date; unixSeconds is used
  // only after a successful conversion.
  if (dosDateTime == 0 || !DosDateTimeToUnix(dosDateTime, &unixSeconds)) return nullptr;
  return LocalDateOf(unixSeconds);
}

// Requires a tag that DecodeLegacyFirstTag has accepted. Texts pass through DecodeLegacyString
// before they enter the JSON; numbers are copied as stored.
TJson LegacyFirstTagFields(const TLegacyFirstTag& tag) {
  TJson fields = TJson::object();
  fields["version"] = tag.version;
  fields["originalName"] = DecodeLegacyString(tag.originalName);
  fields["fileSize"] = tag.fileSize;
  fields["fileAttributes"] = tag.attributes;
  // The tag keeps the running CRC register, and CRC-32 ends with an inversion, so the complement
  // gives the usual value: a register of FFFFFFFF, the state before any byte, prints as 00000000.
  fields["fileCrc32"] = Crc32Text(~tag.fileCrcRegister);
  fields["pieceCount"] = tag.pieceCount;
  fields["spanned"] = tag.spanned;
  fields["title"] = DecodeLegacyString(tag.title);
  fields["author"] = DecodeLegacyString(tag.author);
  fields["description"] = DecodeLegacyString(tag.description);
  fields["id"] = DecodeLegacyString(tag.setId);
  fields["mask"] = DecodeLegacyString(tag.mask);
  fields["pieceSize"] = tag.dataBytes;
  // Printed as stored, without the complement applied to the file CRC above; the tags of the other
  // pieces do the same.
  fields["lastCrc32"] = Crc32Text(tag.crcRegister);
  fields["fileDate"] = DosDateJson(tag.fileDosTime);
  // Only the long form of the later versions stores a creation date.
  fields["fileCreationDate"] = tag.version > 20000 && tag.tagSize == 1259
                                   ? DosDateJson(tag.creationDosTime)
                                   : TJson();
  int64_t splitSeconds = 0;
  // The conversion runs only for a positive date, and splitSeconds is read only when it succeeded;
  // otherwise the key is still present, holding null.
  fields["splitDate"] = tag.splitDateOle > 0 && OleDateToUnix(tag.splitDateOle, &splitSeconds)
                            ? TJson(LocalDateOf(splitSeconds))
                            : TJson();
  return fields;
}

// Uses the same keys as the first tag where both hold the value, and adds the position of the
// piece: its offset, its number and whether it is the final one.
TJson LegacyOtherTagFields(const TLegacyOtherTag& tag) {
  TJson fields = TJson::object();
  fields["version"] = tag.version;
  fields["originalName"] = DecodeLegacyString(tag.originalName);
  fields["title"] = DecodeLegacyString(tag.title);
  fields["id"] = DecodeLegacyString(tag.setId);
  fields["pieceSize"] = tag.dataBytes;
  fields["offset"] = tag.dataOffset;
  fields["lastCrc32"] = Crc32Text(tag.crcRegister);
  fields["pieceNumber"] = tag.pieceNumber;
  fields["finalPiece"] = tag.isFinal;
  return fields;
}

// The worker's entry for piece number: the last one recorded (the piece being reported).
bool FindWorkerPiece(const TKelvraThread& worker, int64_t number, std::size_t* index) {
  const TMorvelPieceList& pieces = worker.Pieces();
  // Walks backwards so that the latest entry wins when a number was recorded twice. The test comes
  // before the decrement: three entries visit 2, 1, 0, and an empty list never enters the loop,
  // which keeps the unsigned index from wrapping.
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (pieces[i].number == number) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Guards the lists that run parallel to the worker's pieces: an index past the end of a shorter
// list gives the fallback. T is deduced from both the list and the fallback, so callers pass
// std::string() and not a literal.
template <typename T>
T ValueAt(const std::vector<T>& values, std::size_t index, T fallback) {
  return index < values.size() ? values[index] : fallback;
}

}  // namespace

std::string Crc32Text(uint32_t crc32) {
  // Eight digits and the terminating NUL; 0x1A2B becomes "00001A2B".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc32);
  return text;
}

TJson SetInfoToJson(const TUniteSetInfo& info) {
  TJson out = TJson::object();
  out["format"] = FormatKindText(info.format);
  out["firstPiece"] = info.firstPiece;
  out["folder"] = info.folder;
  out["originalName"] = info.originalName;
  // Zero is a real size and is kept, only a negative one means unknown; for the piece count below,
  // zero means unknown too.
  out["fileSize"] = info.fileSize >= 0 ? TJson(info.fileSize) : TJson();
  out["pieceCount"] = info.pieceCount > 0 ? TJson(info.pieceCount) : TJson();
  // Past kMaxListedMissingPieces missing pieces, only the pieces that exist are listed and the
  // missing ones follow as [first, last] ranges: a forged count of a million pieces must not make
  // an answer that neither the page nor an assistant can take in.
  std::size_t missing = 0;
  // Also sets missing, which the next line depends on. A set with exactly kMaxListedMissingPieces
  // gaps still lists every piece; one more switches to ranges.
  const std::vector<TMissingRange> ranges = MissingPieceRanges(info.pieces, &missing);
  const bool asRanges = missing > kMaxListedMissingPieces;
  TJson pieces = TJson::array();
  for (const TUnitePieceInfo& piece : info.pieces) {
    if (asRanges && !piece.exists) continue;
    TJson item = TJson::object();
    item["number"] = piece.number;
    item["name"] = piece.name;
    item["path"] = piece.path;
    item["exists"] = piece.exists;
    item["size"] = piece.exists && piece.size >= 0 ? TJson(piece.size) : TJson();
    // The key follows the set, not the piece: once the set has piece hashes, each listed piece
    // carries it, null where its own text is empty.
    if (info.hasPieceSha256) item["sha256"] = TextOrNull(piece.sha256);
    pieces.push_back(std::move(item));
  }
  out["pieces"] = std::move(pieces);
  if (asRanges) {
    TJson list = TJson::array();
    for (const TMissingRange& range : ranges) list.push_back(TJson::array({range.first, range.last}));
    out["missingCount"] = missing;
    out["missingRanges"] = std::move(list);
  }
  out["warnings"] = info.warnings;
  if (info.hasSetMetadata) {
    TJson set = TJson::object();
    set["title"] = info.title;
    set["author"] = info.author;
    set["description"] = info.description;
    set["id"] = info.id;
    set["label"] = info.label;
    set["splitDate"] = info.hasSplitDate ? TJson(FormatLocalDateTime(info.splitDate)) : TJson();
    set["mask"] = info.mask;
    set["version"] = info.version;
    out["set"] = std::move(set);
  } else {
    out["set"] = nullptr;
  }
  TJson checksum = TJson::object();
  checksum["kind"] = ChecksumKindText(info.checksumKind);
  checksum["crc32"] = TextOrNull(SetCrcText(info));
  checksum["sha256"] = TextOrNull(info.sha256);
  checksum["manifest"] = info.hasPieceSha256 ? TextOrNull(info.manifest) : TJson();
  checksum["fileSha256"] = TextOrNull(info.fileSha256);
  out["checksum"] = std::move(checksum);
  // The exact opposite of the condition under which PrepareUnite refuses verifyOnly with -32602.
  // Keep the two in step, or a front end would offer a check that is then refused.
  out["canVerifyOnly"] = info.checksumKind != kChecksumNone || info.hasPieceSha256;
  return out;
}

// The kind and sizes are reported even for a damaged trailer. "fields" starts as null and stays
// null when there is no trailer or when an older tag can't be decoded, so the key is present in
// every case.
TJson PieceTrailerToJson(const TPieceTrailerInfo& info) {
  TJson out = TJson::object();
  out["kind"] = TrailerKindText(info.kind);
  out["size"] = info.size;
  out["trailerSize"] = info.trailerSize;
  // The trailer is counted in size: a piece of 10259 bytes with a 1259-byte trailer holds 9000
  // bytes of data.
  out["dataSize"] = info.size - info.trailerSize;
  if (info.damaged) {
    out["damaged"] = true;
    out["error"] = info.error;
  }
  TJson fields;
  if (info.kind != kTrailerKindNone) {
    if (info.isV4) {
      fields = V4BodyToJson(info.body);
    } else if (info.kind == kTrailerKindFirst) {
      TLegacyFirstTag tag;
      std::string err;
      const auto size = static_cast<std::size_t>(info.trailerSize);
      // The length is checked before the span is made, so the decoder can't read past the firstTag
      // buffer. A negative size would turn into a huge unsigned one and fail the same test.
      if (size <= info.firstTag.size() &&
          DecodeLegacyFirstTag(std::span<const uint8_t>(info.firstTag.data(), size), &tag,
                               &err)) {
        fields = LegacyFirstTagFields(tag);
      }
    } else {
      TLegacyOtherTag tag;
      std::string err;
      if (DecodeLegacyOtherTag(info.otherTag, &tag, &err)) fields = LegacyOtherTagFields(tag);
    }
  }
  out["fields"] = std::move(fields);
  return out;
}

TJson V4BodyToJson(const TV4Body& body) {
  const bool isLast = HasV4Flag(body, kV4FlagLastPiece);
  // Both the flag and a non-zero time are needed; this one result drives "fileCreationDate" and
  // "birthTime", so they are null together.
  const bool hasBirth = HasV4Flag(body, kV4FlagHasBirthTime) && body.birthTime != 0;
  TJson out = TJson::object();
  out["version"] = 4;
  out["originalName"] = body.originalName;
  out["title"] = body.title;
  out["author"] = body.author;
  out["description"] = body.description;
  out["id"] = SetIdToText(body.id);
  out["setLabel"] = body.setLabel;
  out["mask"] = body.mask;
  out["fileSize"] = body.fileSize;
  out["pieceCount"] = body.pieceCount;
  out["spanned"] = HasV4Flag(body, kV4FlagSpanned);
  out["pieceIndex"] = body.pieceIndex;
  // Same value as "pieceIndex", under the key the older tags use; "finalPiece" likewise repeats
  // "lastPiece". A reader of "fields" can thus use one key for both formats.
  out["pieceNumber"] = body.pieceIndex;
  out["lastPiece"] = isLast;
  out["finalPiece"] = isLast;
  out["textMode"] = HasV4Flag(body, kV4FlagTextMode);
  out["offset"] = body.offset;
  out["pieceSize"] = body.pieceSize;
  out["prefixLength"] = body.prefixLength;
  out["suffixLength"] = body.suffixLength;
  out["pieceCrc32"] = Crc32Text(body.pieceCrc32);
  out["fileSha256"] = HasV4Flag(body, kV4FlagHasFileSha256)
                          ? TJson(Sha256BytesToHex(body.fileSha256))
                          : TJson();
  // Each instant goes out twice: here as a local date of this computer, below as an ISO time built
  // with the offset recorded in the piece. A stored time of 0 counts as not known and gives null
  // in both forms.
  out["fileDate"] = body.mtime != 0 ? TJson(LocalDateOf(body.mtime)) : TJson();
  out["fileCreationDate"] = hasBirth ? TJson(LocalDateOf(body.birthTime)) : TJson();
  out["splitDate"] = body.splitTime != 0 ? TJson(LocalDateOf(body.splitTime)) : TJson();
  out["mtime"] = body.mtime != 0
                     ? TJson(FormatIsoDateTime(body.mtime, body.mtimeNs, body.utcOffsetMinutes))
                     : TJson();
  out["birthTime"] =
      hasBirth ? TJson(FormatIsoDateTime(body.birthTime, body.birthTimeNs, body.utcOffsetMinutes))
               : TJson();
  // The nanoseconds are passed as 0 because only whole seconds of the split time are used.
  out["splitTime"] = body.splitTime != 0
                         ? TJson(FormatIsoDateTime(body.splitTime, 0, body.utcOffsetMinutes))
                         : TJson();
  out["utcOffsetMinutes"] = body.utcOffsetMinutes;
  if (HasV4Flag(body, kV4FlagHasWinAttributes)) {
    out["fileAttributes"] = body.winAttributes;
    out["winAttributes"] = body.winAttributes;
  } else {
    // Without recorded attributes the two keys differ on purpose of type: "fileAttributes" stays a
    // number, 0, while "winAttributes" is null and so tells "not recorded" from "no attribute
    // set".
    out["fileAttributes"] = 0;
    out["winAttributes"] = nullptr;
  }
  out["unixMode"] = HasV4Flag(body, kV4FlagHasUnixMode) ? TJson(body.unixMode) : TJson();
  std::vector<uint8_t> data;
  out["creator"] = FindExtension(body, kV4ExtCreator, &data) ? TJson(BytesToString(data)) : TJson();
  TJson textInfo;
  std::string encoding;
  uint8_t eol = 0;
  // Decoding is tried only when the extension was found, since data is shared with the creator
  // lookup above. If either step fails, "textInfo" is null.
  if (FindExtension(body, kV4ExtTextInfo, &data) && DecodeTextInfo(data, &encoding, &eol)) {
    textInfo = TJson::object();
    textInfo["encoding"] = encoding;
    switch (eol) {
      case kV4EolLf: textInfo["eol"] = "lf"; break;
      case kV4EolCrLf: textInfo["eol"] = "crlf"; break;
      case kV4EolCr: textInfo["eol"] = "cr"; break;
      // An unknown line-end code loses only "eol"; the encoding is still reported.
      default: textInfo["eol"] = nullptr; break;
    }
  }
  out["textInfo"] = std::move(textInfo);
  return out;
}

// The two examples are null when empty, while the counts and lists are passed on as they are.
TJson DestCheckToJson(const TDestCheck& check) {
  TJson out = TJson::object();
  out["existing"] = check.existing;
  out["existingCount"] = check.existingCount;
  out["otherPieces"] = check.otherPieces;
  out["otherExample"] = TextOrNull(check.otherExample);
  out["leftovers"] = check.leftovers;
  out["leftoverExample"] = TextOrNull(check.leftoverExample);
  return out;
}

// Name, size and CRC come from the arguments; the worker's list only supplies the index for the
// skipped flag and the SHA-256. A number not found there is treated as written, with a null
// "sha256" if a manifest is wanted.
TJson PieceEndToJson(const TKelvraThread& worker, int64_t number, const std::string& name,
                     int64_t size, uint32_t crc32) {
  std::size_t index = 0;
  const bool known = FindWorkerPiece(worker, number, &index);
  const bool skipped = known && ValueAt(worker.Skipped(), index, false);
  TJson out = TJson::object();
  out["number"] = number;
  out["name"] = name;
  out["size"] = size;
  if (skipped) {
    out["crc32"] = nullptr;
    out["skipped"] = true;
  } else {
    out["crc32"] = Crc32Text(crc32);
  }
  // The setting decides whether the key exists, the lookup only its value.
  if (worker.writeManifest) {
    out["sha256"] = known ? TextOrNull(ValueAt(worker.PieceSha256(), index, std::string()))
                          : TJson();
  }
  return out;
}

// The worker's settings choose the optional members even after a failure, so a page can rely on
// the keys it asked for; "pieces" alone depends on ok.
TJson SplitDoneToJson(const TKelvraThread& worker, bool ok, int32_t code,
                      const std::string& message, int32_t totalPieces, int64_t totalBytes) {
  TJson out = TJson::object();
  out["ok"] = ok;
  out["code"] = code;
  out["message"] = message;
  out["totalPieces"] = totalPieces;
  out["totalBytes"] = totalBytes;
  if (ok) {
    TJson pieces = TJson::array();
    const TMorvelPieceList& list = worker.Pieces();
    for (std::size_t i = 0; i < list.size(); ++i) {
      TJson item = TJson::object();
      item["number"] = list[i].number;
      item["name"] = list[i].name;
      item["size"] = list[i].size;
      // Here the loop index is already the index into the parallel lists, so no search by number
      // is needed.
      if (ValueAt(worker.Skipped(), i, false)) {
        item["crc32"] = nullptr;
        item["skipped"] = true;
      } else {
        item["crc32"] = Crc32Text(list[i].crc32);
      }
      if (worker.writeManifest) {
        item["sha256"] = TextOrNull(ValueAt(worker.PieceSha256(), i, std::string()));
      }
      pieces.push_back(std::move(item));
    }
    out["pieces"] = std::move(pieces);
  }
  if (worker.createMorvel) {
    TJson companion = TJson::object();
    // The emit result is read only after a successful split; otherwise a fixed object with the
    // same four keys takes its place.
    if (ok) {
      const TMorvelEmitResult& emitted = worker.Companion();
      companion["ok"] = emitted.ok;
      companion["message"] = emitted.message;
      companion["exe"] = emitted.exe;
      companion["ini"] = emitted.ini;
    } else {
      companion["ok"] = false;
      companion["message"] = Translate("Not created: the split did not complete");
      companion["exe"] = "";
      companion["ini"] = "";
    }
    out["companion"] = std::move(companion);
  }
  if (worker.writeManifest) {
    out["manifest"] = TextOrNull(worker.ManifestPath());
    const std::string& sourceSha = worker.Engine().fileShaText;
    // Null unless the split succeeded and the engine holds a hash, whereas the manifest path above
    // is reported whatever ok says.
    out["sourceSha256"] = ok && !sourceSha.empty() ? TJson(sourceSha) : TJson();
  }
  if (worker.writeCrcFile) out["crcFile"] = TextOrNull(worker.CrcPath());
  if (worker.writeJoinScript) {
    // Both scripts or nothing: a single non-empty path still gives null. The order is fixed, batch
    // file first, shell script second.
    out["joinScripts"] =
        !worker.JoinBatPath().empty() && !worker.JoinShPath().empty()
            ? TJson::array({worker.JoinBatPath(), worker.JoinShPath()})
            : TJson();
  }
  return out;
}

TJson UniteDoneToJson(bool ok, int32_t code, const std::string& message, const std::string& dest,
                      int64_t totalPieces, int64_t totalBytes, int32_t verified) {
  TJson out = TJson::object();
  out["ok"] = ok;
  out["code"] = code;
  out["message"] = message;
  out["dest"] = dest;
  out["totalPieces"] = totalPieces;
  out["totalBytes"] = totalBytes;
  // Three outcomes need null beside true and false: a join that had nothing to compare, state 0
  // for instance, must not look like a failed check.
  out["verified"] = verified == 1 ? TJson(true) : verified == 2 ? TJson(false) : TJson();
  return out;
}

TJson ChecksumDoneToJson(const TChecksumResult& result, const std::string& path) {
  TJson out = TJson::object();
  out["ok"] = result.ok;
  out["code"] = result.code;
  out["message"] = result.message;
  out["path"] = path;
  out["size"] = result.size;
  out["elapsedMs"] = result.elapsedMs;
  // The digests are copied only from a successful run; on failure the keys remain with null, so a
  // partial value is never shown as a checksum.
  if (result.ok) {
    out["crc32"] = Crc32Text(result.crc32);
    out["md5"] = result.md5;
    out["sha256"] = result.sha256;
  } else {
    out["crc32"] = nullptr;
    out["md5"] = nullptr;
    out["sha256"] = nullptr;
  }
  return out;
}

}  // namespace kelvra
