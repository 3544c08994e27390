// The result builders of the desktop bridge and the MCP server: they turn the engine's result
// records into the JSON objects the bridge sends to its page and the MCP tools return, so both
// front ends show one shape with the same keys in the same order.
//
// Conventions: CRC-32 values are 8 upper-case hexadecimal digits, SHA-256 and MD5 lower-case hex;
// a "local date" is "yyyy-mm-ddThh:nn:ss" in this computer's time zone without a zone; an "ISO
// time" is the set inspection's FormatIsoDateTime text. A value that is unknown is JSON null
// rather than left out, unless a key is said to appear only under a condition. Texts are stored
// as they come (Linux names may not be UTF-8): dump the objects with error_handler_t::replace.
//
// Each builder returns a new object that the caller owns. Builders never fail on the values they
// are given. Stateless; any thread (the split worker ones: the owner's thread, inside the worker's
// events or once it has finished, as KelvraThread.h says for its results).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "KelvraChecksum.h"
#include "KelvraDestCheck.h"
#include "KelvraInspect.h"
#include "KelvraPieceTrailer.h"
#include "KelvraThread.h"

namespace kelvra {

// "%08X" of the value.
std::string Crc32Text(uint32_t crc32);

// "unite.inspect" and the MCP inspect tool: format, firstPiece, folder, originalName, fileSize,
// pieceCount, pieces, warnings, set, checksum, canVerifyOnly. With more than
// kMaxListedMissingPieces missing pieces, pieces lists only those that exist, and missingCount
// and missingRanges (an array of [first, last] numbers) follow it.
nlohmann::ordered_json SetInfoToJson(const TUniteSetInfo& info);
// "piece.inspect": kind, size, trailerSize, dataSize, damaged and error (only when damaged),
// fields (V4 body, older tag, or null).
nlohmann::ordered_json PieceTrailerToJson(const TPieceTrailerInfo& info);
// The "fields" of a piece with a V4 trailer.
nlohmann::ordered_json V4BodyToJson(const TV4Body& body);
// "split.checkDest".
nlohmann::ordered_json DestCheckToJson(const TDestCheck& check);
// "split.pieceEnd": number, name, size, crc32 (null and "skipped": true for a piece kept rather
// than written), then "sha256" when the worker writes a manifest. Inside the worker's OnPieceEnd.
nlohmann::ordered_json PieceEndToJson(const TKelvraThread& worker, int64_t number,
                                      const std::string& name, int64_t size, uint32_t crc32);
// "split.done": ok, code, message, totalPieces, totalBytes, then "pieces" (only when ok) and the
// companion members the worker's settings ask for. Inside OnDone or once the worker finished.
nlohmann::ordered_json SplitDoneToJson(const TKelvraThread& worker, bool ok, int32_t code,
                                       const std::string& message, int32_t totalPieces,
                                       int64_t totalBytes);
// "unite.done": ok, code, message, dest, totalPieces, totalBytes, verified (true for state 1,
// false for 2, null otherwise).
nlohmann::ordered_json UniteDoneToJson(bool ok, int32_t code, const std::string& message,
                                       const std::string& dest, int64_t totalPieces,
                                       int64_t totalBytes, int32_t verified);
// "checksum.done": ok, code, message, path, size, elapsedMs, crc32, md5, sha256 (the three null
// when not ok).
nlohmann::ordered_json ChecksumDoneToJson(const TChecksumResult& result, const std::string& path);

}  // namespace kelvra
