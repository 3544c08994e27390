/*
 * Feeds PO catalogue texts to TPoCatalog and checks what it stores, counts and reports. Parse or
 * LoadFromFile takes the charset, language and plural rule from the header and the messages from
 * the entries after it; Lookup and LookupPlural then find translations by context and msgid. A bad
 * line or a mismatched placeholder only adds to the error count, whereas a charset that cannot be
 * converted or a path that is not a regular file makes the whole load fail. The last tests run
 * msgfmt and iconv on the same catalogues and compare the outcomes.
 */
#include "KelvraPoCatalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

constexpr const char* kHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Language: fr\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n"
    "\n";

struct TExpectLookup {
  const char* context;
  const char* msgid;
  const char* translation;  // nullptr: not found
};

// The entry count takes in fuzzy, untranslated and refused entries but neither the header nor
// obsolete ones. The translated count takes in only entries with all their forms present and
// accepted, so it can be lower even when no error is counted.
struct TParseCase {
  const char* label;
  std::string po;
  int entries;
  int translated;
  int errors;
  // An empty string demands that no error was recorded, while nullptr skips the check.
  const char* firstError;
  std::vector<TExpectLookup> lookups;
};

const TParseCase kParseCases[] = {
    {"plain entry and continuation lines",
     std::string(kHeader) + "msgid \"Open\"\n\"ing\"\nmsgstr \"Ouv\"\n\"erture\"\n",
     1, 1, 0, "", {{"", "Opening", "Ouverture"}}},
    {"fuzzy entry counted, not stored",
     std::string(kHeader) + "#, fuzzy\nmsgid \"Open\"\nmsgstr \"Ouvrir\"\n", 1, 0, 0, "",
     {{"", "Open", nullptr}}},
    {"fuzzy among other flags",
     std::string(kHeader) + "#, c-format,  Fuzzy ,no-wrap\nmsgid \"Open\"\nmsgstr \"Ouvrir\"\n",
     1, 0, 0, "", {{"", "Open", nullptr}}},
    {"fuzzy flag after a msgstr belongs to the next entry",
     std::string(kHeader) +
         "msgid \"A\"\nmsgstr \"a\"\n#, fuzzy\nmsgid \"B\"\nmsgstr \"b\"\n",
     2, 1, 0, "", {{"", "A", "a"}, {"", "B", nullptr}}},
    {"obsolete entries dropped",
     std::string(kHeader) + "#~ msgid \"Old\"\n#~ msgstr \"Vieux\"\n", 0, 0, 0, "",
     {{"", "Old", nullptr}}},
    {"untranslated entry counted, not stored",
     std::string(kHeader) + "msgid \"Open\"\nmsgstr \"\"\n", 1, 0, 0, "",
     {{"", "Open", nullptr}}},
    {"context keys apart from the plain msgid",
     std::string(kHeader) +
         "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Ouvrir\"\n\n"
         "msgid \"Open\"\nmsgstr \"Ouvert\"\n",
     2, 2, 0, "", {{"menu", "Open", "Ouvrir"}, {"", "Open", "Ouvert"}}},
    {"empty msgid with a context is an entry, not the header",
     std::string(kHeader) + "msgctxt \"x\"\nmsgid \"\"\nmsgstr \"Language: de\\n\"\n", 1, 1, 0,
     "", {{"x", "", "Language: de\n"}}},
    {"msgctxt finishes the entry before it",
     std::string(kHeader) + "msgid \"A\"\nmsgstr \"a\"\nmsgctxt \"c\"\nmsgid \"B\"\nmsgstr \"b\"\n",
     2, 2, 0, "", {{"", "A", "a"}, {"c", "B", "b"}}},
    {"later duplicate wins",
     std::string(kHeader) + "msgid \"A\"\nmsgstr \"one\"\n\nmsgid \"A\"\nmsgstr \"two\"\n", 2, 2,
     0, "", {{"", "A", "two"}}},
    {"plural forms",
     std::string(kHeader) +
         "msgid \"%d file\"\nmsgid_plural \"%d files\"\n"
         "msgstr[0] \"%d fichier\"\nmsgstr[1] \"%d fichiers\"\n",
     1, 1, 0, "", {{"", "%d file", "%d fichier"}}},
    {"missing middle form leaves it empty and not translated",
     "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=3; plural=n%3;\\n\"\n\n"
     "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"a %d\"\nmsgstr[2] \"c %d\"\n",
     1, 0, 0, "", {{"", "%d file", "a %d"}}},
    {"too few forms for the language",
     "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=3; plural=n%3;\\n\"\n\n"
     "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"a %d\"\nmsgstr[1] \"b %d\"\n",
     1, 0, 0, "", {{"", "%d file", "a %d"}}},
    {"plural index 16",
     std::string(kHeader) + "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[16] \"x\"\n", 1, 0, 1,
     "line 9: bad plural index", {}},
    {"plural index not a number",
     std::string(kHeader) + "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[x] \"x\"\n", 1, 0, 1,
     "line 9: bad plural index", {}},
    {"msgstr[ without ]",
     std::string(kHeader) + "msgid \"a\"\nmsgstr[0 \"x\"\n", 1, 0, 1,
     "line 8: unknown keyword msgstr[0", {}},
    {"unknown keyword",
     std::string(kHeader) + "domain \"x\"\nmsgid \"a\"\nmsgstr \"b\"\n", 1, 1, 1,
     "line 7: unknown keyword domain", {{"", "a", "b"}}},
    {"unknown line",
     std::string(kHeader) + "garbage\nmsgid \"a\"\nmsgstr \"b\"\n", 1, 1, 1,
     "line 7: unknown line", {{"", "a", "b"}}},
    {"string without a keyword",
     std::string(kHeader) + "\"stray\"\nmsgid \"a\"\nmsgstr \"b\"\n", 1, 1, 1,
     "line 7: string without a keyword", {{"", "a", "b"}}},
    {"bad strings counted, first kept",
     std::string(kHeader) + "msgid \"a\nmsgstr \"b\"\"c\"\nmsgid \"d\"\nmsgstr \"e\"\n", 1, 1,
     2, "line 7: bad string", {{"", "d", "e"}}},
    {"format signature refused",
     std::string(kHeader) + "msgid \"%d files\"\nmsgstr \"%s fichiers\"\n\nmsgid \"x\"\nmsgstr \"y\"\n",
     2, 1, 1, "line 9: format specs differ from the English: %d files",
     {{"", "%d files", nullptr}, {"", "x", "y"}}},
    {"translation without specifiers accepted",
     std::string(kHeader) + "msgid \"%d file\"\nmsgstr \"Fichier\"\n", 1, 1, 0, "",
     {{"", "%d file", "Fichier"}}},
    {"form may match the plural msgid",
     std::string(kHeader) +
         "msgid \"One file\"\nmsgid_plural \"%d files\"\n"
         "msgstr[0] \"%d fichier\"\nmsgstr[1] \"%d fichiers\"\n",
     1, 1, 0, "", {{"", "One file", "%d fichier"}}},
    {"reordered indexes accepted",
     std::string(kHeader) + "msgid \"%d of %s\"\nmsgstr \"%1:s : %0:d\"\n", 1, 1, 0, "",
     {{"", "%d of %s", "%1:s : %0:d"}}},
    {"extra placeholder refused",
     std::string(kHeader) + "msgid \"%s\"\nmsgstr \"%s %s\"\n", 1, 0, 1,
     "line 8: format specs differ from the English: %s", {{"", "%s", nullptr}}},
    {"refusal names 60 bytes of the msgid",
     std::string(kHeader) + "msgid \"%d " + std::string(70, 'x') + "\"\nmsgstr \"%s\"\n", 1, 0,
     1, nullptr, {}},
    {"escapes",
     std::string(kHeader) + "msgid \"e\"\nmsgstr \"\\t\\\"q\\\"\\n\\101\\x42\\\\\"\n", 1, 1, 0, "",
     {{"", "e", "\t\"q\"\nAB\\"}}},
    {"CR LF line ends and BOM",
     "\xEF\xBB\xBFmsgid \"a\"\r\nmsgstr \"b\"\r\n", 1, 1, 0, "", {{"", "a", "b"}}},
    {"no trailing newline and no blank line",
     "msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"", 2, 2, 0, "",
     {{"", "a", "b"}, {"", "c", "d"}}},
    {"comment lines between keywords",
     "# translator\n#: src/a.cpp:1\nmsgid \"a\"\n#| msgid \"old\"\nmsgstr \"b\"\n", 1, 1, 0, "",
     {{"", "a", "b"}}},
};

