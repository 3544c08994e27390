/*
 * Reads file details and passes open, reveal, properties and trash requests to the Linux desktop.
 * Details come from stat, statx and GIO's content types. Most requests check the path with stat,
 * turn it into a URI and call the file manager over the session bus; documents and web addresses
 * go to their default applications instead. Bus calls are synchronous, so the calling thread waits
 * for each answer.
 */
#include "KelvraDesktopShell.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Limits each call, not a whole request: SupportsShellProperties can make two in a row and so wait
// up to 10 seconds.
constexpr int kBusTimeoutMs = 5000;

template <typename T>
struct TGObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using TGObject = std::unique_ptr<T, TGObjectDeleter<T>>;

struct TGFree {
  void operator()(void* p) const { g_free(p); }
};
using TGString = std::unique_ptr<char, TGFree>;

std::string UriOf(const std::string& path) {
  TGObject<GFile> file(g_file_new_for_path(path.c_str()));
  TGString uri(g_file_get_uri(file.get()));
  return uri ? uri.get() : std::string();
}

// GIO hands out one shared connection with a new reference for each caller; the wrapper drops that
// reference and leaves the connection open. Empty when there is no session bus.
TGObject<GDBusConnection> SessionBus() {
  return TGObject<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// Calls a FileManager1 method that takes (as uris, s startup id); true when it answered.
bool CallFileManager(const char* method, const std::vector<std::string>& uris) {
  const TGObject<GDBusConnection> bus = SessionBus();
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  // g_variant_new consumes the builder and the call takes over the floating result, so neither is
  // freed here. An error or a timeout gives a null reply.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, method,
      g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool BusNameAnswers(GDBusConnection* bus, const char* method, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      name != nullptr ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  bool found = false;
  if (name != nullptr) {
    g_variant_get(reply, "(b)", &found);
  } else {
    // Without a name the reply is a list of names to search. "&s" borrows each string from the
    // reply, which must therefore stay alive until the loop ends.
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* each = nullptr;
    while (g_variant_iter_next(names, "&s", &each)) {
      if (g_strcmp0(each, kFileManagerName) == 0) found = true;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

// Launches the default application of the file's content type with the file as its argument.
bool LaunchDefaultFor(const std::string& path) {
  TGObject<GFile> file(g_file_new_for_path(path.c_str()));
  TGObject<GAppInfo> app(g_file_query_default_handler(file.get(), nullptr, nullptr));
  if (!app) return false;
  // A one-item list built on the stack. It borrows the file object, so it must not be passed to
  // g_list_free.
  GList files = {file.get(), nullptr, nullptr};
  return g_app_info_launch(app.get(), &files, nullptr, nullptr) != FALSE;
}

}  // namespace

// False means a missing path or a folder. Once stat succeeds on anything else the result is true,
// even if GIO finds no content type and the label and icon stay unset.
bool GetFileShellInfo(const std::string& path, TFileShellInfo& info,
                      const TIconRenderer& renderer) {
  info = TFileShellInfo();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  info.exists = true;
  info.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  const std::size_t slash = path.rfind('/');
  info.name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = info.name.rfind('.');
  // The extension keeps its dot and starts at the last one: "Photo.JPG" gives ".jpg" and
  // "a.tar.gz" gives ".gz". A leading dot alone does not count, so ".profile" has none.
  if (dot != std::string::npos && dot > 0) info.extension = AsciiLower(info.name.substr(dot));
  info.mtimeSec = st.st_mtim.tv_sec;
  info.mtimeNsec = st.st_mtim.tv_nsec;
  struct statx sx {};
  // These fields hold the birth time, not the inode change time that stat calls ctime. Some file
  // systems do not record it, so the mask is tested and the fields otherwise keep their reset
  // values.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    info.ctimeSec = sx.stx_btime.tv_sec;
    info.ctimeNsec = sx.stx_btime.tv_nsec;
  }
  const uint32_t attr = FileAttrFromStat(st, info.name);
  info.readOnly = (attr & kFaReadOnly) != 0;
  info.hidden = (attr & kFaHidden) != 0;

  TGObject<GFile> file(g_file_new_for_path(path.c_str()));
  TGObject<GFileInfo> gioInfo(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
      nullptr));
  // The string belongs to gioInfo, which must outlive the uses of type below.
  const char* type = gioInfo ? g_file_info_get_content_type(gioInfo.get()) : nullptr;
  if (type == nullptr) return true;
  if (TGString description{g_content_type_get_description(type)}) {
    info.typeLabel = description.get();
  }
  if (renderer) {
    TGObject<GIcon> icon(g_content_type_get_icon(type));
    std::vector<std::string> names;
    if (icon && G_IS_THEMED_ICON(icon.get())) {
      // The icon owns its names, listed from most specific to most general, so their order is kept
      // for the renderer.
      for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon.get()));
           name != nullptr && *name != nullptr; ++name) {
        names.emplace_back(*name);
      }
    }
    if (!names.empty()) info.iconPng = renderer(names);
  }
  return true;
}

