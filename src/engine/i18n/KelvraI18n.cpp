// The catalogue in force and the lookups against it. A catalogue is immutable once loaded, so
// the lock only guards the pointer: readers copy it and look up outside the lock, and a
// language switch parses the new catalogue first and holds the lock just for the swap. The old
// catalogue is freed by whichever thread drops the last reference.

#include "KelvraI18n.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "KelvraAscii.h"
#include "KelvraI18nInternal.h"
#include "KelvraI18nJson.h"
#include "KelvraPoCatalog.h"
#include "KelvraProgramFolder.h"

namespace kelvra {

namespace {

constexpr const char* kEnglish = "en";

// A null catalogue goes with language "en"; Install replaces the two together so that they stay a
// matching pair.
struct TI18nState {
  std::mutex lock;
  // Protected by lock.
  std::shared_ptr<const TPoCatalog> catalog;
  std::string language = kEnglish;
  // Empty means no override, and LocaleFolder then goes on to the environment.
  std::string localeOverride;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so a
// call from another file's static initialiser also finds a ready state.
TI18nState& State() {
  static TI18nState state;
  return state;
}

// Both values are read under one lock, so the language belongs to the catalogue beside it even if
// a switch follows at once.
struct TSnapshot {
  std::shared_ptr<const TPoCatalog> catalog;
  std::string language;
};

// The copied shared_ptr keeps the catalogue alive while the caller uses it, even after another
// thread has installed a new one.
TSnapshot Current() {
  TI18nState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return {state.catalog, state.language};
}

// A null catalogue is valid here and puts the English texts back in force.
void Install(std::shared_ptr<const TPoCatalog> catalog, std::string language) {
  TI18nState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    std::swap(state.catalog, catalog);
    state.language = std::move(language);
  }
  // `catalog` now holds the old one; it is released here, outside the lock.
}

// Null when the file cannot be read or its charset cannot be converted; the error text is dropped.
// Malformed entries are no failure: the catalogue records them and loads the rest.
std::shared_ptr<const TPoCatalog> LoadCatalog(const std::string& path) {
  auto catalog = std::make_shared<TPoCatalog>();
  std::string error;
  if (!catalog->LoadFromFile(path, &error)) return nullptr;
  return catalog;
}

// Native names of the languages, shown in the language list whatever the current language.
struct TNativeName {
  const char* code;
  const char* name;
};
constexpr TNativeName kNativeNames[] = {
    {"en", "English"},       {"ja", "日本語"},
    {"fr", "Français"},      {"pt", "Português"},
    {"es", "Español"},       {"pt_BR", "Português (Brasil)"},
    {"it", "Italiano"},      {"ru", "Русский"},
    {"ca", "Català"},        {"pl", "Polski"},
    {"bg", "Български"},     {"nl", "Nederlands"},
    {"ko", "한국어"},        {"cs", "Čeština"},
    {"zh_CN", "简体中文"},   {"tr", "Türkçe"},
    {"zh_TW", "繁體中文"},   {"uk", "Українська"},
    {"de", "Deutsch"},       {"hu", "Magyar"},
};

// stat follows symbolic links, so a link to a regular file counts too.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string Translate(const std::string& msgid) {
  // A plain empty msgid marks the header, which FinishEntry never stores as a message, so the
  // lookup could only miss.
  if (msgid.empty()) return msgid;
  const std::shared_ptr<const TPoCatalog> catalog = Current().catalog;
  std::string translation;
  if (catalog && catalog->Lookup("", msgid, &translation)) return translation;
  return msgid;
}

// The singular alone is the lookup key; the plural serves the English fallback. There 1 takes the
// singular and all other counts, 0 and -1 included, take the plural.
std::string TranslatePlural(const std::string& singular, const std::string& plural, int64_t n) {
  const std::shared_ptr<const TPoCatalog> catalog = Current().catalog;
  std::string translation;
  if (catalog && catalog->LookupPlural("", singular, n, &translation)) return translation;
  return n == 1 ? singular : plural;
}

std::string LocaleFolder() {
  std::string folder;
  {
    TI18nState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Copied so that the environment and program folder are consulted without holding the lock.
    folder = state.localeOverride;
  }
  if (folder.empty()) {
    const char* fromEnvironment = std::getenv("KELVRA_LOCALE_DIR");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') folder = fromEnvironment;
  }
  // When the program's folder is unknown, the relative name "locale" is resolved against the
  // working directory.
  if (folder.empty()) {
    const std::string program = ProgramFolder();
    folder = program.empty() ? std::string("locale") : program + "locale";
  }
  // back() needs a non-empty string, which the fallbacks above guarantee.
  if (folder.back() != '/') folder += '/';
  return folder;
}

void SetLocaleFolderOverride(const std::string& folder) {
  TI18nState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Affects later calls of LocaleFolder; the catalogue in force stays until the next load.
  state.localeOverride = folder;
}

void LoadLanguage(const std::string& code) {
  std::string folderCode;
  const std::string path = FindCatalogFile(code.empty() ? SystemLanguage() : code, &folderCode);
  std::shared_ptr<const TPoCatalog> catalog;
  if (!path.empty()) catalog = LoadCatalog(path);
  // The catalogue is copied, not moved: the order in which arguments are evaluated is unspecified,
  // and a move could empty the pointer before the second argument tests it.
  Install(catalog, catalog ? folderCode : std::string(kEnglish));
}

bool LoadLanguageFile(const std::string& path) {
  std::shared_ptr<const TPoCatalog> catalog = LoadCatalog(path);
  // Returning before Install leaves the current catalogue and language untouched.
  if (!catalog) return false;
  std::string code = TrimText(catalog->Language());
  if (code.empty()) {
    const std::size_t slash = path.rfind('/');
    // Without a "Language" header, "/tmp/de_AT.po" gives "de_AT": the part after the last slash,
    // cut at its last dot.
    code = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = code.rfind('.');
    if (dot != std::string::npos) code.resize(dot);
  }
  Install(std::move(catalog), std::move(code));
  return true;
}

std::string CurrentLanguage() { return Current().language; }

nlohmann::ordered_json CatalogToJson() {
  const TSnapshot snapshot = Current();
  nlohmann::ordered_json result;
  result["language"] = snapshot.language;
  result["pluralForms"] = snapshot.catalog ? snapshot.catalog->PluralForms() : std::string();
  nlohmann::ordered_json messages = nlohmann::ordered_json::object();
  if (snapshot.catalog) {
    // Sorting pointers avoids copying the texts. They point into the catalogue, which the snapshot
    // keeps alive until the function returns.
    std::vector<const TPoCatalog::TMessages::value_type*> entries;
    entries.reserve(snapshot.catalog->Messages().size());
    for (const auto& entry : snapshot.catalog->Messages()) entries.push_back(&entry);
    // ordered_json keeps insertion order, so this sort fixes the order of the keys in the output.
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      const std::vector<std::string>& forms = entry->second;
      // The number of forms decides, so a plural entry with just msgstr[0] also becomes a plain
      // text.
      if (forms.size() == 1) {
        messages[entry->first] = forms[0];
      } else {
        messages[entry->first] = forms;
      }
    }
  }
  result["messages"] = std::move(messages);
  return result;
}

