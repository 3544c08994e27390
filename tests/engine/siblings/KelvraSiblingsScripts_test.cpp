// The two join scripts: their exact lines, and the shell script run by dash and bash over real
// pieces, with names chosen to break quoting, and judged by shellcheck.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KelvraSiblings.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Lets the expected batch text be written with plain newlines and compared with the CRLF text the
// builder returns. The input must not hold CRLF already, or the carriage returns would double.
std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains what isn't expanded
// again. An empty what would match without end.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The old code page is saved before setlocal, so it outlives endlocal in the footer. The switch to
// 65001, which is UTF-8, comes before any line with a file name, and the cd makes the relative
// names below work from any starting folder.
const char kBatHeader[] = R"SH(@echo off
for /f "tokens=2 delims=:" %%C in ('chcp') do set "OLDCP=%%C"
chcp 65001 >nul
setlocal
cd /d "%~dp0"
)SH";

// These commands share one line because cmd expands %OLDCP% and %RC% when it reads the line,
// before endlocal throws RC away. On separate lines the exit code would be lost.
const char kBatFooter[] = R"SH(:finish
endlocal & chcp %OLDCP% >nul & exit /b %RC%
)SH";

// Numbers the pieces from 1 in the order given and sets no manifest or CRC name. Tests that want
// those companions fill them in afterwards.
TJoinScriptInfo RawInfo(const std::string& out, const std::vector<std::string>& pieces) {
  TJoinScriptInfo info;
  info.raw = true;
  info.outName = out;
  int32_t n = 1;
  for (const std::string& p : pieces) info.pieces.push_back({n++, p, ""});
  return info;
}

TJoinScriptInfo MetaInfo(const std::string& first, const std::string& program) {
  TJoinScriptInfo info;
  info.outName = "movie.mkv";
  // The second name holds a colon, which Windows forbids. A metadata script names only the first
  // piece, so this name must neither show up in the text nor make the set count as unportable.
  info.pieces = {{1, first, ""}, {2, "second:piece", ""}};
  info.programName = program;
  return info;
}

// ---- Exact lines ---------------------------------------------------------------------------------

TEST(SiblingsJoinBat, RawSetWithManifestAndCrcFile) {
  // A percent sign starts a variable in a batch file, so each one in a name has to be doubled:
  // "50% off" is written as "50%% off" both inside and outside quotes.
  TJoinScriptInfo info = RawInfo("50% off", {"50% off.001", "50% off.002"});
  info.manifestName = "50% off.sha256";
  info.crcName = "50% off.crc";
  // The first copy creates the output and each later one appends to it. The manifest is searched
  // for the line naming the output, and a missing line skips the check instead of failing it. From
  // certutil's output the heading is skipped, the first line after it is kept and its spaces are
  // removed before the comparison, which ignores case.
  const std::string expected = std::string(kBatHeader) + R"SH(set "OUT=50%% off"
if exist "%OUT%" goto exists
copy /b ".\50%% off.001" "%OUT%" >nul || goto fail
copy /b "%OUT%"+".\50%% off.002" "%OUT%" >nul || goto fail
set "WANT="
if exist "50%% off.sha256" for /f "usebackq tokens=1,* delims= " %%H in ("50%% off.sha256") do if /i "%%I"=="%OUT%" set "WANT=%%H"
if not defined WANT echo No SHA-256 line for "%OUT%" in 50%% off.sha256: not checked& goto done
set "GOT="
for /f "skip=1 delims=" %%H in ('certutil -hashfile ".\%OUT%" SHA256') do if not defined GOT set "GOT=%%H"
set "GOT=%GOT: =%"
if /i not "%GOT%"=="%WANT%" goto mismatch
echo SHA-256 OK: "%OUT%" matches 50%% off.sha256
rem 50%% off.crc: CRC-32 of the result (Total Commander format, Files > Verify Checksums)
:done
echo Done: "%OUT%"
set RC=0
goto finish
:exists
echo "%OUT%" already exists. Delete or move it first.
set RC=2
goto finish
:fail
echo A piece could not be copied. "%OUT%" is incomplete.
set RC=1
goto finish
:mismatch
echo SHA-256 check failed: "%OUT%" does not match 50%% off.sha256.
set RC=4
goto finish
)SH" + kBatFooter;
  EXPECT_EQ(Crlf(expected), BuildJoinBat(info));
}

