/*
 * Loads the web view plug-in, manages the data folders of the web engine and tidies the arguments
 * of a page's call. WebViewPlugin makes one attempt per process and keeps its outcome.
 * PrepareWebViewDataFolder names folders after process ids, so that a later process can tell which
 * are left over and remove them with RemoveTreeAt.
 */
#include "XrWebView.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "XrFileSystem.h"
#include "XrText.h"

namespace kelvra::xr {

namespace {

constexpr char kPluginName[] = "libxrcore64-webview.so";
constexpr std::string_view kFolderPrefix = "WV2_";

std::string PluginPath() {
  if (const char* chosen = std::getenv("XRCORE_WEBVIEW_PLUGIN")) return chosen;
  Dl_info info {};
  // Looking up a function of this library gives the library's own path. If that fails, the bare
  // name leaves the search to the dynamic loader.
  if (::dladdr(reinterpret_cast<void*>(&WebViewPlugin), &info) == 0 || info.dli_fname == nullptr) return kPluginName;
  return FolderPart(info.dli_fname) + "/" + kPluginName;
}

// Removes a folder's content and the folder, inside the folder given by its descriptor; links
// are removed as links, never followed.
void RemoveTreeAt(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd and closedir closes it; only after a failure is it closed by
  // hand.
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) RemoveTreeAt(fd, entry->d_name);
    else ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(folder);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs to
// another user. Ids below 1 are ruled out first, since kill takes them for groups of processes.
bool IsProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

const TXrWebViewPlugin* WebViewPlugin(const std::string& dataFolder) {
  static bool isTried = false;
  static const TXrWebViewPlugin* plugin = nullptr;
  if (isTried) return plugin;
  // Set before loading, so a failure is not tried again. The dataFolder of later calls has no
  // effect.
  isTried = true;
  void* library = ::dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return nullptr;
  auto entry = reinterpret_cast<TXrWebViewPluginEntry>(::dlsym(library, XR_WEBVIEW_PLUGIN_ENTRY));
  const TXrWebViewPlugin* table = entry ? entry() : nullptr;
  // The version is checked before probe is called, as the layout of the table depends on it.
  if (table && table->version == 1 && table->probe(dataFolder.c_str()) == 1) plugin = table;
  return plugin;
}

std::string PrepareWebViewDataFolder(const std::string& base) {
  ::mkdir(base.c_str(), 0700);
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The stream gets a duplicate because closedir closes its descriptor, while fd is closed
    // separately below.
    if (DIR* folder = ::fdopendir(::dup(fd))) {
      while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kFolderPrefix.size()) != kFolderPrefix) continue;
        const std::string digits(name.substr(kFolderPrefix.size()));
        char* end = nullptr;
        const long pid = std::strtol(digits.c_str(), &end, 10);
        struct stat info {};
        // "WV2_1234" goes once process 1234 has ended; "WV2_12a" is not a process id and stays. A
        // folder with this process's own id stays too, as that process is alive.
        if (digits.empty() || *end != '\0' || ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || IsProcessAlive(static_cast<pid_t>(pid))) {
          continue;
        }
        RemoveTreeAt(fd, entry->d_name);
      }
      ::closedir(folder);
    }
    ::close(fd);
  }
  const std::string mine = base + "/" + std::string(kFolderPrefix) + std::to_string(::getpid());
  ::mkdir(mine.c_str(), 0700);
  return mine;
}

std::string OpenExternalTarget(const std::string& arguments) {
  std::string target;
  // For example, ["readme.html"] becomes readme.html.
  for (char c : arguments) {
    if (c != '[' && c != ']' && c != '"') target += c;
  }
  return TrimBlanks(target);
}

}  // namespace kelvra::xr
