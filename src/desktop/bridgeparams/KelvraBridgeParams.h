// The request parsers of the desktop bridge and the MCP server: they turn the JSON parameters of
// a split, destination-check or join request into the engine's request records, so the page and
// an AI assistant are held to one set of keys, defaults and checks.
//
// Every parser takes an already parsed JSON value and reports a bad parameter by returning false
// with the offending key in errorField ("sfu." + key inside the Self-Uniting options, "spanned
// with useOccurrence" for that clash); callers answer -32602 "Invalid params: " + errorField.
// After a failure the out record is reset or partly read and must not be used. A params value
// that is not an object is read as an object without members.
//
// Ranges are checked here only where the key's table says so; everything else (piece size,
// mask placeholders of a split, regular expressions...) is the split preparation's job.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "KelvraSfuDesc.h"
#include "KelvraSplitRequest.h"

namespace kelvra {

class TMoteurMorvel;

// A destination check ("split.checkDest", the MCP tool check_dest).
struct TSplitCheckDestRequest {
  std::string source;         // file to be split; may be empty
  std::string dest;           // destination folder
  std::string pieceNameMask;  // the mask to look for
  int64_t pieceCount = 0;     // pieces planned; 0 when not given
  TPieceSelection pieces;     // pieces that will be written; empty means all
};

// A join ("unite.start", the MCP tools unite and verify).
struct TUniteStartRequest {
  std::string firstPiece;            // any piece of the set
  std::string dest;                  // output file; empty lets the engine choose
  std::string checksum;              // a CRC companion file for a raw set
  bool verifyOnly = false;           // check the set, write nothing
  bool overwrite = false;            // an existing output may be replaced
  bool skipBadPieces = false;        // go on past damaged pieces
  bool restoreMetadata = true;       // original dates and attributes on the output
  int64_t bufferSize = kDefaultBufferSize;  // kMinBufferSize..kMaxBufferSize
};

// ---- Value readers -------------------------------------------------------------------------
// Each sets value to def, then looks key up in object. An absent key or JSON null keeps the
// default and passes; a member of the wrong type fails.

// JSON true or false.
bool GetBoolParam(const nlohmann::ordered_json& object, std::string_view key, bool def,
                  bool& value);
// A JSON string (UTF-8); an empty string is a value.
bool GetStringParam(const nlohmann::ordered_json& object, std::string_view key,
                    const std::string& def, std::string& value);
// An integer that fits in 64 bits signed, or a number written with a fraction or exponent whose
// fraction part is zero and whose magnitude is below 9e18 (truncated). Strings fail, even "12".
bool GetInt64Param(const nlohmann::ordered_json& object, std::string_view key, int64_t def,
                   int64_t& value);

// ---- Parsers -------------------------------------------------------------------------------

// "pieceSize" (required; null gives 0) and the "options" object (absent: every default) into a
// request reset to DefaultSplitRequest(); source and dest stay empty. Values are stored only when
// every key passed.
bool ParseSplitOptions(const nlohmann::ordered_json& params, TSplitRequest& req,
                       std::string& errorField);
// The "sfu" object, starting from DefaultCompanionOptions(); errorField "sfu." + key.
bool ParseCompanionOptions(const nlohmann::ordered_json& sfu, TMorvelCompanionOptions& opts,
                           std::string& errorField);
// "split.start" and the MCP split tool: non-empty "source" and "dest", then ParseSplitOptions.
bool ParseSplitStartParams(const nlohmann::ordered_json& params, TSplitRequest& req,
                           std::string& errorField);
// "split.pieceOverhead": as ParseSplitStartParams, but "dest" may be empty or absent.
bool ParsePieceOverheadParams(const nlohmann::ordered_json& params, TSplitRequest& req,
                              std::string& errorField);
// "split.checkDest" and the MCP check_dest tool.
bool ParseCheckDestParams(const nlohmann::ordered_json& params, TSplitCheckDestRequest& req,
                          std::string& errorField);
// "unite.start" and the MCP unite tool: "firstPiece", "dest" and the "options" object.
bool ParseUniteStartParams(const nlohmann::ordered_json& params, TUniteStartRequest& req,
                           std::string& errorField);

// ---- Paths and names -----------------------------------------------------------------------

// Whether a path or name member of a request holds U+0000. The system ends a name at that
// character, so "/etc/passwd\u0000.x" would open /etc/passwd: a request carrying one is refused
// whole, by its reader, before any method sees it. Path and name members are found by their keys
// at any depth ("source", "dest", "path", "firstPiece", "folder", "names", "checksum",
// "pieceNameMask", "suggestedName", and the Self-Uniting program name, folder, image and language
// file). True with errorField named as the parsers name fields: "files[1].dest",
// "sfu.customFolder", "names". Other texts (titles, headers, contents) may hold any character.
// Requires: params nested no deeper than the JSON reader allows (the walk recurses).
bool FindNulInPathParams(const nlohmann::ordered_json& params, std::string& errorField);
// The same walk over the same members for any test of their texts: true with the first text
// that matches in *text and its member named as above in errorField.
bool FindPathParam(const nlohmann::ordered_json& params,
                   const std::function<bool(const std::string& text)>& matches,
                   std::string& errorField, std::string* text);

// ---- Join preparation ----------------------------------------------------------------------

// Free bytes of a folder, or a negative number when unknown.
using TFreeSpaceFn = std::function<int64_t(const std::string& folder)>;

// The checks that must pass before a join worker starts its engine. Copies the request into the
// engine (its own overwrite setting on: the existence check here has decided), loads the set
// and, unless only verifying, checks the output: not one of the pieces (same file by identity,
// or the same absolute path), not an existing file without overwrite, a folder that exists and
// takes a new file (a write test, removed at once), and enough free space (freeSpace may be
// empty). True with dest = the output path ("" when verifying). False with the job code and its
// translated message: -32010 (set unreadable), -32602 (nothing to verify against; dest is a
// piece), -32005 (existingPath = dest), -32002, -32003. The engine stays loaded either way.
// Threads: the caller's; the engine must not be running.
bool PrepareUnite(const TUniteStartRequest& req, TMoteurMorvel& engine,
                  const TFreeSpaceFn& freeSpace, int32_t* code, std::string* message,
                  std::string* existingPath, std::string* dest);

// The characters a piece name mask may not hold, besides control characters (sets travel to
// Windows and FAT media).
constexpr std::string_view kMaskForbiddenChars = "\\/:*?\"<>|";

}  // namespace kelvra
