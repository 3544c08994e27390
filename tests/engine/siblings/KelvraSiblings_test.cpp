// Name rules, piece order, quoting, the CRC file, the manifest and the text writer. Checksums are
// judged by python3's zlib and by sha256sum; shell quoting by dash and bash.

#include "KelvraSiblings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// The argument reaches the script as sys.argv[1]. Only the output comes back and the exit status
// is dropped, so a script that fails shows itself as output that differs from the text the test
// expects.
std::string Python(const std::string& script, const std::string& arg) {
  return RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(arg)).output;
}

// python3's hashlib over each file, one call for all (starting python is the slow part).
std::vector<std::string> Sha256HexOfFiles(const std::vector<std::string>& paths) {
  // The shell sees the script between single quotes, so the script itself uses double quotes only.
  // The newline after the import is needed: Python does not accept a for statement after a
  // semicolon on the same line.
  std::string command =
      "python3 -c 'import hashlib,sys\n"
      "for p in sys.argv[1:]: print(hashlib.sha256(open(p,\"rb\").read()).hexdigest())'";
  for (const std::string& path : paths) command += " " + ShellQuote(path);
  const std::string out = RunCommand(command).output;
  std::vector<std::string> hashes;
  // Each line is 64 hex digits and a newline, hence the step of 65: two files give 130 characters,
  // read at 0 and 65. Output that is cut short gives fewer hashes than paths, which the caller
  // must check before it pairs them up.
  for (std::size_t at = 0; at + 64 <= out.size(); at += 65) hashes.push_back(out.substr(at, 64));
  return hashes;
}

// ---- Names read from metadata ----------------------------------------------------------------

TEST(SiblingsLastPathComponent, Table) {
  // Both separators end a folder, also when mixed, so "a\\b/c" gives "c". A path that ends in a
  // separator has an empty last part, not the name of the folder before it.
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"abc", "abc"},        {"a/b/c", "c"},      {"a\\b\\c.txt", "c.txt"},
                        {"a\\b/c", "c"},        {"dir/", ""},        {"", ""},
                        {"/", ""},              {"..\\..\\x", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, LastPathComponent(c.in));
  }
}

// Row type shared by the two sanitizer tables. The inputs are std::string values, and change holds
// the verdict the call must store beside the name it returns.
struct NameCase {
  const char* label;
  std::string in;
  std::string out;
  int change;
};

