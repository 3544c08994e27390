#include "KelvraPresets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "KelvraFileAPI.h"
#include "KelvraFolderKey.h"
#include "KelvraI18n.h"
#include "KelvraJson.h"
#include "KelvraPrefs.h"

namespace kelvra {

namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* kPresetsFileName = "presets.json";

// The file a write replaces: the link's target when path is a symbolic link, so that a link
// placed by a package keeps pointing at the presets; else path itself.
std::string WriteTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

// Makes a rename survive a crash. Best effort: some file systems refuse fsync on a folder.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string InternalError(const std::exception& e) {
  return std::string("Internal error: ") + e.what();
}

void ServeBuiltIn(TPresetsReply* reply, std::string why) {
  reply->content = std::string(kDefaultPresetsText);
  reply->isBuiltIn = true;
  reply->notice = std::move(why);
}

// The built-in document where no file could be written: the reply names no file, since there is
// none to show (a package's folder for an ordinary user).
void ServeBuiltInWithoutFile(TPresetsReply* reply, std::string why) {
  ServeBuiltIn(reply, std::move(why));
  reply->path.clear();
}

void Fail(TPresetsReply* reply, TPresetsStatus status, std::string message) {
  reply->status = status;
  reply->message = std::move(message);
}

// Before the file is replaced: a file with text that does not parse is copied to path +
// ".damaged". Such a file was never shown (the list served the built-in document in its place),
// so replacing it would silently drop whatever its author had written. *keptAs names the copy.
// False with *err when the copy could not be made (then nothing may replace the file); throws
// std::system_error when the file cannot be read or the copy cannot be written.
bool KeepDamagedFile(const std::string& path, std::string* keptAs, std::string* err) {
  std::string old;
  if (!ReadPresetsFile(path, &old) || old.empty()) return true;
  TJson ignored;
  std::string parseError;
  if (ParsePresetsText(old, &ignored, &parseError)) return true;
  const std::string copy = path + ".damaged";
  if (!WritePresetsFile(copy, old, err)) return false;
  *keptAs = copy;
  return true;
}

// A folder that takes no new file (a read-only installation, a folder of another user's).
bool IsRefusedFolder(const std::system_error& e) {
  const int err = e.code().value();
  return err == EACCES || err == EPERM || err == EROFS;
}

// Save and reset: keep a damaged file, then replace. failedFormat is the translated text that
// wraps the reason of a failure, which names the file. True when the folder refused the
// temporary file (the reply then holds that failure too).
bool ReplacePresets(TPresetsReply* reply, std::string_view text, const char* failedFormat) {
  std::string err;
  bool refused = false;
  try {
    if (KeepDamagedFile(reply->path, &reply->notice, &err) &&
        WritePresetsFile(reply->path, text, &err)) {
      return false;
    }
  } catch (const std::system_error& e) {
    err = e.what();
    refused = IsRefusedFolder(e);
  } catch (const std::exception& e) {
    err = e.what();
  }
  Fail(reply, TPresetsStatus::kWriteFailed, FormatText(Translate(failedFormat), {err}));
  return refused;
}

// The reply for a presets text read from path: the text when it parses, else the built-in
// document (the file stays as it is).
void ServeText(TPresetsReply* reply, std::string text) {
  TJson doc;
  std::string parseError;
  if (!ParsePresetsText(text, &doc, &parseError)) {
    ServeBuiltIn(reply, parseError);
    return;
  }
  reply->content = std::move(text);
}

// Refuses an empty or non-JSON text to save, with the exact messages the page shows.
bool AcceptContent(TPresetsReply* reply, std::string_view content) {
  if (content.empty()) {
    Fail(reply, TPresetsStatus::kBadContent, "presets.save requires non-empty content");
    return false;
  }
  TJson doc;
  std::string parseError;
  if (!ParsePresetsText(content, &doc, &parseError)) {
    Fail(reply, TPresetsStatus::kBadContent,
         "presets.save content is not valid JSON: " + parseError);
    return false;
  }
  return true;
}

