// The documents of the dialogs' views: encodings, the language fallback, Markdown twins of HTML
// pages, expansion, and the style sheet's exact bytes.
#include "XrDocuments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;
using test::TTestContext;

// The whole sheet is compared, so the UTF-8 byte order mark at its start and the missing line
// break at its end both count.
TEST(XrDocuments, TheStyleSheetHoldsTheSystemFontTwoPointsLarger) {
  EXPECT_EQ(
      "\xEF\xBB\xBF:root { --sys-font: 'DejaVu Sans', 'Segoe UI', sans-serif; --sys-font-size: 11.0pt; }\n"
      "body { font-family: var(--sys-font); font-size: var(--sys-font-size); }",
      StyleSheetBytes("DejaVu Sans", 9));
  // 10.25 plus 2 is 12.25, and the single decimal must round it up to 12.3. A plain printf with
  // one decimal would give 12.2, because it rounds an exact half to the even digit.
  EXPECT_NE(std::string::npos, StyleSheetBytes("Cantarell", 10.25).find("--sys-font-size: 12.3pt;"));
}

TEST(XrDocuments, DecodesByByteOrderMarkAndEndsEveryLineWithLf) {
  // The UTF-16 cases pass their length because they hold zero bytes, at which a plain literal
  // would end. Text without a final line end gets one, but an empty document stays empty.
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"a\r\nb\rc\n", u"a\nb\nc\n"},
      {"\xEF\xBB\xBFno end", u"no end\n"},
      {std::string("\xFF\xFE" "h\0i\0\r\0\n\0", 10), u"hi\n"},
      {std::string("\xFE\xFF\0h\0\xE9", 6), u"h\u00e9\n"},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, DecodeDocument(c.bytes));
}

class XrDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Set("XRSFXPATH", dir.Path());
    t.Set("APPTITLE", "Demo App");
    t.Set("SELLANG", "French");
    t.Set("XRDEFLANGNAME", "English");
  }
  // Sends one control through PrepareDocuments and returns it as changed there. The vector holds a
  // copy, so the result is controls[0] and not the local control.
  TXrControlDef View(TXrControlKind kind, const std::string& content) {
    TXrControlDef control;
    control.kind = kind;
    control.text = test::U(content);
    std::vector<TXrControlDef> controls{control};
    PrepareDocuments(t.context, &controls);
    return controls[0];
  }
  // Must stay above the context, whose initializer already needs the folder's path.
  TScopedTempDir dir{};
  TTestContext t{dir.Path()};
};

TEST_F(XrDocumentsTest, MarkdownFilesAreReadAndExpanded) {
  WriteFile(dir / "readme.md", "# %APPTITLE%\r\nText\r\n");
  const TXrControlDef view = View(TXrControlKind::kMarkdown, "file:" + (dir / "readme.md"));
  EXPECT_EQ(u"# Demo App\nText\n", view.text);
  EXPECT_EQ(test::U(dir.Path()), view.folder);
  EXPECT_EQ(u"File not found", View(TXrControlKind::kMarkdown, "file:" + (dir / "none.md")).text);
  // Text without the "file:" prefix is the document itself: its variables are expanded, but no
  // line end is added as for a file.
  EXPECT_EQ(u"inline Demo App", View(TXrControlKind::kMarkdown, "inline %APPTITLE%").text);
}

TEST_F(XrDocumentsTest, AnHtmlViewShowsTheMarkdownTwinOfItsPage) {
  WriteFile(dir / "page.md", "twin of %APPTITLE%");
  WriteFile(dir / "page.html", "<p>page</p>");
  // The control asks for page.HTML while the disk has page.html, so the twin must be found
  // whatever the case of the extension.
  const TXrControlDef view = View(TXrControlKind::kHtml, "file:" + (dir / "page.HTML"));
  EXPECT_EQ(TXrControlKind::kMarkdown, view.kind);
  EXPECT_EQ(u"twin of Demo App\n", view.text);
}

TEST_F(XrDocumentsTest, AnEmptyOrMissingDocumentFallsBackToTheDefaultLanguage) {
  std::filesystem::create_directories(dir / "English");
  std::filesystem::create_directories(dir / "French");
  WriteFile(dir / "English/licence.md", "english text");
  // The French licence exists but is empty, which counts like a missing file and leads to the
  // English one. A French file with text is kept, and a name found in neither folder gives the
  // message.
  WriteFile(dir / "French/licence.md", "");
  WriteFile(dir / "English/only.md", "only in english");
  WriteFile(dir / "French/about.md", "texte");
  EXPECT_EQ(u"english text\n", View(TXrControlKind::kMarkdown, "file:" + (dir / "French/licence.md")).text);
  EXPECT_EQ(u"only in english\n", View(TXrControlKind::kMarkdown, "file:" + (dir / "French/only.md")).text);
  EXPECT_EQ(u"texte\n", View(TXrControlKind::kMarkdown, "file:" + (dir / "French/about.md")).text);
  EXPECT_EQ(u"File not found", View(TXrControlKind::kMarkdown, "file:" + (dir / "French/none.md")).text);
}

TEST_F(XrDocumentsTest, RichViewsGetTheirFileBytesAndContainersTheirChildren) {
  WriteFile(dir / "licence.rtf", "{\\rtf1 x}");
  TXrControlDef container;
  container.kind = TXrControlKind::kContainer;
  TXrControlDef rich;
  rich.kind = TXrControlKind::kRich;
  // A rich view names its file without the "file:" prefix.
  rich.text = test::U(dir / "licence.rtf");
  container.children.push_back(rich);
  std::vector<TXrControlDef> controls{container};
  PrepareDocuments(t.context, &controls);
  // The file's bytes arrive undecoded, and in a child, so PrepareDocuments must also go down into
  // containers.
  EXPECT_EQ("{\\rtf1 x}", controls[0].children[0].documentBytes);
}

}  // namespace
}  // namespace kelvra::xr