// The rows fix the order of the steps. "a/b:c?.txt " first loses its folder, then each forbidden
// character becomes one underscore and the trailing blank goes, which leaves "b_c_.txt". The
// fallback is taken when nothing usable is left, when a control byte occurs, or when the part
// before the first dot is a reserved device name, whatever its case.
TEST(SiblingsSanitizeOutputName, Table) {
  const NameCase cases[] = {
      {"plain", "report.pdf", "report.pdf", kNameUnchanged},
      {"utf-8 stays", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt", kNameUnchanged},
      {"folder, forbidden chars, trailing blank", "a/b:c?.txt ", "b_c_.txt", kNameMadePlain},
      {"backslash folder", "C:\\dir\\file.bin", "file.bin", kNameMadePlain},
      {"every forbidden char", "\"*:<>?|x", "_______x", kNameMadePlain},
      {"trailing dots and blanks", "name. . ", "name", kNameMadePlain},
      {"reserved with extension", "CON.txt", "united", kNameReplaced},
      {"reserved lower case", "nul", "united", kNameReplaced},
      {"reserved blank before dot", "lpt9 .log", "united", kNameReplaced},
      {"reserved COM1", "com1.tar.gz", "united", kNameReplaced},
      {"COM0 is not reserved", "COM0.txt", "COM0.txt", kNameUnchanged},
      {"CONSOLE is not reserved", "CONSOLE.txt", "CONSOLE.txt", kNameUnchanged},
      {"dot dot", "..", "united", kNameReplaced},
      {"dot dot after a folder", "x/..", "united", kNameReplaced},
      {"empty", "", "united", kNameReplaced},
      {"only a folder", "dir/", "united", kNameReplaced},
      {"tab", std::string("a\tb"), "united", kNameReplaced},
      {"DEL", std::string("a\x7f"), "united", kNameReplaced},
      {"newline", std::string("a\nb.txt"), "united", kNameReplaced},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Given a value beforehand so that a call that stored no verdict would leave something
    // definite to compare, not an uninitialised int.
    int change = -1;
    EXPECT_EQ(c.out, SanitizeOutputName(c.in, "united", &change));
    EXPECT_EQ(c.change, change);
  }
}

// A mask is usable only if a number placeholder is left after the folder is cut off: "{num}/x.kvd"
// becomes "x.kvd", which would name all pieces alike, so the default mask is taken. Unlike output
// names, masks keep characters such as the colon.
TEST(SiblingsSanitizePieceMask, Table) {
  const NameCase cases[] = {
      {"plain", "disk{num}.kvd", "disk{num}.kvd", kNameUnchanged},
      {"letter counter", "part.{oru}", "part.{oru}", kNameUnchanged},
      {"placeholder in other case", "x{Num}", "x{Num}", kNameUnchanged},
      {"folder removed, case ignored", "sub\\part{NUM}.x", "part{NUM}.x", kNameMadePlain},
      {"slash folder", "../../etc/p{num}", "p{num}", kNameMadePlain},
      {"Windows chars stay in masks", "a:b{num}", "a:b{num}", kNameUnchanged},
      {"no placeholder", "nomask.kvd", "disk{num}.kvd", kNameReplaced},
      {"placeholder only in the folder", "{num}/x.kvd", "disk{num}.kvd", kNameReplaced},
      {"control byte", std::string("p{num}\r"), "disk{num}.kvd", kNameReplaced},
      {"empty", "", "disk{num}.kvd", kNameReplaced},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    int change = -1;
    EXPECT_EQ(c.out, SanitizePieceMask(c.in, "disk{num}.kvd", &change));
    EXPECT_EQ(c.change, change);
  }
}

// The verdict picks the sentence and the last argument picks between output name and piece name
// mask. An unchanged name gives no warning at all. Control bytes of the quoted name are shown as
// question marks, so "x\ty\x7f" reads "x?y?" and cannot break the message line.
TEST(SiblingsNameChangeWarning, TextsPerChangeAndKind) {
  EXPECT_EQ("", NameChangeWarning(kNameUnchanged, "a", "the .crc file", "a", false));
  EXPECT_EQ("The output name \"a/b\" read from the .crc file is not a plain file name: \"b\" is "
            "used instead",
            NameChangeWarning(kNameMadePlain, "a/b", "the .crc file", "b", false));
  EXPECT_EQ("The output name \"x?y?\" read from the metadata of piece 1 cannot be used: "
            "\"united\" is used instead",
            NameChangeWarning(kNameReplaced, std::string("x\ty\x7f"), "the metadata of piece 1",
                              "united", false));
  EXPECT_EQ("The piece name mask \"d/p{num}\" read from the header of piece 1 is not a plain file "
            "name: \"p{num}\" is used instead",
            NameChangeWarning(kNameMadePlain, "d/p{num}", "the header of piece 1", "p{num}", true));
  EXPECT_EQ("The piece name mask \"p\" read from the .sha256 file cannot be used: "
            "\"disk{num}.kvd\" is used instead",
            NameChangeWarning(kNameReplaced, "p", "the .sha256 file", "disk{num}.kvd", true));
  // A name holding a placeholder of the formatter is shown as it is.
  EXPECT_EQ("The output name \"%s%d\" read from the .crc file cannot be used: \"united\" is used "
            "instead",
            NameChangeWarning(kNameReplaced, "%s%d", "the .crc file", "united", false));
}

// ---- Piece order ---------------------------------------------------------------------------------

TEST(SiblingsSortSiblingPieces, Table) {
  struct Case {
    const char* label;
    std::vector<int32_t> numbers;
  };
  // The smallest 32-bit number is written as -2147483647 - 1 because the literal 2147483648 does
  // not fit an int. Together with the largest one it would expose a comparison done by
  // subtraction, which overflows.
  const Case cases[] = {
      {"empty", {}},
      {"one", {7}},
      {"sorted", {1, 2, 3}},
      {"reversed", {5, 4, 3, 2, 1}},
      {"equal numbers keep their order", {3, 1, 3, 2, 1, 3}},
      {"negative and large", {2, -1, 2147483647, 0, -2147483647 - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TSiblingPieceList pieces;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      // The name records the position before sorting, which makes the order of equal numbers
      // visible: for 3, 1, 3, 2, 1, 3 the names must come out as p1, p4, p3, p0, p2, p5.
      pieces.push_back({c.numbers[i], "p" + std::to_string(i), ""});
    }
    TSiblingPieceList expected = pieces;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TSiblingPiece& a, const TSiblingPiece& b) { return a.number < b.number; });
    SortSiblingPieces(pieces);
    // Fatal on purpose: the loop below indexes both lists with the same i.
    ASSERT_EQ(expected.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(expected[i].number, pieces[i].number);
      EXPECT_EQ(expected[i].name, pieces[i].name);
    }
  }
}

