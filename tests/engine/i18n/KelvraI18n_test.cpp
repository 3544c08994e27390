/*
 * Tests the path from a language setting to translated text: cleaning up a language code, choosing
 * a language, finding its catalogue, loading it and translating, plus the JSON views of a
 * catalogue and of the language list. The loaded language, the registry store and the locale
 * folder override are shared by the whole process, so a fixture resets them after each test. The
 * fixture also points the locale folder at a temporary directory and clears the language
 * variables, so results do not depend on the machine. A fake registry stands in for the
 * installer's settings, and the last test translates from several threads while the language
 * changes.
 */
#include "KelvraI18n.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KelvraI18nJson.h"
#include "KelvraRegistry.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

// Sets or unsets an environment variable for the life of the object.
class TScopedEnv {
 public:
  // An empty optional unsets the variable, which differs from setting it to "". The old value is
  // copied into a string because the pointer from getenv may go stale at the next setenv.
  TScopedEnv(const char* envName, std::optional<std::string> value) : name(envName) {
    if (const char* old = std::getenv(envName)) saved = old;
    if (value) {
      ::setenv(envName, value->c_str(), 1);
    } else {
      ::unsetenv(envName);
    }
  }
  // An empty saved means the variable did not exist before, so it is removed again instead of
  // being left empty.
  ~TScopedEnv() {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the callers pass
  // literals.
  const char* name;
  std::optional<std::string> saved;
};

// Folder of the running test binary without a trailing slash, or "" when the link cannot be read.
// Installer settings count when their Path names this folder.
std::string TestProgramFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length has to come from its result.
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Registry values keyed by hive and value name (one key is all the module reads).
class TFakeRegistry final : public TRegistryStore {
 public:
  void Set(TRegistryHive hive, const std::string& name, const std::string& value) {
    values[{hive, name}] = value;
  }
  // A miss returns false and leaves *value as it was. Any key other than the one below is a miss,
  // so a lookup under a wrong key shows up as missing settings.
  bool ReadString(TRegistryHive hive, const std::string& key, const std::string& name,
                  std::string* value) const override {
    if (key != "SOFTWARE\\VTN Software\\Kelvra") return false;
    const auto found = values.find({hive, name});
    if (found == values.end()) return false;
    *value = found->second;
    return true;
  }

 private:
  std::map<std::pair<TRegistryHive, std::string>, std::string> values;
};

// The doubled backslashes write the two characters \n into the text, as the PO format wants its
// line ends escaped. The blank line at the end closes the header entry.
std::string Header(const char* language, const char* pluralForms) {
  return std::string("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                     "\"Language: ") +
         language + "\\n\"\n\"Plural-Forms: " + pluralForms + "\\n\"\n\n";
}

// Five messages besides the header, of which "Untranslated" has no text; the language list
// therefore reports 4 of 5. "Open" exists just under the context "menu", and "%d of %s" swaps its
// placeholders on purpose.
const std::string kFrench =
    Header("fr", "nplurals=2; plural=(n > 1);") +
    "msgid \"File\"\nmsgstr \"Fichier\"\n\n"
    "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d fichier\"\n"
    "msgstr[1] \"%d fichiers\"\n\n"
    "msgid \"%d of %s\"\nmsgstr \"%s sur %d\"\n\n"
    "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Ouvrir\"\n\n"
    "msgid \"Untranslated\"\nmsgstr \"\"\n";

const std::string kGerman = Header("de", "nplurals=2; plural=(n != 1);") +
                            "msgid \"File\"\nmsgstr \"Datei\"\n\n"
                            "msgid \"%d file\"\nmsgid_plural \"%d files\"\n"
                            "msgstr[0] \"%d Datei\"\nmsgstr[1] \"%d Dateien\"\n";

// Three plural forms. For 22, n%10 is 2 and n%100 is not below 20, so form 1 gives "pliki"; 5
// fails the n%10 range and gets form 2, "plików".
const std::string kPolish =
    Header("pl",
           "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 "
           ": 2);") +
    "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d plik\"\n"
    "msgstr[1] \"%d pliki\"\nmsgstr[2] \"%d plików\"\n";

// Each test gets a fresh locale folder and a clean language environment; the module is put
// back to English afterwards.
class I18nTest : public testing::Test {
 protected:
  // An empty override means none, so that KELVRA_LOCALE_DIR below decides the folder.
  void SetUp() override { SetLocaleFolderOverride(""); }
  // Runs before the members are destroyed, so the temporary folder and the cleared variables are
  // still in place while the module goes back to English.
  void TearDown() override {
    SetLocaleFolderOverride("");
    LoadLanguage("C");
    SetRegistryStore(nullptr);
  }

