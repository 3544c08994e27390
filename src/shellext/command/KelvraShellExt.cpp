// Selection, classification, titles and the catalogue that follows the preferences file.
#include "KelvraShellExt.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "KelvraAscii.h"
#include "KelvraI18n.h"
#include "KelvraPrefs.h"
#include "KelvraProgramFolder.h"

namespace kelvra {

namespace {

// What the preferences file looked like at the last reload.
struct TPrefsFileState {
  bool known = false;  // false until the first reload
  bool exists = false;
  timespec mtime{};
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const TPrefsFileState& o) const {
    // Device and inode reveal a file swapped for another one of the same size and time.
    return known == o.known && exists == o.exists && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && size == o.size && device == o.device &&
           inode == o.inode;
  }
};

struct TCatalogState {
  std::mutex lock;
  TPrefsFileState seen;  // guarded by lock
};

TCatalogState& CatalogState() {
  // Built on first use, which C++ makes thread-safe, so callers do not depend on the
  // initialisation order of other globals.
  static TCatalogState state;
  return state;
}

TPrefsFileState CurrentPrefsFileState() {
  TPrefsFileState state;
  // A default state has known false, so the first comparison differs even when no preferences file
  // exists.
  state.known = true;
  struct stat st;
  // When stat fails the other fields stay zero. Deleting the file therefore counts as one change,
  // and later calls without it compare equal.
  if (::stat(PrefsFilePath().c_str(), &st) == 0) {
    state.exists = true;
    state.mtime = st.st_mtim;
    state.size = st.st_size;
    state.device = st.st_dev;
    state.inode = st.st_ino;
  }
  return state;
}

// The extension of the last name component, dot included; "" without a dot.
std::string_view ExtensionOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Cutting at the slash first keeps a dot in a folder name out of it: "/a.b/file" gives "", not
  // ".b/file".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Only the address matters: it lies inside this library, which lets dladdr name the library's file
// rather than the host's.
const char kLibraryAnchor = 0;

}  // namespace

TPathArray PathsFromItems(IShellItemArray* items) {
  TPathArray paths;
  if (items == nullptr) return paths;
  uint32_t count = 0;
  if (Failed(items->GetCount(&count))) return paths;
  paths.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TComPtr<IShellItem> item;
    if (Failed(items->GetItemAt(i, item.Put())) || !item) continue;
    uint32_t attributes = 0;
    if (Failed(item->GetAttributes(SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_STREAM, &attributes))) {
      continue;
    }
    if ((attributes & SFGAO_FILESYSTEM) == 0) continue;
    // An item can report both folder and stream, as a zip archive does in the Windows shell; it is
    // a file and is kept.
    if ((attributes & SFGAO_FOLDER) != 0 && (attributes & SFGAO_STREAM) == 0) continue;
    char* name = nullptr;
    if (Failed(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) continue;
    // Owns the name from here on, so it is freed even if emplace_back throws.
    std::unique_ptr<char, decltype(&CoTaskMemFree)> owned(name, &CoTaskMemFree);
    if (name[0] != '\0') paths.emplace_back(name);
  }
  return paths;
}

bool IsPieceName(std::string_view path) {
  const std::string extension = AsciiLower(ExtensionOf(path));
  if (extension == ".kvd") return true;
  // The dot and three digits make 4 characters: ".001" goes on to the digit check, ".01" is
  // refused here.
  if (extension.size() < 4) return false;
  for (std::size_t i = 1; i < extension.size(); ++i) {
    if (extension[i] < '0' || extension[i] > '9') return false;
  }
  return true;
}

TLaunchAction Classify(const TPathArray& paths) {
  if (paths.empty()) return TLaunchAction::laNone;
  // Applies to a single file only. Two ".kvc" files fall through to the loop, where neither is a
  // piece name, and give laSplit.
  if (paths.size() == 1 && AsciiLower(ExtensionOf(paths[0])) == ".kvc") {
    return TLaunchAction::laProject;
  }
  for (const std::string& path : paths) {
    // One ordinary file decides for the whole selection: "a.001" with "b.txt" is split, "a.001"
    // with "a.002" is united.
    if (!IsPieceName(path)) return TLaunchAction::laSplit;
  }
  return TLaunchAction::laUnite;
}

std::string ActionTitle(TLaunchAction action) {
  ReloadCatalogIfChanged();
  switch (action) {
    case TLaunchAction::laUnite:
      return Translate("Unite with Kelvra");
    case TLaunchAction::laProject:
      return Translate("Open project with Kelvra");
    case TLaunchAction::laSplit:
    case TLaunchAction::laNone:
      break;
  }
  return Translate("Split with Kelvra");
}

std::string ActionToolTip(TLaunchAction action) {
  ReloadCatalogIfChanged();
  switch (action) {
    case TLaunchAction::laUnite:
      return Translate("Open this piece set in Kelvra to unite it.");
    case TLaunchAction::laProject:
      return Translate("Open this project file (.kvc) in Kelvra with its settings.");
    case TLaunchAction::laSplit:
    case TLaunchAction::laNone:
      break;
  }
  return Translate("Open the selected files in Kelvra to split them into pieces.");
}

void ReloadCatalogIfChanged() {
  TCatalogState& state = CatalogState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Taken before the options are read, so a write during the load shows up as a difference at the
  // next call and is not missed.
  const TPrefsFileState now = CurrentPrefsFileState();
  if (now == state.seen) return;
  state.seen = now;
  // Must precede LoadLanguage, which looks for the catalogue there, just as the options must be
  // loaded before their language is resolved.
  SetLocaleFolderOverride(LibraryFolder() + "locale");
  TKelvraOptions options;
  LoadOptions(options);
  LoadLanguage(ResolveLanguage("", options.language));
}

void ResetShellCatalogStateForTests() {
  TCatalogState& state = CatalogState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.seen = TPrefsFileState();
}

std::string LibraryFileName() {
  Dl_info info{};
  if (::dladdr(&kLibraryAnchor, &info) == 0 || info.dli_fname == nullptr) return std::string();
  // realpath allocates the result with malloc when given a null buffer, hence free. It resolves
  // links; if it fails, the loader's own name for the file is returned as it is.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(info.dli_fname, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string(info.dli_fname);
}

std::string LibraryFolder() { return ProgramFolder(); }

std::string DescribeFiles(const TPathArray& paths) {
  std::string text = std::to_string(paths.size()) + " file(s)";
  for (const std::string& path : paths) text += " | " + path;
  return text;
}

}  // namespace kelvra
