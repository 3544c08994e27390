// The piece-size presets: named piece sizes and text-splitting settings that the page offers, kept
// in one JSON file, "presets.json", beside the program and shared by every user of that
// installation. The desktop program lists, saves and resets it; the MCP server only reads it.
// The program carries a built-in document that serves whenever the file is missing, cannot be
// written (a read-only installation folder, the usual case on Linux) or does not parse.
//
// File shape: {"format": "kelvra-presets", "version": 1, "presets": [{...}, ...]}. The store keeps
// the file's bytes as they are and checks only that a text to be saved is JSON; the members of a
// preset mean something to the page alone.
//
// Writes replace the file whole: a temporary "<file>.tmp" in the same folder is written, flushed
// and renamed over the old file, so a crash, a full disk or a refused rename leaves the old file
// as it was, never half of a file and never no file. A file that does not parse is copied to
// "<file>.damaged" before anything replaces it, so hand edits the page could not show are never
// lost without a trace.
//
// No GTK, no process-wide state of its own: any thread may call, but two writers of the same file
// at once (two processes) end with one of their texts, not a merge.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "KelvraProgramFolder.h"  // ProgramFolder, SetProgramFolderForTests

namespace kelvra {

// The built-in document: the 21 presets, CR LF line ends, one preset object per line. It is what
// a reset writes and what serves when the file cannot.
extern const std::string_view kDefaultPresetsText;

// ---- The file ------------------------------------------------------------------------------

// ProgramFolder() + "presets.json"; "" when the program's folder is unknown (tests set the folder
// with SetProgramFolderForTests).
std::string PresetsFilePath();

// False with an empty text when no file is there (a dangling link counts as none). Otherwise the
// file's bytes, unchanged (a byte order mark stays), and true. Throws std::system_error when the
// file exists but cannot be opened or read, or is not a regular file (a FIFO is never waited on).
bool ReadPresetsFile(const std::string& path, std::string* text);

// Replaces the file with exactly the text's bytes (through path + ".tmp", flushed, then renamed
// over the old file; a file reached through a link is replaced where the link points, and keeps
// its permission bits). False with *err = "Rename failed: <tmp> -> <path>" (translated) when the
// rename is refused: the temporary is removed and the old file is untouched. Throws
// std::system_error when the temporary cannot be created, written or flushed (a read-only
// folder); the temporary is removed then too.
bool WritePresetsFile(const std::string& path, std::string_view text, std::string* err);

// Parses a presets text as JSON without ever throwing, whatever the bytes (invalid UTF-8, numbers
// beyond a double, nesting deeper than kMaxJsonNesting, a NUL byte anywhere). False with
// *err = the parser's message. A UTF-8 byte order mark is skipped. Any JSON value passes: the
// shape is not checked.
bool ParsePresetsText(std::string_view text, nlohmann::ordered_json* doc, std::string* err);

// ---- What the desktop program and the MCP server do with it ----------------------------------

enum class TPresetsStatus {
  kOk,
  kBadContent,    // the text to save is empty or not JSON (answer "Invalid params", -32602)
  kWriteFailed,   // the store reported a failure, for example a refused rename (-32000)
  kInternalError  // the file could not be read, created or written (-32603)
};

struct TPresetsReply {
  TPresetsStatus status = TPresetsStatus::kOk;
  // For anything but kOk: the complete text to answer with.
  std::string message;
  // The presets file's path, always filled.
  std::string path;
  // List and reset: the text for the page (the file's bytes, or the built-in document).
  std::string content;
  // List: the built-in document serves in place of the file.
  bool isBuiltIn = false;
  // List: why the built-in document serves ("" when the file was merely missing and has been
  // written). Save and reset: "" or the path a damaged file was kept under. For the log.
  std::string notice;
};

// "presets.list": the file's text. A missing file is written with the built-in document first;
// when it cannot be written (read-only folder, refused rename) the built-in document serves and
// nothing is left behind. A file that does not parse is left as it is and the built-in document
// serves. kInternalError only when an existing file cannot be read.
TPresetsReply ListPresets(const std::string& path);

// "presets.save": refuses an empty or non-JSON content (kBadContent, with the exact messages the
// page shows), else replaces the file with the content's bytes.
TPresetsReply SavePresets(const std::string& path, std::string_view content);

// "presets.reset": replaces the file with the built-in document, which comes back as content.
TPresetsReply ResetPresets(const std::string& path);

// The MCP server's read, which never writes: the file's JSON when the file holds text, the
// built-in document when it is missing or empty. False with *err (the parser's message, or why
// the file could not be read) when it cannot be read or is not JSON.
bool LoadPresetsDocument(const std::string& path, nlohmann::ordered_json* doc, std::string* err);

}  // namespace kelvra
