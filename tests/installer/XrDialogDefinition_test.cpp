// The dialog definition reader: headers found without regard to case, every block's value lines,
// nested containers, quoted combo items, comments, refused definitions, and the letter rules.
#include "XrDialogDefinition.h"

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"
#include "XrText.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;

// Expansion for the tests: %NAME% becomes "Demo", language strings get brackets.
std::u16string Expand(std::u16string_view text) {
  // The name is replaced first, then only a # at the very start counts: "#Back" becomes "[Back]",
  // while a # further on stays.
  std::u16string out = ReplaceAll(text, u"%NAME%", u"Demo");
  if (!out.empty() && out[0] == u'#') out = u"[" + out.substr(1) + u"]";
  return out;
}

// The check is EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed read the caller still gets a dialog, so tests check the number of controls before they
// index them.
TXrDialogDef ReadOk(const std::string& text, const std::string& name) {
  TXrDialogDefinitions definitions;
  definitions.SetText(ToUtf16(text));
  TXrDialogDef dialog;
  std::string err;
  EXPECT_TRUE(definitions.Read(ToUtf16(name), Expand, &dialog, &err)) << err;
  return dialog;
}

// The wanted dialog stands second, its header is indented, and line ends are mixed, so a reader
// that takes the first block, compares untrimmed lines or keeps a carriage return gives wrong
// values below.
constexpr char kWelcome[] =
    "[dlgother]\n"
    "\n"
    "#XR.Dlg\n10\n10\nOther\n"
    "#EndDlg\n"
    "  [DlgWelcome]  \r\n"
    "CW\r\n"
    "#XR.Dlg\r\n400\n300\n  Welcome to %NAME%  \n"
    "; a comment between blocks\n"
    "#XR.But\n10\n20\n75\n23\n&Next >\n101\nDF\n"
    "#XR.Edit\n1\n2\n3\n4\n%NAME%\n102\nPRO\n"
    "#XR.Combo\n5\n6\n7\n8\n103\n\"First item\" \"%NAME% two\" three\nthree\nE\n"
    "#XR.Cont\n0\n50\n200\n100\n104\n16777215\nCS\n"
    "#XR.Opt\n1\n1\n50\n10\nOne\n105\nC\n"
    "#XR.Cont\n2\n2\n20\n20\n106\n0\nF\n"
    "#XR.Lab\n3\n3\n10\n10\nInner\n107\n255\nHB\n"
    "#EndCont\n"
    "#XR.Opt\n1\n20\n50\n10\nTwo\n108\n\n"
    "#EndCont\n"
    "#XR.Prog\n1\n2\n3\n4\n109\n"
    "#XR.Img\n1\n2\n3\n4\n110\n/missing/picture.png\nPBC\n"
    "#XR.LView\n1\n2\n3\n4\n111\nstrip.png\n"
    "#XR.Markdown\n1\n2\n3\n4\n112\nfile:readme.md\n-2\nBLKF\n"
    "#XR.Rich\n1\n2\n3\n4\n113\nlicence.rtf\nRF\n"
    "#EndDlg\n";

