/*
 * Each operation on the registry names a hive file, then hands a lambda to WithHive, which locks
 * the hive, parses the whole file into a JSON tree, runs the lambda on it and writes the tree back
 * only if the lambda reports a change. Inside the lambda, WalkTo goes down from the hive's node to
 * the wanted key and FindMember picks a value or subkey by name. Nothing is cached between calls,
 * so changes made by other processes are seen at the next call. Results leave the lambda through
 * captured variables, and a failed lock, load or save overrides them.
 */
#include "KelvraRegistryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"
#include "KelvraJson.h"

namespace kelvra {

namespace {

using TJson = nlohmann::ordered_json;

// Hive file layout, one node per key:
//   { "hive": "HKEY_LOCAL_MACHINE", "keys": { "<name>": <node>, ... },
//     "values": { "<name>": { "type": "REG_SZ", "data": ... }, ... } }
// Inner nodes carry "keys" and "values" only. Data: a string for REG_SZ and REG_EXPAND_SZ, an
// array of strings for REG_MULTI_SZ, a number for REG_DWORD and REG_QWORD, lower-case hexadecimal
// for REG_BINARY.
constexpr const char* kKeysField = "keys";
// Both field names are part of the file format: IsNode refuses a node that lacks either, so a
// changed name would make existing hives count as damaged.
constexpr const char* kValuesField = "values";
// The deepest key a hive can hold and still be read back: the hive's node is one level of
// nesting, each key adds two (its parent's "keys" and its own node), and a value three ("values",
// the value, a REG_MULTI_SZ array). A deeper key is refused when it would be made, since the
// file holding it would be refused as damaged at the next read.
constexpr std::size_t kMaxKeyParts = (kMaxJsonNesting - 4) / 2;

struct TRootName {
  TRegistryRoot root;
  const char* name;
};
// Used in both directions, by RegistryRootName and ParseRegistryRootName. HivePath also builds
// file names from these texts, so changing one would leave an existing hive unread.
constexpr TRootName kRootNames[] = {
    {TRegistryRoot::kClassesRoot, "HKEY_CLASSES_ROOT"},
    {TRegistryRoot::kCurrentUser, "HKEY_CURRENT_USER"},
    {TRegistryRoot::kLocalMachine, "HKEY_LOCAL_MACHINE"},
    {TRegistryRoot::kUsers, "HKEY_USERS"},
    {TRegistryRoot::kCurrentConfig, "HKEY_CURRENT_CONFIG"},
};

struct TTypeName {
  TRegistryValueType type;
  const char* name;
};
// These texts are stored in the "type" member of each saved value; ValueFromJson refuses a type
// that is not listed here.
constexpr TTypeName kTypeNames[] = {
    {TRegistryValueType::kString, "REG_SZ"},       {TRegistryValueType::kExpandString, "REG_EXPAND_SZ"},
    {TRegistryValueType::kMultiString, "REG_MULTI_SZ"}, {TRegistryValueType::kDword, "REG_DWORD"},
    {TRegistryValueType::kQword, "REG_QWORD"},     {TRegistryValueType::kBinary, "REG_BINARY"},
};

// Splits at backslashes and drops empty parts, so "\Software\\X\" gives {"Software", "X"}, and ""
// or "\" gives no parts, which stands for the root.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : key) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified content, so it is emptied before the next part is
      // collected.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// False, with the reason, for a key too deep to be made (kMaxKeyParts).
bool KeyCanBeMade(const std::string& key, std::string* err) {
  // Counts the parts as WalkTo will see them, so doubled or trailing backslashes do not add to the
  // depth.
  if (SplitKey(key).size() <= kMaxKeyParts) return true;
  *err = "key nested deeper than " + std::to_string(kMaxKeyParts) + " levels: " + key;
  return false;
}

// The member of obj whose name matches `name`, or obj.end().
TJson::iterator FindMember(TJson& obj, const std::string& name) {
  // A linear scan, because the JSON library's own lookup compares names exactly. If a hand-edited
  // file holds names differing only in case, the first one wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualsNoCase(it.key(), name)) return it;
  }
  return obj.end();
}

TJson EmptyNode() { return TJson{{kKeysField, TJson::object()}, {kValuesField, TJson::object()}}; }

// The contains() tests must come first: operator[] on a const object requires that the member
// exists.
bool IsNode(const TJson& node) {
  return node.is_object() && node.contains(kKeysField) && node[kKeysField].is_object() &&
         node.contains(kValuesField) && node[kValuesField].is_object();
}

// Walks down to the node of `parts`; null when a key is missing (or, with create, made).
TJson* WalkTo(TJson& hive, const std::vector<std::string>& parts, bool create) {
  // The hive must already have passed IsNode, as LoadHive ensures. With no parts the result is the
  // hive's own node. The pointer is good only until the tree around it changes.
  TJson* node = &hive;
  for (const std::string& part : parts) {
    TJson& keys = (*node)[kKeysField];
    auto it = FindMember(keys, part);
    if (it == keys.end()) {
      if (!create) return nullptr;
      keys[part] = EmptyNode();
      // Looked up again because the insertion can move the members of an ordered object and
      // invalidate earlier iterators.
      it = FindMember(keys, part);
    }
    // A damaged node stops the walk even with create, and is not replaced. Nodes below a newly
    // made one are new too, so a null result with create means that nothing was added.
    if (!IsNode(*it)) return nullptr;
    node = &*it;
  }
  return node;
}

// Two digits per byte, high half first: 0x1F gives "1f".
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Accepts either letter case: "1F" gives 1 * 16 + 15 = 31. Empty text is a valid empty value; an
// odd length or a foreign character fails, and *bytes may then hold the part decoded so far.
bool BytesOfHex(const std::string& hex, std::vector<std::uint8_t>* bytes) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLowerChar(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

TJson ValueToJson(const TRegistryValue& value) {
  TJson data;
  switch (value.type) {
    case TRegistryValueType::kString:
    case TRegistryValueType::kExpandString: data = value.text; break;
    case TRegistryValueType::kMultiString: data = value.strings; break;
    // Keeps the low 32 bits, so 0x100000001 is stored as 1.
    case TRegistryValueType::kDword: data = value.number & 0xFFFFFFFFu; break;
    case TRegistryValueType::kQword: data = value.number; break;
    case TRegistryValueType::kBinary: data = HexOf(value.bytes); break;
  }
  return TJson{{"type", RegistryTypeName(value.type)}, {"data", std::move(data)}};
}

// Checks that the data has the JSON kind its type calls for. On failure *value may be partly
// changed, since the type is set before the data is looked at.
bool ValueFromJson(const TJson& json, TRegistryValue* value) {
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string()) return false;
  if (!ParseRegistryTypeName(json["type"].get<std::string>(), &value->type)) return false;
  // Missing data becomes a JSON null, which fails the check of whichever type was named, so no
  // separate test is needed.
  const TJson& data = json.contains("data") ? json["data"] : TJson();
  switch (value->type) {
    case TRegistryValueType::kString:
    case TRegistryValueType::kExpandString:
      if (!data.is_string()) return false;
      value->text = data.get<std::string>();
      return true;
    case TRegistryValueType::kMultiString:
      if (!data.is_array()) return false;
      value->strings.clear();
      for (const TJson& s : data) {
        if (!s.is_string()) return false;
        value->strings.push_back(s.get<std::string>());
      }
      return true;
    case TRegistryValueType::kDword:
    case TRegistryValueType::kQword:
      // Refuses negative and fractional numbers, which the unsigned 64-bit member could not hold
      // unchanged.
      if (!data.is_number_unsigned()) return false;
      value->number = data.get<std::uint64_t>();
      return true;
    case TRegistryValueType::kBinary:
      return data.is_string() && BytesOfHex(data.get<std::string>(), &value->bytes);
  }
  return false;
}

// Reads errno, so it has to be called right after the failed system call, before another call can
// change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Holds the hive's lock file flocked for the lifetime of the object.
class THiveLock {
 public:
  // Locks a separate file because the hive itself is replaced by a rename: a lock on the old file
  // would not hold back a process that opens the new one. The caller must check IsHeld(); *err is
  // set when it is false.
  THiveLock(const std::string& hivePath, bool exclusive, bool mayCreateFolder, std::string* err) {
    if (mayCreateFolder) MakeFolders(hivePath.substr(0, hivePath.rfind('/')));
    const std::string lockPath = hivePath + ".lock";
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A reader without write access to the folder or the lock file can still take a shared lock
    // through a read-only descriptor.
    if (fd < 0 && !exclusive) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // A reader of a hive nobody wrote yet has nothing to lock against.
      if (!exclusive && errno == ENOENT) {
        isHeld = true;
        return;
      }
      *err = SystemError("cannot open the lock file", lockPath);
      return;
    }
    // A signal can interrupt the wait for the lock; only other errors give up. The descriptor then
    // stays open until the destructor closes it.
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        *err = SystemError("cannot lock", lockPath);
        return;
      }
    }
    isHeld = true;
  }
  ~THiveLock() {
    // Closing the descriptor also releases the flock. It is -1 when a reader had nothing to lock.
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time and drop the lock while the other object
  // still counts on it.
  THiveLock(const THiveLock&) = delete;
  THiveLock& operator=(const THiveLock&) = delete;
  bool IsHeld() const { return isHeld; }

 private:
  static void MakeFolders(const std::string& folder) {
    if (folder.empty()) return;
    // Makes each level from the top: "/a/b" makes "/a", then "/a/b", where find() returns npos and
    // the loop ends. Results are ignored because the folders usually exist; a real failure shows
    // when the lock file is opened.
    for (std::size_t pos = 1; pos != std::string::npos;) {
      pos = folder.find('/', pos + 1);
      ::mkdir(folder.substr(0, pos).c_str(), 0755);
    }
  }
  int fd = -1;
  // Can be true without a descriptor, for a shared lock on a hive that has no lock file.
  bool isHeld = false;
};

