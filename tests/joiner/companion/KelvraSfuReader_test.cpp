/*
 * Checks how a description's text becomes a TMorvelCompanion: value escapes, sections, piece
 * lines, dates and options, and which faults stop the reading and which only leave a warning or a
 * default. Most cases edit one section of a good TDescription, hand its text to ParseCompanion and
 * look at the error or the parsed fields. The file tests go through ReadCompanion, which adds the
 * errors of opening and reading. The round trip at the end writes a set with the writer and
 * expects the reader to give back the same values.
 */
#include "KelvraSfuReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "KelvraFileAPI.h"
#include "KelvraSfuDesc.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// ---- Values -----------------------------------------------------------------------------------

TEST(SfuReaderValues, UnescapeValue) {
  struct Case { const char* label; std::string written; std::string read; };
  // An escape that is not complete or not known stays exactly as written, backslash included. For
  // example \x followed by two backslashes gives \x and one backslash: the x finds no hex digits
  // and is kept, and the pair after it is then read as an escape of its own.
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"backslash", "a\\\\b", "a\\b"},
      {"line break is CR LF", "a\\nb", "a\r\nb"},
      {"edge spaces", "\\sa\\s", " a "},
      {"hex byte", "\\x09\\x7C\\x7c", "\t||"},
      {"hex needs two digits", "\\x4", "\\x4"},
      {"hex with a non-digit", "\\xG1z", "\\xG1z"},
      {"hex with one digit then text", "\\x4z", "\\x4z"},
      {"x then an escape", "\\x\\\\", "\\x\\"},
      {"unknown escape keeps both", "\\q\\t", "\\q\\t"},
      {"final lone backslash", "ab\\", "ab\\"},
      {"escaped backslash before n", "\\\\n", "\\n"},
      {"UTF-8 untouched", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"NUL byte", "a\\x00b", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.read, UnescapeValue(c.written));
  }
}

TEST(SfuReaderValues, EveryEscapeOfTheWriterReadsBack) {
  std::string all;
  // Holds every byte value once, with LF (10) and CR (13) apart from each other. Each of the two
  // becomes CR LF, so 256 bytes go in and 258 are expected back.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Line breaks come back as CR LF; everything else as it was.
  std::string expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
    expected += (all[i] == '\r' || all[i] == '\n') ? std::string("\r\n") : std::string(1, all[i]);
  }
  // The extra texts are those that a trimming reader or an unescaped backslash would damage: edge
  // spaces, spaces only and a lone backslash.
  for (const std::string& text : {all, std::string(" x "), std::string("  "), std::string("\\")}) {
    std::string want = text == all ? expected : text;
    EXPECT_EQ(want, UnescapeValue(EscapeValue(text)));
  }
}

TEST(SfuReaderValues, ReadBoolOption) {
  const TIniFile ini("[options]\r\na=1\r\nb=0\r\nc=yes\r\nd=10\r\ne=\r\n");
  struct Case { const char* key; bool def; bool want; };
  // Only 1 and 0 decide. Other text, an empty value and a missing key give the default, which is
  // why c and missing appear with both defaults.
  const Case cases[] = {{"a", false, true}, {"b", true, false}, {"c", false, false},
                        {"c", true, true},  {"d", false, false}, {"e", true, true},
                        {"missing", true, true}, {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.want, ReadBoolOption(ini, c.key, c.def));
  }
}

// ---- Descriptions -----------------------------------------------------------------------------

constexpr const char* kIni = "/sets/Morvel.ini";

// A good description kept as one text per section, so that a case can replace one part and leave
// the rest valid. The two flags leave out a whole section, header included, which is not the same
// as an empty section.
struct TDescription {
  std::string morvel = "format=1\r\nprogram=Morvel\r\n";
  std::string set = "id=abc\r\ntitle=T\r\ncreated=2024-01-15 10:20:30\r\n";
  std::string source = "name=file.bin\r\nsize=100\r\npieceCount=2\r\n";
  std::string options;
  std::string pieces = "1=file.bin.001|60|0000ABCD\r\n2=file.bin.002|40|1234\r\n";
  bool withSource = true;
  bool withPieces = true;

