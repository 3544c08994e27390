// The tool list of tools/list: one JSON text, parsed on each request, so what the model reads is
// exactly what is written here. Descriptions are written for the model: what the tool does,
// which bridge method it mirrors, what it returns, and the rules it would otherwise trip over.
#include "KelvraMcpTools.h"

namespace kelvra {

namespace {

constexpr std::string_view kToolListText = R"JSON([
{
  "name": "split",
  "title": "Split a file",
  "description": "Splits a file into piece files, the same as the desktop bridge method split.start. pieceSize is the size of each piece FILE on disk in bytes: the piece metadata, a repeated header and reserved space are taken from it, not added to it. For a text file (log, CSV, export) set options.recordMode to \"lines\" or \"csv\" with options.recordsPerPiece or options.recordPieceCount, so that no line or record is cut in two; pieceSize is then ignored, as it is with options.useOccurrence or options.spanned. Existing pieces with the same names are refused (error code -32005) unless options.overwritePolicy says otherwise: call check_dest first. Every path must be absolute. Returns the split.done object (ok, code, message, totalPieces, totalBytes and, when asked for, companion, manifest, sourceSha256, crcFile, joinScripts) plus pieceNameMask (the mask used), renamed, exitCode (the console splitter's exit code for the same outcome), question (when the split stopped at a question: the server never asks one, so a spanned split stops at the first disk) and pieces in piece order, each {number, name, path, size, crc32, sha256 when known}. A failure is a result with isError true.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "source": {"type": "string", "description": "The file to split, absolute path."},
      "dest": {"type": "string", "description": "Destination folder, absolute path; created when needed."},
      "pieceSize": {"type": "integer", "minimum": 0, "description": "Size of each piece file on disk in bytes (metadata, headers and reserved space are inside it). Ignored with useOccurrence, recordMode or spanned."},
      "options": {
        "type": "object",
        "description": "The split options of split.start; every key is optional and defaults as stated.",
        "properties": {
          "bufferSize": {"type": "integer", "minimum": 1024, "maximum": 67108864, "default": 65536, "description": "I/O buffer in bytes."},
          "emptyDestFolder": {"type": "boolean", "default": false, "description": "Empty the destination folder first. Refused for a folder that holds the source, the home folder, the root or a mount point."},
          "moveToRecycleBin": {"type": "boolean", "default": true, "description": "With emptyDestFolder: move the old contents to the trash instead of deleting them."},
          "pieceNameMask": {"type": "string", "default": "disk{num}.kvd", "description": "Piece names with the placeholders {num}, {oru}, {orf}, {ofw}, {ore}; must hold {num} or {oru} and none of the characters \\ / : * ? \" < > |."},
          "noPieceHeaders": {"type": "boolean", "default": false, "description": "Raw pieces without metadata."},
          "useOccurrence": {"type": "boolean", "default": false, "description": "Pieces end at occurrences of occurrencePattern. Not with spanned."},
          "occurrencePattern": {"type": "string", "default": "", "description": "At most 255 bytes once decoded; 0xHH stands for the byte HH."},
          "occurrenceNumber": {"type": "integer", "minimum": 1, "default": 1, "description": "Occurrences per piece."},
          "occurrenceSplitBefore": {"type": "boolean", "default": false, "description": "Cut before the occurrence instead of after it."},
          "recordMode": {"type": "string", "enum": ["none", "lines", "csv"], "default": "none", "description": "Text mode: cut between lines or CSV records, never inside one. UTF-16 and UTF-32 text is cut between characters."},
          "recordsPerPiece": {"type": "integer", "minimum": 0, "default": 0, "description": "Text mode: records per piece."},
          "recordPieceCount": {"type": "integer", "minimum": 0, "default": 0, "description": "Text mode: number of pieces wanted instead (records spread evenly)."},
          "recordMaxBytes": {"type": "integer", "minimum": 0, "default": 0, "description": "Text mode: largest piece file in bytes, 0 = no limit; a longer record makes a piece of its own."},
          "insertBOM": {"type": "boolean", "default": false, "description": "Repeat the source's byte order mark at the start of pieces 2..n."},
          "insertCustomHeader": {"type": "boolean", "default": false, "description": "Start every piece but the first with a header."},
          "customHeader": {"type": "string", "default": "", "description": "The header (0xHH stands for a byte); empty = the first headerLines lines of the file."},
          "headerLines": {"type": "integer", "minimum": 1, "maximum": 2147483647, "default": 1, "description": "Lines taken by the automatic header."},
          "headerOnFirstPiece": {"type": "boolean", "default": false, "description": "The typed header opens piece 1 too."},
          "insertFooter": {"type": "boolean", "default": false, "description": "Write footer at the end of every piece."},
          "footer": {"type": "string", "default": "", "description": "Footer text (0xHH stands for a byte)."},
          "reserveFirstPiece": {"type": "integer", "minimum": 0, "default": 0, "description": "Bytes left free in piece 1."},
          "reserveOtherPieces": {"type": "integer", "minimum": 0, "default": 0, "description": "Bytes left free in every other piece."},
          "pieceSetID": {"type": "string", "default": "none", "description": "A UUID for the set, or a text stored as the set's label (cut to 255 characters) beside a new UUID; \"none\" or empty makes a new UUID."},
          "pieceSetTitle": {"type": "string", "default": "", "description": "Set title, cut to 255 characters."},
          "pieceSetAuthor": {"type": "string", "default": "", "description": "Set author, cut to 255 characters."},
          "pieceSetDesc": {"type": "string", "default": "", "description": "Set description, cut to 4096 characters."},
          "overwritePieces": {"type": "boolean", "default": false, "description": "Older form of overwritePolicy: true = overwrite."},
          "overwritePolicy": {"type": "string", "enum": ["refuse", "overwrite", "skip", "rename"], "default": "refuse", "description": "Existing piece names: refuse (error -32005), overwrite them, leave existing pieces alone, or write the set under the mask prefixed with \"(2) \", \"(3) \" and so on. An empty string is refused."},
          "throttleBytesPerSec": {"type": "number", "minimum": 0, "maximum": 9e18, "default": 0, "description": "Low impact: rate cap in bytes per second, 0 = none; a fraction is rounded half up."},
          "throttlePauseMs": {"type": "integer", "minimum": 0, "maximum": 60000, "default": 0, "description": "Low impact: pause in milliseconds after each I/O block."},
          "firstPieceSizes": {"type": "array", "items": {"type": "integer", "minimum": 1}, "maxItems": 1000, "default": [], "description": "Progressive sizes of pieces 1..k in bytes, then pieceSize (size mode only)."},
          "pieceCountTarget": {"type": "integer", "minimum": 0, "default": 0, "description": "The piece count pieceSize was computed for; a renamed set keeps that count."},
          "fillFromEnd": {"type": "boolean", "default": false, "description": "Pieces 2..n full, piece 1 the remainder (size mode only)."},
          "pieces": {"type": "string", "default": "", "description": "Write only these pieces, for example \"1, 3-5, 37-\" (the others are read, not written); empty = all. Not with createMorvel or writeJoinScript."},
          "recordSeparatorRegex": {"type": "string", "default": "", "description": "Lines mode: a record ends at each match of this regular expression, run on the file's bytes (a match over 4096 bytes is not found). Not with csv."},
          "recordRegexGroup": {"type": "integer", "minimum": 0, "maximum": 2147483647, "default": 0, "description": "The group whose position is the cut, 0 = the whole match."},
          "recordRegexCutBefore": {"type": "boolean", "default": false, "description": "Cut before the group instead of after it."},
          "verifyEachPiece": {"type": "boolean", "default": false, "description": "Read each piece back after writing it (size, CRC-32)."},
          "spanned": {"type": "boolean", "default": false, "description": "One piece per removable disk. It needs questions, so here it stops at the first one. Not with useOccurrence."},
          "writeCrcFile": {"type": "boolean", "default": false, "description": "Write <name>.crc (needs noPieceHeaders)."},
          "writeManifest": {"type": "boolean", "default": false, "description": "Write <name>.sha256 for every piece and the original."},
          "writeJoinScript": {"type": "boolean", "default": false, "description": "Write the join scripts <name>.join.bat and <name>.join.sh."},
          "createMorvel": {"type": "boolean", "default": false, "description": "Copy the Self-Uniting app and its description next to the pieces (needs piece metadata)."},
          "sfu": {
            "type": "object",
            "description": "Settings of the Self-Uniting app; every key is optional.",
            "properties": {
              "programName": {"type": "string", "default": "", "description": "File name of the copied app; empty = Morvel."},
              "ignoreSize": {"type": "boolean", "default": true, "description": "Reserve no room for the app in piece 1."},
              "welcome": {"type": "string", "default": "", "description": "Text shown when the app starts."},
              "messageAtStart": {"type": "string", "default": "", "description": "Text shown before the join starts."},
              "messageAtEnd": {"type": "string", "default": "", "description": "Text shown after a good join."},
              "aboutMessage": {"type": "string", "default": "", "description": "Text of the app's about box."},
              "destination": {"type": "integer", "minimum": 0, "maximum": 5, "default": 3, "description": "Where the app rebuilds the file: 0 the system folder, 1 the system library folder, 2 the temporary folder, 3 the current folder, 4 the folder of the app's description, 5 customFolder."},
              "customFolder": {"type": "string", "default": "", "description": "The folder for destination 5."},
              "lockDestination": {"type": "boolean", "default": false, "description": "The user may not change the destination."},
              "askOverwrite": {"type": "boolean", "default": true, "description": "Ask before replacing an existing file."},
              "openAfter": {"type": "boolean", "default": false, "description": "Open the rebuilt file afterwards."},
              "waitForEnd": {"type": "boolean", "default": false, "description": "Wait until the program that opened it ends."},
              "deleteAfterRun": {"type": "boolean", "default": false, "description": "Then delete the rebuilt file."},
              "openParams": {"type": "string", "default": "", "description": "Parameters passed when opening it."},
              "autoClose": {"type": "boolean", "default": false, "description": "Close the app's window when done."},
              "autoStart": {"type": "boolean", "default": false, "description": "Start without asking."},
              "silent": {"type": "boolean", "default": false, "description": "No window; errors only."},
              "headerImage": {"type": "string", "default": "", "description": "Path of an image for the top of the app's window."},
              "languageFile": {"type": "string", "default": "", "description": "Path of a translation catalogue for the app."}
            }
          }
        }
      }
    },
    "required": ["source", "dest", "pieceSize"]
  },
  "annotations": {"readOnlyHint": false, "destructiveHint": true, "openWorldHint": false}
},
{
  "name": "check_dest",
  "title": "Check a destination folder",
  "description": "Looks for pieces of a planned split that already exist in a destination folder, the same as the desktop bridge method split.checkDest; creates nothing. Call it before a split into a folder that may already hold pieces. Returns {existing (up to 20 names of the planned pieces already present), existingCount, otherPieces, otherExample (a name or null), leftovers (temporary pieces left by an interrupted split), leftoverExample}. Every path must be absolute.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "source": {"type": "string", "description": "The file to split, absolute path; gives {orf}, {ofw} and {ore} in the mask."},
      "dest": {"type": "string", "description": "Destination folder, absolute path."},
      "pieceNameMask": {"type": "string", "description": "The piece name mask, with {num} or {oru} and none of the characters \\ / : * ? \" < > |."},
      "pieceCount": {"type": "integer", "minimum": 1, "description": "Pieces planned; when absent, names are looked up from piece 1 while they exist."},
      "pieces": {"type": "string", "description": "Only these pieces count as existing, for example \"1, 3-5, 37-\"; absent or empty = every piece."}
    },
    "required": ["dest", "pieceNameMask"]
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
},
{
  "name": "inspect",
  "title": "Inspect a piece set",
  "description": "Finds the whole set from any one of its pieces and describes it, the same as the desktop bridge method unite.inspect; writes nothing. Returns {format (\"kelvra\", \"kelvra18\", \"raw\" or \"unknown\"), firstPiece, folder, originalName, fileSize, pieceCount, pieces (number, name, path, exists, size; with more than 10000 missing pieces only those that exist, followed by missingCount and missingRanges, an array of [first, last] piece numbers), warnings, set (title, author, description, id, label, splitDate, mask, version, or null), checksum (kind, crc32, sha256, manifest, fileSha256), canVerifyOnly} and, for a set in this product's own format, piece: the given file's own metadata as piece.inspect gives it.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "Any piece of the set, absolute path."}
    },
    "required": ["path"]
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
},
{
  "name": "verify",
  "title": "Verify a piece set",
  "description": "Reads every piece of a set and checks it against its checksums (CRC-32 of each piece, SHA-256 of the original when known) without writing anything, the same as the desktop bridge method unite.start with verifyOnly. A set without any checksum cannot be verified (invalid params). Returns the unite.done object {ok, code, message, dest, totalPieces, totalBytes, verified} and question when the join stopped at a question. A damaged set is a result with isError true.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "firstPiece": {"type": "string", "description": "Piece 1 of the set, absolute path (any piece is accepted)."},
      "bufferSize": {"type": "integer", "minimum": 1024, "maximum": 67108864, "default": 65536, "description": "I/O buffer in bytes."}
    },
    "required": ["firstPiece"]
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
},
{
  "name": "unite",
  "title": "Unite a piece set",
  "description": "Rebuilds the original file from its pieces, the same as the desktop bridge method unite.start, checking every piece and the whole file against the set's checksums. An existing output file is refused (error code -32005) unless options.overwrite is true. Returns the unite.done object {ok, code, message, dest, totalPieces, totalBytes, verified} plus output (the rebuilt file's path; not with options.verifyOnly) and question when the join stopped at a question. A failure is a result with isError true. Every path must be absolute.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "firstPiece": {"type": "string", "description": "Piece 1 of the set, absolute path (any piece is accepted)."},
      "dest": {"type": "string", "description": "Output file, absolute path; absent = the original name in the pieces' folder."},
      "options": {
        "type": "object",
        "description": "Join options; every key is optional.",
        "properties": {
          "overwrite": {"type": "boolean", "default": false, "description": "Replace an existing output file (otherwise error -32005)."},
          "bufferSize": {"type": "integer", "minimum": 1024, "maximum": 67108864, "default": 65536, "description": "I/O buffer in bytes."},
          "skipBadPieces": {"type": "boolean", "default": false, "description": "Go on past a missing or damaged piece (the output is then incomplete)."},
          "restoreMetadata": {"type": "boolean", "default": true, "description": "Give the output the original dates and attributes."},
          "checksum": {"type": "string", "default": "", "description": "A .crc file to verify a raw set against, absolute path."},
          "verifyOnly": {"type": "boolean", "default": false, "description": "Check only, as the verify tool."}
        }
      }
    },
    "required": ["firstPiece"]
  },
  "annotations": {"readOnlyHint": false, "destructiveHint": true, "openWorldHint": false}
},
{
  "name": "checksum",
  "title": "Checksum a file",
  "description": "Computes the CRC-32, MD5 and SHA-256 of a file in one pass, the same as the desktop bridge method file.checksum. Returns the checksum.done object {ok, code, message, path, size, elapsedMs, crc32 (8 uppercase hexadecimal digits), md5, sha256 (lowercase hexadecimal)}. A missing or unreadable file is a result with isError true.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The file, absolute path."},
      "bufferSize": {"type": "integer", "minimum": 1024, "maximum": 67108864, "default": 1048576, "description": "I/O buffer in bytes."}
    },
    "required": ["path"]
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
},
{
  "name": "presets",
  "title": "Piece size presets",
  "description": "Lists the piece-size presets the desktop program offers (named piece sizes for mail and upload limits, optical discs and file systems, and text-splitting settings), from the user's own presets file when they saved one (configuration folder), else the presets file beside the program, else the built-in list; never writes a file. Returns the presets document {format, version, presets}.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
},
{
  "name": "file_info",
  "title": "File information",
  "description": "Describes a file before a split: whether it exists, its size, name, extension, dates and attributes, and whether it is text (encoding, byte order mark, line ending, judged from its first 64 KiB). Use it first to decide whether to split by size or, for text, by lines or CSV records. Returns {exists, size, name, extension, typeLabel, iconPng, attributes {readOnly, hidden, system, directory}, mtime, ctime, isText, encoding, bomBytes, sampleBytes, lineEnding, sampleLines}; for a missing file {exists: false, size: 0} with the text fields. Never an error result.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "path": {"type": "string", "description": "The file, absolute path."}
    },
    "required": ["path"]
  },
  "annotations": {"readOnlyHint": true, "openWorldHint": false}
}
])JSON";

}  // namespace

// parse() throws on malformed text, so a stray comma in the literal still compiles and shows only
// when the list is asked for; call this once after editing it. TMcpJson is the ordered variant,
// which keeps members as written: "name" stays ahead of "title" and "description", where plain
// nlohmann::json would sort them alphabetically. The result is a new array of tool objects for
// each call, so a caller may change or move from it without affecting the next request.
TMcpJson McpToolList() { return TMcpJson::parse(kToolListText); }

}  // namespace kelvra