// Skips names that are empty, contain a slash, or are "." or "..", so results stay directly inside
// the folder; missing items and subfolders are skipped too. The limit counts accepted items, not
// names tried. Trailing slashes go first: "/data/" and "a.bin" give "/data/a.bin", while "/" stays
// as it is.
std::vector<std::string> RevealedItemUris(const std::string& folder,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> uris;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const std::string& name : names) {
    if (uris.size() >= kMaxRevealedItems) break;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    const std::string path = (base == "/" ? base : base + "/") + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    uris.push_back(UriOf(path));
  }
  return uris;
}

// Returns false where the file cannot be trashed, and does not fall back to deleting it.
bool MoveToTrash(const std::string& path) {
  TGObject<GFile> file(g_file_new_for_path(path.c_str()));
  return g_file_trash(file.get(), nullptr, nullptr) != FALSE;
}

bool TLinuxShell::OpenDocument(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // A folder opens in the file manager, or in whatever handles folders.
    return CallFileManager("ShowFolders", {UriOf(path)}) || LaunchDefaultFor(path);
  }
  return LaunchDefaultFor(path);
}

bool TLinuxShell::OpenUrl(const std::string& url) {
  // Only the scheme test uses the lower-case copy; the original is launched, because paths in a
  // URL can be case-sensitive. Other schemes, such as file:, are refused.
  const std::string lower = AsciiLower(url);
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0 &&
      lower.rfind("mailto:", 0) != 0) {
    return false;
  }
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr) != FALSE;
}

bool TLinuxShell::RevealFiles(const std::string& folder, const std::vector<std::string>& names,
                              int64_t* selected) {
  *selected = 0;
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::vector<std::string> uris = RevealedItemUris(folder, names);
  // With no usable item the folder itself is opened, so the result can be true while the selected
  // count stays 0.
  const bool shown = uris.empty() ? CallFileManager("ShowFolders", {UriOf(folder)})
                                  : CallFileManager("ShowItems", uris);
  if (shown) *selected = static_cast<int64_t>(uris.size());
  return shown;
}

bool TLinuxShell::GetFileInfo(const std::string& path, TFileShellInfo& info) {
  return GetFileShellInfo(path, info, renderer);
}

bool TLinuxShell::ShowProperties(const std::string& path, bool allowFolder) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) && !allowFolder) return false;
  // Unlike OpenDocument this has no fallback: without a file manager that answers on the bus, it
  // fails.
  return CallFileManager("ShowItemProperties", {UriOf(path)});
}

bool TLinuxShell::SupportsShellProperties() {
  const TGObject<GDBusConnection> bus = SessionBus();
  // The first query is about a running file manager, the second about one the bus could start; the
  // second is sent only if the first gives false.
  return bus && (BusNameAnswers(bus.get(), "NameHasOwner", kFileManagerName) ||
                 BusNameAnswers(bus.get(), "ListActivatableNames", nullptr));
}

bool TLinuxDisks::GetDiskInfo(const std::string& path, TDiskInfo& info) {
  // The namespace prefix is needed: a bare name would find this method and recurse without end.
  return kelvra::GetDiskInfo(path, info);
}

}  // namespace kelvra