// Reads the hive file; a missing file is an empty hive. False (with err) on unreadable or
// damaged files: a damaged hive is never overwritten by an empty one.
bool LoadHive(const std::string& path, TRegistryRoot root, TJson* hive, std::string* err) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test below then
  // refuses; O_NOFOLLOW refuses a symbolic link as the last path component.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // The empty hive exists only in memory here; a file appears once a change is saved.
    if (errno == ENOENT) {
      *hive = EmptyNode();
      hive->emplace("hive", RegistryRootName(root));
      return true;
    }
    *err = SystemError("cannot open", path);
    return false;
  }
  std::string text;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is repeated; zero bytes mean the end of the file, and other errors fail
    // the whole load instead of parsing a partial text.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ok) {
    *err = "cannot read " + path;
    return false;
  }
  // Only the top node is checked here. Damage further down is found by WalkTo or ValueFromJson
  // when that part is reached, so the rest of the hive stays usable.
  if (!ParseJsonText(text, hive, nullptr) || !IsNode(*hive)) {
    *err = "damaged registry file " + path;
    return false;
  }
  return true;
}

bool SaveHive(const std::string& path, const TJson& hive, std::string* err) {
  TReplaceFileOptions options;
  options.mode = 0644;
  // With the replace handler, bytes that are not valid UTF-8 are written as the replacement
  // character; the default handler would throw.
  return ReplaceFileWhole(path, hive.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n",
                          options, err);
}