  // An ASSERT in a helper leaves just the helper, not the calling test. The folder is passed as it
  // stands and not normalised, so tests can create odd names.
  void WriteCatalog(const std::string& folder, const std::string& po) {
    ASSERT_EQ(0, test::RunCommand("mkdir -p " +
                                  test::ShellQuote(locale / (folder + "/LC_MESSAGES")))
                     .exitCode);
    test::WriteFile(locale / (folder + "/LC_MESSAGES/default.po"), po);
  }

  // Must be declared before localeDir, whose initialiser uses its path. Destruction runs in
  // reverse, so the variable is restored before the folder goes away.
  test::TScopedTempDir locale;
  TScopedEnv localeDir{"KELVRA_LOCALE_DIR", locale.Path()};
  TScopedEnv kelvraLang{"KELVRA_LANG", std::nullopt};
  TScopedEnv languageList{"LANGUAGE", std::nullopt};
  TScopedEnv lcAll{"LC_ALL", std::nullopt};
  TScopedEnv lcMessages{"LC_MESSAGES", std::nullopt};
  TScopedEnv lang{"LANG", std::nullopt};
};

// A language has two or three letters, so "ast" passes while "x" and "engl" give "". A bad region
// is dropped and the language kept: "es_419" gives "es", and "fr_../x" gives "fr". Script tags
// choose a region for Chinese, and C and POSIX give "".
TEST(NormalizeLanguageCode, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-us.UTF-8", "en_US"}, {"zh-Hant", "zh_TW"},   {"zh_hans_SG", "zh_CN"},
      {"sr_Latn_RS", "sr_RS"},  {"C", ""},              {"POSIX", ""},
      {"posix", ""},            {"c.UTF-8", ""},        {"", ""},
      {"  fr_FR  ", "fr_FR"},   {"de_DE@euro", "de_DE"}, {"FR", "fr"},
      {"ast_ES", "ast_ES"},     {"es_419", "es"},       {"x", ""},
      {"engl_US", ""},          {"e1_US", ""},          {"../etc", ""},
      {"fr_../x", "fr"},        {"pt-br", "pt_BR"},     {"ca-ES-valencia", "ca_ES"},
  };
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(expected, NormalizeLanguageCode(tag)) << "[" << tag << "]";
  }
}

TEST_F(I18nTest, SystemLanguageTakesTheFirstVariableSet) {
  struct TCase {
    const char* label;
    std::optional<std::string> language, lcAllValue, lcMessagesValue, langValue;
    const char* expected;
  };
  // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. A variable set to C ends the search with "",
  // so LC_ALL=C hides LANG=pl_PL, whereas an empty LANGUAGE is passed over.
  const TCase cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"LANG", std::nullopt, std::nullopt, std::nullopt, "pl_PL.UTF-8", "pl_PL"},
      {"LC_MESSAGES over LANG", std::nullopt, std::nullopt, "de_AT", "pl_PL", "de_AT"},
      {"LC_ALL over both", std::nullopt, "it_IT", "de_AT", "pl_PL", "it_IT"},
      {"LANGUAGE first entry", "pt_BR:pt:en", "it_IT", std::nullopt, "pl_PL", "pt_BR"},
      {"empty LANGUAGE entries skipped", ":fr", std::nullopt, std::nullopt, "pl", "fr"},
      {"empty LANGUAGE ignored", "", std::nullopt, std::nullopt, "pl_PL", "pl_PL"},
      {"C means English", std::nullopt, "C", std::nullopt, "pl_PL", ""},
      {"POSIX means English", std::nullopt, std::nullopt, std::nullopt, "POSIX", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // These four are built and undone on each pass, so no case sees the variables of the one
    // before.
    TScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAllValue),
        d("LC_MESSAGES", c.lcMessagesValue), e("LANG", c.langValue);
    EXPECT_EQ(c.expected, SystemLanguage());
  }
}