// ---- Quoting -----------------------------------------------------------------------------------

TEST(SiblingsQuoting, BatchAndShellForms) {
  // Control characters below the blank are dropped, while DEL and UTF-8 bytes stay. In the batch
  // forms a percent sign is doubled, since cmd would otherwise read it as the start of a variable.
  EXPECT_EQ("ab", StripControlChars(std::string("a\x01\tb\r\n")));
  EXPECT_EQ("\x7f\xC3\xA9", StripControlChars("\x7f\xC3\xA9"));
  EXPECT_EQ("100%%x", BatEscape("100%x"));
  EXPECT_EQ("ab", BatEscape(std::string("a\tb")));
  EXPECT_EQ("\".\\a & del *\"", BatQuoteRelative("a\" & del *"));  // cannot leave the quotes
  EXPECT_EQ("\"50%% off\"", BatQuote("50% off"));
  EXPECT_EQ("\".\\-p 1%%.001\"", BatQuoteRelative("-p 1%.001"));
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // is added and the quoting is opened again. A newline needs no such care, and an empty text must
  // still give a pair of quotes or the argument would vanish.
  EXPECT_EQ("'it'\\''s'", ShQuote("it's"));
  EXPECT_EQ("'a\nb'", ShQuote("a\nb"));
  // The "./" in front keeps a name such as "-n" from being taken as an option by the command that
  // receives it.
  EXPECT_EQ("'./-n'", ShQuoteRelative("-n"));
  EXPECT_EQ("''", ShQuote(""));
}

// Whatever the bytes, the quoted text reaches a command as exactly those bytes, in dash and bash.
TEST(SiblingsQuoting, ShQuoteSurvivesEveryByteInBothShells) {
  // Byte 0 is left out because a command line argument ends at the first zero byte.
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  const std::string texts[] = {every, "$(touch pwned)", "`touch pwned`", "'", "''\\''", "-n",
                               "a\nb", "\\c", "*", "${HOME}", "\"; touch pwned; \""};
  TScopedTempDir dir;
  for (const char* shell : {"dash", "bash"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(shell) + ": " + text.substr(0, 20));
      // Two layers of quoting: ShQuote, the one under test, protects the text inside the script,
      // and ShellQuote protects the whole script from the outer shell. The cd makes a "touch
      // pwned" that did run leave its file where the check after the loops looks. printf with %s
      // adds no newline and interprets nothing in the text.
      const std::string script = "cd " + ShellQuote(dir.Path()) + " && printf '%s' " + ShQuote(text);
      const test::TCommandResult r = RunCommand(std::string(shell) + " -c " + ShellQuote(script));
      EXPECT_EQ(0, r.exitCode);
      EXPECT_EQ(text, r.output);
    }
  }
  EXPECT_FALSE(test::PathExists(dir / "pwned"));
}

