// The parts of the HTML view that need no web engine: the per-process data folders, the target
// of xrOpenExternal, and pages prepared for the view.
#include "XrWebView.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "XrDocuments.h"
#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;

// A process id that has certainly ended.
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  // _exit ends the child without running the exit handlers or flushing the output buffers it
  // copied from the test program.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // waitpid has reaped the child, so the id does not even name a zombie, which a check for a
  // living process could still find.
  return pid;
}

TEST(XrWebView, OnlyFoldersOfEndedProcessesAreRemovedAndLinksAreNotFollowed) {
  TScopedTempDir dir;
  const std::string base = dir / "data";
  const std::string ended = base + "/WV2_" + std::to_string(EndedProcess());
  const std::string alive = base + "/WV2_1";  // init lives as long as the system
  std::filesystem::create_directories(ended + "/cache/deep");
  std::filesystem::create_directories(alive);
  std::filesystem::create_directories(dir / "precious");
  WriteFile(dir / "precious/file", "keep");
  WriteFile(ended + "/cache/deep/file", "x");
  // This link sits inside a folder that is due for removal. Deleting the folder has to remove the
  // link itself and leave its target, which the last check reads back.
  std::filesystem::create_directory_symlink(dir / "precious", ended + "/link");
  // The name carries the id of an ended process, so being a link is all that keeps this entry from
  // removal.
  const std::string linked = base + "/WV2_" + std::to_string(EndedProcess());
  std::filesystem::create_directory_symlink(dir / "precious", linked);
  std::filesystem::create_directories(base + "/other");

  // One call does both jobs: it clears the leftovers under base and creates the folder of the
  // current process.
  const std::string mine = PrepareWebViewDataFolder(base);
  EXPECT_EQ(base + "/WV2_" + std::to_string(::getpid()), mine);
  EXPECT_TRUE(std::filesystem::is_directory(mine));
  EXPECT_FALSE(PathExists(ended));
  EXPECT_TRUE(PathExists(alive));
  EXPECT_TRUE(PathExists(linked));  // a link named like a folder is left alone
  EXPECT_TRUE(PathExists(base + "/other"));
  EXPECT_EQ("keep", ReadFile(dir / "precious/file"));
}

TEST(XrWebView, TheOpenTargetLosesBracketsQuotesAndBlanks) {
  EXPECT_EQ("https://example.org/a b", OpenExternalTarget("[\" https://example.org/a b \"]"));
  EXPECT_EQ("", OpenExternalTarget("[\"\"]"));
  // Quotes vanish from the middle as well, so two entries come out joined by their comma, while
  // the blank inside "a b" above stays.
  EXPECT_EQ("x,y", OpenExternalTarget("[\"x\",\"y\"]"));
}

TEST(XrWebView, APageIsExpandedIntoACopyBesideItAndShownByItsFileAddress) {
  TScopedTempDir dir;
  test::TTestContext t(dir.Path());
  t.Set("XRSFXPATH", dir.Path());
  t.Set("APPTITLE", "Demo & <App>");
  std::filesystem::create_directories(dir / "a b");
  // The blank and the "#" in the path have to become %20 and %23 in the address, since a bare "#"
  // would begin a fragment. The content starts with a UTF-8 byte order mark and ends in CR LF to
  // show what the copy does with both.
  WriteFile(dir / "a b/page#1.html", "\xEF\xBB\xBF<h1>%APPTITLE%</h1>\r\n");
  TXrControlDef page;
  page.kind = TXrControlKind::kHtml;
  page.text = test::U("file:" + (dir / "a b/page#1.html"));
  TXrControlDef inline_;
  inline_.kind = TXrControlKind::kHtml;
  inline_.text = u"<p>inline</p>";
  std::vector<TXrControlDef> controls{page, inline_};
  PrepareDocuments(t.context, &controls, true);
  // The byte order mark is kept, CR LF is read back as LF, and the value appears character for
  // character, with "&" and "<" unchanged.
  EXPECT_EQ("\xEF\xBB\xBF<h1>Demo & <App></h1>\n", ReadFile(dir / "a b/_ev_page#1.html"));
  EXPECT_EQ("file://" + dir.Path() + "/a%20b/_ev_page%231.html", controls[0].address);
  EXPECT_EQ(TXrControlKind::kHtml, controls[0].kind);
  // Inline markup has no page file to point at, so the address stays empty and the text is left
  // alone.
  EXPECT_EQ("", controls[1].address);
  EXPECT_EQ(u"<p>inline</p>", controls[1].text);
  EXPECT_EQ(test::U(dir.Path()), controls[1].folder);
}

}  // namespace
}  // namespace kelvra::xr