TEST(SiblingsJoinBat, RawSetWithoutCompanions) {
  // With no manifest the whole check disappears, along with the mismatch label that nothing would
  // jump to. A single piece also needs no appending copy.
  const std::string expected = std::string(kBatHeader) + R"SH(set "OUT=a"
if exist "%OUT%" goto exists
copy /b ".\a.001" "%OUT%" >nul || goto fail
:done
echo Done: "%OUT%"
set RC=0
goto finish
:exists
echo "%OUT%" already exists. Delete or move it first.
set RC=2
goto finish
:fail
echo A piece could not be copied. "%OUT%" is incomplete.
set RC=1
goto finish
)SH" + kBatFooter;
  EXPECT_EQ(Crlf(expected), BuildJoinBat(RawInfo("a", {"a.001"})));
}

// cmd reads & ^ ( ) as operators outside quotes: the manifest's name shown in echo lines gets
// carets there, and stays as it is between quotes.
TEST(SiblingsJoinBat, NamesOutsideQuotesAreCaretEscaped) {
  TJoinScriptInfo info = RawInfo("(2) R&D^x", {"(2) R&D^x.001"});
  info.manifestName = "(2) R&D^x.sha256";
  info.crcName = "(2) R&D^x.crc";
  const std::string bat = BuildJoinBat(info);
  // Between quotes cmd takes a caret literally, so escaping here would change the file name
  // itself.
  EXPECT_NE(std::string::npos, bat.find("\r\nset \"OUT=(2) R&D^x\"\r\n"));
  EXPECT_NE(std::string::npos, bat.find("in (\"(2) R&D^x.sha256\") do"));
  // Without the caret, the & in "R&D" would end the echo and cmd would try to run the rest of the
  // name as a command.
  EXPECT_NE(std::string::npos, bat.find(" in ^(2^) R^&D^^x.sha256: not checked& goto done\r\n"));
  EXPECT_NE(std::string::npos, bat.find("matches ^(2^) R^&D^^x.sha256\r\n"));
  EXPECT_NE(std::string::npos, bat.find("does not match ^(2^) R^&D^^x.sha256.\r\n"));
  EXPECT_NE(std::string::npos, bat.find("\r\nrem ^(2^) R^&D^^x.crc: CRC-32"));
}

TEST(SiblingsJoinBat, SetWithMetadataPerProgramName) {
  const std::string url(ProductWebAddress());
  // @EXTRA@ marks the lines that depend on the program's name and @URL@ the address, both filled
  // in for each case. Everything else, including the search along the PATH and exit code 3 when no
  // joiner is found, is the same for each program name.
  const std::string common = std::string(kBatHeader) + R"SH(set "PROG="
if exist "morvelc.exe" set "PROG=morvelc.exe"
@EXTRA@if not defined PROG for %%P in (morvelc.exe Morvel.exe) do if not defined PROG if not "%%~$PATH:P"=="" set "PROG=%%~$PATH:P"
if not defined PROG (echo morvelc.exe or Morvel.exe was not found next to this script or on the PATH. Get Kelvra from @URL@ and unite "movie 100%%.001" with it.& set RC=3& goto finish)
"%PROG%" ".\movie 100%%.001" -n
set RC=%errorlevel%
)SH" + kBatFooter;
  struct Case { const char* program; const char* extra; };
  // morvelc.exe is tried first in each case and Morvel.exe last, so an empty name adds just the
  // default.
  const Case cases[] = {
      {"", "if not defined PROG if exist \"Morvel.exe\" set \"PROG=Morvel.exe\"\n"},
      {"Morvel", "if not defined PROG if exist \"Morvel.exe\" set \"PROG=Morvel.exe\"\n"},
      {"MORVEL.EXE", "if not defined PROG if exist \"MORVEL.EXE\" set \"PROG=MORVEL.EXE\"\n"},
      {"morvelc", "if not defined PROG if exist \"Morvel.exe\" set \"PROG=Morvel.exe\"\n"},
      {"/dest/(2) Morvel",
       "if not defined PROG if exist \"(2) Morvel.exe\" set \"PROG=(2) Morvel.exe\"\n"
       "if not defined PROG if exist \"Morvel.exe\" set \"PROG=Morvel.exe\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // The line ends are converted last, so that the inserted lines get CRLF as well.
    const std::string expected =
        Replace(Replace(common, "@EXTRA@", c.extra), "@URL@", url);
    EXPECT_EQ(Crlf(expected), BuildJoinBat(MetaInfo("movie 100%.001", c.program)));
  }
}