// Blanks around the name and its folder go first, then ".exe" is added unless it is there in any
// case. The base name loses one ".exe" only, so "app.exe.exe" gives "app.exe". When nothing is
// left, as for ".exe", the base falls back to Morvel although the program name is kept.
TEST(SiblingsJoinerNames, Table) {
  struct Case { const char* in; const char* exe; const char* base; };
  const Case cases[] = {
      {"", "Morvel.exe", "Morvel"},
      {"   ", "Morvel.exe", "Morvel"},
      {"Morvel", "Morvel.exe", "Morvel"},
      {"Morvel.exe", "Morvel.exe", "Morvel"},
      {"  C:\\tools\\Tool.EXE ", "Tool.EXE", "Tool"},
      {"/opt/kelvra/morvelc", "morvelc.exe", "morvelc"},
      {"(2) Morvel", "(2) Morvel.exe", "(2) Morvel"},
      {"app.exe.exe", "app.exe.exe", "app.exe"},
      {".exe", ".exe", "Morvel"},
      {"dir/", "Morvel.exe", "Morvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.exe, JoinerExeName(c.in));
    EXPECT_EQ(c.base, JoinerBaseName(c.in));
  }
}

TEST(SiblingsLineBreaks, Table) {
  EXPECT_TRUE(HasNoLineBreak("a b\tc"));
  EXPECT_FALSE(HasNoLineBreak("a\rb"));
  EXPECT_FALSE(HasNoLineBreak("a\n"));
  // The list check covers the source name as well as each piece name, and a lone carriage return
  // counts as a line break. With no pieces only the source name decides.
  const TSiblingPieceList good = {{1, "p.001", ""}, {2, "p.002", ""}};
  const TSiblingPieceList bad = {{1, "p.001", ""}, {2, "p\r.002", ""}};
  EXPECT_TRUE(AllNamesWithoutLineBreak("src", good));
  EXPECT_FALSE(AllNamesWithoutLineBreak("src\n", good));
  EXPECT_FALSE(AllNamesWithoutLineBreak("src", bad));
  EXPECT_TRUE(AllNamesWithoutLineBreak("src", {}));
}

// ---- CRC file ------------------------------------------------------------------------------------

TEST(SiblingsCrcFile, ExactText) {
  // An empty file has CRC 0, still written with eight digits. The next case shows the padding,
  // 0xABCD as 0000ABCD, and a size of 5000000000, which a 32-bit field could not hold.
  EXPECT_EQ("filename=empty.bin\r\nsize=0\r\ncrc32=00000000\r\n",
            BuildCrcText("empty.bin", 0, Crc32OfBuffer(nullptr, 0)));
  EXPECT_EQ("filename=a b.iso\r\nsize=5000000000\r\ncrc32=0000ABCD\r\n",
            BuildCrcText("a b.iso", 5000000000LL, 0xABCDu));
}

// The value a recipient's tools compute over the original is the one in the file.
TEST(SiblingsCrcFile, ValueMatchesPythonZlib) {
  Crc32Init();
  TScopedTempDir dir;
  // One byte, one byte short of 4096, and 1 MiB. The size also serves as the random seed, so each
  // file has contents of its own.
  const std::size_t sizes[] = {1, 4095, std::size_t{1} << 20};
  for (std::size_t size : sizes) {
    const std::vector<uint8_t> data = test::RandomBytes(size, static_cast<uint32_t>(size));
    // The blank in the name must pass through the filename line unchanged, because the script
    // opens the file by what that line says.
    const std::string name = "orig " + std::to_string(size) + ".bin";
    WriteFile(dir / name, data);
    const std::string text =
        BuildCrcText(name, static_cast<int64_t>(size), Crc32OfBuffer(data.data(), size));
    std::string err;
    ASSERT_TRUE(WriteTextFile(dir / (name + ".crc"), text, &err)) << err;
  }
  // Each CRC file is read the way a recipient's tool reads it: its own lines name the file.
  const std::string verdict = Python(
      "import sys,zlib,os,glob\n"
      "for c in sorted(glob.glob(os.path.join(sys.argv[1],'*.crc'))):\n"
      "  lines=open(c,'rb').read().split(b'\\r\\n')\n"
      "  kv=dict(l.split(b'=',1) for l in lines if l)\n"
      "  data=open(os.path.join(sys.argv[1],kv[b'filename'].decode()),'rb').read()\n"
      "  ok=kv[b'crc32']==b'%08X'%zlib.crc32(data) and int(kv[b'size'])==len(data)\n"
      "  print('ok' if ok else 'differs')",
      dir.Path());
  // One verdict for each CRC file found. A script that stops early prints fewer lines, so a
  // missing or unreadable file fails here as well as a wrong checksum.
  EXPECT_EQ("ok\nok\nok\n", verdict);
}

// ---- Manifest ------------------------------------------------------------------------------------

TEST(SiblingsManifest, ExactTextInNumberOrderWithoutUnknownHashes) {
  // The hashes are handed over in upper case for piece 1 and the original, and expected in lower
  // case, so the manifest text must fold them.
  const std::string h1(64, 'a'), h3(64, 'c'), hf(64, 'f');
  const TSiblingPieceList pieces = {
      {3, "x.003", h3}, {1, "x.001", std::string(64, 'A')}, {2, "x.002", ""}};
  // The pieces are listed as 3, 1, 2 and must come out by number, with the original last. Piece 2
  // has no hash yet and gets no line, since a line without a hash could not be checked.
  EXPECT_EQ(h1 + "  x.001\n" + h3 + "  x.003\n" + hf + "  x\n",
            BuildManifestText(pieces, std::string(64, 'F'), "x"));
  // An empty hash for the original drops its line in the same way, and the lines of the pieces
  // stay.
  EXPECT_EQ(h1 + "  x.001\n" + h3 + "  x.003\n", BuildManifestText(pieces, "", "x"));
}

// sha256sum -c, run in the pieces' folder, accepts every line, whatever the names hold.
TEST(SiblingsManifest, Sha256sumChecksEveryLine) {
  TScopedTempDir dir;
  const std::string names[] = {"with space.001", "quote\"d'.002",  "$(touch pwned).003",
                               "-n.004",         "back\\slash.005", "  lead.006",
                               "r\xC3\xA9sum\xC3\xA9*?.007", "-"};
  TSiblingPieceList pieces;
  // Counts down from 8, so "with space.001" becomes piece 8 and "-" piece 1. The same number seeds
  // the contents before it is lowered, which gives each piece different bytes.
  int32_t number = static_cast<int32_t>(std::size(names));
  for (const std::string& name : names) {  // listed last to first: the text must order them
    const std::vector<uint8_t> data = test::RandomBytes(1000 + name.size(), number);
    WriteFile(dir / name, data);
    pieces.push_back({number--, name, ""});
  }
  WriteFile(dir / "orig file", std::string("the original"));
  std::vector<std::string> paths;
  for (const TSiblingPiece& piece : pieces) paths.push_back(dir / piece.name);
  paths.push_back(dir / "orig file");
  // The hashes come back in the order of the paths: entry i belongs to pieces[i], and the last one
  // to the original, which was added after them.
  const std::vector<std::string> hashes = Sha256HexOfFiles(paths);
  ASSERT_EQ(paths.size(), hashes.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].sha256 = hashes[i];
  const std::string text = BuildManifestText(pieces, hashes.back(), "orig file");
  std::string err;
  ASSERT_TRUE(WriteTextFile(dir / "orig file.sha256", text, &err)) << err;

  // Standard input is empty because sha256sum takes a bare "-" as standard input. If the line of
  // the piece named "-" were read that way, the hash of nothing would fail the check at once
  // instead of the command waiting for input.
  const auto check = RunCommand("cd " + ShellQuote(dir.Path()) +
                                " && sha256sum -c 'orig file.sha256' </dev/null 2>&1");
  EXPECT_EQ(0, check.exitCode) << check.output;
  EXPECT_NE(std::string::npos, check.output.find("orig file: OK"));
  EXPECT_FALSE(test::PathExists(dir / "pwned"));

  // A damaged piece is caught: the lines really name the files.
  WriteFile(dir / "-n.004", std::string("changed"));
  const auto bad = RunCommand("cd " + ShellQuote(dir.Path()) +
                              " && sha256sum -c 'orig file.sha256' </dev/null 2>&1");
  EXPECT_NE(0, bad.exitCode);
  EXPECT_NE(std::string::npos, bad.output.find("-n.004: FAILED"));
}

// ---- Writing -----------------------------------------------------------------------------------

class SiblingsWriteTextFileTest : public ::testing::Test {
 protected:
  // A fixed umask makes the expected modes independent of the shell that starts the tests. It
  // belongs to the whole process, so the old value is kept and put back in TearDown.
  void SetUp() override { oldMask = ::umask(022); }
  void TearDown() override {
    // Cleared here too because a failed ASSERT leaves the test early, while the hook may still
    // refer to the test's local variables.
    SetFileFaultHookForTests(nullptr);
    ::umask(oldMask);
  }
  // lstat looks at the entry itself, so for a link left in place this would give the link's own
  // mode and not that of its target. The mask drops the file type and keeps the permission bits.
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st));
    return st.st_mode & 07777;
  }
  static bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // The folder's entries, sorted: a temporary left behind shows here.
  std::vector<std::string> Entries() const {
    // A directory iterator returns entries in no fixed order, so they are sorted before they are
    // compared with a list.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TScopedTempDir dir;
  mode_t oldMask = 0;
};

