// The piece-size presets: named piece sizes and text-splitting settings that the page offers, kept
// in one JSON file, "presets.json", beside the program and shared by every user of that
// installation. The desktop program lists, saves and resets it; the MCP server only reads it.
// The program carries a built-in document that serves whenever the file is missing, cannot be
// written or does not parse.
//
// Where the program's folder takes no new file (a package's folder under /usr, the usual case on
// Linux) a user's save goes to a presets file of their own, "presets.json" in the configuration
// folder. That file, once there, is the user's list: it is read before the shared one (which it
// replaces whole, no merging by name), and later saves go there too; a reset removes it, so that
// the shared list shows again. The folder is judged by trying: the shared save is attempted
// first and only a refusal (EACCES, EPERM, EROFS while creating the temporary) moves it.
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

// ---- The shared file and the user's own -------------------------------------------------------

struct TPresetsPlaces {
  std::string shared;  // PresetsFilePath()
  std::string user;    // the user's own file; "" when there is none to use
};

// ConfigFolder() + "presets.json"; "" when that is the shared file itself (portable mode).
std::string UserPresetsFilePath();
// PresetsFilePath() and UserPresetsFilePath().
TPresetsPlaces PresetsPlaces();
// The file whose presets the user sees: their own when it exists, else the shared one.
std::string ShownPresetsPath(const TPresetsPlaces& places);

// ---- What the desktop program and the MCP server do with it ----------------------------------

enum class TPresetsStatus {
  kOk,
  kBadContent,    // the text to save is empty or not JSON (answer "Invalid params", -32602)
  kWriteFailed,   // save or reset failed, whatever the cause: a refused rename, a file that
                  // could not be created or written, an existing file that could not be read to
                  // be kept (-32000); the message names the file and the reason
  kInternalError  // list only: an existing file could not be read (-32603)
};

struct TPresetsReply {
  TPresetsStatus status = TPresetsStatus::kOk;
  // For anything but kOk: the complete text to answer with.
  std::string message;
  // The presets file's path: the file listed or written. Empty for a list that no file holds
  // (the built-in document, where no file could be written).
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
// when it cannot be written (read-only folder, refused rename) the built-in document serves,
// nothing is left behind and the reply names no file. A file that does not parse is left as it
// is and the built-in document serves. kInternalError only when an existing file cannot be read.
TPresetsReply ListPresets(const std::string& path);

// "presets.save": refuses an empty or non-JSON content (kBadContent, with the exact messages the
// page shows), else replaces the file with the content's bytes.
TPresetsReply SavePresets(const std::string& path, std::string_view content);

// "presets.reset": replaces the file with the built-in document, which comes back as content.
TPresetsReply ResetPresets(const std::string& path);

// The same over the shared file and the user's own, as the top of this file says. The reply's
// path is the file listed or written. A reset whose shared folder refuses the write answers the
// shared list (or the built-in document) as content, with no error.
TPresetsReply ListPresets(const TPresetsPlaces& places);
TPresetsReply SavePresets(const TPresetsPlaces& places, std::string_view content);
TPresetsReply ResetPresets(const TPresetsPlaces& places);

// The MCP server's read, which never writes: the file's JSON when the file holds text, the
// built-in document when it is missing or empty. The file is read by the rule for the user's own
// files (ExamineTarget): a link that someone else planted in a shared sticky folder, a FIFO or
// anything else that is no regular file counts as missing. False with *err (the parser's
// message, or why the file could not be read) when it cannot be read or is not JSON.
bool LoadPresetsDocument(const std::string& path, nlohmann::ordered_json* doc, std::string* err);
// The same for the user's own file, or when that is missing by the rule above, the shared one.
bool LoadPresetsDocument(const TPresetsPlaces& places, nlohmann::ordered_json* doc,
                         std::string* err);

}  // namespace kelvra
