#include "KelvraShellInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

constexpr const char* kMarkerHeader = "# Kelvra file-manager integration: entries written by registration";
constexpr const char* kMarkerFolder = "folder ";
constexpr const char* kMarkerEntry = "entry ";
constexpr const char* kMarkerCache = "cache ";
// The desktop entry cache of an applications folder, and what it holds when it lists nothing.
constexpr const char* kDesktopCacheName = "mimeinfo.cache";
constexpr const char* kEmptyDesktopCache = "[MIME Cache]\n";
// The line every file registration writes carries, so that it knows its own files again.
constexpr const char* kWrittenByLine = "# Written by KelvraShellRegister, which replaces and removes this file.";
// Our files are a few hundred bytes: anything past this is not one of them.
constexpr std::size_t kLargestOwnFile = 65536;

bool Fail(TInstallError* err, const std::string& path, int error) {
  if (err != nullptr) {
    err->text = path + ": " + std::strerror(error);
    err->errorNumber = error;
  }
  return false;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A backslash, and the characters a key-file value cannot hold, as key-file escapes.
std::string KeyFileValue(const std::string& value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Creates the folder and its missing parents; appends each folder made to created.
bool MakeFolders(const std::string& folder, std::vector<std::string>* created, TInstallError* err) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return Fail(err, folder, ENOTDIR);
  }
  if (errno != ENOENT) return Fail(err, folder, errno);
  if (!MakeFolders(FolderOf(folder), created, err)) return false;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return Fail(err, folder, errno);
  created->push_back(folder);
  return true;
}

// Puts the entry in place whole, under a temporary name in the same folder that is then renamed
// over whatever had its name (a file through ReplaceFileWhole, which never follows a link there).
bool WriteEntry(const TInstallEntry& entry, TInstallError* err) {
  if (!entry.isLink) {
    TReplaceFileOptions options;
    options.mode = static_cast<int>(entry.mode);
    return ReplaceFileWhole(entry.path, entry.content, options, nullptr) ||
           Fail(err, entry.path, errno);
  }
  // mkstemp reserves a free name; the link takes it.
  std::string temporary = FolderOf(entry.path) + "/.kelvra-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Fail(err, temporary, errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  if (::symlink(entry.content.c_str(), temporary.c_str()) != 0) return Fail(err, temporary, errno);
  if (::rename(temporary.c_str(), entry.path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Fail(err, entry.path, error);
  }
  return true;
}

bool RemoveEntry(const std::string& path, TInstallError* err) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return Fail(err, path, errno);
}

// The content with the registration line in it: after the "#!" line of a script, else first.
std::string WithWrittenByLine(const std::string& content) {
  const std::string line = std::string(kWrittenByLine) + "\n";
  if (content.rfind("#!", 0) == 0) {
    const std::size_t end = content.find('\n');
    if (end != std::string::npos) return content.substr(0, end + 1) + line + content.substr(end + 1);
  }
  return line + content;
}

bool HasWrittenByLine(const std::string& content) {
  const std::string line = std::string(kWrittenByLine) + "\n";
  return content.rfind(line, 0) == 0 || content.find("\n" + line) != std::string::npos;
}

// A regular file's bytes, read without following a link or waiting on a FIFO; false for anything
// else and for a file too large to be one of ours.
bool ReadSmallRegularFile(const std::string& path, std::string* content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= kLargestOwnFile;
  content->clear();
  char buffer[4096];
  while (ok && content->size() <= kLargestOwnFile) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    content->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok && content->size() <= kLargestOwnFile;
}

enum class TEntryState { kAbsent, kOurs, kForeign };

