// The Self-Uniting companion: the options that every split request carries for it, the search
// for the companion joiner beside the splitter, the room its copy needs in piece 1, and the
// routine that copies the joiner (with its header image and language file) beside a finished set
// and writes the description file that the joiner reads back (layout, section and key names in
// KelvraSfuDescLayout.h, shared with the reader).
//
// On Linux the joiner is "Morvel" (or the console "morvelc"), without an extension; its
// description is named after the copied program with ".ini" ("Morvel.ini"). The copy keeps its
// execute bits (0755).
//
// Stateless; any thread may call any routine. EmitSelfUnitingApp reads the current language of
// the translation module.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// Where the companion joiner rebuilds the file (TMorvelCompanionOptions::destination).
constexpr int32_t kSfuDestWindowsFolder = 0;
constexpr int32_t kSfuDestSystemFolder = 1;
constexpr int32_t kSfuDestTempFolder = 2;
constexpr int32_t kSfuDestCurrentFolder = 3;
constexpr int32_t kSfuDestDescriptionFolder = 4;
constexpr int32_t kSfuDestCustomFolder = 5;

// The Self-Uniting options of a split request. Field names are the JSON keys of the request's
// "sfu" object; the description's "[options]" keys are the same except "about" for aboutMessage.
// ignoreSize is never written to the description.
struct TMorvelCompanionOptions {
  std::string programName;          // file name of the copied program (NormalizeProgramName)
  bool ignoreSize = true;           // reserve no room for the copy in piece 1
  std::string welcome;              // shown at start; placeholders expanded when written
  std::string messageAtStart;       // shown before the join starts
  std::string messageAtEnd;         // shown after a good join
  std::string aboutMessage;         // the app's about box
  int32_t destination = kSfuDestCurrentFolder;  // 0 to 5, see the constants above
  std::string customFolder;         // folder for destination 5
  bool lockDestination = false;     // the user may not change the destination
  bool askOverwrite = true;         // ask before replacing an existing file
  bool openAfter = false;           // open the rebuilt file afterwards
  bool waitForEnd = false;          // wait until the program that opened it ends
  bool deleteAfterRun = false;      // then delete the rebuilt file
  std::string openParams;           // parameters passed when opening it
  bool autoClose = false;           // close the window when done
  bool autoStart = false;           // start without asking
  bool silent = false;              // no window; errors only
  std::string headerImage;          // path of an image for the top of the app's window
  std::string languageFile;         // path of a catalogue the app uses

  bool operator==(const TMorvelCompanionOptions&) const = default;
};

// The defaults above; request parsers start from them.
TMorvelCompanionOptions DefaultCompanionOptions();

// What the description says about the set; filled by the split worker.
struct TMorvelCompanionSet {
  std::string id;
  std::string title;
  std::string author;
  std::string description;
  std::string label;
  std::time_t created = 0;   // time of the split (seconds since the epoch); 0 = unknown
  std::string name;          // the original file's name
  int64_t size = 0;          // bytes
  std::string sha256;        // 64 lowercase hexadecimal digits, or empty
  uint32_t pieceCount = 0;
  std::string pieceMask;
};

struct TMorvelPieceEntry {
  uint32_t number = 0;       // 1-based
  std::string name;          // file name only
  int64_t size = 0;
  uint32_t crc32 = 0;        // CRC-32 of the whole piece file
};
using TMorvelPieceList = std::vector<TMorvelPieceEntry>;

struct TMorvelEmitResult {
  bool ok = false;
  std::string message;                // why it failed or what is missing
  std::string exe;                    // full path of the copied program; empty when none
  std::string ini;                    // full path of the description; empty when not written
  std::vector<std::string> warnings;  // in the order met
};

// Bytes added to the copied files' sizes by CompanionSize (room for the description).
constexpr int64_t kCompanionSizeSlack = 8192;