// One locked read or read-modify-write of a hive.
template <typename Fn>
bool WithHive(const std::string& path, TRegistryRoot root, bool forWriting, std::string* err,
              Fn&& fn) {
  // Declared first so that it is released last: the lock spans load, change and save, and no other
  // writer's change can be lost in between. fn must not start another operation on a hive being
  // written, since that would open a second descriptor and wait for this lock for ever.
  THiveLock lock(path, forWriting, forWriting, err);
  if (!lock.IsHeld()) return false;
  TJson hive;
  if (!LoadHive(path, root, &hive, err)) return false;
  bool changed = false;
  fn(hive, &changed);
  // Without *changed the file is left as it was, even if fn altered the tree in memory. False
  // means that the lock, the load or the save failed; what fn found is reported separately.
  return !(forWriting && changed) || SaveHive(path, hive, err);
}

}  // namespace

const char* RegistryRootName(TRegistryRoot root) {
  for (const TRootName& r : kRootNames) {
    if (r.root == root) return r.name;
  }
  return "";
}

bool ParseRegistryRootName(const std::string& name, TRegistryRoot* root) {
  for (const TRootName& r : kRootNames) {
    if (EqualsNoCase(name, r.name)) {
      *root = r.root;
      return true;
    }
  }
  return false;
}