  std::string Text() const {
    // Every section starts on a new line even when an edited field lacks its final line break,
    // because one is added after each field but the last.
    std::string t = "[morvel]\r\n" + morvel + "\r\n[set]\r\n" + set + "\r\n";
    if (withSource) t += "[source]\r\n" + source + "\r\n";
    t += "[options]\r\n" + options + "\r\n";
    if (withPieces) t += "[pieces]\r\n" + pieces;
    return t;
  }
};

// Builds the expected time in the local zone, as the reader must, so the date cases hold in
// whatever zone the tests run.
std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  // struct tm counts years from 1900 and months from 0, so 2024-01-15 is stored as 124, 0, 15.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return ::mktime(&t);
}

// Looks for a part of a warning, so the cases fix the names in it and not its full wording.
bool HasWarningWith(const TMorvelCompanion& c, const std::string& part) {
  for (const std::string& w : c.warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

// One description, changed by edit, with its outcome. A case with an error expects that exact
// message and its check is not run; check may be left empty.
struct TReadCase {
  const char* label;
  std::function<void(TDescription&)> edit;
  std::string error;  // empty: reading succeeds
  std::function<void(const TMorvelCompanion&)> check;
};

// A bad piece line stops the reading and is quoted in the error with its control bytes shown as ?.
// Other bad values do not stop it: sizes, dates and options fall back to a default, and names are
// reduced or replaced with a warning.
const TReadCase kReadCases[] = {
    // Sections and piece lines that stop reading.
    {"no [pieces]", [](TDescription& d) { d.withPieces = false; },
     "Not a Self-Uniting description (no [source] or [pieces] section): /sets/Morvel.ini", {}},
    {"no [source]", [](TDescription& d) { d.withSource = false; },
     "Not a Self-Uniting description (no [source] or [pieces] section): /sets/Morvel.ini", {}},
    {"empty [pieces]", [](TDescription& d) { d.pieces = ""; },
     "No piece listed in /sets/Morvel.ini", {}},
    {"only plain entries", [](TDescription& d) { d.pieces = "file.bin.001\r\n"; },
     "No piece listed in /sets/Morvel.ini", {}},
    {"key 0", [](TDescription& d) { d.pieces = "0=a|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 0=a|1|0", {}},
    {"key not a number", [](TDescription& d) { d.pieces = "1=a|1|0\r\nx=b|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: x=b|1|0", {}},
    {"negative key", [](TDescription& d) { d.pieces = "-2=a|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: -2=a|1|0", {}},
    {"key beyond 32 bits", [](TDescription& d) { d.pieces = "4294967297=a|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 4294967297=a|1|0", {}},
    {"control bytes are shown as ?", [](TDescription& d) { d.pieces = "1=a\x1B[2J|1\x07x\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=a?[2J|1?x", {}},
    {"one bar", [](TDescription& d) { d.pieces = "1=a|1\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=a|1", {}},
    {"no name", [](TDescription& d) { d.pieces = "1=|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=|1|0", {}},
    {"name is ..", [](TDescription& d) { d.pieces = "1=sub/..|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=sub/..|1|0", {}},
    {"name ends in a slash", [](TDescription& d) { d.pieces = "1=sub/|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=sub/|1|0", {}},
    {"name with a NUL byte", [](TDescription& d) { d.pieces = "1=a\\x00b|1|0\r\n"; },
     "Invalid piece line in /sets/Morvel.ini: 1=a\\x00b|1|0", {}},

    // Pieces that read.
    {"pieces sorted, count from the list",
     [](TDescription& d) {
       // Leaves out pieceCount, so the count of 3 checked below can come only from the list.
       d.source = "name=f\r\n";
       d.pieces = "3=c|3|3\r\n1=a|1|1\r\n2=b|2|2\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       ASSERT_EQ(3u, c.pieces.size());
       EXPECT_EQ("a", c.pieces[0].name);
       EXPECT_EQ("b", c.pieces[1].name);
       EXPECT_EQ("c", c.pieces[2].name);
       EXPECT_EQ(3u, c.set.pieceCount);
     }},
    {"equal numbers keep their order",
     [](TDescription& d) { d.pieces = "2=x|1|0\r\n1=first|1|0\r\n1=second|1|0\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       // A repeated number is not an error and drops nothing. The two pieces numbered 1 come
       // before number 2 in the order in which they were written, so the sort must be stable.
       ASSERT_EQ(3u, c.pieces.size());
       EXPECT_EQ("first", c.pieces[0].name);
       EXPECT_EQ("second", c.pieces[1].name);
     }},
    {"size and CRC fields",
     [](TDescription& d) {
       // A size that is empty or not a number reads as -1, and a CRC that is not hex reads as 0;
       // neither makes the line invalid. Hex digits count in either case.
       d.pieces = "1=a||ZZ\r\n2=b|12|0badF00D\r\n3=c|-|123456789\r\n4=d|7|FFFFFFFF\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       ASSERT_EQ(4u, c.pieces.size());
       EXPECT_EQ(-1, c.pieces[0].size);
       EXPECT_EQ(0u, c.pieces[0].crc32);
       EXPECT_EQ(12, c.pieces[1].size);
       EXPECT_EQ(0x0BADF00Du, c.pieces[1].crc32);
       EXPECT_EQ(-1, c.pieces[2].size);
       EXPECT_EQ(0u, c.pieces[2].crc32);  // nine digits do not fit
       EXPECT_EQ(0xFFFFFFFFu, c.pieces[3].crc32);
     }},
    {"escaped names: bar, backslash, edge spaces, tab",
     [](TDescription& d) { d.pieces = "1=\\sa\\x7Cb\\\\c\\x09d\\s|1|0\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       // The line is cut at its bars before the name is unescaped, so a bar written as \x7C stays
       // in the name and does not start a new field.
       EXPECT_EQ(" a|b\\c\td ", c.pieces[0].name);
       EXPECT_TRUE(c.warnings.empty());
     }},
    {"piece name with a folder part",
     [](TDescription& d) { d.pieces = "1=../../etc/f.001|1|0\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       // Only the last part of the path is kept, so a piece name cannot lead out of the
       // description's folder.
       EXPECT_EQ("f.001", c.pieces[0].name);
       EXPECT_TRUE(HasWarningWith(c, "\"f.001\" is used instead"));
     }},

    // [source].
    {"name with a folder", [](TDescription& d) { d.source = "name=sub/dir/out.txt\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("out.txt", c.set.name);
       EXPECT_TRUE(HasWarningWith(c, "\"out.txt\" is used instead"));
       EXPECT_EQ(-1, c.set.size);
       EXPECT_EQ(2u, c.set.pieceCount);  // pieceCount absent: the listed pieces
     }},
    {"empty name", [](TDescription& d) { d.source = "name=\r\nsize=x\r\npieceCount=-4\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       // With no name given, a fixed one takes its place. The size x and the count -4 are not
       // valid either, and give -1 and the number of listed pieces.
       EXPECT_EQ("united", c.set.name);
       EXPECT_TRUE(HasWarningWith(c, "\"united\" is used instead"));
       EXPECT_EQ(-1, c.set.size);
       EXPECT_EQ(2u, c.set.pieceCount);
     }},
    {"source values",
     [](TDescription& d) {
       // NAME shows that the case of a key does not matter, and the size is above what 32 bits can
       // hold.
       d.source = "NAME=a\\sb\r\nsize=5000000000\r\nsha256=\\x41\r\npieceCount=7\r\n"
                  "pieceMask={name}\\x7C{num}\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("a b", c.set.name);
       EXPECT_EQ(5000000000, c.set.size);
       EXPECT_EQ("\\x41", c.set.sha256);  // as written
       // A valid pieceCount wins over the list, which has only two pieces here.
       EXPECT_EQ(7u, c.set.pieceCount);
       EXPECT_EQ("{name}|{num}", c.set.pieceMask);
       EXPECT_TRUE(c.warnings.empty());
     }},

    // Dates.
    {"created", [](TDescription&) {}, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(Local(2024, 1, 15, 10, 20, 30), c.set.created); }},
    {"created on a leap day",
     [](TDescription& d) { d.set = "created=2024-02-29 23:59:59\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(Local(2024, 2, 29, 23, 59, 59), c.set.created); }},
    {"30th of February", [](TDescription& d) { d.set = "created=2024-02-30 10:00:00\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"29th of February, not a leap year",
     [](TDescription& d) { d.set = "created=2023-02-29 10:00:00\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"hour 25", [](TDescription& d) { d.set = "created=2024-01-01 25:00:00\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"month 13", [](TDescription& d) { d.set = "created=2024-13-01 10:00:00\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"year 0", [](TDescription& d) { d.set = "created=0000-01-01 10:00:00\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"18 characters", [](TDescription& d) { d.set = "created=2024-01-01 10:00:0\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},
    {"letters in a field", [](TDescription& d) { d.set = "created=2024-0a-01 10:00:00\r\n"; },
     "", [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.set.created); }},

    // Options.
    {"defaults", [](TDescription&) {}, "",
     [](const TMorvelCompanion& c) {
       TMorvelCompanionOptions want = DefaultCompanionOptions();
       // Comes from the program key of [morvel]; the other options must equal the defaults because
       // [options] is empty.
       want.programName = "Morvel";
       EXPECT_EQ(want, c.options);
       EXPECT_EQ(1, c.format);
     }},
    {"destination 9", [](TDescription& d) { d.options = "destination=9\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(3, c.options.destination); }},
    {"destination -1", [](TDescription& d) { d.options = "destination=-1\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(3, c.options.destination); }},
    {"destination text", [](TDescription& d) { d.options = "destination=four\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(3, c.options.destination); }},
    {"destinations 0 and 5", [](TDescription& d) { d.options = "destination=0\r\n"; }, "",
     [](const TMorvelCompanion& c) { EXPECT_EQ(0, c.options.destination); }},
    {"Booleans",
     [](TDescription& d) {
       // "yes" and "true" are not 1, so silent and lockDestination keep their default of false.
       // The spaces around the 1 of openAfter are cut off before it is read.
       d.options = "silent=yes\r\naskOverwrite=0\r\nautoStart=1\r\nlockDestination=true\r\n"
                   "openAfter= 1 \r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       EXPECT_FALSE(c.options.silent);
       EXPECT_FALSE(c.options.askOverwrite);
       EXPECT_TRUE(c.options.autoStart);
       EXPECT_FALSE(c.options.lockDestination);
       EXPECT_TRUE(c.options.openAfter);
       EXPECT_TRUE(c.options.ignoreSize);  // never read
     }},
    {"texts", [](TDescription& d) {
       // Shows that these texts are unescaped: the line break in welcome becomes CR LF, \s keeps
       // the edge spaces of about, and the doubled backslash of messageAtEnd becomes one. Quotes
       // in openParams pass through untouched.
       d.options = "welcome=Hi\\nthere\r\nabout=\\sA\\s\r\nopenParams=--x \"a b\"\r\n"
                   "messageAtStart=s\r\nmessageAtEnd=e\\\\\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("Hi\r\nthere", c.options.welcome);
       EXPECT_EQ(" A ", c.options.aboutMessage);
       EXPECT_EQ("--x \"a b\"", c.options.openParams);
       EXPECT_EQ("s", c.options.messageAtStart);
       EXPECT_EQ("e\\", c.options.messageAtEnd);
     }},
    {"file values reduced to a name beside the description",
     [](TDescription& d) {
       d.options = "headerImage=../../img/top.png\r\nlanguageFile=/usr/share/de.po\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("top.png", c.options.headerImage);
       EXPECT_EQ("de.po", c.options.languageFile);
       EXPECT_TRUE(HasWarningWith(c, "headerImage \"../../img/top.png\""));
       EXPECT_TRUE(HasWarningWith(c, "languageFile \"/usr/share/de.po\""));
     }},
    {"file values that name no file",
     [](TDescription& d) { d.options = "headerImage=..\r\nlanguageFile=x/\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("", c.options.headerImage);
       EXPECT_EQ("", c.options.languageFile);
       // One warning for each value: ".." and a path that ends in a slash leave no file name, so
       // both options become empty.
       EXPECT_EQ(2u, c.warnings.size());
     }},
    {"control bytes make folder and file values invalid",
     [](TDescription& d) {
       // The escapes are decoded first: \n becomes a line break, and \x1B and \x7F become control
       // bytes. Each value is then emptied with a warning, and the rest of the description is
       // still read.
       d.options = "destination=5\r\ncustomFolder=/tmp/a\\nb\r\nheaderImage=a\\x1Bb.png\r\n"
                   "languageFile=de\\x7F.po\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       EXPECT_EQ("", c.options.customFolder);
       EXPECT_EQ("", c.options.headerImage);
       EXPECT_EQ("", c.options.languageFile);
       EXPECT_TRUE(HasWarningWith(c, "customFolder"));
       EXPECT_TRUE(HasWarningWith(c, "headerImage"));
       EXPECT_TRUE(HasWarningWith(c, "languageFile"));
     }},
    {"plain values kept", [](TDescription& d) {
       d.options = "destination=5\r\ncustomFolder=\\s/data/my set\\\\x\r\nheaderImage=top.png\r\n";
     },
     "",
     [](const TMorvelCompanion& c) {
       // The leading space is part of the folder's name at this stage, because it was written as
       // \s and not as plain blank space.
       EXPECT_EQ(" /data/my set\\x", c.options.customFolder);
       EXPECT_EQ("top.png", c.options.headerImage);
       EXPECT_TRUE(c.warnings.empty());
     }},
    {"format and program as written",
     [](TDescription& d) { d.morvel = "FORMAT=2\r\nProgram=my\\sjoiner\r\n"; }, "",
     [](const TMorvelCompanion& c) {
       // A format other than 1 is accepted and passed on. The program name is not unescaped, so
       // its \s stays two characters.
       EXPECT_EQ(2, c.format);
       EXPECT_EQ("my\\sjoiner", c.options.programName);
     }},
};

TEST(SfuReader, Cases) {
  for (const TReadCase& c : kReadCases) {
    SCOPED_TRACE(c.label);
    TDescription d;
    c.edit(d);
    TMorvelCompanion companion;
    std::string error;
    // The text is passed in directly, so the path in kIni serves only for the messages and needs
    // no file behind it.
    const bool ok = ParseCompanion(d.Text(), kIni, companion, &error);
    if (!c.error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(c.error, error);
      // What the companion holds after a failed read is not looked at.
      continue;
    }
    ASSERT_TRUE(ok) << error;
    if (c.check) c.check(companion);
  }
}

// A file written on another system: LF or lone CR line ends and a byte order mark.
TEST(SfuReader, LineEndsAndByteOrderMark) {
  // The byte order mark stands right before [source], so a reader that kept it would miss that
  // header and refuse the file. The text also shows that [morvel], [set] and [options] may be
  // absent.
  for (const std::string eol : {"\n", "\r"}) {
    const std::string text = "\xEF\xBB\xBF[source]" + eol + "name=a" + eol + "[pieces]" + eol +
                             "1=a.001|1|0" + eol;
    TMorvelCompanion c;
    std::string error;
    ASSERT_TRUE(ParseCompanion(text, kIni, c, &error)) << error;
    EXPECT_EQ("a", c.set.name);
    EXPECT_EQ("a.001", c.pieces.at(0).name);
  }
}

// Every prefix of a good description reads or is refused with a reason, never crashes.
TEST(SfuReader, TruncatedDescriptions) {
  TDescription d;
  // Adds a broken hex escape and an image path with a folder, so that the cuts also fall within
  // these two kinds of value.
  d.options = "welcome=\\x4\r\nheaderImage=a/b\r\n";
  const std::string text = d.Text();
  // Runs from the empty text up to and including the whole one, cutting inside headers, keys,
  // escapes and line ends.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    TMorvelCompanion c;
    std::string error;
    if (!ParseCompanion(text.substr(0, n), kIni, c, &error)) {
      EXPECT_FALSE(error.empty()) << n;
    }
  }
}

// ---- Files --------------------------------------------------------------------------------------

TEST(SfuReaderFile, MissingUnreadableAndGood) {
  TScopedTempDir dir;
  TMorvelCompanion c;
  std::string error;
  EXPECT_FALSE(ReadCompanion(dir / "none.ini", c, &error));
  EXPECT_EQ("File not found: " + (dir / "none.ini"), error);

  // A folder can be found but not read, so the error carries the system's reason instead of "File
  // not found".
  EXPECT_FALSE(ReadCompanion(dir.Path(), c, &error));  // a folder
  EXPECT_EQ("Cannot read " + dir.Path() + ": " + std::strerror(EISDIR), error);

  const std::string fifo = dir / "fifo.ini";
  // Opening a FIFO for reading normally blocks until a writer comes, and here none does, so a
  // reader without a check for it would hang the test.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(ReadCompanion(fifo, c, &error));  // refused, never waited on
  EXPECT_EQ(0u, error.find("Cannot read "));

  const std::string ini = dir / "Morvel.ini";
  WriteFile(ini, TDescription().Text());
  // Returns the error with which an operation should fail, or 0 to let it go on. Unlike file
  // modes, this also works when the tests run as root.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Open && path == ini ? EACCES : 0;
  });
  EXPECT_FALSE(ReadCompanion(ini, c, &error));
  // Must be cleared before the last read, which opens the same file and has to succeed.
  SetFileFaultHookForTests(nullptr);
  EXPECT_EQ("Cannot read " + ini + ": " + std::strerror(EACCES), error);

  ASSERT_TRUE(ReadCompanion(ini, c, &error)) << error;
  EXPECT_EQ("file.bin", c.set.name);
  EXPECT_EQ(2u, c.pieces.size());
}

// ---- Round trip through the writer ------------------------------------------------------------

class SfuReaderRoundTrip : public testing::Test {
 protected:
  static TMorvelCompanionSet Set() {
    TMorvelCompanionSet set;
    set.id = "0123456789abcdef";
    // The backslash, the tab and the trailing space each come back wrong if the writer does not
    // escape them.
    set.title = "Title with \\ backslash, \ttab and trailing space ";
    set.author = " Ann\xC3\xA9";
    set.description = "line one\r\nline two";
    set.label = "L|1";
    set.created = Local(2023, 11, 5, 7, 8, 9);
    set.name = "data [1].bin";
    // Above the 32-bit range, so a narrower type on either side would show.
    set.size = 123456789012;
    set.sha256 = std::string(64, 'a');
    // Equal to the number of entries in Pieces(), which are already in number order, so the
    // reader's sort does not move them.
    set.pieceCount = 3;
    set.pieceMask = "{name}.{num}";
    return set;
  }
  static TMorvelCompanionOptions Options() {
    TMorvelCompanionOptions o = DefaultCompanionOptions();
    // The writer fills in {filename}, so this is the one text that does not come back as it was
    // set.
    o.welcome = "Welcome to {filename}";
    o.messageAtStart = " start ";
    o.messageAtEnd = "end\\";
    o.aboutMessage = "about";
    o.destination = kSfuDestCustomFolder;
    o.customFolder = "/srv/out put";
    o.lockDestination = true;
    o.askOverwrite = false;
    o.openAfter = true;
    o.waitForEnd = true;
    o.deleteAfterRun = true;
    o.openParams = "--view \"a b\"";
    o.autoClose = true;
    o.autoStart = true;
    o.silent = true;
    return o;
  }
  static TMorvelPieceList Pieces() {
    // The second name has bars, a backslash and a tab, and the third has edge spaces, all of which
    // would break the piece line or be lost if written plainly. The CRC 0xDEADBEEF has its top bit
    // set, so it must be read as unsigned.
    return {{1, "data [1].bin.001", 100, 0x01020304u},
            {2, "name|with|bars\\and\ttab.002", 200, 0xDEADBEEFu},
            {3, " edge .003 ", 5, 0u}};
  }

  // Compares everything that both writers must preserve. The header image and the language file
  // are passed in because they are written as bare names next to the description.
  void ExpectReadBack(const TMorvelCompanion& c, const std::string& header,
                      const std::string& language) {
    const TMorvelCompanionSet want = Set();
    EXPECT_EQ(want.id, c.set.id);
    EXPECT_EQ(want.title, c.set.title);
    EXPECT_EQ(want.author, c.set.author);
    EXPECT_EQ(want.description, c.set.description);
    EXPECT_EQ(want.label, c.set.label);
    EXPECT_EQ(want.created, c.set.created);
    EXPECT_EQ(want.name, c.set.name);
    EXPECT_EQ(want.size, c.set.size);
    EXPECT_EQ(want.sha256, c.set.sha256);
    EXPECT_EQ(want.pieceCount, c.set.pieceCount);
    EXPECT_EQ(want.pieceMask, c.set.pieceMask);

    TMorvelCompanionOptions wantOptions = Options();
    // {filename} is replaced by the name of the set, "data [1].bin".
    wantOptions.welcome = "Welcome to data [1].bin";
    wantOptions.headerImage = header;
    wantOptions.languageFile = language;
    TMorvelCompanionOptions got = c.options;
    // The two tests use different program names and check them on their own, so the name is
    // blanked before the options are compared as a whole.
    got.programName.clear();
    EXPECT_EQ(wantOptions, got);

    // Must hold before the loop, which uses the same index in both lists.
    ASSERT_EQ(Pieces().size(), c.pieces.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Pieces()[i].number, c.pieces[i].number);
      EXPECT_EQ(Pieces()[i].name, c.pieces[i].name);
      EXPECT_EQ(Pieces()[i].size, c.pieces[i].size);
      EXPECT_EQ(Pieces()[i].crc32, c.pieces[i].crc32);
    }
    // A warning here would mean that the writer produced a value the reader had to change. front()
    // is reached only when the check fails, so it is not called on an empty list.
    EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
  }
};

TEST_F(SfuReaderRoundTrip, BuildDescription) {
  const std::string text =
      BuildDescription(Set(), Options(), Pieces(), "Morvel", "top.png", "de.po");
  TMorvelCompanion c;
  std::string error;
  ASSERT_TRUE(ParseCompanion(text, kIni, c, &error)) << error;
  EXPECT_EQ("Morvel", c.options.programName);
  ExpectReadBack(c, "top.png", "de.po");
}

TEST_F(SfuReaderRoundTrip, EmitSelfUnitingApp) {
  TScopedTempDir src;
  TScopedTempDir out;
  WriteFile(src / "Morvel", std::string("#!/bin/sh\n"));
  WriteFile(src / "top.png", std::string("png"));
  WriteFile(src / "de.po", std::string("msgid \"\"\nmsgstr \"Language: de\\n\"\n"));
  TMorvelCompanionOptions opts = Options();
  // Sets the name of the description too: the result is expected as Joiner.ini, although the
  // program copied from is called Morvel.
  opts.programName = "Joiner";
  // Given with its full path, but read back as top.png without a warning, so the folder part must
  // not be written into the description.
  opts.headerImage = src / "top.png";
  opts.languageFile = src / "de.po";
  TMorvelEmitResult result;
  EmitSelfUnitingApp(result, out.Path(), src / "Morvel", Set(), opts, Pieces());
  // Stops here on failure, since the path in result.ini is read next.
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(out / "Joiner.ini", result.ini);

  TMorvelCompanion c;
  std::string error;
  ASSERT_TRUE(ReadCompanion(result.ini, c, &error)) << error;
  EXPECT_EQ("Joiner", c.options.programName);
  ExpectReadBack(c, "top.png", "de.po");
}

}  // namespace
}  // namespace kelvra