// Reads a presets file by the rule for the user's own files (ExamineTarget, as the preferences
// are read): a link followed to its file, but one that someone else planted in a shared sticky
// folder reads as no file, and so does anything that is no regular file (a FIFO is never waited
// on). False with an empty text when there is no file to read; throws as ReadPresetsFile does.
bool ReadPresetsAsUserFile(const std::string& path, std::string* text) {
  text->clear();
  const TTarget target = ExamineTarget(path, true);
  return target.kind == TTargetKind::File && ReadPresetsFile(target.path, text);
}
// The user has presets of their own: a file (or something else) lies at the per-user path.
bool HasUserFile(const TPresetsPlaces& places) {
  return !places.user.empty() && LongFileExists(places.user);
}

// Writes text to the per-user file, making the configuration folder first.
void ReplaceUserPresets(TPresetsReply* reply, const TPresetsPlaces& places, std::string_view text,
                        const char* failedFormat) {
  *reply = TPresetsReply();
  reply->path = places.user;
  const std::size_t slash = places.user.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = places.user.substr(0, slash);
    if (!LongForceDirectories(folder)) {
      const int err = errno;
      Fail(reply, TPresetsStatus::kWriteFailed,
           FormatText(Translate(failedFormat),
                      {"Unable to create folder \"" + folder + "\": " +
                       std::generic_category().message(err)}));
      return;
    }
  }
  ReplacePresets(reply, text, failedFormat);
}

}  // namespace

std::string PresetsFilePath() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::string();
  return folder + kPresetsFileName;
}

std::string UserPresetsFilePath() {
  const std::string config = ConfigFolder();
  const std::string program = ProgramFolder();
  // By identity, not by spelling: a reset must never take the shared file for the user's own.
  if (!program.empty() && IsSameFolder(config, program)) return std::string();
  return config + kPresetsFileName;
}

TPresetsPlaces PresetsPlaces() { return {PresetsFilePath(), UserPresetsFilePath()}; }

std::string ShownPresetsPath(const TPresetsPlaces& places) {
  return HasUserFile(places) ? places.user : places.shared;
}

bool ReadPresetsFile(const std::string& path, std::string* text) {
  text->clear();
  if (!LongFileExists(path)) return false;
  try {
    TKVFileStream in(path, kFmOpenRead | kFmShareDenyWrite);
    // Read to the end rather than trusting the size, which may change under a writer.
    constexpr std::size_t kChunkBytes = 64 * 1024;
    for (;;) {
      const std::size_t before = text->size();
      text->resize(before + kChunkBytes);
      const std::size_t got = in.Read(text->data() + before, kChunkBytes);
      text->resize(before + got);
      if (got == 0) break;
    }
  } catch (const std::system_error& e) {
    // Gone between the test and the open (or a dangling link): no file, as the test would say.
    if (e.code().value() != ENOENT) throw;
    text->clear();
    return false;
  }
  return true;
}

bool WritePresetsFile(const std::string& path, std::string_view text, std::string* err) {
  if (path.empty()) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "The presets file has no path");
  }
  const std::string target = WriteTarget(path);
  const std::string temp = target + ".tmp";
  // A temporary left by an interrupted write goes first; creation is then exclusive and never
  // through a link, so nothing planted under the name in between receives the text.
  LongDeleteFile(temp);
  try {
    TKVFileStream out(temp, kFmCreateNew);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::fchmod(out.Handle(), st.st_mode & 0777);
    }
    if (!text.empty()) out.Write(text.data(), text.size());
    out.Sync();
  } catch (...) {
    LongDeleteFile(temp);
    throw;
  }
  // rename(2) replaces the old file in one step: until it succeeds the old file stays whole.
  bool copied = false;
  if (!MoveOrCopyFile(temp, target, copied)) {
    LongDeleteFile(temp);
    if (err) *err = FormatText(Translate("Rename failed: %s -> %s"), {temp, target});
    return false;
  }
  SyncFolderOf(target);
  return true;
}

bool ParsePresetsText(std::string_view text, nlohmann::ordered_json* doc, std::string* err) {
  // The library's parser takes a NUL byte for the end of the text and would accept whatever
  // follows it; JSON allows none, not even inside a string.
  if (text.find('\0') != std::string_view::npos) {
    if (err) *err = Translate("The JSON text holds a NUL byte");
    return false;
  }
  return ParseJsonText(text, doc, err);
}