const char* RegistryTypeName(TRegistryValueType type) {
  for (const TTypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return "";
}

bool ParseRegistryTypeName(const std::string& name, TRegistryValueType* type) {
  for (const TTypeName& t : kTypeNames) {
    if (EqualsNoCase(name, t.name)) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

// Maps "Software\X" to "Software\WOW6432Node\X" for the machine root and ".txt" to
// "WOW6432Node\.txt" for the classes root. A mapped key is rebuilt from its parts and so loses
// surplus backslashes; other keys come back exactly as given.
std::string RegistryKeyInView(TRegistryRoot root, const std::string& key, bool is32BitView) {
  if (!is32BitView ||
      (root != TRegistryRoot::kLocalMachine && root != TRegistryRoot::kClassesRoot)) {
    return key;
  }
  std::vector<std::string> parts = SplitKey(key);
  const bool isSoftware = !parts.empty() && EqualsNoCase(parts[0], "Software");
  // Classes keys live below the root itself; machine keys below Software.
  const std::size_t at = (root == TRegistryRoot::kClassesRoot) ? 0 : (isSoftware ? 1 : std::string::npos);
  // A machine key outside Software, such as "System\X", is shared by both views.
  if (at == std::string::npos) return key;
  // A key already in the 32-bit view is not mapped twice, so applying the function again changes
  // nothing.
  if (parts.size() > at && EqualsNoCase(parts[at], "WOW6432Node")) return key;
  parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), "WOW6432Node");
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "\\") + part;
  return out;
}

// Members are initialised in the order they are declared, so userFolder is copied before folder is
// moved from. Swapping the two declarations would break this.
TRegistryFiles::TRegistryFiles(std::string folder) : userFolder(folder), machineFolder(std::move(folder)) {}

TRegistryFiles::TRegistryFiles(std::string userDir, std::string machineDir)
    : userFolder(std::move(userDir)), machineFolder(std::move(machineDir)) {}

TRegistryFiles TRegistryFiles::FromEnvironment() {
  const char* dir = std::getenv("KELVRA_REGISTRY_DIR");
  if (dir && *dir) return TRegistryFiles(dir);
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config";
  }
  // With neither variable usable the per-user folder stays empty; HivePath then returns "", which
  // reads treat as not found and writes report as an error.
  return TRegistryFiles(config.empty() ? std::string() : config + "/kelvra-registry",
                        "/var/lib/kelvra-registry");
}

std::string TRegistryFiles::HivePath(TRegistryRoot root) const {
  const std::string& folder = root == TRegistryRoot::kCurrentUser ? userFolder : machineFolder;
  if (folder.empty()) return std::string();
  return folder + "/" + RegistryRootName(root) + ".json";
}

bool TRegistryFiles::ReadString(TRegistryHive hive, const std::string& key,
                                const std::string& name, std::string* value) const {
  const TRegistryRoot root =
      hive == TRegistryHive::kCurrentUser ? TRegistryRoot::kCurrentUser : TRegistryRoot::kLocalMachine;
  TRegistryValue found;
  std::string err;
  // The interface knows only found or not found, so a damaged hive also gives false here and its
  // error text is dropped. Callers that must tell them apart use ReadValue.
  if (ReadValue(root, key, name, &found, &err) != TRegistryOutcome::kDone) return false;
  switch (found.type) {
    case TRegistryValueType::kString:
    case TRegistryValueType::kExpandString: *value = found.text; return true;
    case TRegistryValueType::kDword:
    case TRegistryValueType::kQword: *value = std::to_string(found.number); return true;
    // Lists and binary data have no single text form and count as not found; *value is left alone.
    default: return false;
  }
}