// What lies at an entry's path: nothing, what registration wrote there (a link to a file of the
// same name as its target; a file that carries the registration line, or that holds exactly
// what registration wrote before it marked its files), or something else, which registration
// neither replaces nor removes. A path that cannot be looked at counts as absent: writing it
// then fails with the system's reason.
TEntryState StateOf(const TInstallEntry& entry) {
  struct stat st;
  if (::lstat(entry.path.c_str(), &st) != 0) return TEntryState::kAbsent;
  if (entry.isLink) {
    if (!S_ISLNK(st.st_mode)) return TEntryState::kForeign;
    char target[4096];
    const ssize_t n = ::readlink(entry.path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return TEntryState::kForeign;
    const std::string name = FileNameOf(std::string(target, static_cast<std::size_t>(n)));
    return name == FileNameOf(entry.content) ? TEntryState::kOurs : TEntryState::kForeign;
  }
  std::string content;
  if (!ReadSmallRegularFile(entry.path, &content)) return TEntryState::kForeign;
  if (HasWrittenByLine(entry.content)) {
    if (HasWrittenByLine(content)) return TEntryState::kOurs;
    std::string unmarked = entry.content;
    const std::size_t at = unmarked.find(std::string(kWrittenByLine) + "\n");
    unmarked.erase(at, std::strlen(kWrittenByLine) + 1);
    return content == unmarked ? TEntryState::kOurs : TEntryState::kForeign;
  }
  // The marker, known by its first line.
  return content.rfind(entry.content.substr(0, entry.content.find('\n') + 1), 0) == 0
             ? TEntryState::kOurs
             : TEntryState::kForeign;
}

// Fails naming every entry in the way, when something registration did not write holds one of
// their names.
bool RefuseForeignEntries(const std::vector<TInstallEntry>& entries, TInstallError* err) {
  std::string inTheWay;
  for (const TInstallEntry& entry : entries) {
    if (StateOf(entry) != TEntryState::kForeign) continue;
    inTheWay += (inTheWay.empty() ? "" : ", ") + entry.path;
  }
  if (inTheWay.empty()) return true;
  if (err != nullptr) {
    *err = {inTheWay + ": not written by KelvraShellRegister, so left as it is; move it away and "
                       "register again",
            EEXIST};
  }
  return false;
}

struct TMarker {
  std::vector<std::string> folders;  // created by registration, parents first
  std::vector<std::string> entries;
  std::string cache;  // the desktop entry cache, when registration made it where none was
};

bool ReadMarker(const std::string& path, TMarker* marker) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kMarkerFolder, 0) == 0) marker->folders.push_back(line.substr(std::strlen(kMarkerFolder)));
    if (line.rfind(kMarkerEntry, 0) == 0) marker->entries.push_back(line.substr(std::strlen(kMarkerEntry)));
    if (line.rfind(kMarkerCache, 0) == 0) marker->cache = line.substr(std::strlen(kMarkerCache));
  }
  return true;
}

std::string MarkerText(const TMarker& marker) {
  std::string text = std::string(kMarkerHeader) + "\n";
  for (const std::string& folder : marker.folders) text += kMarkerFolder + folder + "\n";
  for (const std::string& entry : marker.entries) text += kMarkerEntry + entry + "\n";
  if (!marker.cache.empty()) text += kMarkerCache + marker.cache + "\n";
  return text;
}

std::string ApplicationsFolder(const std::string& dataFolder) { return dataFolder + "/applications"; }

std::string DesktopCachePath(const std::string& dataFolder) {
  return ApplicationsFolder(dataFolder) + "/" + kDesktopCacheName;
}

// After removal: the cache refreshed, and removed when registration made it and it now lists
// nothing (as good as none, and the folder it lies in may then go too).
void RefreshCacheAfterRemoval(const std::string& dataFolder, const TMarker& marker,
                              std::string* cacheProblem) {
  const std::string cache = DesktopCachePath(dataFolder);
  if (!RefreshDesktopEntryCache(ApplicationsFolder(dataFolder), cacheProblem)) return;
  std::string content;
  if (marker.cache == cache && ReadSmallRegularFile(cache, &content) && content == kEmptyDesktopCache) {
    ::unlink(cache.c_str());
  }
}

// A list item of a key-file value: its escapes, and the list separator escaped too.
std::string KeyFileListItem(const std::string& value) {
  std::string out;
  for (const char c : KeyFileValue(value)) {
    if (c == ';') out += '\\';
    out += c;
  }
  return out;
}