TEST_F(SiblingsWriteTextFileTest, CreatesAndReplacesWithExactBytesAndMode) {
  std::string err;
  const std::string path = dir / "x.join.sh";
  // The explicit length is needed for the zero byte: built from the literal alone, the string
  // would end after "a".
  ASSERT_TRUE(WriteTextFile(path, std::string("a\0b\n", 4), &err)) << err;
  EXPECT_EQ(std::string("a\0b\n", 4), ReadFile(path));
  EXPECT_EQ(0644u, ModeOf(path));

  // A longer old text leaves nothing behind; an old mode gives way to the asked one.
  WriteFile(path, std::string(10000, 'z'));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  ASSERT_TRUE(WriteTextFile(path, "#!/bin/sh\n", &err, kJoinShFileMode)) << err;
  EXPECT_EQ("#!/bin/sh\n", ReadFile(path));
  EXPECT_EQ(0755u, ModeOf(path));

  // The umask still applies.
  ::umask(077);
  // The asked mode 0755 less the umask 077 leaves 0700, so a stricter umask wins over the mode in
  // the call.
  ASSERT_TRUE(WriteTextFile(path, "#!/bin/sh\n", &err, kJoinShFileMode)) << err;
  EXPECT_EQ(0700u, ModeOf(path));

  ASSERT_TRUE(WriteTextFile(dir / "empty.sha256", "", &err)) << err;
  EXPECT_EQ("", ReadFile(dir / "empty.sha256"));
  EXPECT_EQ((std::vector<std::string>{"empty.sha256", "x.join.sh"}), Entries());
}