TEST(SiblingsJoinSh, RawSetWithManifestAndCrcFile) {
  TJoinScriptInfo info = RawInfo("it's.iso", {"it's.iso.001", "it's.iso.002"});
  info.manifestName = "it's.iso.sha256";
  // The newline has to vanish from the script's comment line. If it stayed, the rest of the name
  // would start a new line and be run as a command.
  info.crcName = "it's\n.iso.crc";
  // A quote inside a quoted name closes the string, adds an escaped quote and opens it again, so
  // it's becomes 'it'\''s'. The "./" before input names keeps one that starts with a dash from
  // being read as an option, and printf '%s\n' prints names without interpreting backslashes, as
  // some shells' echo does.
  const std::string expected = R"SH(#!/bin/sh
CDPATH='' cd -- "$(dirname -- "$0")" || exit 1
OUT='it'\''s.iso'
[ -e "$OUT" ] && { printf '%s\n' "$OUT already exists. Delete or move it first."; exit 2; }
cat -- './it'\''s.iso.001' './it'\''s.iso.002' > "$OUT" || { printf '%s\n' "A piece could not be read. $OUT is incomplete."; exit 1; }
if [ -f './it'\''s.iso.sha256' ]; then
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum -c './it'\''s.iso.sha256' || { printf '%s\n' "SHA-256 check failed: $OUT does not match the manifest."; exit 4; }
  else
    printf '%s\n' "sha256sum not found: $OUT was not checked."
  fi
fi
# it's.iso.crc: CRC-32 of the result (Total Commander format)
printf '%s\n' "Done: $OUT"
)SH";
  EXPECT_EQ(expected, BuildJoinSh(info));
}

TEST(SiblingsJoinSh, SetWithMetadataPerProgramName) {
  // The first piece is shown to the user as it is, but handed to the joiner with "./" in front, so
  // that its leading dash isn't taken for an option.
  const std::string common = R"SH(#!/bin/sh
CDPATH='' cd -- "$(dirname -- "$0")" || exit 1
PROG=
for c in @CANDIDATES@; do
  if [ -f "$c" ] && [ -x "$c" ]; then PROG=$c; break; fi
done
[ -z "$PROG" ] && PROG=$(command -v morvelc 2>/dev/null)
[ -z "$PROG" ] && PROG=$(command -v Morvel 2>/dev/null)
if [ -z "$PROG" ]; then
  printf '%s\n' "morvelc or Morvel was not found next to this script or on the PATH. Get Kelvra from @URL@ and unite the first piece with it:" '-movie'\''s.001'
  exit 3
fi
"$PROG" './-movie'\''s.001' -n
)SH";
  struct Case { const char* program; const char* candidates; };
  const Case cases[] = {
      {"", "'./morvelc' './Morvel'"},
      {"Morvel", "'./morvelc' './Morvel'"},
      {"Morvel.exe", "'./morvelc' './Morvel'"},
      {"morvelc", "'./morvelc' './Morvel'"},
      {"morvel", "'./morvelc' './morvel' './Morvel'"},
      {"(2) Morvel", "'./morvelc' './(2) Morvel' './Morvel'"},
      {"it's", "'./morvelc' './it'\\''s' './Morvel'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string expected = Replace(Replace(common, "@CANDIDATES@", c.candidates), "@URL@",
                                         std::string(ProductWebAddress()));
    EXPECT_EQ(expected, BuildJoinSh(MetaInfo("-movie's.001", c.program)));
  }
}