TEST(PoCatalog, ParseTable) {
  for (const TParseCase& c : kParseCases) {
    SCOPED_TRACE(c.label);
    TPoCatalog catalog;
    std::string error;
    // Parse succeeds even for the rows that expect errors, since those are counted in the
    // catalogue and do not stop the parse.
    ASSERT_TRUE(catalog.Parse(c.po, &error)) << error;
    EXPECT_EQ(c.entries, catalog.EntryCount());
    EXPECT_EQ(c.translated, catalog.TranslatedCount());
    EXPECT_EQ(c.errors, catalog.ErrorCount());
    if (c.firstError) {
      EXPECT_EQ(c.firstError, catalog.FirstError());
    }
    for (const TExpectLookup& l : c.lookups) {
      SCOPED_TRACE(l.msgid);
      std::string translation;
      // Compares found with expected to be found, so a row with a null translation passes only if
      // the lookup fails.
      EXPECT_EQ(l.translation != nullptr, catalog.Lookup(l.context, l.msgid, &translation));
      if (l.translation) {
        EXPECT_EQ(l.translation, translation);
      }
    }
  }
}

TEST(PoCatalog, RefusalMessageCutsTheMsgidAt60Bytes) {
  TPoCatalog catalog;
  std::string error;
  // 73 bytes long, so the cut at 60 keeps the specifier, the space and 57 of the 70 letters.
  const std::string msgid = "%d " + std::string(70, 'x');
  ASSERT_TRUE(catalog.Parse("msgid \"" + msgid + "\"\nmsgstr \"%s\"\n", &error));
  EXPECT_EQ("line 2: format specs differ from the English: " + msgid.substr(0, 60),
            catalog.FirstError());
}

