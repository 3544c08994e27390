// Choosing the language: normalising codes from the environment, the installer's record and
// the command line, and finding the catalogue file for a code.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "KelvraAscii.h"
#include "KelvraI18n.h"
#include "KelvraI18nInternal.h"
#include "KelvraProgramFolder.h"
#include "KelvraRegistry.h"

namespace kelvra {

namespace {

constexpr const char* kInstallerKey = "SOFTWARE\\VTN Software\\Kelvra";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for empty text as well, so callers check the length themselves.
bool IsLetters(std::string_view text) {
  for (char c : text) {
    if (!IsAsciiLetter(c)) return false;
  }
  return true;
}

std::string AsciiCase(std::string_view text, bool upper) {
  return upper ? AsciiUpper(text) : AsciiLower(text);
}

// An unset variable and an empty one look the same to callers, and both mean "no choice made".
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Windows locale identifiers as the installer records them, with their ISO 639 language and
// ISO 3166 country names. Covers the languages we ship catalogues for and their neighbours.
struct TLocaleName {
  uint32_t lcid;
  const char* language;
  const char* country;
};
constexpr TLocaleName kLocaleNames[] = {
    {0x0401, "ar", "SA"}, {0x0402, "bg", "BG"}, {0x0403, "ca", "ES"}, {0x0404, "zh", "TW"},
    {0x0405, "cs", "CZ"}, {0x0406, "da", "DK"}, {0x0407, "de", "DE"}, {0x0408, "el", "GR"},
    {0x0409, "en", "US"}, {0x040A, "es", "ES"}, {0x040B, "fi", "FI"}, {0x040C, "fr", "FR"},
    {0x040D, "he", "IL"}, {0x040E, "hu", "HU"}, {0x0410, "it", "IT"}, {0x0411, "ja", "JP"},
    {0x0412, "ko", "KR"}, {0x0413, "nl", "NL"}, {0x0414, "nb", "NO"}, {0x0415, "pl", "PL"},
    {0x0416, "pt", "BR"}, {0x0418, "ro", "RO"}, {0x0419, "ru", "RU"}, {0x041A, "hr", "HR"},
    {0x041B, "sk", "SK"}, {0x041D, "sv", "SE"}, {0x041E, "th", "TH"}, {0x041F, "tr", "TR"},
    {0x0421, "id", "ID"}, {0x0422, "uk", "UA"}, {0x0424, "sl", "SI"}, {0x0425, "et", "EE"},
    {0x0426, "lv", "LV"}, {0x0427, "lt", "LT"}, {0x042A, "vi", "VN"}, {0x0804, "zh", "CN"},
    {0x0807, "de", "CH"}, {0x0809, "en", "GB"}, {0x080A, "es", "MX"}, {0x080C, "fr", "BE"},
    {0x0810, "it", "CH"}, {0x0813, "nl", "BE"}, {0x0816, "pt", "PT"}, {0x0C04, "zh", "HK"},
    {0x0C07, "de", "AT"}, {0x0C09, "en", "AU"}, {0x0C0A, "es", "ES"}, {0x0C0C, "fr", "CA"},
    {0x1004, "zh", "SG"}, {0x1009, "en", "CA"}, {0x100C, "fr", "CH"}, {0x1404, "zh", "MO"},
    {0x1809, "en", "IE"}, {0x241A, "sr", "RS"}, {0x2C0A, "es", "AR"},
};

// ISO names of a locale identifier; country empty when only the language is known (an
// identifier of a known language with a sub-language missing from the table).
bool LocaleNames(uint32_t lcid, std::string* language, std::string* country) {
  // Exact identifiers come first, because they alone give a country: 0x0416 is "pt" with "BR".
  for (const TLocaleName& entry : kLocaleNames) {
    if (entry.lcid == lcid) {
      *language = entry.language;
      *country = entry.country;
      return true;
    }
  }
  // The low ten bits hold the primary language. 0x140C is not in the table, but its low bits are
  // 0x00C, the same as those of 0x040C, so it yields "fr" without a country.
  const uint32_t primary = lcid & 0x3FF;
  for (const TLocaleName& entry : kLocaleNames) {
    if ((entry.lcid & 0x3FF) == primary) {
      *language = entry.language;
      country->clear();
      return true;
    }
  }
  return false;
}

// A lone "/" is kept, since stripping it would turn the root folder into an empty path.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Linux names are bytes: the same folder is the same text or the same inode.
bool SameFolder(const std::string& a, const std::string& b) {
  // An empty path means an unknown folder, and two unknown folders must not count as the same one.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  struct stat sa {}, sb {};
  // Inode numbers are unique only within one device, so both must agree. Testing one side for a
  // directory is enough, as a match means both paths lead to the same inode.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The unsigned comparison keeps bytes from 0x80 up, so UTF-8 text at either end is not eaten.
std::string TrimText(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::string NormalizeLanguageCode(const std::string& tag) {
  std::string code = TrimText(tag);
  // Cuts the encoding and then the modifier: "de_DE.UTF-8@euro" ends at the dot, "de_DE@euro" at
  // the "@". Without either character, find returns npos and substr keeps the whole text.
  code = code.substr(0, code.find('.'));
  code = code.substr(0, code.find('@'));
  for (char& c : code) {
    if (c == '-') c = '_';
  }
  const std::string lowered = AsciiCase(code, false);
  if (lowered.empty() || lowered == "c" || lowered == "posix") return "";

  std::vector<std::string_view> parts;
  // The parts are views into code, which must not change from here on.
  std::string_view rest(code);
  for (;;) {
    const std::size_t underscore = rest.find('_');
    parts.push_back(rest.substr(0, underscore));
    if (underscore == std::string_view::npos) break;
    rest.remove_prefix(underscore + 1);
  }
  const std::string language = AsciiCase(parts[0], false);
  // This check and the letter tests below keep slashes and dots out of the result, which
  // FindCatalogFile puts into a path.
  if (language.size() < 2 || language.size() > 3 || !IsLetters(language)) return "";
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Numeric regions are passed over, so "es-419" becomes "es".
    if (!IsLetters(part)) continue;
    // Four letters are a script. For Chinese the script settles the result before any region is
    // read, so "zh-Hant-HK" gives "zh_TW"; for other languages it is skipped.
    if (part.size() == 4) {
      if (language == "zh") {
        const std::string script = AsciiCase(part, false);
        if (script == "hant") return "zh_TW";
        if (script == "hans") return "zh_CN";
      }
      continue;
    }
    if (part.size() == 2 || part.size() == 3) return language + "_" + AsciiCase(part, true);
  }
  return language;
}

std::string SystemLanguage() {
  // LANGUAGE is a priority list; its first entry is the user's first choice.
  std::string value;
  const std::string languageList = Getenv("LANGUAGE");
  std::string_view list(languageList);
  // Empty entries are passed over, so ":de:fr" yields "de".
  while (!list.empty() && value.empty()) {
    const std::size_t colon = list.find(':');
    value = TrimText(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first variable that is set wins even if it normalises to "": LC_ALL=C means English,
    // whatever LANG says.
    if (!value.empty()) break;
    value = TrimText(Getenv(name));
  }
  return NormalizeLanguageCode(value);
}

std::string InstallerLanguage() {
  const std::shared_ptr<const TRegistryStore> store = RegistryStore();
  const std::string programFolder = StripTrailingSlashes(ProgramFolder());
  // The user's own record is tried before the machine-wide one.
  for (TRegistryHive hive : {TRegistryHive::kCurrentUser, TRegistryHive::kLocalMachine}) {
    std::string languageId;
    std::string path;
    // A hive counts only when it holds both values; otherwise the next one is tried.
    if (!store->ReadString(hive, kInstallerKey, "LanguageId", &languageId) ||
        !store->ReadString(hive, kInstallerKey, "Path", &path)) {
      continue;
    }
    // The record may belong to a copy installed in another folder, whose language says nothing
    // about this one.
    if (!SameFolder(StripTrailingSlashes(TrimText(path)), programFolder)) continue;
    // This hive decides, whatever it holds.
    const std::string digits = TrimText(languageId);
    uint64_t lcid = 0;
    // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum; the range
    // check below rejects what exceeds 32 bits.
    bool valid = !digits.empty() && digits.size() <= 10;
    for (char c : digits) {
      if (c < '0' || c > '9') valid = false;
      else lcid = lcid * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!valid || lcid == 0 || lcid > 0xFFFFFFFFu) return "";
    std::string language;
    std::string country;
    if (!LocaleNames(static_cast<uint32_t>(lcid), &language, &country)) return "";
    // The recorded number is decimal: "1046" is 0x0416, which becomes "pt_BR".
    return NormalizeLanguageCode(country.empty() ? language : language + "_" + country);
  }
  return "";
}

// The result is trimmed but not normalised; FindCatalogFile does that. An explicit "C" therefore
// stops the search here and later means English, while "" lets LoadLanguage ask SystemLanguage.
std::string ResolveLanguage(const std::string& explicitCode, const std::string& fallback) {
  for (const std::string& candidate :
       {TrimText(explicitCode), TrimText(Getenv("KELVRA_LANG")), TrimText(fallback)}) {
    if (!candidate.empty()) return candidate;
  }
  return InstallerLanguage();
}

std::string FindCatalogFile(const std::string& code, std::string* folderCode) {
  folderCode->clear();
  const std::string normalized = NormalizeLanguageCode(code);
  if (normalized.empty()) return "";
  const std::size_t underscore = normalized.find('_');
  const std::string language = normalized.substr(0, underscore);
  // The bare language is the second try, so "de_AT" falls back to the folder "de".
  std::string second = language;
  if (language == "zh") {
    const std::string region =
        underscore == std::string::npos ? std::string() : normalized.substr(underscore + 1);
    // Chinese falls back by script instead: Taiwan, Hong Kong and Macau to the traditional
    // catalogue, all else, including a bare "zh", to the simplified one.
    second = (region == "TW" || region == "HK" || region == "MO") ? "zh_TW" : "zh_CN";
  }
  const std::string folder = LocaleFolder();
  for (const std::string& candidate : {normalized, second}) {
    const std::string path = folder + candidate + "/LC_MESSAGES/default.po";
    if (IsRegularFile(path)) {
      *folderCode = candidate;
      return path;
    }
  }
  return "";
}

void UseUtf8Console() {}

}  // namespace kelvra