// Opening a FIFO to write can block until a reader comes, and a rename onto its name would replace
// it with a plain file. The call must therefore refuse by the kind of entry, give the reason as
// text and leave no temporary.
TEST_F(SiblingsWriteTextFileTest, RefusesFifoAndFolder) {
  ASSERT_EQ(0, ::mkfifo((dir / "fifo.crc").c_str(), 0644));
  ASSERT_EQ(0, ::mkdir((dir / "folder.crc").c_str(), 0755));
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.crc", "it is a device or FIFO, not a file"}, {"folder.crc", "it is a folder"}};
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    std::string err;
    EXPECT_FALSE(WriteTextFile(dir / name, "text", &err));
    EXPECT_EQ(why, err);
  }
  EXPECT_EQ((std::vector<std::string>{"fifo.crc", "folder.crc"}), Entries());
}

// A link planted under a companion file's name must not send the text to its target.
TEST_F(SiblingsWriteTextFileTest, ReplacesALinkWithoutFollowingIt) {
  WriteFile(dir / "target", std::string("keep me"));
  ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "link.crc").c_str()));
  // The dangling link tells a write through the link from a replacement: opening the name for
  // creation would follow the link and make "nowhere".
  ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "dangling.crc").c_str()));
  for (const char* name : {"link.crc", "dangling.crc"}) {
    SCOPED_TRACE(name);
    std::string err;
    ASSERT_TRUE(WriteTextFile(dir / name, "text", &err)) << err;
    EXPECT_TRUE(IsRegularFile(dir / name));
    EXPECT_EQ("text", ReadFile(dir / name));
    EXPECT_EQ(0644u, ModeOf(dir / name));
  }
  EXPECT_EQ("keep me", ReadFile(dir / "target"));
  EXPECT_FALSE(test::PathExists(dir / "nowhere"));
}