// The Open With entry offers Kelvra for its own file types only. A generic type there
// (application/octet-stream) would make it the handler of every unknown file wherever no
// desktop names a default; the context-menu entries reach every file without that.
constexpr const char* kOwnMimeTypes = "application/x-kelvra-piece;application/x-kelvra-project;";

// What the user is told when an entry is used after Kelvra was removed and the per-user entries
// stayed (desktop entries and Nemo actions hide themselves then; a script cannot).
constexpr const char* kProgramGoneMessage =
    "Kelvra is no longer installed. Please reinstall Kelvra, or remove the file-manager entries "
    "it left behind.";

// Nautilus runs scripts with the selected names as arguments. When the launcher is gone the
// script says so on standard error and as a desktop notification from "Kelvra" (notify-send, else
// gdbus, when either is there) and fails with 2, like the launcher when it cannot start Kelvra.
std::string NautilusScript(const std::string& launcher) {
  return std::string("#!/bin/sh\n"
                     "# Hands the selected files to Kelvra (written by KelvraShellRegister).\n"
                     "launcher=") + ShellWord(launcher) + "\n"
         "if [ -x \"$launcher\" ]; then exec \"$launcher\" \"$@\"; fi\n"
         "message=" + ShellWord(kProgramGoneMessage) + "\n"
         "printf 'Kelvra: %s (%s is missing; this script: %s)\\n' \"$message\" \"$launcher\" \"$0\" >&2\n"
         "if command -v notify-send >/dev/null 2>&1; then\n"
         "  notify-send --app-name=Kelvra --urgency=critical --icon=dialog-error Kelvra \"$message\" "
         ">/dev/null 2>&1\n"
         "elif command -v gdbus >/dev/null 2>&1; then\n"
         "  gdbus call --session --dest=org.freedesktop.Notifications "
         "--object-path=/org/freedesktop/Notifications "
         "--method=org.freedesktop.Notifications.Notify "
         "\"'Kelvra'\" 0 \"'dialog-error'\" \"'Kelvra'\" \"'$message'\" '[]' "
         "\"{'urgency': <byte 2>}\" -- -1 >/dev/null 2>&1\n"
         "fi\n"
         "exit 2\n";
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

#ifndef KELVRA_NAUTILUS_EXTENSION_DIR
#define KELVRA_NAUTILUS_EXTENSION_DIR "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4"
#endif

}  // namespace

// The same rule for the installed entries: packaging/desktop_entries.cmake.
std::string DesktopExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return KeyFileValue(quoted + "\"");
}

std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (data != nullptr && data[0] == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    folder = std::string(home) + "/.local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string UserRegistrationMarker(const std::string& dataFolder) {
  return dataFolder + "/kelvra/shell-registration";
}

std::vector<TInstallEntry> UserRegistrationEntries(const std::string& dataFolder,
                                                   const std::string& launcherPath) {
  const std::string launcher = dataFolder + "/kelvra/" + kLauncherName;
  const std::string exec = DesktopExecArgument(launcher) + " %F";
  std::vector<TInstallEntry> entries;
  entries.push_back({launcher, launcherPath, 0777, true});
  entries.push_back({dataFolder + "/applications/kelvra-shell.desktop",
                     "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Version=1.0\n"
                     "Name=Kelvra\n"
                     "GenericName=File splitter\n"
                     "Comment=Split files into pieces, unite piece sets or open a project\n"
                     "Exec=" + exec + "\n"
                     "TryExec=" + KeyFileValue(launcher) + "\n"
                     "Terminal=false\n"
                     "NoDisplay=true\n"
                     "MimeType=" + kOwnMimeTypes + "\n"
                     "Categories=Utility;\n",
                     0644, false});
  entries.push_back({dataFolder + "/kio/servicemenus/kelvra-shell.desktop",
                     "[Desktop Entry]\n"
                     "Type=Service\n"
                     "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                     "MimeType=all/allfiles;\n"
                     "Actions=kelvra;\n"
                     "\n"
                     "[Desktop Action kelvra]\n"
                     "Name=Split / Unite with Kelvra\n"
                     "Exec=" + exec + "\n",
                     0755, false});
  entries.push_back({dataFolder + "/nemo/actions/kelvra-shell.nemo_action",
                     "[Nemo Action]\n"
                     "Active=true\n"
                     "Name=Split / Unite with Kelvra\n"
                     "Comment=Split the selected files, unite a piece set or open a project with Kelvra\n"
                     "Exec=" + KeyFileValue(ShellWord(launcher)) + " %F\n"
                     "Dependencies=" + KeyFileListItem(launcher) + ";\n"
                     "Selection=notnone\n"
                     "Extensions=nodirs;\n",
                     0644, false});
  entries.push_back({dataFolder + "/nautilus/scripts/Kelvra",
                     NautilusScript(launcher),
                     0755, false});
  for (TInstallEntry& entry : entries) {
    if (!entry.isLink) entry.content = WithWrittenByLine(entry.content);
  }
  return entries;
}

