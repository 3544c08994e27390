// The files around a piece set, and the names that come from them.
//
// Names read from a set's metadata, a manifest or a CRC file are outside input: the routines
// below reduce them to a plain file name or a usable piece name mask and say, in a warning, when
// they had to change one. Set inspection applies them.
//
// The companion files that the split worker writes next to the pieces after a good split: the
// CRC file (describes the original file), the SHA-256 manifest (sha256sum form) and the two join
// scripts that let a recipient rebuild the file with common tools or with the companion joiner.
// Their builders return the whole text; WriteTextFile puts it on disk. Every file name they hold
// is a plain name relative to the pieces' folder, which the scripts make their working folder.
//
// Stateless; any thread may call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// ---- Names read from metadata ----------------------------------------------------------------

// How a name read from metadata was changed.
constexpr int kNameUnchanged = 0;
constexpr int kNameMadePlain = 1;  // a folder part or characters were removed or replaced
constexpr int kNameReplaced = 2;   // unusable: the fallback stands in for it

// The text after the last "/" or "\", the whole text when there is none.
std::string LastPathComponent(std::string_view path);
// A plain file name that Windows can hold too (sets travel there): the last component, with
// " * : < > ? | replaced by "_", trailing blanks and dots removed; the fallback when what is left
// is empty, "." or "..", holds a control byte, or is a reserved device name (CON, NUL, COM1...).
std::string SanitizeOutputName(std::string_view name, std::string_view fallback, int* change);
// The last component of a piece name mask; the fallback when it is empty, holds a control byte or
// has no "{num}" or "{oru}" placeholder (any case).
std::string SanitizePieceMask(std::string_view mask, std::string_view fallback, int* change);
// The translated warning for a changed output name (isMask false) or piece name mask, naming the
// original (control bytes shown as "?"), where it was read (source, e.g. "the .crc file") and
// what is used instead. Empty for kNameUnchanged.
std::string NameChangeWarning(int change, std::string_view original, std::string_view source,
                              std::string_view replacement, bool isMask);

// ---- Piece lists -----------------------------------------------------------------------------

struct TSiblingPiece {
  int32_t number = 0;
  std::string name;    // file name of the piece, no folder
  std::string sha256;  // 64 lower-case hexadecimal digits, or empty when not known
};
using TSiblingPieceList = std::vector<TSiblingPiece>;

// Orders by number; pieces with equal numbers keep their order (stable insertion sort).
void SortSiblingPieces(TSiblingPieceList& pieces);

// ---- Companion file names ----------------------------------------------------------------------

// A companion file's name is the split's rename prefix (e.g. "(2) ", or empty), the original
// file's name and one of these; it lies in the pieces' folder.
inline constexpr std::string_view kCrcFileExtension = ".crc";
inline constexpr std::string_view kManifestExtension = ".sha256";
inline constexpr std::string_view kJoinBatExtension = ".join.bat";
inline constexpr std::string_view kJoinShExtension = ".join.sh";

// ---- Companion texts -------------------------------------------------------------------------

// The CRC file: "filename=", "size=" and "crc32=" (eight upper-case hex digits) lines, CR LF.
std::string BuildCrcText(std::string_view fileName, int64_t sizeBytes, uint32_t crc32);
// The manifest: "hash  name" LF lines for every piece with a known hash, in number order, then the
// original file when its hash is known. Hashes are written in lower case; a name "-" is written
// "./-" (sha256sum would read standard input for "-").
// Requires: no name holds CR or LF (AllNamesWithoutLineBreak); a line break would forge lines.
std::string BuildManifestText(const TSiblingPieceList& pieces, std::string_view fileSha256,
                              std::string_view fileName);

struct TJoinScriptInfo {
  std::string outName;        // file name of the rebuilt file
  TSiblingPieceList pieces;   // in number order (SortSiblingPieces)
  bool raw = false;           // no metadata: the pieces are joined by plain concatenation
  std::string manifestName;   // file name of the manifest written with the set, or empty
  std::string crcName;        // file name of the CRC file written with the set, or empty
  std::string programName;    // file name of the companion joiner copied beside the set, or empty
};

// ".join.bat" for Windows (CR LF). It names the Windows programs ("morvelc.exe", "Morvel.exe").
// Requires: at least one piece. Check JoinBatNamesPortable(info) first: the batch language has
// no quoting that survives a double quote, so such characters are dropped from names here
// (nothing a name holds can run as a command) and the script would not find those files.
std::string BuildJoinBat(const TJoinScriptInfo& info);
// ".join.sh" for a POSIX shell (LF). It names the Linux programs ("morvelc", "Morvel"). Every name
// is single-quoted, so no byte of a name can change what the script does.
// Requires: at least one piece.
std::string BuildJoinSh(const TJoinScriptInfo& info);

// True when every name that BuildJoinBat would write is one Windows can hold: no control byte and
// none of " * : < > ? | \. Otherwise false with the first such name in *badName (may be null).
// The split worker then writes only the shell script and logs JoinBatSkippedWarning.
bool JoinBatNamesPortable(const TJoinScriptInfo& info, std::string* badName);
// The translated warning that the batch script at batPath was not written because of badName.
std::string JoinBatSkippedWarning(std::string_view batPath, std::string_view badName);

// The address of the product's web page that the scripts name (a setting of the build).
std::string_view ProductWebAddress();

// ---- Writing -----------------------------------------------------------------------------------

// Mode of a written ".join.sh": a recipient runs it directly (the umask still applies).
constexpr mode_t kJoinShFileMode = 0755;
constexpr mode_t kTextFileMode = 0666;

// Creates or replaces the file at path with the text's bytes, through the file layer's whole-file
// rewrite (ReplaceFileWhole): whatever fails, the old file stays as it was (or no file appears),
// and never part of a text. The file gets mode (less the umask), also when it existed. A symbolic
// link under the name is replaced by the file, never followed; anything else that is not a
// regular file (a FIFO, a folder) is refused. False with the reason in *err.
bool WriteTextFile(const std::string& path, std::string_view text, std::string* err,
                   mode_t mode = kTextFileMode);

// ---- Quoting -----------------------------------------------------------------------------------

// Removes every byte below 32.
std::string StripControlChars(std::string_view text);
// For a batch script: control bytes and double quotes removed, every "%" doubled.
std::string BatEscape(std::string_view text);
// BatEscape between double quotes.
std::string BatQuote(std::string_view text);
// BatQuote(".\" + name): a name beginning with "-" or "/" is not read as an option.
std::string BatQuoteRelative(std::string_view name);
// For a POSIX shell: the text between single quotes, each "'" written as '\''. Every byte,
// control bytes included, stays as it is.
std::string ShQuote(std::string_view text);
// ShQuote("./" + name): a name beginning with "-" stays a file name.
std::string ShQuoteRelative(std::string_view name);

// The companion joiner's Windows file name: the last component of programName, trimmed,
// "Morvel.exe" when empty, ".exe" appended unless it ends with ".exe" (any case).
std::string JoinerExeName(std::string_view programName);
// The last component of programName, trimmed, without a final ".exe" (any case); "Morvel" when
// empty.
std::string JoinerBaseName(std::string_view programName);

// No CR and no LF in the text.
bool HasNoLineBreak(std::string_view text);
// No CR and no LF in name nor in any piece's name.
bool AllNamesWithoutLineBreak(std::string_view name, const TSiblingPieceList& pieces);

}  // namespace kelvra