TEST(SiblingsJoinSh, LoopFormAbove500Pieces) {
  // 500 is the last count that still fits the single cat command and 501 the first that uses the
  // loop.
  for (std::size_t count : {500u, 501u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= count; ++i) names.push_back("p." + std::to_string(i));
    const std::string sh = BuildJoinSh(RawInfo("p", names));
    const bool loop = count > 500;
    // Comparing with loop checks both directions: the text has to be there for 501 pieces and
    // absent for 500, and the single-command form below the other way round.
    EXPECT_EQ(loop, sh.find("\nfor p in \\\n  './p.1' \\\n  './p.2' \\\n") != std::string::npos);
    EXPECT_EQ(loop, sh.find("  './p.501'\ndo\n  cat -- \"$p\" >> \"$OUT\" || { printf '%s\\n' "
                            "\"A piece could not be read. $OUT is incomplete.\"; exit 1; }\n"
                            "done\n") != std::string::npos);
    EXPECT_EQ(!loop, sh.find("\ncat -- './p.1' './p.2' ") != std::string::npos);
    EXPECT_EQ(!loop, sh.find(" './p.500' > \"$OUT\" || {") != std::string::npos);
  }
}

// ---- The batch script's names --------------------------------------------------------------------

TEST(SiblingsJoinBat, NamesPortableTable) {
  struct Case {
    const char* label;
    TJoinScriptInfo info;
    bool portable;
    // The name reported as unusable, empty when the set is portable.
    std::string bad;
  };
  // Manifest and CRC names go into the batch text as well, so they are checked like the pieces.
  TJoinScriptInfo withManifest = RawInfo("a&b", {"a&b.001"});
  withManifest.manifestName = "a\\b.sha256";
  TJoinScriptInfo withCrc = RawInfo("a", {"a.001"});
  withCrc.crcName = "a|.crc";
  const Case cases[] = {
      {"characters Windows allows", RawInfo("(2) R&D 100% ^!'", {"(2) x.001", "x;,=.002"}), true,
       ""},
      {"colon in the output", RawInfo("a:b", {"p.001"}), false, "a:b"},
      {"double quote in a later piece", RawInfo("a", {"a.001", "a\".002"}), false, "a\".002"},
      {"control byte in a piece", RawInfo("a", {std::string("a\t.001")}), false, "a\t.001"},
      {"backslash in the manifest", withManifest, false, "a\\b.sha256"},
      {"bar in the CRC file", withCrc, false, "a|.crc"},
      {"metadata: later pieces are not in the script", MetaInfo("m.001", ""), true, ""},
      {"metadata: star in the first piece", MetaInfo("m*.001", ""), false, "m*.001"},
      {"metadata: program name", MetaInfo("m.001", "dir/a<b"), false, "a<b.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bad;
    EXPECT_EQ(c.portable, JoinBatNamesPortable(c.info, &bad));
    EXPECT_EQ(c.bad, bad);
  }
  // The newline in the name comes out as a question mark, which keeps the warning on one line.
  EXPECT_EQ("The join script /d/x.join.bat was not written: the name \"a?b\" holds a character "
            "that Windows does not allow in file names",
            JoinBatSkippedWarning("/d/x.join.bat", "a\nb"));
}

TEST(SiblingsJoinScripts, LineEndsAndNoByteOrderMark) {
  TJoinScriptInfo info = RawInfo("x", {"x.001", "x.002"});
  info.manifestName = "x.sha256";
  for (const std::string& bat : {BuildJoinBat(info), BuildJoinBat(MetaInfo("m.001", ""))}) {
    ASSERT_GE(bat.size(), 2u);
    // A UTF-8 byte order mark would begin with byte 0xEF, so finding '@' first also rules one out.
    EXPECT_EQ('@', bat[0]);
    EXPECT_EQ("\r\n", bat.substr(bat.size() - 2));
    for (std::size_t i = 0; i < bat.size(); ++i) {
      if (bat[i] == '\n') {
        EXPECT_EQ('\r', bat[i - 1]) << "at " << i;
      }
    }
  }
  for (const std::string& sh : {BuildJoinSh(info), BuildJoinSh(MetaInfo("m.001", ""))}) {
    // The kernel honours "#!" only as the very first bytes of a file.
    EXPECT_EQ(0u, sh.find("#!/bin/sh\n"));
    EXPECT_EQ('\n', sh.back());
    // A shell takes a carriage return as part of the word before it, so even one could break a
    // command.
    EXPECT_EQ(std::string::npos, sh.find('\r'));
  }
}

// ---- The shell script, run ----------------------------------------------------------------------

const char* const kShells[] = {"dash", "bash"};

// Names that would run a command, split into several words, be read as an option or cut a
// message if the script quoted them wrongly.
const std::vector<std::string> kHostileNames = {
    "with space.001",   "quote\"d'.002",         "$(touch pwned).003", "`touch pwned`.004",
    "-n.005",           "back\\slash\\c.006",    "tab\tglob*?[x].007", "semi;amp&pipe|>.008",
    "\x1b[31mesc.009",  "r\xC3\xA9sum\xC3\xA9 ${HOME}.010"};

class SiblingsJoinShRun : public ::testing::Test {
 protected:
  // Runs the script with the given shell from cwd; standard error joins standard output.
  test::TCommandResult Run(const std::string& shell, const std::string& script,
                           const std::string& cwd, const std::string& env = "") {
    // The short PATH keeps a joiner installed elsewhere on the machine from being found. script
    // and env go into the command unquoted, so callers quote them where needed and may also pass
    // shell options such as "--". With /dev/null as input, a command that reads standard input
    // ends instead of waiting.
    return RunCommand("cd " + ShellQuote(cwd) + " && env PATH=/usr/bin:/bin " + env + " " +
                      shell + " " + script + " </dev/null 2>&1");
  }
  // A failed ASSERT here returns only from this helper. The calling test carries on and fails
  // later, when it tries to run the script.
  void WriteScript(const std::string& folder, const std::string& name,
                   const TJoinScriptInfo& info) {
    std::string err;
    ASSERT_TRUE(WriteTextFile(folder + "/" + name, BuildJoinSh(info), &err, kJoinShFileMode))
        << err;
  }
  // Pieces of random content; returns their concatenation.
  std::string WritePieces(const std::string& folder, const std::vector<std::string>& names) {
    std::string whole;
    uint32_t seed = 1;
    for (const std::string& name : names) {
      // Each piece differs in length and content, 137 bytes for the first and 174 for the second,
      // so a missing, repeated or misplaced piece changes the joined result.
      const std::vector<uint8_t> bytes = test::RandomBytes(100 + seed * 37, seed);
      ++seed;
      WriteFile(folder + "/" + name, bytes);
      whole.append(bytes.begin(), bytes.end());
    }
    return whole;
  }
  // A stand-in joiner that records its arguments, NUL-separated, and exits with code.
  static void WriteFakeJoiner(const std::string& path, const std::string& record, int code) {
    // No argument can contain a NUL byte, so the record shows where each argument ends even when a
    // name holds spaces or newlines.
    WriteFile(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + ShellQuote(record) + "\nexit " +
                        std::to_string(code) + "\n");
    // The script accepts a candidate beside it only if it is executable.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
  }
  static std::string Args(const std::vector<std::string>& args) {
    std::string out;
    // Adds the character, not a string literal: "\0" as a literal would count as empty and append
    // nothing.
    for (const std::string& a : args) out += a + '\0';
    return out;
  }
};

TEST_F(SiblingsJoinShRun, RawHostileNamesJoinAndNothingRuns) {
  std::vector<std::string> names = kHostileNames;
  names.push_back("new\nline.011");
  // Combines a command substitution, both kinds of quote, a newline and a "\c" that some shells'
  // echo would take as the end of the output.
  const std::string outName = "out $(touch pwned) 'q' \\c \"x\"\n.bin";
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    TScopedTempDir dir;
    const std::string whole = WritePieces(dir.Path(), names);
    WriteScript(dir.Path(), "s.join.sh", RawInfo(outName, names));
    const auto r = Run(shell, "./s.join.sh", dir.Path());
    EXPECT_EQ(0, r.exitCode) << r.output;
    // Compares the whole output, standard error included, so a stray shell message fails the test
    // even when the join succeeds.
    EXPECT_EQ("Done: " + outName + "\n", r.output);
    EXPECT_EQ(whole, ReadFile(dir / outName));
    EXPECT_FALSE(PathExists(dir / "pwned"));

    // Run again: the output exists and is kept.
    const auto again = Run(shell, "./s.join.sh", dir.Path());
    // Runs in the same folder on purpose: the output of the first run is what has to stop the
    // second.
    EXPECT_EQ(2, again.exitCode);
    EXPECT_EQ(outName + " already exists. Delete or move it first.\n", again.output);
    EXPECT_EQ(whole, ReadFile(dir / outName));
  }
}