TPresetsReply ListPresets(const std::string& path) {
  TPresetsReply reply;
  reply.path = path;
  try {
    std::string text;
    if (!ReadPresetsFile(path, &text)) {
      // First use: the built-in document becomes the file. A folder that cannot take it (a
      // read-only installation) is no error: the built-in document serves as it is.
      std::string err;
      bool written = false;
      try {
        written = WritePresetsFile(path, kDefaultPresetsText, &err);
      } catch (const std::exception& e) {
        err = e.what();
      }
      if (!written) {
        ServeBuiltInWithoutFile(&reply, err);
        return reply;
      }
      if (!ReadPresetsFile(path, &text)) {
        ServeBuiltInWithoutFile(&reply, std::string());
        return reply;
      }
    }
    ServeText(&reply, std::move(text));
  } catch (const std::exception& e) {
    Fail(&reply, TPresetsStatus::kInternalError, InternalError(e));
  }
  return reply;
}

TPresetsReply SavePresets(const std::string& path, std::string_view content) {
  return SavePresets(TPresetsPlaces{path, std::string()}, content);
}

TPresetsReply ResetPresets(const std::string& path) {
  return ResetPresets(TPresetsPlaces{path, std::string()});
}

TPresetsReply ListPresets(const TPresetsPlaces& places) {
  if (!places.user.empty()) {
    TPresetsReply reply;
    reply.path = places.user;
    try {
      std::string text;
      if (ReadPresetsFile(places.user, &text)) {
        ServeText(&reply, std::move(text));
        return reply;
      }
    } catch (const std::exception& e) {
      Fail(&reply, TPresetsStatus::kInternalError, InternalError(e));
      return reply;
    }
  }
  return ListPresets(places.shared);
}

TPresetsReply SavePresets(const TPresetsPlaces& places, std::string_view content) {
  TPresetsReply reply;
  reply.path = places.shared;
  if (!AcceptContent(&reply, content)) return reply;
  constexpr const char* kFailed = "Failed to write presets: %s";
  // A user who has their own file keeps saving there, so that what they saved is what they see.
  if (HasUserFile(places)) {
    ReplaceUserPresets(&reply, places, content, kFailed);
    return reply;
  }
  if (ReplacePresets(&reply, content, kFailed) && !places.user.empty()) {
    ReplaceUserPresets(&reply, places, content, kFailed);
  }
  return reply;
}

TPresetsReply ResetPresets(const TPresetsPlaces& places) {
  constexpr const char* kFailed = "Failed to reset presets: %s";
  TPresetsReply reply;
  reply.path = places.shared;
  // The user's own file goes, so that the shared presets show again.
  if (HasUserFile(places) && !LongDeleteFile(places.user)) {
    const int err = errno;
    Fail(&reply, TPresetsStatus::kWriteFailed,
         FormatText(Translate(kFailed), {places.user + ": " + std::generic_category().message(err)}));
    return reply;
  }
  if (ReplacePresets(&reply, kDefaultPresetsText, kFailed) && !places.user.empty()) {
    // The shared file is not this user's to reset: it is what they see now.
    return ListPresets(places.shared);
  }
  if (reply.status == TPresetsStatus::kOk) reply.content = std::string(kDefaultPresetsText);
  return reply;
}

bool LoadPresetsDocument(const std::string& path, nlohmann::ordered_json* doc, std::string* err) {
  return LoadPresetsDocument(TPresetsPlaces{path, std::string()}, doc, err);
}

bool LoadPresetsDocument(const TPresetsPlaces& places, nlohmann::ordered_json* doc,
                         std::string* err) {
  try {
    std::string text;
    const bool found = (!places.user.empty() && ReadPresetsAsUserFile(places.user, &text)) ||
                       ReadPresetsAsUserFile(places.shared, &text);
    return ParsePresetsText(found && !text.empty() ? std::string_view(text) : kDefaultPresetsText,
                            doc, err);
  } catch (const std::exception& e) {
    if (err) *err = e.what();
    return false;
  }
}

}  // namespace kelvra