nlohmann::ordered_json ListLanguages() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back({{"code", kEnglish}, {"name", "English"}});

  const std::string folder = LocaleFolder();
  std::vector<std::string> codes;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* item = ::readdir(dir)) {
      const std::string name = item->d_name;
      // English is already first in the list and needs no catalogue, so a folder "en" must not add
      // it a second time.
      if (name == "." || name == ".." || name == kEnglish) continue;
      if (IsRegularFile(folder + name + "/LC_MESSAGES/default.po")) codes.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
    const std::string la = AsciiLower(a);
    const std::string lb = AsciiLower(b);
    // Names that differ only in case fall back to byte order, so "DE" comes before "de" whatever
    // order readdir returned.
    return la != lb ? la < lb : a < b;
  });

  for (const std::string& code : codes) {
    // Each call parses every catalogue found, since the counts and the header's language name come
    // from the file; one that does not load is left out.
    const std::shared_ptr<const TPoCatalog> catalog =
        LoadCatalog(folder + code + "/LC_MESSAGES/default.po");
    if (!catalog) continue;
    std::string name;
    for (const TNativeName& native : kNativeNames) {
      // The match is exact, so a folder "pt_br" misses the "pt_BR" row and takes the name from its
      // catalogue's header, or else its own folder name.
      if (code == native.code) name = native.name;
    }
    if (name.empty()) name = catalog->LanguageName();
    if (name.empty()) name = code;
    list.push_back({{"code", code},
                    {"name", name},
                    {"translated", catalog->TranslatedCount()},
                    {"total", catalog->EntryCount()}});
  }
  return list;
}

}  // namespace kelvra