TEST_F(SiblingsJoinShRun, RawMissingPieceStopsWithCode1) {
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    TScopedTempDir dir;
    WritePieces(dir.Path(), {"x.001", "x.003"});
    // The gap is in the middle, so cat still copies the third piece after failing on the second.
    // Only its exit status tells the script that the output is incomplete.
    WriteScript(dir.Path(), "x.join.sh", RawInfo("x", {"x.001", "x.002", "x.003"}));
    const auto r = Run(shell, "./x.join.sh", dir.Path());
    EXPECT_EQ(1, r.exitCode);
    // Searches instead of comparing, since cat's own message about the missing file shares the
    // output.
    EXPECT_NE(std::string::npos, r.output.find("A piece could not be read. x is incomplete.\n"));
  }
}

TEST_F(SiblingsJoinShRun, RawManifestIsCheckedWithSha256sum) {
  const std::vector<std::string> names(kHostileNames.begin(), kHostileNames.end());
  const std::string outName = "-out $(touch pwned).bin";
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    // The reference copy of the joined bytes is kept in elsewhere, because a file with the
    // output's name beside the script would make it stop with code 2.
    TScopedTempDir dir, elsewhere;
    const std::string whole = WritePieces(dir.Path(), names);
    TSiblingPieceList pieces;
    int32_t n = 1;
    for (const std::string& name : names) {
      // Fed through standard input so that the name stays out of the output. Given a name with a
      // backslash, sha256sum puts a backslash before the digest, and the first 64 characters would
      // be wrong.
      const auto h = RunCommand("sha256sum < " + ShellQuote(dir / name));
      pieces.push_back({n++, name, h.output.substr(0, 64)});
    }
    WriteFile(elsewhere / "whole", whole);
    const std::string wholeHash = RunCommand("sha256sum < " + ShellQuote(elsewhere / "whole"))
                                      .output.substr(0, 64);
    std::string err;
    ASSERT_TRUE(WriteTextFile(dir / (outName + ".sha256"),
                              BuildManifestText(pieces, wholeHash, outName), &err))
        << err;
    TJoinScriptInfo info = RawInfo(outName, names);
    info.manifestName = outName + ".sha256";
    // No such file is written. The script mentions the CRC file only in a comment, so its absence
    // must not matter.
    info.crcName = outName + ".crc";
    WriteScript(dir.Path(), "j.join.sh", info);

    auto r = Run(shell, "./j.join.sh", dir.Path());
    EXPECT_EQ(0, r.exitCode) << r.output;
    // sha256sum prints this line itself, which shows that the check really ran and wasn't skipped
    // for want of the tool.
    EXPECT_NE(std::string::npos, r.output.find(outName + ": OK\n")) << r.output;
    EXPECT_EQ(whole, ReadFile(dir / outName));

    // A piece changed after the manifest was written: the result is refused with code 4.
    ASSERT_EQ(0, ::unlink((dir / outName).c_str()));
    // The joined file had to be deleted first, or the script would stop with code 2 before
    // reaching the check.
    WriteFile(dir / names[3], std::string("changed"));
    r = Run(shell, "./j.join.sh", dir.Path());
    EXPECT_EQ(4, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos,
              r.output.find("SHA-256 check failed: " + outName + " does not match the manifest."));
    EXPECT_FALSE(PathExists(dir / "pwned"));
  }
}