TEST(XrDialogDefinition, ReadsEveryBlockOfADialogWhoseHeaderIsInAnotherCase) {
  const TXrDialogDef dialog = ReadOk(kWelcome, "dlgwelcome");
  // The letters of the window stand on the line right after the header, before #XR.Dlg.
  EXPECT_EQ(u"CW", dialog.letters);
  EXPECT_EQ(400, dialog.width);
  EXPECT_EQ(300, dialog.height);
  EXPECT_EQ(u"Welcome to Demo", dialog.title);  // trimmed, then expanded
  // Only the top level is counted: what stands between #XR.Cont and its #EndCont goes to the
  // children of that container.
  ASSERT_EQ(9u, dialog.controls.size());

  const TXrControlDef& button = dialog.controls[0];
  EXPECT_EQ(TXrControlKind::kButton, button.kind);
  EXPECT_EQ((std::vector<std::int64_t>{10, 20, 75, 23}),
            (std::vector<std::int64_t>{button.x, button.y, button.width, button.height}));
  EXPECT_EQ(u"&Next >", button.text);
  EXPECT_EQ(101, button.id);
  EXPECT_TRUE(button.Has(u"D"));

  EXPECT_EQ(u"Demo", dialog.controls[1].text);
  // "PRO" holds a letter for three edit styles; O decides, as the table of letters further down
  // shows.
  EXPECT_EQ(TXrEditStyle::kDigits, EditStyleOf(dialog.controls[1].letters));

  const TXrControlDef& combo = dialog.controls[2];
  EXPECT_EQ(103, combo.id);
  // Quotes keep "First item" together, while the unquoted three ends at the blank. The placeholder
  // inside a quoted item is expanded too.
  EXPECT_EQ((std::vector<std::u16string>{u"First item", u"Demo two", u"three"}), combo.items);
  EXPECT_EQ(u"three", combo.selection);
  EXPECT_EQ(u"E", combo.letters);

  const TXrControlDef& outer = dialog.controls[3];
  EXPECT_EQ(TXrControlKind::kContainer, outer.kind);
  EXPECT_EQ(16777215, outer.colour);
  EXPECT_EQ(TXrBorder::kSingle, ContainerBorderOf(outer.letters));
  // One, the inner container and Two. The label Inner belongs to the inner container, so a reader
  // that flattened the nesting would find four.
  ASSERT_EQ(3u, outer.children.size());
  EXPECT_EQ(u"One", outer.children[0].text);
  EXPECT_EQ(TXrControlKind::kContainer, outer.children[1].kind);
  ASSERT_EQ(1u, outer.children[1].children.size());
  EXPECT_EQ(255, outer.children[1].children[0].colour);
  EXPECT_EQ(u"HB", outer.children[1].children[0].letters);
  EXPECT_EQ(108, outer.children[2].id);  // after the inner container closed
  // The empty line after 108 is the value of the letters, not a gap between blocks. If it were
  // skipped, #EndCont would be taken as the letters and the container would stay open.
  EXPECT_EQ(u"", outer.children[2].letters);

  EXPECT_EQ(TXrControlKind::kProgress, dialog.controls[4].kind);
  EXPECT_EQ(109, dialog.controls[4].id);

  const TXrControlDef& image = dialog.controls[5];
  EXPECT_EQ(u"/missing/picture.png", image.text);  // a missing file is left to the builder
  // The block has no line for a tooltip. The reader supplies a language string itself and passes
  // it through Expand, which adds the brackets; the two column headings of the list below come
  // about the same way.
  EXPECT_EQ(u"[Back]", image.tooltip);

  const TXrControlDef& list = dialog.controls[6];
  EXPECT_EQ(TXrControlKind::kComponentList, list.kind);
  EXPECT_EQ(u"strip.png", list.text);
  EXPECT_EQ((std::vector<std::u16string>{u"[Component]", u"[Description]"}), list.items);

  const TXrControlDef& markdown = dialog.controls[7];
  EXPECT_EQ(u"file:readme.md", markdown.text);
  EXPECT_EQ(-2, markdown.fontOffset);
  // The flags add up: K alone gives 8, as the last test shows, and the other letters bring the
  // remaining 2.
  EXPECT_EQ(10, MarkdownFlagsOf(markdown.letters));

  EXPECT_EQ(TXrControlKind::kRich, dialog.controls[8].kind);
  EXPECT_EQ(u"RF", dialog.controls[8].letters);
}

TEST(XrDialogDefinition, RefusesWhatCannotBeRead) {
  // The second case lacks nothing but #EndDlg, so a definition cut short is refused as a whole
  // rather than shown in part.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {kWelcome, "dlgmissing"},                                          // no header
      {"[dlgopen]\n\n#XR.Dlg\n10\n10\nOpen\n#XR.But\n1\n1\n1\n1\nA\n1\n", "dlgopen"},  // no end
      {"[dlgbare]\n\n#XR.Lab\n1\n1\n1\n1\nA\n1\n0\n\n#EndDlg\n", "dlgbare"},          // no window
      {"", "dlgwelcome"},
  };
  for (const auto& c : cases) {
    TXrDialogDefinitions definitions;
    definitions.SetText(ToUtf16(c.text));
    TXrDialogDef dialog;
    std::string err;
    EXPECT_FALSE(definitions.Read(ToUtf16(c.name), Expand, &dialog, &err)) << c.name;
    // A refusal has to come with a text, since false alone would not tell the caller which dialog
    // or block was at fault.
    EXPECT_FALSE(err.empty());
  }
}

TEST(XrDialogDefinition, AHeaderIsComparedOverItsLengthOnly) {
  // "[dlgwelcome]extra" begins with the header; "[dlgwelcom]" does not.
  const TXrDialogDef dialog =
      ReadOk("[dlgwelcom]\n\n#XR.Dlg\n1\n1\nWrong\n#EndDlg\n[DLGWELCOME] old\n\n#XR.Dlg\n1\n1\nRight\n#EndDlg\n",
             "dlgwelcome");
  // "[dlgwelcome]" has 12 characters and just those are compared, without case, so " old" behind
  // the second header does no harm. "[dlgwelcom]" differs at the eleventh, where ] meets e.
  EXPECT_EQ(u"Right", dialog.title);
}

TEST(XrDialogDefinition, MissingValueLinesAtTheEndCountAsEmpty) {
  TXrDialogDefinitions definitions;
  // The text stops after the width: height and title have no line, and no #EndDlg follows.
  definitions.SetText(u"[d]\nW\n#XR.Dlg\n5\n");
  TXrDialogDef dialog;
  std::string err;
  EXPECT_FALSE(definitions.Read(u"d", Expand, &dialog, &err));  // and no crash past the end
}