TEST(PoCatalog, HeaderFields) {
  struct THeaderCase {
    const char* pluralForms;
    int count;
    int64_t ruleAtFive;  // 1 also when the expression fell back to n != 1
  };
  // The count and the expression fall back separately. With nplurals=20 the count becomes 2 but
  // n%20 is kept and gives 5 at 5; with n = 1 as the expression the count stays as written and the
  // rule becomes n != 1. A count that is zero, missing or not a number also becomes 2. Field names
  // match in either case, and the last expression needs no closing semicolon.
  const THeaderCase cases[] = {
      {"nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
       "(n%100<10 || n%100>=20) ? 1 : 2;",
       3, 2},
      {"nplurals=2; plural=n = 1;", 2, 1},
      {"nplurals=3; plural=n%4;", 3, 1},
      {"nplurals=20; plural=n%20;", 2, 5},
      {"NPLURALS=1; PLURAL=0;", 1, 0},
      {"nplurals=x; plural=n*2;", 2, 10},
      {"nplurals=0; plural=n-5;", 2, 0},
      {"plural=n+1", 2, 6},
  };
  for (const THeaderCase& c : cases) {
    SCOPED_TRACE(c.pluralForms);
    TPoCatalog catalog;
    std::string error;
    ASSERT_TRUE(catalog.Parse(std::string("msgid \"\"\nmsgstr \"\"\n\"Language: ru\\n\"\n"
                                          "\"X-Language-Name: Test\\n\"\n\"Plural-Forms: ") +
                                  c.pluralForms + "\\n\"\n",
                              &error));
    // The field comes back as written, even where its count or expression was not accepted.
    EXPECT_EQ(c.pluralForms, catalog.PluralForms());
    EXPECT_EQ(c.count, catalog.PluralCount());
    EXPECT_EQ(c.ruleAtFive, catalog.PluralRule().Evaluate(5));
    EXPECT_EQ("ru", catalog.Language());
    EXPECT_EQ("Test", catalog.LanguageName());
    EXPECT_EQ(0, catalog.EntryCount());
  }
}