TEST_F(SiblingsJoinShRun, Raw501PiecesJoinInOrder) {
  std::vector<std::string> names;
  // 501 is the smallest count that takes the loop form, and the leading dash and the space test
  // the quoting inside the loop.
  for (int i = 1; i <= 501; ++i) names.push_back("-big " + std::to_string(i) + ".part");
  TScopedTempDir dir;
  const std::string whole = WritePieces(dir.Path(), names);
  WriteScript(dir.Path(), "big.join.sh", RawInfo("big", names));
  // One shell only: the loop starts 501 processes.
  const auto r = Run("dash", "./big.join.sh", dir.Path());
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ(whole, ReadFile(dir / "big"));
}

// The first piece reaches the joiner as one argument, whatever its name; the joiner's exit code
// is the script's.
TEST_F(SiblingsJoinShRun, MetadataHostileFirstPieceReachesTheJoinerWhole) {
  std::vector<std::string> firsts = kHostileNames;
  firsts.push_back("new\nline.011");
  for (const char* shell : kShells) {
    for (const std::string& first : firsts) {
      SCOPED_TRACE(std::string(shell) + ": " + first);
      TScopedTempDir dir;
      // The script has no exit code 5 of its own, so seeing 5 proves that the joiner ran and its
      // status was passed on.
      WriteFakeJoiner(dir / "morvelc", dir / "args", 5);
      WriteScript(dir.Path(), "m.join.sh", MetaInfo(first, "Morvel"));
      const auto r = Run(shell, "./m.join.sh", dir.Path());
      EXPECT_EQ(5, r.exitCode) << r.output;
      // Two arguments exactly: the name in one piece behind "./", then -n. A name split at a space
      // or a newline would add NULs to the record.
      EXPECT_EQ(Args({"./" + first, "-n"}), ReadFile(dir / "args"));
      EXPECT_FALSE(PathExists(dir / "pwned"));
    }
  }
}

