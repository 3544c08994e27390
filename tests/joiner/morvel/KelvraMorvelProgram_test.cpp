// The program block's choice of mode, its usage box and exit codes, against a recording host.
#include "KelvraMorvelProgram.h"

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

// Both run methods return 0, so a nonzero exit code in these tests is decided by RunMorvel itself
// and not passed on from the host.
class TRecordingHost : public TMorvelHost {
 public:
  void ShowUsageBox(const std::string& text, bool isError) override {
    usage = text;
    usageIsError = isError;
    ++boxes;
  }
  int32_t RunSelfUniting(const std::string& iniPath, const TMorvelCommandLine& given,
                         bool languageGiven) override {
    // The suffix makes one string cover two facts: an expected "sfu set.ini" also proves that
    // languageGiven was false.
    mode = "sfu " + iniPath + (languageGiven ? " lang" : "");
    line = given;
    return 0;
  }
  int32_t RunJoinWindow(const TMorvelCommandLine& given) override {
    mode = "window";
    line = given;
    return 0;
  }
  void PrintError(const std::string& text) override { errors += text; }

  std::string mode;
  std::string usage;
  bool usageIsError = false;
  int boxes = 0;
  TMorvelCommandLine line;
  std::string errors;
};

class ProgramTest : public ::testing::Test {
 protected:
  // The program path lies in the test's own folder, so a description beside the program is found
  // only when the test has written one there.
  int32_t Run(const std::vector<std::string>& args) { return RunMorvel(args, Exe(), host); }
  std::string Exe() const { return dir / "Morvel"; }

  test::TScopedTempDir dir;
  TRecordingHost host;
};

TEST_F(ProgramTest, ModesAndUsageErrors) {
  struct TCase {
    std::vector<std::string> args;
    int32_t exitCode;
    const char* mode;   // "" none
    int boxes;
    const char* message;  // the first line of the box
  };
  // The rows fix which rule wins. A piece together with --ini is a usage error, and so is -n
  // without a piece. An option lacking its value is reported as unknown. With both -n and -q an
  // error shows no box and only the exit code 1 remains, but a help request still shows its box
  // and returns 0.
  const TCase cases[] = {
      {{}, 0, "window", 0, ""},
      {{"piece.001"}, 0, "window", 0, ""},
      {{"-q", "piece.001"}, 0, "window", 0, ""},
      {{"--ini", "set.ini"}, 0, "sfu set.ini", 0, ""},
      {{"--ini", "set.ini", "piece.001"}, 1, "", 1, "Morvel 4 \u2014 reassembles a piece set"},
      {{"a.001", "b.001"}, 1, "", 1, "Morvel 4 \u2014 reassembles a piece set"},
      {{"-n"}, 1, "", 1, "Morvel 4 \u2014 reassembles a piece set"},
      {{"--bogus"}, 1, "", 1, "Unknown option: --bogus"},
      {{"piece.001", "--ini"}, 1, "", 1, "Unknown option: --ini"},
      {{"-o"}, 1, "", 1, "Unknown option: -o"},
      {{"-n", "-q", "--bogus"}, 1, "", 0, ""},
      {{"-n", "-q"}, 1, "", 0, ""},
      {{"-h"}, 0, "", 1, "Morvel 4 \u2014 reassembles a piece set"},
      {{"-n", "-q", "-?"}, 0, "", 1, "Morvel 4 \u2014 reassembles a piece set"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh host for each row: boxes would add up otherwise, and a mode left by an earlier row
    // would break the rows that expect "".
    host = TRecordingHost();
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_EQ(host.mode, c.mode);
    EXPECT_EQ(host.boxes, c.boxes);
    if (c.boxes > 0) {
      EXPECT_EQ(host.usage.substr(0, host.usage.find('\n')), c.message);
      // Help and errors share the usage box; only the error flag tells them apart, and it has to
      // agree with the exit code.
      EXPECT_EQ(host.usageIsError, c.exitCode != 0);
    }
  }
}

TEST_F(ProgramTest, UsageTextLineByLine) {
  const std::string text = UsageText("Unknown option: -x");
  EXPECT_EQ(text,
            "Unknown option: -x\n\n"
            "Morvel 4 \u2014 reassembles a piece set\n\n"
            "Morvel [<piece>] [-o <output>] [-y] [-n] [-q] [--lang <code>]\n"
            "Morvel [--ini <file.ini>] [-y] [-n] [-q] [--lang <code>]\n\n"
            "<piece>  any piece of the set: the window opens on it\n"
            "--ini <file>  Self-Uniting mode from this .ini (default: the .ini next to the app)\n"
            "-o <file>  output file (default: folder of the set + original name)\n"
            "-y  overwrite the output file\n"
            "-n  never ask, stop on a problem, start at once and close at the end\n"
            "-q  with -n: no window at all\n"
            "--lang <code>  language of the messages (fr, zh_TW...; default: the system's)\n\n"
            "Exit: 0 ok, 1 usage, 2 set unreadable, 3 stopped on a piece, 4 output problem, "
            "5 result differs from the original (output kept), 6 aborted, 7 other error");
}

TEST_F(ProgramTest, DescriptionBesideTheProgram) {
  // This file alone changes the outcome: with the same empty arguments and no description, the
  // table above expects the join window.
  test::WriteFile(dir / "Morvel.ini", "[source]\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(host.mode, "sfu " + (dir / "Morvel.ini"));
  EXPECT_EQ(Run({"piece.001"}), 0);  // a piece wins over the description beside the program
  EXPECT_EQ(host.mode, "window");
}

TEST_F(ProgramTest, FlagsReachTheHost) {
  EXPECT_EQ(Run({"-y", "-n", "piece.001", "-o", "out.bin"}), 0);
  EXPECT_EQ(host.line.piece, "piece.001");
  EXPECT_EQ(host.line.output, "out.bin");
  EXPECT_TRUE(host.line.overwrite);
  EXPECT_TRUE(host.line.neverAsk);
  EXPECT_FALSE(host.line.quiet);
}

TEST_F(ProgramTest, FirstPassTakesTheLanguageEvenAfterOutput) {
  // The arguments are read twice. The first pass finds --lang and takes "en" as the language. The
  // second gives "--lang" to -o as its value, which leaves "en" over as the piece.
  EXPECT_EQ(Run({"-o", "--lang", "en"}), 0);
  EXPECT_EQ(host.line.language, "en");
  EXPECT_EQ(host.line.output, "--lang");
  EXPECT_EQ(host.line.piece, "en");
}

TEST_F(ProgramTest, WindowlessJoinOfAMissingPieceIsUnreadable) {
  // A piece is given, so -n with -q is valid here and the join runs without the host's window. The
  // mode therefore stays empty, and the failure arrives through PrintError.
  EXPECT_EQ(Run({"-n", "-q", dir / "nothing.001"}), 2);
  EXPECT_EQ(host.mode, "");
  EXPECT_EQ(host.boxes, 0);
  EXPECT_FALSE(host.errors.empty());
}

}  // namespace
}  // namespace kelvra
