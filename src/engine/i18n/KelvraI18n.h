// Message translation. Every user-visible text passes through Translate (TranslatePlural where a
// count is shown), with the English text as key, and then through FormatText. The catalogue in
// force is process-wide: LoadLanguage builds a new one outside the lock and swaps it in, so any
// thread may translate while another switches the language. Without a catalogue (language "en")
// the English texts stand.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraFormat.h"

namespace kelvra {

// Safe on any thread.
std::string Translate(const std::string& msgid);
std::string TranslatePlural(const std::string& singular, const std::string& plural, int64_t n);

// "en-us.UTF-8" -> "en_US", "zh-Hant" -> "zh_TW", "sr_Latn_RS" -> "sr_RS"; "", "C" and "POSIX"
// -> "" (English). Results hold only ASCII letters and "_", so they are safe as folder names.
std::string NormalizeLanguageCode(const std::string& tag);

// The user's language from LANGUAGE (first entry), LC_ALL, LC_MESSAGES or LANG, normalised.
std::string SystemLanguage();

// The language the installer recorded for this program's folder, or "".
std::string InstallerLanguage();

// The first non-empty of explicitCode, KELVRA_LANG, fallback and InstallerLanguage(); may be "".
std::string ResolveLanguage(const std::string& explicitCode, const std::string& fallback);

// Where the catalogues live, with a trailing "/": the override, else KELVRA_LOCALE_DIR, else
// "locale" beside the running program.
std::string LocaleFolder();
void SetLocaleFolderOverride(const std::string& folder);

// LocaleFolder()/<code>/LC_MESSAGES/default.po for the code with its region, then for the bare
// language; "" when neither exists. *folderCode receives the folder name used.
std::string FindCatalogFile(const std::string& code, std::string* folderCode);

// Installs the catalogue for code ("" means SystemLanguage()), or none (English) when there is
// no such catalogue or it does not load.
void LoadLanguage(const std::string& code);

// Installs the catalogue in the named file; its language is the file's "Language" header, else
// the file name without extension. False, leaving the current catalogue, when it does not load.
bool LoadLanguageFile(const std::string& path);

// The code of the installed catalogue's folder, or "en".
std::string CurrentLanguage();

// Switches a Windows console to UTF-8 output; terminals here are UTF-8 already, so a no-op.
void UseUtf8Console();

}  // namespace kelvra