TEST_F(SiblingsJoinShRun, MetadataFindsTheCopiedJoinerUnderItsOwnName) {
  const std::string program = "(2) $(touch pwned) Morvel's";
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    TScopedTempDir dir;
    // There is no morvelc in this folder, so the search has to get past the first candidate to the
    // program's own name, quotes and parentheses included.
    WriteFakeJoiner(dir / program, dir / "args", 0);
    WriteFile(dir / "Morvel", std::string("#!/bin/sh\nexit 99\n"));  // not executable: skipped
    WriteScript(dir.Path(), "m.join.sh", MetaInfo("m.001", program));
    const auto r = Run(shell, "./m.join.sh", dir.Path());
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(Args({"./m.001", "-n"}), ReadFile(dir / "args"));
    EXPECT_FALSE(PathExists(dir / "pwned"));
  }
}

TEST_F(SiblingsJoinShRun, MetadataWithoutJoinerStopsWithCode3) {
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    TScopedTempDir dir;
    // "-x" would look like an option and "\c" would cut the message in some shells' echo, so the
    // exact text expected below shows that the name is printed untouched.
    const std::string first = "-x $(touch pwned)\\c.001";
    WriteScript(dir.Path(), "m.join.sh", MetaInfo(first, ""));
    const auto r = Run(shell, "./m.join.sh", dir.Path());
    // Relies on the fixed PATH set by Run, as a joiner found there would be started instead.
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ("morvelc or Morvel was not found next to this script or on the PATH. Get Kelvra "
              "from " + std::string(ProductWebAddress()) +
                  " and unite the first piece with it:\n" + first + "\n",
              r.output);
    EXPECT_FALSE(PathExists(dir / "pwned"));
  }
}

