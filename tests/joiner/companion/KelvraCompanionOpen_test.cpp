/*
 * Checks the steps that turn an application's launch line and a user's typed parameters into the
 * argument list of a new process. SplitArguments cuts text into words by shell-like quoting
 * without expanding anything, first against a table and then against Python's shlex.
 * BuildLaunchArgv puts path, URI and parameters where the % codes of the line ask for them. The
 * last test names a GIO library that does not exist and expects Open to fail with a message.
 */
#include "KelvraCompanionOpen.h"

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;
using TArgs = std::vector<std::string>;

TEST(CompanionOpen, SplitArguments) {
  struct Case { const char* label; std::string text; bool ok; TArgs args; };
  // Inside double quotes a backslash goes away before a quote, a backslash, $ or a backquote, but
  // before n it stays, so that row keeps both characters. An empty pair of quotes still makes an
  // empty word.
  const Case cases[] = {
      {"empty", "", true, {}},
      {"blanks only", " \t ", true, {}},
      {"words", "  -a  b\tc ", true, {"-a", "b", "c"}},
      {"double quotes", "\"a b\" \"\"", true, {"a b", ""}},
      {"escapes in double quotes", "\"a\\\"b\\\\c\\$d\\`e\\nf\"", true, {"a\"b\\c$d`e\\nf"}},
      {"single quotes keep all", "'a \\ \"b\" $x'", true, {"a \\ \"b\" $x"}},
      {"glued pieces", "a'b c'\"d\"e", true, {"ab cde"}},
      {"backslash outside", "a\\ b \\;", true, {"a b", ";"}},
      {"nothing expands", "$HOME `id` $(id) * ~ ; | &", true,
       {"$HOME", "`id`", "$(id)", "*", "~", ";", "|", "&"}},
      {"unclosed double", "a \"b", false, {}},
      {"unclosed single", "'b", false, {}},
      {"lone final backslash", "a \\", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TArgs args;
    EXPECT_EQ(c.ok, SplitArguments(c.text, &args));
    if (c.ok) {
      EXPECT_EQ(c.args, args);
    }
  }
}

// Python's shlex splits as a POSIX shell does; where no "$" or "`" is escaped, its words are ours.
TEST(CompanionOpen, SplitArgumentsAgreesWithShlex) {
  const std::vector<std::string> texts = {
      "--view \"a b\" 'c d' e\\ f",
      "-x'1 2'\"3\"4 \"\\\\\" ''",
      "a\\\"b \"it's\" 'say \"hi\"'",
  };
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  // One line per text, its words separated by NUL, lines by 0x01.
  const auto py = RunCommand(
      "python3 -c 'import shlex,sys\n"
      "print(\"\\1\".join(\"\\0\".join(shlex.split(l)) for l in sys.stdin.read().splitlines()),"
      " end=\"\")'",
      input);
  if (py.exitCode != 0) GTEST_SKIP() << "python3 is not available";
  // Starts with one open line; each 0x01 closes a line and opens the next. The extra 0x01 added to
  // the output ends the last text, so three texts leave four entries and the last one is popped.
  std::vector<TArgs> want(1);
  std::string word;
  for (const char c : py.output + '\1') {
    if (c == '\0' || c == '\1') {
      // Pushed even when empty, so that the '' at the end of the second text counts as a word.
      want.back().push_back(word);
      word.clear();
      if (c == '\1') want.emplace_back();
    } else {
      word += c;
    }
  }
  want.pop_back();
  ASSERT_EQ(texts.size(), want.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    TArgs args;
    ASSERT_TRUE(SplitArguments(texts[i], &args));
    EXPECT_EQ(want[i], args);
  }
}

TEST(CompanionOpen, BuildLaunchArgv) {
  const std::string path = "/d/my file.txt";
  const std::string uri = "file:///d/my%20file.txt";
  const TArgs params = {"--p", "a b"};
  struct Case { const char* label; std::string exec; TArgs params; bool ok; TArgs argv; };
  // Parameters go in just before the argument with the file code, or before the appended path when
  // there is no code. So "viewer --new %U --end" gives viewer, --new, --p, "a b", the URI, --end.
  const Case cases[] = {
      {"file code", "viewer %f", params, true, {"viewer", "--p", "a b", path}},
      {"uri code", "viewer --new %U --end", params, true,
       {"viewer", "--new", "--p", "a b", uri, "--end"}},
      {"no code: appended", "viewer -x", params, true, {"viewer", "-x", "--p", "a b", path}},
      {"code inside an argument", "viewer --file=%f", {}, true, {"viewer", "--file=" + path}},
      {"dropped codes", "viewer %i %c %k %d -a%% %F", {}, true, {"viewer", "-a%", path}},
      {"quoted program", "\"/opt/My App/run\" %u", {}, true, {"/opt/My App/run", uri}},
      {"empty", "  ", params, false, {}},
      {"program is a code", "%f", params, false, {}},
      {"unclosed quote", "viewer \"%f", params, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TArgs argv;
    EXPECT_EQ(c.ok, BuildLaunchArgv(c.exec, path, uri, c.params, &argv));
    if (c.ok) {
      EXPECT_EQ(c.argv, argv);
    }
  }
}

TEST(CompanionOpen, MissingLibraryFailsThatStepWithAMessage) {
  auto opener = MakeGioFileOpener("libkelvra-no-such-gio.so.0");
  std::unique_ptr<TOpenedProcess> process;
  std::string err;
  // Making the opener succeeds even without the library; the failure comes from Open, which must
  // leave process null.
  EXPECT_FALSE(opener->Open("/etc/hostname", {}, "/", &process, &err));
  EXPECT_EQ(0u, err.find("the desktop's file opener (GIO) is not available: ")) << err;
  EXPECT_NE(std::string::npos, err.find("libkelvra-no-such-gio.so.0")) << err;
  EXPECT_EQ(nullptr, process);
}

}  // namespace
}  // namespace kelvra
