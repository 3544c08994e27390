/*
 * Checks how a self-uniting app and its description file are named, filled in and written beside a
 * set of pieces. Names and values run through tables of inputs with expected strings, while
 * emission runs against real files in a temporary folder, and the result is read back from disk.
 * Python's configparser and zlib serve as independent readers, so an error shared by writer and
 * checker can't hide. The emission tests share a fixture: change its members first, then call
 * Emit(), then inspect the result and the folder. The file fault hook, the loaded language and the
 * locale environment variable outlive a single call, so tests that set them also put them back.
 */
#include "KelvraSfuDesc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Splits at LF and keeps a CR if there is one. A final line end adds no empty last entry, so
// "a\nb\n" gives two lines; the size checks on Python's output rely on that.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- Names ------------------------------------------------------------------------------------

TEST(SfuNames, NormalizeProgramName) {
  // The ini column is what DescriptionNameFor makes of the normalized name, not of the given text.
  struct Case { const char* given; const char* exe; const char* ini; };
  const Case cases[] = {
      {"app", "app", "app.ini"},
      {"tools\\app.EXE", "app.EXE", "app.ini"},
      {"tools/sub/app", "app", "app.ini"},
      {"  joiner  ", "joiner", "joiner.ini"},
      {"", "Morvel", "Morvel.ini"},
      {"   ", "Morvel", "Morvel.ini"},
      {"my.app", "my.app", "my.ini"},
      {"dir/", "Morvel", "Morvel.ini"},
      {"..", "Morvel", "Morvel.ini"},
      {"a\nb", "Morvel", "Morvel.ini"},          // "program" is written unescaped
      {"desc.INI", "Morvel", "Morvel.ini"},      // would be its own description
  };
  // Chains both calls the way a name travels: "tools\\app.EXE" loses its folder and becomes
  // "app.EXE", whose extension is then swapped to give "app.ini". Input with no usable last part,
  // such as "dir/" or "..", falls back to "Morvel".
  for (const Case& c : cases) {
    const std::string exe = NormalizeProgramName(c.given);
    EXPECT_EQ(c.exe, exe) << c.given;
    EXPECT_EQ(c.ini, DescriptionNameFor(exe)) << c.given;
  }
}