// The script works in its own folder, whatever the caller's folder, a folder name beginning
// with "-" or a CDPATH that holds a folder of the same name.
TEST_F(SiblingsJoinShRun, RunsInItsOwnFolder) {
  TScopedTempDir root;
  ASSERT_EQ(0, ::mkdir((root / "decoy").c_str(), 0755));
  for (const std::string& folder : {std::string("set"), std::string("-set")}) {
    ASSERT_EQ(0, ::mkdir((root / folder).c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root / ("decoy/" + folder)).c_str(), 0755));
    WriteFakeJoiner(root / (folder + "/morvelc"), root / (folder + ".args"), 0);
    // The decoy joiner writes to a record of its own, so if the script's cd follows CDPATH into
    // the wrong folder, the file decoy.args gives it away.
    WriteFakeJoiner(root / ("decoy/" + folder + "/morvelc"), root / "decoy.args", 0);
    WriteScript(root / folder, "m.join.sh", MetaInfo("m.001", ""));
  }
  const std::string cdpath = "CDPATH=" + ShellQuote(root / "decoy");
  // cwd is quoted by Run, but script and env are pasted into the command as they stand, which is
  // why the root paths are quoted beforehand.
  struct Case { const char* label; std::string cwd, script, env, record; };
  const Case cases[] = {
      {"from elsewhere, absolute", "/", ShellQuote(root / "set/m.join.sh"), "", "set.args"},
      {"relative with CDPATH", root.Path(), "set/m.join.sh", cdpath, "set.args"},
      {"folder beginning with -", root.Path(), "-- -set/m.join.sh", "", "-set.args"},
      {"both", root.Path(), "-- -set/m.join.sh", cdpath, "-set.args"},
  };
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.label);
      ::unlink((root / c.record).c_str());
      const auto r = Run(shell, c.script, c.cwd, c.env);
      EXPECT_EQ(0, r.exitCode) << r.output;
      // When cd finds its folder through CDPATH it prints the path, so empty output is a second
      // sign that CDPATH was ignored.
      EXPECT_EQ("", r.output);
      // The record of an earlier case was removed before this run, so the contents can only come
      // from this one.
      EXPECT_EQ(Args({"./m.001", "-n"}), ReadFile(root / c.record));
      // This file is never removed between runs, so one visit to the decoy fails each later case
      // too.
      EXPECT_FALSE(PathExists(root / "decoy.args"));
    }
  }
}

TEST_F(SiblingsJoinShRun, WrittenExecutableAndRunsDirectly) {
  TScopedTempDir dir;
  // The mode of a new file depends on the umask, so it is fixed here to make 0755 predictable, and
  // put back right after writing because it belongs to the whole process.
  const mode_t old = ::umask(022);
  WritePieces(dir.Path(), {"a.001"});
  WriteScript(dir.Path(), "a.join.sh", RawInfo("a", {"a.001"}));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "a.join.sh").c_str(), &st));
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(0755u, st.st_mode & 07777);
  // No shell is named, so this works only if the execute bit is set and the first line names a
  // usable interpreter.
  const auto r = RunCommand(ShellQuote(dir / "a.join.sh"));
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("Done: a\n", r.output);
}

// ---- shellcheck ---------------------------------------------------------------------------------

TEST(SiblingsJoinShShellcheck, WrittenScriptsPass) {
  // The tool is optional on a developer's machine, so its absence skips the test and doesn't fail
  // it.
  if (RunCommand("command -v shellcheck").exitCode != 0) {
    GTEST_SKIP() << "shellcheck is not installed (scripts/deps.sh installs it)";
  }
  std::vector<std::string> many;
  // Just enough pieces for the loop form, which the other raw cases don't reach.
  for (int i = 1; i <= 501; ++i) many.push_back("p." + std::to_string(i));
  TJoinScriptInfo raw = RawInfo("data base.tar", {"data base.tar.001", "it's.002"});
  raw.manifestName = "data base.tar.sha256";
  raw.crcName = "data base.tar.crc";
  // SC2016 says that "$(...)" between single quotes stays literal: for hostile names, the point.
  struct Case { const char* label; TJoinScriptInfo info; const char* options; };
  const Case cases[] = {
      {"raw with companions", raw, ""},
      {"raw, loop form", RawInfo("p", many), ""},
      {"metadata, default joiner", MetaInfo("m.001", ""), ""},
      {"metadata, renamed joiner", MetaInfo("-m's.001", "(2) Morvel"), ""},
      {"raw, hostile names", RawInfo("$(x) `y`", kHostileNames), "-e SC2016 "},
      {"metadata, hostile names", MetaInfo("$(touch pwned)'\n.001", "`y` $z"), "-e SC2016 "},
  };
  TScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    ASSERT_TRUE(WriteTextFile(dir / "x.join.sh", BuildJoinSh(c.info), &err, kJoinShFileMode));
    // "-s sh" checks against plain POSIX shell rules, so a construct only bash understands is
    // reported.
    const auto r = RunCommand("shellcheck -s sh " + std::string(c.options) +
                              ShellQuote(dir / "x.join.sh") + " 2>&1");
    // shellcheck exits with 0 only when it has nothing to report, so even a minor remark fails the
    // case.
    EXPECT_EQ(0, r.exitCode) << r.output;
  }
}

}  // namespace
}  // namespace kelvra