TEST(PoCatalog, PluralLookupUsesTheRule) {
  TPoCatalog catalog;
  std::string error;
  ASSERT_TRUE(catalog.Parse(
      "msgid \"\"\nmsgstr \"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 "
      "&& (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n"
      "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d plik\"\n"
      "msgstr[1] \"%d pliki\"\nmsgstr[2] \"%d plików\"\n",
      &error));
  // 22 ends in 2 and its last two digits are not below 20, so it takes form 1, but 12 fails that
  // second condition and takes form 2. The -1 row shows that the sign is kept: -1%10 is -1, which
  // gives form 2, whereas 1 would give form 0.
  const struct {
    int64_t n;
    const char* form;
  } cases[] = {{1, "%d plik"}, {2, "%d pliki"}, {5, "%d plików"}, {22, "%d pliki"},
               {12, "%d plików"}, {0, "%d plików"}, {-1, "%d plików"}};
  for (const auto& c : cases) {
    std::string form;
    ASSERT_TRUE(catalog.LookupPlural("", "%d file", c.n, &form)) << c.n;
    EXPECT_EQ(c.form, form) << c.n;
  }
}

TEST(PoCatalog, EscapedNulDoesNotShiftPluralForms) {
  TPoCatalog catalog;
  std::string error;
  // Without a header the rule is n != 1, so 2 picks form 1 and 1 picks form 0. If forms were kept
  // in one string and split at NUL bytes, the NUL inside the first would make form 1 come out as
  // y.
  ASSERT_TRUE(catalog.Parse("msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\\0y\"\n"
                            "msgstr[1] \"z\"\n",
                            &error));
  std::string form;
  ASSERT_TRUE(catalog.LookupPlural("", "a", 2, &form));
  EXPECT_EQ("z", form);
  ASSERT_TRUE(catalog.LookupPlural("", "a", 1, &form));
  // The explicit length is needed because a string built from the bare literal would end at the
  // NUL.
  EXPECT_EQ(std::string("x\0y", 3), form);
}

TEST(PoCatalog, FormatSpecSignatureTable) {
  // The signature is the conversion letters in lower case and sorted, without flags, widths,
  // precisions or argument indexes. This is why a translation may reorder its arguments: both %d
  // of %s and %1:s has %0:d give ds. A doubled percent sign is consumed as a pair, so %%d gives
  // nothing but %%%d gives d. A percent sign with no complete specifier after it, as in 50% off,
  // adds nothing.
  const struct {
    const char* text;
    const char* signature;
  } cases[] = {
      {"%1:s has %0:d", "ds"}, {"%d of %s", "ds"}, {"100%% done", ""}, {"%", ""},
      {"50% off", ""},         {"%-10.3f %*.*X %.9d %m %n %p %e %g %u", "defgmnpux"},
      {"%q %5 %.s", ""},       {"%S %D", "ds"},  {"%%d", ""},  {"%%%d", "d"},
  };
  for (const auto& c : cases) {
    std::string expected = c.signature;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, FormatSpecSignature(c.text)) << c.text;
  }
}