TEST_F(I18nTest, InstallerLanguageOnlyFromTheHiveNamingThisProgram) {
  const std::string here = TestProgramFolder();
  ASSERT_FALSE(here.empty());
  test::TScopedTempDir other;
  // A second path to the same folder, to show that Path is compared by the folder it leads to and
  // not by its spelling.
  ASSERT_EQ(0, ::symlink(here.c_str(), (other / "link").c_str()));
  using H = TRegistryHive;
  struct TValue {
    H hive;
    const char* name;
    std::string value;
  };
  struct TCase {
    const char* label;
    std::vector<TValue> values;
    const char* expected;
  };
  // The user hive is asked first, but a hive counts just when its Path names this program's
  // folder. Once one matches, it decides even if its LanguageId gives nothing. 5132 shares its low
  // ten bits, 12, with 1036, so it still gives "fr" though its region is not in the table.
  const TCase cases[] = {
      {"nothing registered", {}, ""},
      {"user hive", {{H::kCurrentUser, "LanguageId", "1036"}, {H::kCurrentUser, "Path", here}},
       "fr_FR"},
      {"user hive wins over machine",
       {{H::kCurrentUser, "LanguageId", "1031"}, {H::kCurrentUser, "Path", here},
        {H::kLocalMachine, "LanguageId", "1036"}, {H::kLocalMachine, "Path", here}},
       "de_DE"},
      {"user hive of another folder is passed over",
       {{H::kCurrentUser, "LanguageId", "1031"}, {H::kCurrentUser, "Path", other.Path()},
        {H::kLocalMachine, "LanguageId", "1028"}, {H::kLocalMachine, "Path", here}},
       "zh_TW"},
      {"user hive without Path is passed over",
       {{H::kCurrentUser, "LanguageId", "1031"}, {H::kLocalMachine, "LanguageId", "1045"},
        {H::kLocalMachine, "Path", here}},
       "pl_PL"},
      {"a matching hive decides even with no language",
       {{H::kCurrentUser, "LanguageId", "0"}, {H::kCurrentUser, "Path", here},
        {H::kLocalMachine, "LanguageId", "1036"}, {H::kLocalMachine, "Path", here}},
       ""},
      {"not a number", {{H::kCurrentUser, "LanguageId", "fr"}, {H::kCurrentUser, "Path", here}},
       ""},
      {"Path trimmed, trailing delimiter dropped",
       {{H::kLocalMachine, "LanguageId", " 2052 "}, {H::kLocalMachine, "Path", "  " + here + "/ "}},
       "zh_CN"},
      {"Path through a link to the folder",
       {{H::kCurrentUser, "LanguageId", "1049"}, {H::kCurrentUser, "Path", other / "link"}},
       "ru_RU"},
      {"Path that is only a prefix",
       {{H::kCurrentUser, "LanguageId", "1049"}, {H::kCurrentUser, "Path", here + "x"}}, ""},
      {"sub-language not in the table: language only",
       {{H::kCurrentUser, "LanguageId", "5132"}, {H::kCurrentUser, "Path", here}}, "fr"},
      {"unknown language", {{H::kCurrentUser, "LanguageId", "127"}, {H::kCurrentUser, "Path", here}},
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store per case, so that values set for one case cannot leak into the next.
    auto store = std::make_shared<TFakeRegistry>();
    for (const TValue& v : c.values) store->Set(v.hive, v.name, v.value);
    SetRegistryStore(store);
    EXPECT_EQ(c.expected, InstallerLanguage());
  }
}

// Walks down the order by removing one source at a time: the first argument, KELVRA_LANG, the
// second argument, the installer's language. Blanks around a value are trimmed, and a value of
// nothing but blanks counts as absent.
TEST_F(I18nTest, ResolveLanguageOrder) {
  auto store = std::make_shared<TFakeRegistry>();
  store->Set(TRegistryHive::kCurrentUser, "LanguageId", "1040");
  store->Set(TRegistryHive::kCurrentUser, "Path", TestProgramFolder());
  SetRegistryStore(store);
  {
    TScopedEnv env("KELVRA_LANG", " de ");
    EXPECT_EQ("fr", ResolveLanguage(" fr ", "pl"));
    EXPECT_EQ("de", ResolveLanguage("  ", "pl"));
  }
  {
    TScopedEnv env("KELVRA_LANG", "   ");
    EXPECT_EQ("pl", ResolveLanguage("", " pl "));
    EXPECT_EQ("it_IT", ResolveLanguage("", ""));
  }
  SetRegistryStore(nullptr);
  // With no source left the result is "", which LoadLanguage takes as a request for the system
  // language.
  EXPECT_EQ("", ResolveLanguage("", ""));
}

// The override wins over KELVRA_LOCALE_DIR, which wins over the "locale" folder beside the
// program. Each result ends in a slash, even when the setting had none.
TEST_F(I18nTest, LocaleFolderOrder) {
  EXPECT_EQ(locale.Path() + "/", LocaleFolder());
  SetLocaleFolderOverride("/opt/shell/locale");
  EXPECT_EQ("/opt/shell/locale/", LocaleFolder());
  SetLocaleFolderOverride("");
  TScopedEnv unset("KELVRA_LOCALE_DIR", std::nullopt);
  EXPECT_EQ(TestProgramFolder() + "/locale/", LocaleFolder());
}

TEST_F(I18nTest, FindCatalogFileRegionThenLanguage) {
  WriteCatalog("zh_TW", kFrench);
  WriteCatalog("pt", kFrench);
  WriteCatalog("pt_BR", kFrench);
  WriteCatalog("fr", kFrench);
  // Makes default.po a directory, so a check that the path merely exists would accept it; the "de"
  // row expects no catalogue.
  ASSERT_EQ(0, test::RunCommand("mkdir -p " + test::ShellQuote(locale / "de/LC_MESSAGES/default.po"))
                   .exitCode);  // a folder under the catalogue's name
  const struct {
    const char* code;
    const char* folder;
  } cases[] = {
      {"zh-HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh-Hant", "zh_TW"}, {"zh_SG", ""},
      {"pt_PT", "pt"},    {"pt-BR", "pt_BR"}, {"fr_CA.UTF-8", "fr"}, {"de", ""},
      {"C", ""},          {"POSIX", ""},      {"c.UTF-8", ""},       {"", ""},
      {"../fr", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Starts with a wrong value to show that a failed search clears it.
    std::string folderCode = "stale";
    const std::string path = FindCatalogFile(c.code, &folderCode);
    EXPECT_EQ(c.folder, folderCode);
    if (*c.folder) {
      EXPECT_EQ(locale.Path() + "/" + c.folder + "/LC_MESSAGES/default.po", path);
    } else {
      EXPECT_EQ("", path);
    }
  }
  // Until now zh-HK fell back to zh_TW; with its own folder present, the exact region has to win.
  WriteCatalog("zh_HK", kFrench);
  std::string folderCode;
  FindCatalogFile("zh-HK", &folderCode);
  EXPECT_EQ("zh_HK", folderCode);
}

TEST_F(I18nTest, LoadLanguageInstallsAndTranslates) {
  WriteCatalog("fr", kFrench);
  WriteCatalog("pl", kPolish);
  EXPECT_EQ("en", CurrentLanguage());
  EXPECT_EQ("File", Translate("File"));

  // There is no fr_BE folder, so the search falls back to "fr", and CurrentLanguage reports the
  // folder used, not the code asked for.
  LoadLanguage("fr_BE");
  EXPECT_EQ("fr", CurrentLanguage());
  EXPECT_EQ("Fichier", Translate("File"));
  EXPECT_EQ("Untranslated", Translate("Untranslated"));
  EXPECT_EQ("Open", Translate("Open"));  // only under its context
  // In a PO file the empty msgid holds the header, so a plain lookup of "" would return header
  // text.
  EXPECT_EQ("", Translate(""));
  EXPECT_EQ("%d fichier", TranslatePlural("%d file", "%d files", 0));  // French: 0 is singular
  EXPECT_EQ("%d fichiers", TranslatePlural("%d file", "%d files", 2));
  // Not in the catalogue, so the English rule applies: 0 takes the plural, although French treats
  // 0 as singular.
  EXPECT_EQ("%d others", TranslatePlural("%d other", "%d others", 0));

  LoadLanguage("pl");
  EXPECT_EQ("pl", CurrentLanguage());
  EXPECT_EQ("5 plików", FormatText(TranslatePlural("%d file", "%d files", 5), {5}));
  EXPECT_EQ("22 pliki", FormatText(TranslatePlural("%d file", "%d files", 22), {22}));

  // A failed load does not keep the previous language: Polish was active and English follows.
  LoadLanguage("xx");  // no such catalogue: English
  EXPECT_EQ("en", CurrentLanguage());
  EXPECT_EQ("File", Translate("File"));
}

TEST_F(I18nTest, EmptyCodeMeansTheSystemLanguage) {
  WriteCatalog("fr", kFrench);
  {
    TScopedEnv env("LANG", "fr_FR.UTF-8");
    LoadLanguage("");
    EXPECT_EQ("fr", CurrentLanguage());
  }
  {
    TScopedEnv env("LANG", "fr_FR.UTF-8");
    // LC_ALL is asked before LANG, and C stands for English, so the French catalogue is not loaded
    // although it exists.
    TScopedEnv all("LC_ALL", "C");
    LoadLanguage("");
    EXPECT_EQ("en", CurrentLanguage());
  }
}

TEST_F(I18nTest, CatalogueThatFailsToLoadLeavesEnglish) {
  WriteCatalog("fr", kFrench);
  LoadLanguage("fr");
  // The charset name is unknown, so the file is found but cannot be loaded. French was active
  // before and must not remain.
  WriteCatalog("ru", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=KOI9-NOPE\\n\"\n\n"
                     "msgid \"File\"\nmsgstr \"x\"\n");
  LoadLanguage("ru");
  EXPECT_EQ("en", CurrentLanguage());
  EXPECT_EQ("File", Translate("File"));
}

TEST_F(I18nTest, ReorderedPlaceholdersStillFormatSafely) {
  // "%s sur %d" has the same letters as "%d of %s", so the catalogue accepts it, but the
  // arguments arrive in the English order. The typed formatter prints each as it is.
  WriteCatalog("fr", kFrench);
  LoadLanguage("fr");
  const std::string text = Translate("%d of %s");
  ASSERT_EQ("%s sur %d", text);
  // %s receives the number 3 and %d receives the text, and both print as they are. C's printf
  // would take the 3 for an address.
  EXPECT_EQ("3 sur notes.txt", FormatText(text, {3, "notes.txt"}));
}

TEST_F(I18nTest, LoadLanguageFileNamesItsLanguage) {
  test::TScopedTempDir dir;
  test::WriteFile(dir / "de.po", kGerman);
  test::WriteFile(dir / "nl.po", "msgid \"File\"\nmsgstr \"Bestand\"\n");
  EXPECT_TRUE(LoadLanguageFile(dir / "de.po"));
  EXPECT_EQ("de", CurrentLanguage());
  EXPECT_EQ("Datei", Translate("File"));
  EXPECT_TRUE(LoadLanguageFile(dir / "nl.po"));  // no Language header: the file name
  EXPECT_EQ("nl", CurrentLanguage());
  EXPECT_EQ("Bestand", Translate("File"));
  // Unlike LoadLanguage, loading a named file that fails returns false and leaves the current
  // language in place.
  EXPECT_FALSE(LoadLanguageFile(dir / "missing.po"));
  EXPECT_EQ("nl", CurrentLanguage());
  EXPECT_EQ("Bestand", Translate("File"));
}

TEST_F(I18nTest, CatalogToJson) {
  // Text is compared, so the member order counts too; with no messages the member is an empty
  // object, not null.
  EXPECT_EQ(R"({"language":"en","pluralForms":"","messages":{}})", CatalogToJson().dump());
  // The file holds the escape \xff, which loads as the single byte 0xFF, never valid in UTF-8.
  WriteCatalog("fr", kFrench + "\nmsgid \"Bad\"\nmsgstr \"\\xff\"\n");
  LoadLanguage("fr");
  const nlohmann::ordered_json json = CatalogToJson();
  EXPECT_EQ("fr", json["language"]);
  EXPECT_EQ("nplurals=2; plural=(n > 1);", json["pluralForms"]);
  const nlohmann::ordered_json& messages = json["messages"];
  EXPECT_EQ("Fichier", messages["File"]);
  // A message with plural forms becomes an array under its singular msgid; the others are plain
  // strings.
  EXPECT_EQ(nlohmann::ordered_json::array({"%d fichier", "%d fichiers"}), messages["%d file"]);
  // A message with a context is keyed by context, the byte 0x04 and the msgid, which keeps it
  // apart from a plain "Open".
  EXPECT_EQ("Ouvrir", messages["menu\x04Open"]);
  EXPECT_FALSE(messages.contains("Untranslated"));
  // Invalid UTF-8 from a catalogue is replaced when dumped, never thrown.
  std::string dumped;
  // The library's default handler throws on invalid UTF-8, so the replacing one has to be passed
  // whenever catalogue text is dumped.
  EXPECT_NO_THROW(dumped = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_NE(std::string::npos, dumped.find("\"Bad\":\"\xEF\xBF\xBD\""));
}

TEST_F(I18nTest, ListLanguages) {
  WriteCatalog("fr", kFrench);
  // Brings its own display name in X-Language-Name, and its capital letter shows that codes are
  // sorted without regard to case.
  WriteCatalog("Zz", "msgid \"\"\nmsgstr \"X-Language-Name: Zedish\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n");
  WriteCatalog("de", kGerman);
  WriteCatalog("en", kGerman);  // English is always first and never read
  WriteCatalog("aa", "msgid \"a\"\nmsgstr \"b\"\n");
  WriteCatalog("ru", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=NOPE\\n\"\n");
  // A language folder without a catalogue file must not be listed.
  ASSERT_EQ(0, test::RunCommand("mkdir -p " + test::ShellQuote(locale / "it/LC_MESSAGES")).exitCode);
  // English leads without counts. "aa" has no header, so its code serves as the name. "ru" is left
  // out because its charset cannot be loaded.
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"code":"en","name":"English"},
    {"code":"aa","name":"aa","translated":1,"total":1},
    {"code":"de","name":"Deutsch","translated":2,"total":2},
    {"code":"fr","name":"Français","translated":4,"total":5},
    {"code":"Zz","name":"Zedish","translated":1,"total":1}
  ])");
  EXPECT_EQ(expected.dump(), ListLanguages().dump());
}