TEST(XrDialogDefinition, TheFileIsReadOnceThenDeleted) {
  TScopedTempDir dir;
  const std::string path = dir / "xrdlg.dat";
  // The three bytes in front of [d] are the UTF-8 byte order mark. Left in the text, they would
  // stand before the header and hide it.
  WriteFile(path, "\xEF\xBB\xBF[d]\n\n#XR.Dlg\n1\n1\nCaf\xC3\xA9\n#EndDlg\n");
  TXrDialogDefinitions definitions;
  std::string err;
  ASSERT_TRUE(definitions.Load(path, &err)) << err;
  EXPECT_FALSE(PathExists(path));
  TXrDialogDef dialog;
  // The file is gone by now, so this read can only come from the text that Load kept in memory.
  ASSERT_TRUE(definitions.Read(u"d", Expand, &dialog, &err)) << err;
  EXPECT_EQ(u"Caf\u00e9", dialog.title);
  EXPECT_FALSE(TXrDialogDefinitions().Load(path, &err));
}

TEST(XrDialogDefinition, LettersChooseTheLastStylePresentInTheirOrder) {
  // Each function tries its letters in a fixed order and the last one present wins, wherever it
  // stands: "OPR" gives digits although O comes first. The same letter can mean different things:
  // R is read-only for an edit, right for a label and raised for a border.
  const struct {
    const char* letters;
    TXrEditStyle edit;
    TXrLabelStyle label;
    TXrBorder border;
    TXrTextAlign check;
  } cases[] = {
      {"", TXrEditStyle::kPlain, TXrLabelStyle::kLeft, TXrBorder::kNone, TXrTextAlign::kLeft},
      {"P", TXrEditStyle::kPassword, TXrLabelStyle::kLeft, TXrBorder::kNone, TXrTextAlign::kLeft},
      {"RP", TXrEditStyle::kReadOnly, TXrLabelStyle::kRight, TXrBorder::kRaised, TXrTextAlign::kRight},
      {"OPR", TXrEditStyle::kDigits, TXrLabelStyle::kRight, TXrBorder::kRaised, TXrTextAlign::kRight},
      {"EF", TXrEditStyle::kPlain, TXrLabelStyle::kCentred, TXrBorder::kFlat, TXrTextAlign::kLeft},
      {"FR", TXrEditStyle::kReadOnly, TXrLabelStyle::kSunken, TXrBorder::kRaised, TXrTextAlign::kRight},
      {"SC", TXrEditStyle::kPlain, TXrLabelStyle::kLeft, TXrBorder::kSingle, TXrTextAlign::kCentre},
      {"p", TXrEditStyle::kPlain, TXrLabelStyle::kLeft, TXrBorder::kNone, TXrTextAlign::kLeft},  // with case
  };
  for (const auto& c : cases) {
    const std::u16string letters = ToUtf16(c.letters);
    EXPECT_EQ(c.edit, EditStyleOf(letters)) << c.letters;
    EXPECT_EQ(c.label, LabelStyleOf(letters)) << c.letters;
    EXPECT_EQ(c.border, ContainerBorderOf(letters)) << c.letters;
    EXPECT_EQ(c.check, CheckAlignOf(letters)) << c.letters;
  }
}

TEST(XrDialogDefinition, OnlyOneAmpersandGivesAShortcut) {
  const struct {
    const char16_t* text;
    char16_t shortcut;
    const char16_t* shown;
  } cases[] = {
      {u"&Next", u'N', u"Next"},         {u"&back", u'B', u"back"},    {u"Save &as", u'A', u"Save as"},
      {u"&Yes & no", 0, u"Yes  no"},     {u"Plain", 0, u"Plain"},      {u"End&", 0, u"End"},
      {u"R&&D", 0, u"R&D"},              {u"&1st", u'1', u"1st"},
  };
  for (const auto& c : cases) {
    // A single marker gives the following character in upper case. "&Yes & no" has two and gets
    // none, yet both vanish from the shown text and leave two blanks; "R&&D" shows one ampersand,
    // and "End&" has nothing behind its marker.
    EXPECT_EQ(c.shortcut, ShortcutOf(c.text)) << ToUtf8(c.text);
    EXPECT_EQ(std::u16string(c.shown), WithoutMarkers(c.text)) << ToUtf8(c.text);
  }
}

TEST(XrDialogDefinition, ScalesRoundToTheNearestPixel) {
  // 96 dots per inch is the unscaled size: 100 * 144 / 96 = 150.
  EXPECT_EQ(150, ScaleUnits(100, 144));
  EXPECT_EQ(100, ScaleUnits(100, 96));
  EXPECT_EQ(13, ScaleUnits(10, 120));  // 12.5 rounds up
  // Negative values keep their sign, -2 * 144 / 96 = -3, so a relative font size can be scaled as
  // well.
  EXPECT_EQ(-3, ScaleUnits(-2, 144));
  // B and L with a blank between them set no flag, and neither does the blank.
  EXPECT_EQ(0, MarkdownFlagsOf(u"B L"));
  EXPECT_EQ(8, MarkdownFlagsOf(u"K"));
}

}  // namespace
}  // namespace kelvra::xr