// Whichever step of the rewrite fails, the older companion file stays whole, with its mode, and no
// temporary is left beside it.
TEST_F(SiblingsWriteTextFileTest, FailedRewriteKeepsTheOldFile) {
  // One step of the rewrite to fail. onTemporary says which name the fault is matched on: the
  // temporary for create, write and flush, the final path for the rename.
  struct Fault { const char* label; TFileOp op; bool onTemporary; int code; };
  const Fault faults[] = {
      {"create", TFileOp::Open, true, EACCES},
      {"write", TFileOp::Write, true, ENOSPC},
      {"flush", TFileOp::Fsync, true, EIO},
      {"rename", TFileOp::Rename, false, EXDEV},
  };
  const std::string path = dir / "x.sha256";
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.label);
    WriteFile(path, std::string("old manifest"));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    // The hook is asked for file operations with their path. A nonzero return is the error code
    // the operation fails with, and 0 lets it go on. The temporary is recognised by its form, the
    // final path with a dot, something in between and ".tmp".
    SetFileFaultHookForTests([&](TFileOp op, const std::string& p) {
      const bool temporary = p.starts_with(path + ".") && p.ends_with(".tmp");
      return op == f.op && (f.onTemporary ? temporary : p == path) ? f.code : 0;
    });
    std::string err;
    EXPECT_FALSE(WriteTextFile(path, std::string(100000, 'h'), &err));
    SetFileFaultHookForTests(nullptr);
    // The caller gets the system's text for the very code that was injected, so the clean-up after
    // the failure must not overwrite the error.
    EXPECT_EQ(std::generic_category().message(f.code), err);
    EXPECT_EQ("old manifest", ReadFile(path));
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_EQ(std::vector<std::string>{"x.sha256"}, Entries());
  }

  std::string err;
  // The folder of a companion file is not created on the way: a missing one is reported as such.
  EXPECT_FALSE(WriteTextFile(dir / "missing-folder/x.crc", "new", &err));
  EXPECT_EQ(std::generic_category().message(ENOENT), err);
}

}  // namespace
}  // namespace kelvra