TRegistryOutcome TRegistryFiles::ReadValue(TRegistryRoot root, const std::string& key,
                                           const std::string& name, TRegistryValue* value,
                                           std::string* err) const {
  TRegistryOutcome outcome = TRegistryOutcome::kNotFound;
  const std::string path = HivePath(root);
  if (path.empty()) return outcome;
  const bool ok = WithHive(path, root, false, err, [&](TJson& hive, bool*) {
    TJson* node = WalkTo(hive, SplitKey(key), false);
    if (!node) return;
    TJson& values = (*node)[kValuesField];
    auto it = FindMember(values, name);
    if (it == values.end()) return;
    // A value that exists but cannot be decoded is a failure, not a missing value, so a caller
    // does not quietly fall back to a default.
    outcome = ValueFromJson(*it, value) ? TRegistryOutcome::kDone : TRegistryOutcome::kFailed;
    if (outcome == TRegistryOutcome::kFailed) *err = "damaged value " + name + " in " + path;
  });
  return ok ? outcome : TRegistryOutcome::kFailed;
}

bool TRegistryFiles::WriteValue(TRegistryRoot root, const std::string& key,
                                const std::string& name, const TRegistryValue& value,
                                std::string* err) {
  const std::string path = HivePath(root);
  if (path.empty()) {
    *err = "no folder for the per-user registry (HOME is not set)";
    return false;
  }
  // Checked before the lock is taken, so a refused key touches no file.
  if (!KeyCanBeMade(key, err)) return false;
  bool isWritten = false;
  const bool ok = WithHive(path, root, true, err, [&](TJson& hive, bool* changed) {
    TJson* node = WalkTo(hive, SplitKey(key), true);
    if (!node) {
      *err = "damaged key " + key + " in " + path;
      return;
    }
    // Says only that the tree was changed; the save comes after the lambda, so the return below
    // needs ok as well.
    isWritten = true;
    TJson& values = (*node)[kValuesField];
    auto it = FindMember(values, name);
    // Assigning through the iterator keeps the spelling and position the value was created with;
    // values[name] with another case would add a second entry.
    if (it != values.end()) {
      *it = ValueToJson(value);
    } else {
      values[name] = ValueToJson(value);
    }
    *changed = true;
  });
  return ok && isWritten;
}

bool TRegistryFiles::CreateKey(TRegistryRoot root, const std::string& key, std::string* err) {
  const std::string path = HivePath(root);
  if (path.empty()) {
    *err = "no folder for the per-user registry (HOME is not set)";
    return false;
  }
  if (!KeyCanBeMade(key, err)) return false;
  bool isThere = false;
  const bool ok = WithHive(path, root, true, err, [&](TJson& hive, bool* changed) {
    // Looks before creating, so that a key already there does not cause the file to be rewritten.
    const bool existed = WalkTo(hive, SplitKey(key), false) != nullptr;
    isThere = existed || WalkTo(hive, SplitKey(key), true) != nullptr;
    *changed = !existed && isThere;
    if (!isThere) *err = "damaged key " + key + " in " + path;
  });
  return ok && isThere;
}

bool TRegistryFiles::KeyExists(TRegistryRoot root, const std::string& key) const {
  std::vector<std::string> names;
  std::string err;
  // An unreadable or damaged hive also gives false, so false does not prove that the key is
  // missing. The root exists even before its file does.
  return ListSubkeys(root, key, &names, &err) == TRegistryOutcome::kDone;
}

TRegistryOutcome TRegistryFiles::ListSubkeys(TRegistryRoot root, const std::string& key,
                                             std::vector<std::string>* names,
                                             std::string* err) const {
  TRegistryOutcome outcome = TRegistryOutcome::kNotFound;
  const std::string path = HivePath(root);
  if (path.empty()) return outcome;
  const bool ok = WithHive(path, root, false, err, [&](TJson& hive, bool*) {
    TJson* node = WalkTo(hive, SplitKey(key), false);
    if (!node) return;
    // Cleared only once the key is found; on the other outcomes *names keeps its old content.
    names->clear();
    for (auto it = (*node)[kKeysField].begin(); it != (*node)[kKeysField].end(); ++it) {
      names->push_back(it.key());
    }
    outcome = TRegistryOutcome::kDone;
  });
  return ok ? outcome : TRegistryOutcome::kFailed;
}