TEST(PoCatalog, UnquoteTable) {
  // Octal escapes take up to three digits and hex escapes up to two here: \60 gives the digit 0,
  // and \x7z gives the bell character followed by z. An unknown escape such as \q yields the
  // letter alone. The last quote closes the string even after a backslash, which then stays in the
  // text. Blanks may follow the closing quote, but a bare quote inside the string or a missing one
  // at either end is refused.
  const struct {
    const char* quoted;
    bool ok;
    const char* text;
  } cases[] = {
      {"\"\"", true, ""},
      {"\"abc\"  \t", true, "abc"},
      {"\"a\\\"b\"", true, "a\"b"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", true, "\a\b\f\n\r\t\v"},
      {"\"\\101\\60\\7\"", true, "A0\a"},
      {"\"\\x41\\x4a\\x7z\"", true, "AJ\az"},
      {"\"\\q\"", true, "q"},
      {"\"ends with \\\"", true, "ends with \\"},
      {"\"", false, ""},
      {"abc", false, ""},
      {"\"a\"b\"", false, ""},
      {"\"open", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(c.ok, UnquotePoString(c.quoted, &out)) << c.quoted;
    if (c.ok) {
      EXPECT_EQ(c.text, out) << c.quoted;
    }
  }
}

TEST(PoCatalog, LegacyCharsetsAreConverted) {
  // The same byte means different letters depending on the header: E9 is é in ISO-8859-1 but й in
  // CP1251. The byte 80 is the euro sign in windows-1252, though ISO-8859-1 has a control
  // character there.
  const struct {
    const char* charset;
    std::string translation;  // in that charset
    const char* utf8;
  } cases[] = {
      {"ISO-8859-1", "caf\xE9 \xE0 10 \xB0", "café à 10 °"},
      {"windows-1252", "\x80 5 \x93ok\x94", "€ 5 “ok”"},
      {"CP1251", "\xD4\xE0\xE9\xEB", "Файл"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    TPoCatalog catalog;
    std::string error;
    ASSERT_TRUE(catalog.Parse(std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; "
                                          "charset=") +
                                  c.charset + "\\n\"\n\nmsgid \"x\"\nmsgstr \"" +
                                  c.translation + "\"\n",
                              &error))
        << error;
    std::string translation;
    ASSERT_TRUE(catalog.Lookup("", "x", &translation));
    EXPECT_EQ(c.utf8, translation);
  }
}

TEST(PoCatalog, UnconvertibleCatalogueFails) {
  TPoCatalog catalog;
  std::string error;
  // An unknown charset fails the parse outright, and the message must name it so that the user can
  // find the faulty header.
  EXPECT_FALSE(catalog.Parse("msgid \"\"\nmsgstr \"Content-Type: text/plain; "
                             "charset=no-such-charset\\n\"\n",
                             &error));
  EXPECT_NE(std::string::npos, error.find("no-such-charset")) << error;
  // Emptied so that the next check can only be met by a message from the second parse.
  error.clear();
  // E9 lies outside ASCII, so a charset that is known still fails when the text does not keep to
  // it.
  EXPECT_FALSE(catalog.Parse("msgid \"\"\nmsgstr \"Content-Type: text/plain; "
                             "charset=ASCII\\n\"\n\nmsgid \"x\"\nmsgstr \"caf\xE9\"\n",
                             &error));
  EXPECT_NE(std::string::npos, error.find("byte")) << error;
  // The untouched template charset counts as none.
  EXPECT_TRUE(catalog.Parse("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=CHARSET\\n\"\n",
                            &error));
}

TEST(PoCatalog, LoadFromFileRefusesWhatIsNotAFile) {
  test::TScopedTempDir dir;
  TPoCatalog catalog;
  std::string error;
  EXPECT_FALSE(catalog.LoadFromFile(dir / "missing.po", &error));
  EXPECT_NE(std::string::npos, error.find("missing.po"));
  // A directory exists and can often be opened, so testing for existence alone would not be
  // enough.
  EXPECT_FALSE(catalog.LoadFromFile(dir.Path(), &error));
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // loader that simply opened the path would hang the test.
  ASSERT_EQ(0, test::RunCommand("mkfifo " + test::ShellQuote(dir / "fifo.po")).exitCode);
  EXPECT_FALSE(catalog.LoadFromFile(dir / "fifo.po", &error));  // refused, not waited on
  EXPECT_NE(std::string::npos, error.find("not a regular file"));
}

TEST(PoCatalog, NoCrashOnTruncationsOfARealCatalogue) {
  // The last form ends in \x with no hex digit after it, so even the full text holds an incomplete
  // escape.
  const std::string po = std::string(kHeader) +
                         "#, c-format\nmsgctxt \"c\"\nmsgid \"%d file\"\nmsgid_plural \"%d files\"\n"
                         "msgstr[0] \"%d fichier\\n\"\nmsgstr[1] \"%d fichiers\\x\"\n";
  // Cuts after every byte, from the empty text to the whole one, and so through keywords, quotes,
  // escapes and the header. The result of Parse is ignored because only getting through without a
  // crash matters.
  for (std::size_t cut = 0; cut <= po.size(); ++cut) {
    TPoCatalog catalog;
    std::string error;
    catalog.Parse(po.substr(0, cut), &error);
  }
  SUCCEED();
}

// A catalogue that GNU msgfmt itself accepts must read here without a single error, with the
// counts msgfmt's statistics report.
TEST(PoCatalog, AgreesWithMsgfmtOnAValidCatalogue) {
  test::TScopedTempDir dir;
  // Holds one entry of each kind that the counts must tell apart: three translated, one fuzzy and
  // one untranslated make five, and the header and the obsolete entry are left out.
  const std::string po =
      "# Polish translation.\n"
      "msgid \"\"\n"
      "msgstr \"\"\n"
      "\"Project-Id-Version: test 1.0\\n\"\n"
      "\"Language: pl\\n\"\n"
      "\"MIME-Version: 1.0\\n\"\n"
      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Content-Transfer-Encoding: 8bit\\n\"\n"
      "\"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && "
      "(n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n"
      "\n"
      "#: src/a.cpp:10\n"
      "#, c-format\n"
      "msgid \"Piece %d of %s\"\n"
      "msgstr \"Część %d z %s\"\n"
      "\n"
      "#, c-format\n"
      "msgid \"%d file\"\n"
      "msgid_plural \"%d files\"\n"
      "msgstr[0] \"%d plik\"\n"
      "msgstr[1] \"%d pliki\"\n"
      "msgstr[2] \"%d plików\"\n"
      "\n"
      "msgctxt \"menu\"\n"
      "msgid \"Open\"\n"
      "msgstr \"Otwórz\"\n"
      "\n"
      "#, fuzzy\n"
      "msgid \"Close\"\n"
      "msgstr \"Zamknij\"\n"
      "\n"
      "msgid \"Untranslated\"\n"
      "msgstr \"\"\n"
      "\n"
      "#~ msgid \"Old\"\n"
      "#~ msgstr \"Stary\"\n";
  test::WriteFile(dir / "pl.po", po);
  // LC_ALL=C keeps the statistics in English for the text search below, and 2>&1 is needed because
  // msgfmt writes them to standard error.
  const test::TCommandResult msgfmt = test::RunCommand(
      "LC_ALL=C msgfmt --check-format --statistics -o /dev/null " + test::ShellQuote(dir / "pl.po") +
      " 2>&1");
  ASSERT_EQ(0, msgfmt.exitCode) << msgfmt.output;
  EXPECT_NE(std::string::npos, msgfmt.output.find("3 translated messages, 1 fuzzy translation, "
                                                  "1 untranslated message"))
      << msgfmt.output;

  TPoCatalog catalog;
  std::string error;
  ASSERT_TRUE(catalog.LoadFromFile(dir / "pl.po", &error)) << error;
  EXPECT_EQ(0, catalog.ErrorCount()) << catalog.FirstError();
  EXPECT_EQ(5, catalog.EntryCount());
  EXPECT_EQ(3, catalog.TranslatedCount());
  EXPECT_EQ(3, catalog.PluralCount());
  std::string text;
  // 24 ends in 4 and is not in the teens, so the rule gives 1 and the second form is returned.
  ASSERT_TRUE(catalog.LookupPlural("", "%d file", 24, &text));
  EXPECT_EQ("%d pliki", text);
  ASSERT_TRUE(catalog.Lookup("menu", "Open", &text));
  EXPECT_EQ("Otwórz", text);
}

// The same catalogue converted by iconv to Windows-1252 (its header saying so) reads to the same
// entries, keys and translations alike; msgfmt accepts both files.
TEST(PoCatalog, Cp1252CopyMadeByIconvReadsTheSame) {
  test::TScopedTempDir dir;
  // Some literals are split right after a hex escape because the next letter, f or e, is itself a
  // hex digit and would be read as part of the escape.
  const std::string po =
      "msgid \"\"\n"
      "msgstr \"\"\n"
      "\"Language: fr\\n\"\n"
      "\"MIME-Version: 1.0\\n\"\n"
      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Content-Transfer-Encoding: 8bit\\n\"\n"
      "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n"
      "\n"
      "#, c-format\n"
      "msgid \"Price: %d \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9C" "final\xE2\x80\x9D\"\n"
      "msgstr \"Prix\xC2\xA0: %d \xE2\x82\xAC \xE2\x80\x93 \xC2\xAB" "final\xC2\xBB\"\n"
      "\n"
      "#, c-format\n"
      "msgid \"%d file\"\n"
      "msgid_plural \"%d files\"\n"
      "msgstr[0] \"%d fichier cr\xC3\xA9\xC3\xA9\"\n"
      "msgstr[1] \"%d fichiers cr\xC3\xA9\xC3\xA9s\"\n"
      "\n"
      "msgctxt \"Men\xC3\xBC\"\n"
      "msgid \"Stra\xC3\x9F" "e\"\n"
      "msgstr \"Rue \xE2\x80\xA6 \xC5\x93uvre\"\n"
      "\n"
      "#, fuzzy\n"
      "msgid \"Close\"\n"
      "msgstr \"Ferm\xC3\xA9\"\n";
  test::WriteFile(dir / "utf8.po", po);
  // The header is changed before the conversion, because the loader decodes the file by the
  // charset named there. The exit status is that of iconv, the last command in the pipe, which
  // fails if a character has no place in CP1252.
  const test::TCommandResult iconv = test::RunCommand(
      "sed 's/charset=UTF-8/charset=CP1252/' " + test::ShellQuote(dir / "utf8.po") +
      " | iconv -f UTF-8 -t CP1252 > " + test::ShellQuote(dir / "cp1252.po") + " 2>&1");
  ASSERT_EQ(0, iconv.exitCode) << iconv.output;
  const std::string converted = test::ReadFile(dir / "cp1252.po");
  // Looks for the euro sign, the dash and the curly quotes as single bytes. Without this, a copy
  // left in UTF-8 could make the comparison below pass with no conversion tested.
  ASSERT_NE(std::string::npos, converted.find("\x80 \x96 \x93" "final\x94")) << "not CP1252";

  TPoCatalog original, fromCp1252;
  std::string error;
  ASSERT_TRUE(original.LoadFromFile(dir / "utf8.po", &error)) << error;
  ASSERT_TRUE(fromCp1252.LoadFromFile(dir / "cp1252.po", &error)) << error;
  EXPECT_EQ(0, original.ErrorCount()) << original.FirstError();
  EXPECT_EQ(0, fromCp1252.ErrorCount()) << fromCp1252.FirstError();
  // Four entries are read but the fuzzy one is not stored.
  EXPECT_EQ(3u, original.Messages().size());
  EXPECT_EQ(original.Messages(), fromCp1252.Messages());
  EXPECT_EQ(original.EntryCount(), fromCp1252.EntryCount());
  EXPECT_EQ(original.TranslatedCount(), fromCp1252.TranslatedCount());
  EXPECT_EQ(original.PluralForms(), fromCp1252.PluralForms());
  std::string text;
  // The context and msgid are converted too, so a UTF-8 key finds an entry that came from a CP1252
  // file.
  ASSERT_TRUE(fromCp1252.Lookup("Men\xC3\xBC", "Stra\xC3\x9F" "e", &text));
  EXPECT_EQ("Rue \xE2\x80\xA6 \xC5\x93uvre", text);

  for (const char* file : {"utf8.po", "cp1252.po"}) {
    const test::TCommandResult msgfmt = test::RunCommand(
        "LC_ALL=C msgfmt --check-format -o /dev/null " + test::ShellQuote(dir / file) + " 2>&1");
    EXPECT_EQ(0, msgfmt.exitCode) << file << ": " << msgfmt.output;
  }
}

// Entries whose placeholders msgfmt --check-format refuses are refused here too.
TEST(PoCatalog, AgreesWithMsgfmtOnFormatRefusals) {
  const struct {
    const char* msgid;
    const char* msgstr;
    bool accepted;
  } cases[] = {
      {"%d files", "%d fichiers", true},
      {"%d files in %s", "%d fichiers dans %s", true},
      {"%d files", "%s fichiers", false},
      {"%s", "%s %s", false},
      {"%u bytes", "%f octets", false},
      {"%x", "%d", false},
  };
  test::TScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msgid + std::string(" -> ") + c.msgstr);
    // msgfmt checks placeholders only in entries flagged c-format, so the flag is needed for the
    // two to be comparable. The catalogue itself compares them with or without it.
    const std::string po = std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; "
                                       "charset=UTF-8\\n\"\n\n#, c-format\nmsgid \"") +
                           c.msgid + "\"\nmsgstr \"" + c.msgstr + "\"\n";
    test::WriteFile(dir / "x.po", po);
    const test::TCommandResult msgfmt = test::RunCommand(
        "LC_ALL=C msgfmt --check-format -o /dev/null " + test::ShellQuote(dir / "x.po") + " 2>/dev/null");
    EXPECT_EQ(c.accepted, msgfmt.exitCode == 0);
    TPoCatalog catalog;
    std::string error;
    // Parse returns true for the refused pairs as well; the refusal shows in the failed lookup and
    // the single counted error.
    ASSERT_TRUE(catalog.Parse(po, &error));
    std::string translation;
    EXPECT_EQ(c.accepted, catalog.Lookup("", c.msgid, &translation));
    EXPECT_EQ(c.accepted ? 0 : 1, catalog.ErrorCount());
  }
}

}  // namespace
}  // namespace kelvra