// The companion joiner in folder: its "Morvel", unless that is missing and "morvelc" exists
// there. The path is returned even when neither exists.
std::string FindSelfUnitingProgram(const std::string& folder);

// The copied program's file name: trimmed, reduced to its last path component ("/" and "\" both
// separate, since names travel from Windows project files); "Morvel" when that leaves nothing, or
// a name that cannot serve as a program beside its description (".", "..", control characters,
// or an ".ini" extension, which would make the program its own description).
std::string NormalizeProgramName(const std::string& name);
// Whether a requested program name may be used at all: false when it holds a control character
// (it is written unescaped in the description, where a line break would add lines of its own) or
// one of " \ / : * ? < > | (sets travel to Windows). The split request's validation refuses such a
// name as "sfu.programName"; NormalizeProgramName never lets one through either.
bool ProgramNameIsValid(std::string_view name);
// The description's file name for a program file name: its extension replaced by ".ini"
// ("Morvel" gives "Morvel.ini", "app.exe" gives "app.ini"), as the joiner looks for it.
std::string DescriptionNameFor(const std::string& exeName);

// The language file that goes with the app: the user's languageFile (trimmed) unless it is an
// older ".kvl" catalogue; when there is none, the splitter's own current catalogue and its
// language code (none with the built-in English).
struct TEffectiveLanguageFile {
  std::string path;          // empty when none
  bool isOwnCatalog = false; // the splitter's catalogue, copied as <code>.po
  std::string code;          // its language code (own catalogue only)
};
TEffectiveLanguageFile EffectiveLanguageFile(const TMorvelCompanionOptions& opts);

// Room the copied files need in piece 1: 0 with ignoreSize; else the sizes of the program, the
// header image and the effective language file (each 0 when missing) plus kCompanionSizeSlack.
int64_t CompanionSize(const std::string& programPath, const TMorvelCompanionOptions& opts);

// Copies the program, its header image and language file into outFolder and writes the
// description there. Never throws except for out-of-memory; every problem is in result. A missing
// program still gives a description (ok false), so that a joiner copied by hand can use it.
// Files are replaced only through a temporary name in the same folder renamed at the end, so a
// failure never leaves a partial file under a final name; a piece of the set is never replaced.
void EmitSelfUnitingApp(TMorvelEmitResult& result, const std::string& outFolder,
                        const std::string& programPath, const TMorvelCompanionSet& set,
                        const TMorvelCompanionOptions& opts, const TMorvelPieceList& pieces);

// The description's text (UTF-8, CR LF line ends) for the given set and options. pieces must be
// sorted by number; exeName, headerName and languageName are the file names beside it.
std::string BuildDescription(const TMorvelCompanionSet& set, const TMorvelCompanionOptions& opts,
                             const TMorvelPieceList& pieces, const std::string& exeName,
                             const std::string& headerName, const std::string& languageName);

// Escapes a value for the description: "\" -> "\\", line breaks -> "\n", other bytes below 32 ->
// "\xHH", a leading or trailing space -> "\s". Other bytes (UTF-8 included) stay.
std::string EscapeValue(std::string_view text);
// A piece name for a "[pieces]" line: EscapeValue, then every "|" as "\x7C", since the reader
// splits the line at "|" before it unescapes (Linux names may hold "|").
std::string EscapePieceName(std::string_view name);
// Expands {filename}, {fullsize}, {size}, {piececount}, {author} and {desc} (any case) in one
// pass: text brought in by a placeholder is not expanded again. A line that holds placeholders
// that expand to nothing, and nothing else, is left out, with one blank line around it when it
// stood as a paragraph of its own.
std::string ExpandPlaceholders(std::string_view text, const TMorvelCompanionSet& set);
// "123 bytes", or the size in KB/MB/GB/TB with at most two decimals and the user's decimal
// separator ("1.5 MB").
std::string FormatSize(int64_t bytes);
std::string FormatSize(int64_t bytes, std::string_view decimalSeparator);

}  // namespace kelvra