// Names the split request must refuse ("sfu.programName"): a control character would put lines
// of its own into the description, where the name is written unescaped.
TEST(SfuNames, ProgramNameIsValid) {
  // The name is a std::string so that the NUL case keeps its three bytes. As a C string, "a\0b"
  // would end after "a" and count as valid.
  struct Case { const char* label; std::string name; bool valid; };
  const Case cases[] = {
      {"plain", "Morvel", true},
      {"spaces, dots and UTF-8", " my app 2.0 \xC3\xA9 ", true},
      {"empty", "", true},
      {"line feed", "app\n[pieces]", false},
      {"carriage return", "app\r", false},
      {"tab", "a\tb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"DEL", "a\x7F", false},
      {"double quote", "a\"b", false},
      {"folder part", "tools/app", false},
      {"Windows folder part", "tools\\app", false},
      {"bar", "a|b", false},
      {"colon", "c:app", false},
      {"wildcards", "a*?", false},
      {"angle brackets", "<app>", false},
  };
  // Reports the label, since several names hold control characters. An empty name passes because
  // normalizing turns it into the default, whereas a folder part is refused here although
  // normalizing would strip it.
  for (const Case& c : cases) EXPECT_EQ(c.valid, ProgramNameIsValid(c.name)) << c.label;
}

// The order of the writes matters: first neither program exists and the answer is still the
// "Morvel" path, then "morvelc" alone is found, and at last "Morvel" wins over it. Writing
// "Morvel" earlier would hide the middle state.
TEST(SfuNames, FindSelfUnitingProgram) {
  TScopedTempDir dir;
  EXPECT_EQ(dir / "Morvel", FindSelfUnitingProgram(dir.Path()));
  // A trailing slash on the folder must not show up as a double slash in the result.
  EXPECT_EQ(dir / "Morvel", FindSelfUnitingProgram(dir.Path() + "/"));
  WriteFile(dir / "morvelc", "console");
  EXPECT_EQ(dir / "morvelc", FindSelfUnitingProgram(dir.Path()));
  WriteFile(dir / "Morvel", "window");
  EXPECT_EQ(dir / "Morvel", FindSelfUnitingProgram(dir.Path()));
}

// ---- Values -----------------------------------------------------------------------------------

TEST(SfuValues, EscapeValue) {
  // The text is a std::string because one case begins with a NUL byte.
  struct Case { const char* label; std::string text; const char* escaped; };
  const Case cases[] = {
      {"title with line break, tab and final space", "a\r\nb\tc ", "a\\nb\\x09c\\s"},
      {"backslash first", "C:\\x\\n", "C:\\\\x\\\\n"},
      {"lone LF and lone CR", "1\n2\r3", "1\\n2\\n3"},
      {"LF CR is two breaks", "\n\r", "\\n\\n"},
      {"leading space", " x", "\\sx"},
      {"single space", " ", "\\s"},
      {"inner spaces stay", "a b", "a b"},
      {"NUL and ESC", std::string("\0\x1B", 2), "\\x00\\x1B"},
      {"UTF-8 and DEL stay", "\xC3\xA9\x7F", "\xC3\xA9\x7F"},
      {"empty", "", ""},
  };
  // CR LF counts as one break, so "a\r\nb\tc " becomes a\nb\x09c\s. Spaces are escaped at the two
  // ends, where an ini reader such as configparser would strip them, and stay plain inside.
  for (const Case& c : cases) EXPECT_EQ(c.escaped, EscapeValue(c.text)) << c.label;
}

// The bar needs an escape of its own because it separates the fields of a piece line. The
// backslash that begins \x7C must not be escaped again: " |\\\n" has to come out as \s\x7C\\\n,
// with one escape for each input character.
TEST(SfuValues, EscapePieceName) {
  struct Case { const char* label; std::string name; const char* escaped; };
  const Case cases[] = {
      {"plain", "disk1.kvd", "disk1.kvd"},
      {"bar", "a|b|.001", "a\\x7Cb\\x7C.001"},
      {"bar beside other escapes", " |\\\n", "\\s\\x7C\\\\\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.escaped, EscapePieceName(c.name)) << c.label;
}

TEST(SfuValues, FormatSize) {
  struct Case { int64_t bytes; const char* text; };
  const Case cases[] = {
      {0, "0 bytes"},         {1023, "1023 bytes"},      {1024, "1 KB"},
      {1536, "1.5 KB"},       {1048575, "1024 KB"},      {1048576, "1 MB"},
      {1500000, "1.43 MB"},   {1073741824, "1 GB"},      {5153960755, "4.8 GB"},
      {1099511627776, "1 TB"}, {1125899906842624, "1024 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, FormatSize(c.bytes, ".")) << c.bytes;
  // The second argument is the decimal separator.
  EXPECT_EQ("1,5 KB", FormatSize(1536, ","));
}

// Placeholder names match in any letter case. {size} gives the readable form and {fullsize} the
// plain byte count.
TEST(SfuValues, ExpandPlaceholders) {
  TMorvelCompanionSet set;
  set.name = "movie.mkv";
  set.size = 1536;
  set.pieceCount = 7;
  set.author = "Ann";
  set.description = "holiday";
  const std::string expanded =
      ExpandPlaceholders("{FileName} ({SIZE}, {fullSize} B) in {PieceCount} by {author}: {Desc}",
                         set);
  // Either decimal separator is accepted, since the expansion is not told which one to use.
  EXPECT_TRUE(expanded == "movie.mkv (1.5 KB, 1536 B) in 7 by Ann: holiday" ||
              expanded == "movie.mkv (1,5 KB, 1536 B) in 7 by Ann: holiday")
      << expanded;
  // An unknown name and a brace that is never closed are left as they stand, not dropped.
  EXPECT_EQ("{nope} {size", ExpandPlaceholders("{nope} {size", set));
  // Text brought in by a placeholder is not expanded again.
  set.name = "{author}.txt";
  // A second pass over the result would turn the file name into "Ann.txt".
  EXPECT_EQ("{author}.txt by Ann", ExpandPlaceholders("{filename} by {author}", set));
}

// A value left empty leaves no gap: the line that held only it goes, and with it one blank line
// when it was a paragraph of its own.
TEST(SfuValues, PlaceholdersWithNothingToShowLeaveNoGap) {
  // Author and description are left unset here; the cases below count on both being empty.
  TMorvelCompanionSet set;
  set.name = "movie.mkv";
  set.size = 100;
  set.pieceCount = 6;
  struct Case {
    const char* label;
    const char* text;
    const char* expanded;
  };
  // In "Hi\n\n{desc}\n\nBye", dropping just the value's line would leave two blank lines, so one
  // of them goes too. In "Hi\n{desc}\nBye" there is no blank line to drop. A line that holds other
  // text stays, even when only a trailing space remains after "Bye".
  const Case cases[] = {
      {"the page's default welcome",
       "Welcome to this app. It will restore the following file:\n\n{filename}\n\n{desc}\n\n"
       "Size: {size} ({fullsize}), in {piececount} pieces.",
       "Welcome to this app. It will restore the following file:\n\nmovie.mkv\n\n"
       "Size: 100 bytes (100), in 6 pieces."},
      {"first paragraph", "{desc}\n\nBye", "Bye"},
      {"last paragraph", "Hi\n\n{desc}", "Hi"},
      {"last paragraph with its line end", "Hi\n\n{Desc}\n", "Hi\n"},
      {"two empty values in one paragraph", "Hi\n\n{desc}\n{author}\n\nBye", "Hi\n\nBye"},
      {"two empty values on one line, blanks around", "Hi\n\n {author} {desc}\t\n\nBye",
       "Hi\n\nBye"},
      {"inside a paragraph", "Hi\n{desc}\nBye", "Hi\nBye"},
      {"at a paragraph's start", "Hi\n\n{desc}\nBye", "Hi\n\nBye"},
      {"line ends of CR LF", "Hi\r\n\r\n{desc}\r\n\r\nBye", "Hi\r\n\r\nBye"},
      {"nothing but the value", "{desc}", ""},
      {"blank lines the author wrote stay", "Hi\n\n\n\nBye {desc}", "Hi\n\n\n\nBye "},
      {"with other text the line stays", "Hi\n\nBy {author}.\n\nBye", "Hi\n\nBy .\n\nBye"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expanded, ExpandPlaceholders(c.text, set)) << c.label;
  }
  set.description = "holiday";
  // With a value present, the same template keeps both of its blank lines.
  EXPECT_EQ("Hi\n\nholiday\n\nBye", ExpandPlaceholders("Hi\n\n{desc}\n\nBye", set));
}

// ---- CompanionSize ----------------------------------------------------------------------------

TEST(SfuCompanionSize, CountsWhatWouldBeCopied) {
  TScopedTempDir dir;
  WriteFile(dir / "Morvel", test::RandomBytes(1048576, 1));
  WriteFile(dir / "head.png", test::RandomBytes(3000, 2));
  TMorvelCompanionOptions opts = DefaultCompanionOptions();
  EXPECT_EQ(0, CompanionSize(dir / "Morvel", opts));  // ignoreSize by default
  opts.ignoreSize = false;
  // A fixed 8192 bytes come on top of the files' own sizes: 1048576 + 8192 = 1056768.
  EXPECT_EQ(1048576 + 8192, CompanionSize(dir / "Morvel", opts));
  // Blanks around the path are trimmed before the file is looked up; otherwise its 3000 bytes
  // would not be counted.
  opts.headerImage = " " + (dir / "head.png") + " ";
  EXPECT_EQ(1048576 + 3000 + 8192, CompanionSize(dir / "Morvel", opts));
  opts.headerImage = dir / "missing.png";
  // Files that don't exist count as nothing rather than as an error, which leaves just the fixed
  // 8192.
  EXPECT_EQ(8192, CompanionSize(dir / "missing", opts));
}

// ---- EmitSelfUnitingApp -----------------------------------------------------------------------

class SfuEmit : public testing::Test {
 protected:
  // Builds the state shared by the emission tests: a program outside the output folder, so that it
  // has to be copied, and three pieces already inside it.
  void SetUp() override {
    out = dir / "out";
    ASSERT_TRUE(LongForceDirectories(out));
    program = dir / "Morvel";
    // The source gets mode 0700 next, which differs from the 0755 expected of the copy; a mode
    // simply carried over would therefore be noticed.
    WriteFile(program, test::RandomBytes(70000, 7));
    ::chmod(program.c_str(), 0700);
    set.id = "0c7e2a9e-5b0d-4c49-9a1b-6f7a8d0e1f23";
    // Title and author hold what the description has to escape: a CR LF, a tab, a backslash, and
    // spaces at the end and at the start.
    set.title = "Line 1\r\nLine\t2 ";
    set.author = " Ann \\ Bob";
    set.description = "caf\xC3\xA9";
    set.label = "my label";
    set.created = 1700000000;
    set.name = "movie.mkv";
    // Does not match the sum of the pieces, 50001 + 50002 + 50003 = 150006. The description has to
    // give this value as set, not one added up from the piece list.
    set.size = 150000;
    set.sha256 = std::string(64, 'a');
    set.pieceCount = 3;
    set.pieceMask = "disk{num}.kvd";
    // Pieces are listed as 3, 1, 2, so sorted piece lines and the right first piece must come from
    // the emitter. Each size differs by its number, so a size given to the wrong piece shows up.
    for (uint32_t n : {3u, 1u, 2u}) {
      const std::string name = "disk" + std::to_string(n) + ".kvd";
      const std::vector<uint8_t> bytes = test::RandomBytes(50000 + n, n);
      WriteFile(out + "/" + name, bytes);
      pieces.push_back({n, name, static_cast<int64_t>(bytes.size()),
                        Crc32OfBuffer(bytes.data(), bytes.size())});
    }
  }
  // A failed ASSERT leaves a test at once, before its own reset of the hook. Clearing it here
  // keeps injected errors out of the tests that follow.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }

  // Takes the fixture members as they are at the time of the call and starts from a fresh result,
  // so a test may call it repeatedly, as the table tests do.
  TMorvelEmitResult Emit() {
    TMorvelEmitResult result;
    EmitSelfUnitingApp(result, out, program, set, opts, pieces);
    return result;
  }

  // The description parsed by python's configparser: "section|key|value" lines in file order.
  std::vector<std::string> ParsedByPython(const std::string& iniPath) {
    // The parser is set up to interpret as little as possible: strict rejects duplicate sections
    // and keys, "=" is the sole delimiter so a colon stays in the value, "%" has no meaning, and
    // optionxform keeps the letter case of keys such as pieceCount.
    const std::string script =
        "import configparser, sys\n"
        "cp = configparser.RawConfigParser(strict=True, interpolation=None, delimiters=('=',))\n"
        "cp.optionxform = str\n"
        "cp.read(sys.argv[1], encoding='utf-8')\n"
        "for s in cp.sections():\n"
        "    for k, v in cp.items(s):\n"
        "        sys.stdout.buffer.write(('%s|%s|%s\\n' % (s, k, v)).encode('utf-8'))\n";
    const test::TCommandResult r =
        RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(iniPath));
    EXPECT_EQ(0, r.exitCode);
    return Lines(r.output);
  }

  TScopedTempDir dir;
  std::string out;
  std::string program;
  TMorvelCompanionSet set;
  TMorvelCompanionOptions opts = DefaultCompanionOptions();
  TMorvelPieceList pieces;
};

TEST_F(SfuEmit, DescriptionRoundTripsThroughConfigparser) {
  // The welcome text is expanded when the description is written, while messageAtEnd keeps its
  // {filename} unexpanded in the file. The final space must survive as \s.
  opts.welcome = "Rebuilds {FILENAME} ({Size}) ";
  opts.messageAtEnd = "Done with {filename}";
  opts.destination = 5;
  opts.customFolder = "/srv/in";
  opts.lockDestination = true;
  opts.askOverwrite = false;
  opts.silent = true;
  const TMorvelEmitResult r = Emit();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ("", r.message);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(out + "/Morvel", r.exe);
  EXPECT_EQ(out + "/Morvel.ini", r.ini);

  // cmp prints nothing when the files are equal, so the output is exactly "same" on success.
  const test::TCommandResult cmp =
      RunCommand("cmp " + ShellQuote(program) + " " + ShellQuote(r.exe) + " && echo same");
  EXPECT_EQ("same\n", cmp.output);
  struct stat st {};
  ASSERT_EQ(0, ::stat(r.exe.c_str(), &st));
  // The mask 07777 also covers the setuid, setgid and sticky bits, so none of those may be set
  // either.
  EXPECT_EQ(0755u, st.st_mode & 07777);

  const std::string raw = ReadFile(r.ini);
  ASSERT_GE(raw.size(), 3u);
  // A byte order mark would come before "[morvel]" and make configparser, reading plain UTF-8,
  // reject the first line as lying outside a section.
  EXPECT_NE("\xEF\xBB\xBF", raw.substr(0, 3));
  // Looks at the raw bytes because configparser accepts LF and CR LF alike and would not show a
  // mixture.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_NE(std::string::npos, raw.find("\r\n\r\n[set]\r\n"));
  EXPECT_NE(std::string::npos, raw.find("\r\n\r\n[pieces]\r\n"));
  // ignoreSize affects what CompanionSize returns and is not passed on to the app.
  EXPECT_EQ(std::string::npos, raw.find("ignoreSize"));

  // The creation time is written in local time. Python formats the same second in the same time
  // zone, so the expected text holds wherever the test runs.
  const test::TCommandResult created = RunCommand(
      "python3 -c \"import time; print(time.strftime('%Y-%m-%d %H:%M:%S', "
      "time.localtime(1700000000)))\"");
  // Called without a separator so that the expected welcome text uses the default one, as the
  // expansion does.
  const std::string size = FormatSize(150000);
  // Entries are in file order, so a moved key fails as well as a wrong value. Python's time output
  // is cut to 19 characters, the length of "YYYY-MM-DD HH:MM:SS", to drop its line end.
  const std::vector<std::string> expected = {
      "morvel|format|1",
      "morvel|program|Morvel",
      "set|id|0c7e2a9e-5b0d-4c49-9a1b-6f7a8d0e1f23",
      "set|label|my label",
      "set|title|Line 1\\nLine\\x092\\s",
      "set|author|\\sAnn \\\\ Bob",
      "set|description|caf\xC3\xA9",
      "set|created|" + created.output.substr(0, 19),
      "source|name|movie.mkv",
      "source|size|150000",
      "source|sha256|" + std::string(64, 'a'),
      "source|pieceCount|3",
      "source|pieceMask|disk{num}.kvd",
      "source|firstPiece|disk1.kvd",
      "options|welcome|Rebuilds movie.mkv (" + size + ")\\s",
      "options|messageAtStart|",
      "options|messageAtEnd|Done with {filename}",
      "options|about|",
      "options|destination|5",
      "options|customFolder|/srv/in",
      "options|lockDestination|1",
      "options|askOverwrite|0",
      "options|openAfter|0",
      "options|waitForEnd|0",
      "options|deleteAfterRun|0",
      "options|openParams|",
      "options|autoClose|0",
      "options|autoStart|0",
      "options|silent|1",
      "options|headerImage|",
      "options|languageFile|",
  };
  const std::vector<std::string> parsed = ParsedByPython(r.ini);
  // The 3 extra entries are the piece lines. This has to be an ASSERT, since the loops below index
  // into the parsed list.
  ASSERT_EQ(expected.size() + 3, parsed.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], parsed[i]);

  // Piece lines, sorted, each CRC-32 checked by zlib over the piece file itself.
  const std::string script =
      "import zlib, os, sys\n"
      "for n in (1, 2, 3):\n"
      "    name = 'disk%d.kvd' % n\n"
      "    data = open(os.path.join(sys.argv[1], name), 'rb').read()\n"
      "    print('pieces|%d|%s|%d|%08X' % (n, name, len(data), zlib.crc32(data)))\n";
  const std::vector<std::string> oracle =
      Lines(RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(out)).output);
  ASSERT_EQ(3u, oracle.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(oracle[i], parsed[expected.size() + i]);
}

// A Linux piece name may hold "|"; the reader splits a piece line at "|" first, so the name must
// come back whole from its escapes. Python splits and unescapes, then checks each named file.
TEST_F(SfuEmit, PieceNamesWithBarsReadBackWhole) {
  // Iterates by reference so that the new names reach the fixture's list. Renaming leaves the
  // bytes alone, so the sizes and checksums recorded in SetUp still hold.
  for (TMorvelPieceEntry& piece : pieces) {
    const std::string name = "a|b " + std::to_string(piece.number) + "|.kvd ";
    ASSERT_EQ(0, ::rename((out + "/" + piece.name).c_str(), (out + "/" + name).c_str()));
    piece.name = name;
  }
  const TMorvelEmitResult r = Emit();
  ASSERT_TRUE(r.ok) << r.message;
  // Unpacking into exactly three fields raises an error if a bar in the name was left unescaped.
  // The regex undoes the escapes in a single pass, so an escaped backslash followed by "x7C" isn't
  // mistaken for a bar.
  const std::string script =
      "import configparser, os, re, sys, zlib\n"
      "cp = configparser.RawConfigParser(strict=True, interpolation=None, delimiters=('=',))\n"
      "cp.read(sys.argv[1], encoding='utf-8')\n"
      "def unescape(v):\n"
      "    table = {'s': ' ', 'n': '\\n', '\\\\': '\\\\'}\n"
      "    return re.sub(r'\\\\(x[0-9A-F]{2}|s|n|\\\\)',\n"
      "                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == 'x'\n"
      "                  else table[m.group(1)], v)\n"
      "for key, value in cp.items('pieces'):\n"
      "    name, size, crc = value.split('|')\n"
      "    data = open(os.path.join(os.path.dirname(sys.argv[1]), unescape(name)), 'rb').read()\n"
      "    print(key, len(data) == int(size), '%08X' % zlib.crc32(data) == crc)\n";
  const test::TCommandResult python =
      RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(r.ini) + " 2>&1");
  EXPECT_EQ(0, python.exitCode) << python.output;
  EXPECT_EQ("1 True True\n2 True True\n3 True True\n", python.output);
  // firstPiece is a value of its own with no fields to separate, so its bars stay plain and just
  // the trailing space is escaped.
  EXPECT_NE(std::string::npos, ReadFile(r.ini).find("firstPiece=a|b 1|.kvd\\s\r\n"));
}

// The description is written even though the program can't be copied. ok is false and exe empty,
// while ini still names the file, so a caller must not take a failed result to mean that nothing
// was written.
TEST_F(SfuEmit, MissingProgramStillWritesTheDescription) {
  program = dir / "nowhere/Morvel";
  opts.programName = "tools\\app";
  const TMorvelEmitResult r = Emit();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("The Self-Uniting app was not found (" + program + "); only app.ini was written",
            r.message);
  EXPECT_EQ("", r.exe);
  EXPECT_EQ(out + "/app.ini", r.ini);
  EXPECT_NE(std::string::npos, ReadFile(r.ini).find("program=app\r\n"));
  EXPECT_FALSE(test::PathExists(out + "/app"));
}

// Source and target are the same path here. Opening the target for writing could empty the source,
// so the file has to be left alone and still be reported as the app.
TEST_F(SfuEmit, ProgramAlreadyInTheFolderIsNotCopiedOntoItself) {
  WriteFile(out + "/Morvel", "the joiner itself");
  program = out + "/Morvel";
  const TMorvelEmitResult r = Emit();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(out + "/Morvel", r.exe);
  EXPECT_EQ("the joiner itself", ReadFile(r.exe));
}

TEST_F(SfuEmit, ReplacesAnOlderCopyAndDescription) {
  WriteFile(out + "/Morvel", "old program");
  WriteFile(out + "/Morvel.ini", "old description");
  const TMorvelEmitResult r = Emit();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadFile(program), ReadFile(r.exe));
  // Position 0 means that the new text starts the file, with nothing of the old description before
  // it.
  EXPECT_EQ(0u, ReadFile(r.ini).find("[morvel]\r\n"));
  // No temporary file may remain under either companion's name after success.
  EXPECT_FALSE(test::PathExists(TempPieceName(r.ini)));
  EXPECT_FALSE(test::PathExists(TempPieceName(r.exe)));
}

// Links planted under the companions' names are replaced, never written through.
TEST_F(SfuEmit, PlantedLinksAreNotFollowed) {
  WriteFile(dir / "victim-program", "keep me");
  WriteFile(dir / "victim-ini", "keep me too");
  ASSERT_EQ(0, ::symlink((dir / "victim-program").c_str(), (out + "/Morvel").c_str()));
  ASSERT_EQ(0, ::symlink((dir / "victim-ini").c_str(), (out + "/Morvel.ini").c_str()));
  const TMorvelEmitResult r = Emit();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ("keep me", ReadFile(dir / "victim-program"));
  EXPECT_EQ("keep me too", ReadFile(dir / "victim-ini"));
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file.
  struct stat st {};
  ASSERT_EQ(0, ::lstat(r.exe.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  EXPECT_EQ(ReadFile(program), ReadFile(r.exe));
  ASSERT_EQ(0, ::lstat(r.ini.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SfuEmit, CompanionFileRule) {
  // These sources lie outside the output folder, so a companion found there must have been copied.
  WriteFile(dir / "head.png", "PNG");
  WriteFile(dir / "Morvel.INI", "image named like the description");
  WriteFile(dir / "disk2.kvd", "image named like a piece");
  WriteFile(dir / "app.po", "msgid \"\"\nmsgstr \"\"\n");
  WriteFile(dir / "old.KVL", "older catalogue");
  // An empty headerName or languageName means that no copy is expected and that the description
  // gets an empty value for that key.
  struct Case {
    const char* label;
    std::string headerImage;
    std::string languageFile;
    const char* headerName;
    const char* languageName;
    std::vector<std::string> warnings;
  };
  const std::string missing = dir / "missing.png";
  // Each refusal leaves ok true and adds one warning. "Morvel.INI" clashes with "Morvel.ini", so
  // names are compared without regard to letter case. When both options name head.png, the header
  // image takes the name first and the language file is turned down.
  const Case cases[] = {
      {"both copied", dir / "head.png", " " + (dir / "app.po") + " ", "head.png", "app.po", {}},
      {"missing header image", missing, "", "", "",
       {"The header image \"" + missing + "\" was not found: the default one is used"}},
      {"named like the description", dir / "Morvel.INI", "", "", "",
       {"The header image \"" + (dir / "Morvel.INI") +
        "\" has the name of a companion file and was not copied"}},
      {"language file named like the header image", dir / "head.png", dir / "head.png",
       "head.png", "",
       {"The language file \"" + (dir / "head.png") +
        "\" has the name of a companion file and was not copied"}},
      {"named like a piece", dir / "disk2.kvd", "", "", "",
       {"The header image \"" + (dir / "disk2.kvd") +
        "\" could not be copied: a piece of the set has that name"}},
      {"older catalogue", "", dir / "old.KVL", "", "",
       {"The Kelvra 3 language file \"" + (dir / "old.KVL") +
        "\" is not used: the Self-Uniting app takes the language of Kelvra"}},
  };
  // Read before the first run, so that an overwrite in any of the cases shows up against the
  // original bytes.
  const std::string piece2 = ReadFile(out + "/disk2.kvd");
  // The output folder is not emptied between cases, so later runs also have to cope with the
  // companions left by earlier ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    opts.headerImage = c.headerImage;
    opts.languageFile = c.languageFile;
    const TMorvelEmitResult r = Emit();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(c.warnings, r.warnings);
    const std::string ini = ReadFile(r.ini);
    EXPECT_NE(std::string::npos, ini.find("headerImage=" + std::string(c.headerName) + "\r\n"));
    EXPECT_NE(std::string::npos,
              ini.find("languageFile=" + std::string(c.languageName) + "\r\n"));
    if (*c.headerName) {
      EXPECT_EQ(ReadFile(c.headerImage), ReadFile(out + "/" + c.headerName));
    }
    EXPECT_EQ(piece2, ReadFile(out + "/disk2.kvd"));
    EXPECT_NE("image named like the description", ReadFile(r.ini));
  }
}

// An image that already lies in the output folder needs no copy, but the description must still
// name it, without its folder.
TEST_F(SfuEmit, HeaderImageAlreadyBesideTheSetIsKept) {
  WriteFile(out + "/logo.png", "logo");
  opts.headerImage = out + "/logo.png";
  const TMorvelEmitResult r = Emit();
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_NE(std::string::npos, ReadFile(r.ini).find("headerImage=logo.png\r\n"));
  EXPECT_EQ("logo", ReadFile(out + "/logo.png"));
}

// The program would take the name of a piece, and replacing that piece would destroy the set. The
// copy is refused, yet the description goes out as "disk1.ini", a name no piece has.
TEST_F(SfuEmit, ProgramNamedLikeAPieceNeverReplacesIt) {
  opts.programName = "disk1.kvd";
  const std::string piece1 = ReadFile(out + "/disk1.kvd");
  const TMorvelEmitResult r = Emit();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("Could not copy " + program + " to " + out +
                "/disk1.kvd: a piece of the set has that name",
            r.message);
  EXPECT_EQ("", r.exe);
  EXPECT_EQ(piece1, ReadFile(out + "/disk1.kvd"));
  EXPECT_EQ(out + "/disk1.ini", r.ini);  // the description is still written
}

TEST_F(SfuEmit, FailedCopyKeepsTheOlderProgram) {
  WriteFile(out + "/Morvel", "old program");
  // The hook returns an errno to inject, or 0 to let the operation through. It matches part of the
  // path, so a temporary name that extends the program's is hit too. Paths with ".ini" are left
  // out because the description also begins with "Morvel" and has to succeed.
  SetFileFaultHookForTests([](TFileOp op, const std::string& path) {
    return op == TFileOp::Write && path.find("/out/Morvel") != std::string::npos &&
                   path.find(".ini") == std::string::npos
               ? ENOSPC
               : 0;
  });
  const TMorvelEmitResult r = Emit();
  SetFileFaultHookForTests(nullptr);
  EXPECT_FALSE(r.ok);
  // Just the start of the message is compared, as the reason after it comes from the failed write.
  EXPECT_EQ(0u, r.message.find("Could not copy " + program + " to " + out + "/Morvel: "))
      << r.message;
  EXPECT_EQ("", r.exe);
  EXPECT_EQ("old program", ReadFile(out + "/Morvel"));
  EXPECT_FALSE(test::PathExists(TempPieceName(out + "/Morvel")));
  EXPECT_TRUE(test::PathExists(out + "/Morvel.ini"));
}

// Fails the open, the write and the rename in turn. At each stage the older description must
// survive unchanged and the temporary file must be gone.
TEST_F(SfuEmit, FailedDescriptionWriteLeavesNoPartialFile) {
  struct Case { const char* label; TFileOp op; };
  const Case cases[] = {{"open", TFileOp::Open}, {"write", TFileOp::Write},
                        {"rename", TFileOp::Rename}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written afresh for each case while no hook is set, so the preparation itself can't fail by
    // injection.
    WriteFile(out + "/Morvel.ini", "old description");
    const TFileOp failing = c.op;
    SetFileFaultHookForTests([failing](TFileOp op, const std::string& path) {
      return op == failing && path.find("Morvel.ini") != std::string::npos ? EIO : 0;
    });
    const TMorvelEmitResult r = Emit();
    SetFileFaultHookForTests(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("", r.ini);
    EXPECT_EQ(0u, r.message.find("Could not write " + out + "/Morvel.ini: ")) << r.message;
    EXPECT_EQ("old description", ReadFile(out + "/Morvel.ini"));
    EXPECT_FALSE(test::PathExists(TempPieceName(out + "/Morvel.ini")));
  }
}

// With a catalogue installed, the splitter's own catalogue goes with the app as <code>.po, counts
// in CompanionSize, and the messages come translated.
TEST_F(SfuEmit, OwnCatalogueTravelsWithTheApp) {
  // Catalogues are looked up as <folder>/<code>/LC_MESSAGES/default.po, so the file has to sit at
  // exactly this depth.
  const std::string locale = dir / "locale";
  ASSERT_TRUE(LongForceDirectories(locale + "/fr/LC_MESSAGES"));
  const std::string po =
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Language: fr\\n\"\n\n"
      "msgid \"The header image \\\"%s\\\" was not found: the default one is used\"\n"
      "msgstr \"Image d'en-t\xC3\xAAte \\\"%s\\\" introuvable\"\n";
  WriteFile(locale + "/fr/LC_MESSAGES/default.po", po);
  ::setenv("KELVRA_LOCALE_DIR", locale.c_str(), 1);
  // The environment variable has to be set first, because this call looks for the catalogue.
  LoadLanguage("fr");
  ASSERT_EQ("fr", CurrentLanguage());

  // Works on a copy so that the options used for emitting keep their default ignoreSize.
  TMorvelCompanionOptions sized = opts;
  sized.ignoreSize = false;
  const int64_t withCatalogue = CompanionSize(program, sized);

  // A missing image is the simplest way to bring out the one message this catalogue translates.
  opts.headerImage = dir / "none.png";
  const TMorvelEmitResult r = Emit();
  // Switches back before the checks. The warnings are finished strings by now, so they stay
  // French.
  LoadLanguage("en");
  ::unsetenv("KELVRA_LOCALE_DIR");

  // With a 70000 byte program, the sum is 70000 plus the catalogue's length plus the fixed 8192.
  EXPECT_EQ(70000 + static_cast<int64_t>(po.size()) + 8192, withCatalogue);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(std::vector<std::string>{"Image d'en-t\xC3\xAAte \"" + (dir / "none.png") +
                                     "\" introuvable"},
            r.warnings);
  // The catalogue is copied byte for byte and renamed from default.po to its language code. No
  // languageFile was set, so the name in the description comes from the loaded language.
  EXPECT_EQ(po, ReadFile(out + "/fr.po"));
  EXPECT_NE(std::string::npos, ReadFile(r.ini).find("languageFile=fr.po\r\n"));
  EXPECT_EQ("en", CurrentLanguage());
}

}  // namespace
}  // namespace kelvra
