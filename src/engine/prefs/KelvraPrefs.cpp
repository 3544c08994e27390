// Reading and writing single keys of the preferences file, and the options record.
#include "KelvraPrefs.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraJson.h"

namespace kelvra {

namespace {

using TJson = nlohmann::ordered_json;

constexpr char kApplicationMember[] = "TApplication";
constexpr char kFormMember[] = "fmain";
constexpr char kOptionsKey[] = "options";

void SetError(std::string* err, std::string message) {
  if (err != nullptr) *err = std::move(message);
}

// Trims what the options and the emptiness test ignore: spaces and control characters.
std::string Trim(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

enum class TRead { Ok, Missing, Failed };

// Reads by the rule the saves follow (ExamineTarget, as ReplacePrefsFile replaces): the user's
// own link is read through, but a link that someone else planted in a shared sticky folder is
// read as no file, so that its maker can neither feed us settings nor have the next save copy
// their file's content into ours.
TRead ReadWholeFile(const std::string& path, std::string& text, std::string* err) {
  text.clear();
  const TTarget target = ExamineTarget(path, true);
  if (target.kind == TTargetKind::Missing || target.kind == TTargetKind::Link) {
    return TRead::Missing;
  }
  try {
    TKVFileStream in(target.path, kFmOpenRead | kFmShareDenyNone);
    char buffer[16384];
    for (;;) {
      const std::size_t n = in.Read(buffer, sizeof buffer);
      if (n == 0) break;
      text.append(buffer, n);
    }
    return TRead::Ok;
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return TRead::Missing;
    SetError(err, e.what());
    return TRead::Failed;
  }
}

// The preferences file is replaced whole (temporary in the same folder, flushed, renamed over
// it), so that a crash or a full disk leaves either the old or the new file, never half of one.
// A file reached through a symbolic link is replaced where the link points, keeping the link.
bool ReplacePrefsFile(const std::string& path, const std::string& text, std::string* err) {
  TReplaceFileOptions options;
  options.followLink = true;
  return ReplaceFileWhole(path, text, options, err);
}

// The document a writer starts from: the file's object, or an empty object when the file is
// missing or blank (an interrupted write of an older version could leave it empty). A file that
// does not parse or holds no object is refused, so that it is never overwritten.
bool LoadForWrite(const std::string& path, TJson& doc, std::string* err) {
  std::string text;
  switch (ReadWholeFile(path, text, err)) {
    case TRead::Failed:
      return false;
    case TRead::Missing:
      doc = TJson::object();
      return true;
    case TRead::Ok:
      break;
  }
  if (Trim(text).empty()) {
    doc = TJson::object();
    return true;
  }
  std::string reason;
  if (!ParseJsonText(text, &doc, &reason)) {
    SetError(err, path + ": " + reason);
    return false;
  }
  if (!doc.is_object()) {
    SetError(err, FormatText(Translate("%s does not hold a JSON object"), {path}));
    return false;
  }
  return true;
}

TJson& ChildObject(TJson& parent, const char* name) {
  TJson& child = parent[name];
  if (!child.is_object()) child = TJson::object();
  return child;
}

TPrefWrite WriteKey(const std::string& key, const std::string& value, bool compare,
                    const std::string& expected, std::string& current, std::string* err) {
  current.clear();
  const auto lock = AcquirePrefsLock();  // none: carry on without it
  try {
    const std::string path = PrefsFilePath();
    TJson doc;
    if (!LoadForWrite(path, doc, err)) return TPrefWrite::Failed;
    TJson& form = ChildObject(ChildObject(doc, kApplicationMember), kFormMember);
    const auto found = form.find(key);
    if (found != form.end() && found->is_string()) current = found->get<std::string>();
    if (compare && current != expected) return TPrefWrite::Differs;
    form[key] = value;
    const std::string text = doc.dump(-1, ' ', false, TJson::error_handler_t::replace);
    return ReplacePrefsFile(path, text, err) ? TPrefWrite::Written : TPrefWrite::Failed;
  } catch (const std::exception& e) {
    SetError(err, e.what());
    return TPrefWrite::Failed;
  }
}

}  // namespace

std::string GetPref(const std::string& key) {
  const auto lock = AcquirePrefsLock();
  try {
    std::string text;
    if (ReadWholeFile(PrefsFilePath(), text, nullptr) != TRead::Ok) return std::string();
    TJson doc;
    if (!ParseJsonText(text, &doc, nullptr) || !doc.is_object()) return std::string();
    const auto app = doc.find(kApplicationMember);
    if (app == doc.end() || !app->is_object()) return std::string();
    const auto form = app->find(kFormMember);
    if (form == app->end() || !form->is_object()) return std::string();
    const auto member = form->find(key);
    if (member == form->end() || !member->is_string()) return std::string();
    return member->get<std::string>();
  } catch (const std::exception&) {
    return std::string();
  }
}

TPrefWrite SetPref(const std::string& key, const std::string& value, std::string* err) {
  std::string current;
  return WriteKey(key, value, false, std::string(), current, err);
}

TPrefWrite SetPrefIfValue(const std::string& key, const std::string& value,
                          const std::string& expected, std::string& current, std::string* err) {
  return WriteKey(key, value, true, expected, current, err);
}

bool CheckPrefsFile() {
  try {
    const std::string path = PrefsFilePath();
    std::string text;
    switch (ReadWholeFile(path, text, nullptr)) {
      case TRead::Missing:
        return true;
      case TRead::Failed:
        return false;
      case TRead::Ok:
        break;
    }
    if (Trim(text).empty()) return ReplacePrefsFile(path, "{}", nullptr);
    TJson doc;
    return ParseJsonText(text, &doc, nullptr) && doc.is_object();
  } catch (const std::exception&) {
    return false;
  }
}

void DefaultOptions(TKelvraOptions& opts) { opts = TKelvraOptions{}; }

void LoadOptions(TKelvraOptions& opts) {
  DefaultOptions(opts);
  const std::string text = GetPref(kOptionsKey);
  if (text.empty()) return;
  try {
    TJson doc;
    if (!ParseJsonText(text, &doc, nullptr) || !doc.is_object()) return;
    const auto takeText = [&doc](const char* name, std::string& field) {
      const auto it = doc.find(name);
      if (it != doc.end() && it->is_string()) field = Trim(it->get<std::string>());
    };
    const auto takeFlag = [&doc](const char* name, bool& field) {
      const auto it = doc.find(name);
      if (it != doc.end() && it->is_boolean()) field = it->get<bool>();
    };
    takeText("defaultProject", opts.defaultProject);
    takeText("language", opts.language);
    takeText("theme", opts.theme);
    takeFlag("moveToRecycleBin", opts.moveToRecycleBin);
    takeFlag("soundWhenDone", opts.soundWhenDone);
    takeFlag("notifyWhenDone", opts.notifyWhenDone);
    takeFlag("flashWhenDone", opts.flashWhenDone);
    takeFlag("taskbarProgress", opts.taskbarProgress);
  } catch (const std::exception&) {
    DefaultOptions(opts);
  }
}

}  // namespace kelvra