TRegistryOutcome TRegistryFiles::DeleteValue(TRegistryRoot root, const std::string& key,
                                             const std::string& name, std::string* err) {
  TRegistryOutcome outcome = TRegistryOutcome::kNotFound;
  const std::string path = HivePath(root);
  if (path.empty()) return outcome;
  const bool ok = WithHive(path, root, true, err, [&](TJson& hive, bool* changed) {
    TJson* node = WalkTo(hive, SplitKey(key), false);
    if (!node) return;
    TJson& values = (*node)[kValuesField];
    auto it = FindMember(values, name);
    if (it == values.end()) return;
    // The value is not decoded first, so a damaged one can be deleted too.
    values.erase(it);
    *changed = true;
    outcome = TRegistryOutcome::kDone;
  });
  return ok ? outcome : TRegistryOutcome::kFailed;
}

namespace {

TRegistryOutcome DeleteKeyIn(const std::string& path, TRegistryRoot root, const std::string& key,
                             bool withSubkeys, std::string* err) {
  std::vector<std::string> parts = SplitKey(key);
  // Keeps the root from being deleted, also when the key is nothing but backslashes.
  if (parts.empty()) return TRegistryOutcome::kNotFound;
  const std::string leaf = parts.back();
  parts.pop_back();
  TRegistryOutcome outcome = TRegistryOutcome::kNotFound;
  const bool ok = WithHive(path, root, true, err, [&](TJson& hive, bool* changed) {
    // The walk stops at the parent because a key is removed by erasing it from its parent's
    // "keys".
    TJson* parent = WalkTo(hive, parts, false);
    if (!parent) return;
    TJson& keys = (*parent)[kKeysField];
    auto it = FindMember(keys, leaf);
    if (it == keys.end()) return;
    // A node that fails IsNode has no readable subkeys to protect, so even DeleteKey may remove
    // it.
    if (!withSubkeys && IsNode(*it) && !(*it)[kKeysField].empty()) {
      outcome = TRegistryOutcome::kHasSubkeys;
      return;
    }
    keys.erase(it);
    *changed = true;
    outcome = TRegistryOutcome::kDone;
  });
  return ok ? outcome : TRegistryOutcome::kFailed;
}

}  // namespace

TRegistryOutcome TRegistryFiles::DeleteKey(TRegistryRoot root, const std::string& key,
                                           std::string* err) {
  const std::string path = HivePath(root);
  if (path.empty()) return TRegistryOutcome::kNotFound;
  return DeleteKeyIn(path, root, key, false, err);
}

TRegistryOutcome TRegistryFiles::DeleteTree(TRegistryRoot root, const std::string& key,
                                            std::string* err) {
  const std::string path = HivePath(root);
  if (path.empty()) return TRegistryOutcome::kNotFound;
  return DeleteKeyIn(path, root, key, true, err);
}

TRegistryOutcome TRegistryFiles::ExportKey(TRegistryRoot root, const std::string& key,
                                           std::string* json, std::string* err) const {
  TRegistryOutcome outcome = TRegistryOutcome::kNotFound;
  const std::string path = HivePath(root);
  if (path.empty()) return outcome;
  const bool ok = WithHive(path, root, false, err, [&](TJson& hive, bool*) {
    // An empty key exports the whole hive, including its "hive" member, which inner nodes lack.
    TJson* node = WalkTo(hive, SplitKey(key), false);
    if (!node) return;
    *json = node->dump(2, ' ', false, TJson::error_handler_t::replace);
    outcome = TRegistryOutcome::kDone;
  });
  return ok ? outcome : TRegistryOutcome::kFailed;
}

}  // namespace kelvra