TEST_F(I18nTest, TranslateWhileTheLanguageChanges) {
  WriteCatalog("fr", kFrench);
  WriteCatalog("de", kGerman);
  std::atomic<bool> done{false};
  // Readers count wrong answers here, and the main thread checks the total once they have ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // Tests the flag at the end, so each reader makes at least one pass even if the loads finish
      // before it starts.
      do {
        const std::string file = Translate("File");
        const std::string files = TranslatePlural("%d file", "%d files", 3);
        const std::string language = CurrentLanguage();
        // The language may change between the three calls above, so each answer is checked alone.
        // A file name in French beside a German plural is fine; text from no catalogue is not.
        if (file != "File" && file != "Fichier" && file != "Datei") ++bad;
        if (files != "%d files" && files != "%d fichiers" && files != "%d Dateien") ++bad;
        if (language != "en" && language != "fr" && language != "de") ++bad;
        if (CatalogToJson()["messages"].is_null()) ++bad;
      } while (!done.load());
    });
  }
  // Cycles through French, German and English, so a reader can meet a catalogue being replaced as
  // well as one being dropped.
  for (int i = 0; i < 100; ++i) LoadLanguage(i % 3 == 0 ? "fr" : i % 3 == 1 ? "de" : "C");
  done = true;
  // The readers use done and bad by reference, so they must end before the total is read and
  // before these locals go away.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
}  // namespace kelvra