bool RefreshDesktopEntryCache(const std::string& folder, std::string* problem) {
  const char* const tool = "update-desktop-database";
  const std::string quiet = "-q";
  std::vector<char*> argv = {const_cast<char*>(tool), const_cast<char*>(quiet.c_str()),
                             const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    // Nothing of ours but the standard streams reaches the tool: unless that is certain, the
    // tool is not started.
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0) error = ::posix_spawnp(&pid, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  if (error == ENOENT) return true;  // not installed: there is no cache to keep either
  if (error != 0) {
    if (problem != nullptr) *problem = std::string(tool) + ": " + std::strerror(error);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (problem != nullptr) *problem = std::string(tool) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (problem != nullptr) {
    *problem = std::string(tool) + " -q " + folder + " failed (" +
               (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               ")";
  }
  return false;
}

bool RegisterForUser(const std::string& toolFolder, TInstallError* err, std::string* cacheProblem) {
  if (cacheProblem != nullptr) cacheProblem->clear();
  const std::string dataFolder = UserDataFolder();
  if (dataFolder.empty()) {
    if (err != nullptr) *err = {"neither XDG_DATA_HOME nor HOME names a folder", ENOENT};
    return false;
  }
  const std::string launcherPath = toolFolder + kLauncherName;
  if (HasLineBreak(dataFolder) || HasLineBreak(launcherPath)) {
    if (err != nullptr) *err = {"a folder name holds a line break: " + dataFolder + " " + launcherPath, EINVAL};
    return false;
  }
  const std::string markerPath = UserRegistrationMarker(dataFolder);
  TMarker marker;
  ReadMarker(markerPath, &marker);  // a second registration keeps the folders the first made
  const std::vector<TInstallEntry> entries = UserRegistrationEntries(dataFolder, launcherPath);
  std::vector<TInstallEntry> everyEntry = entries;
  everyEntry.push_back({markerPath, MarkerText(TMarker{}), 0644, false});
  if (!RefuseForeignEntries(everyEntry, err)) return false;
  std::vector<std::string> created;
  bool ok = MakeFolders(FolderOf(markerPath), &created, err);
  for (const TInstallEntry& entry : entries) {
    ok = ok && MakeFolders(FolderOf(entry.path), &created, err);
  }
  for (const std::string& folder : created) {
    if (!Contains(marker.folders, folder)) marker.folders.push_back(folder);
  }
  for (const TInstallEntry& entry : entries) {
    if (!Contains(marker.entries, entry.path)) marker.entries.push_back(entry.path);
  }
  struct stat cacheStat;
  const std::string cache = DesktopCachePath(dataFolder);
  if (::lstat(cache.c_str(), &cacheStat) != 0 && errno == ENOENT) marker.cache = cache;
  // The marker goes first, so that whatever a later failure leaves behind can be removed.
  ok = ok && WriteEntry({markerPath, MarkerText(marker), 0644, false}, err);
  if (!ok) {
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) ::rmdir(folder->c_str());
    return false;
  }
  for (const TInstallEntry& entry : entries) {
    if (!WriteEntry(entry, err)) return false;
  }
  RefreshDesktopEntryCache(ApplicationsFolder(dataFolder), cacheProblem);
  return true;
}

bool UnregisterForUser(std::vector<std::string>* keptPaths, TInstallError* err,
                       std::string* cacheProblem) {
  if (cacheProblem != nullptr) cacheProblem->clear();
  const std::string dataFolder = UserDataFolder();
  if (dataFolder.empty()) return true;
  const std::string markerPath = UserRegistrationMarker(dataFolder);
  TMarker marker;
  if (!UserRegistrationPresent() || !ReadMarker(markerPath, &marker)) return true;
  bool ok = true;
  // Only the names registration uses are removed, whatever else the marker may say, and only
  // while they hold what registration wrote: a file of the user's under one of them stays.
  for (const TInstallEntry& entry : UserRegistrationEntries(dataFolder, kLauncherName)) {
    if (!Contains(marker.entries, entry.path)) continue;
    const TEntryState state = StateOf(entry);
    if (state == TEntryState::kForeign && keptPaths != nullptr) keptPaths->push_back(entry.path);
    if (state == TEntryState::kOurs && !RemoveEntry(entry.path, ok ? err : nullptr)) ok = false;
  }
  if (!ok) return false;
  if (!RemoveEntry(markerPath, err)) return false;
  RefreshCacheAfterRemoval(dataFolder, marker, cacheProblem);
  // Children before parents; rmdir removes only empty folders, so a folder that holds
  // something else now stays.
  for (auto folder = marker.folders.rbegin(); folder != marker.folders.rend(); ++folder) {
    if (!folder->empty() && (*folder)[0] == '/') ::rmdir(folder->c_str());
  }
  return true;
}

bool UserRegistrationPresent() {
  const std::string dataFolder = UserDataFolder();
  if (dataFolder.empty()) return false;
  const std::string markerPath = UserRegistrationMarker(dataFolder);
  return StateOf({markerPath, MarkerText(TMarker{}), 0644, false}) == TEntryState::kOurs;
}

namespace {

// The link registration puts in Nautilus's extension folder, to the extension at target.
TInstallEntry SystemExtensionLink(const std::string& target) {
  return {SystemExtensionFolder() + "/" + kNautilusExtensionName, target, 0777, true};
}

}  // namespace

std::string SystemExtensionFolder() {
  const char* folder = std::getenv("KELVRA_SHELL_SYSTEM_EXT_DIR");
  std::string result = folder != nullptr && folder[0] != '\0' ? folder : KELVRA_NAUTILUS_EXTENSION_DIR;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool RegisterSystemExtension(const std::string& libraryFolder, TInstallError* err) {
  const std::string extension = libraryFolder + kNautilusExtensionName;
  struct stat st;
  if (::stat(extension.c_str(), &st) != 0) {
    const int error = errno;
    if (err != nullptr) {
      *err = {"the Nautilus extension is not beside the library (" + extension + ": " +
                  std::strerror(error) + ")",
              error};
    }
    return false;
  }
  const std::string folder = SystemExtensionFolder();
  if (::stat(folder.c_str(), &st) != 0) return Fail(err, folder, errno);
  if (!S_ISDIR(st.st_mode)) return Fail(err, folder, ENOTDIR);
  const TInstallEntry link = SystemExtensionLink(extension);
  return RefuseForeignEntries({link}, err) && WriteEntry(link, err);
}

bool UnregisterSystemExtension(TInstallError* err) {
  // An extension of this name that registration did not link (one a package put there) stays.
  const TInstallEntry link = SystemExtensionLink(kNautilusExtensionName);
  return StateOf(link) != TEntryState::kOurs || RemoveEntry(link.path, err);
}

bool SystemExtensionPresent() {
  return StateOf(SystemExtensionLink(kNautilusExtensionName)) == TEntryState::kOurs;
}

}  // namespace kelvra
