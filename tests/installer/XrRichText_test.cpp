// The rich text reader: documents written by pandoc read to the text unrtf finds in them, and the
// parts of RTF that matter in licences (styles, escapes, Unicode, fields, hidden groups).
#include "XrRichText.h"

#include <gtest/gtest.h>

#include <sstream>

#include "KelvraTestSupport.h"

namespace kelvra::xr {
namespace {

using kelvra::test::FixturesDir;
using kelvra::test::ReadFile;
using kelvra::test::RunCommand;
using kelvra::test::ShellQuote;

// Splitting at white space makes the comparison with unrtf independent of where either side breaks
// lines or how many blanks it puts between words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// unrtf's text without its own header lines.
std::string UnrtfText(const std::string& path) {
  // The error stream is dropped so that warnings from unrtf do not mix with its text.
  const auto result = RunCommand("unrtf --text " + ShellQuote(path) + " 2>/dev/null");
  EXPECT_EQ(0, result.exitCode);
  std::istringstream lines(result.output);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can match only at the start of the line, so this is a test for a
    // prefix. A text line with these characters further in is kept.
    if (line.rfind("###", 0) == 0 || line.rfind("-----------------", 0) == 0) continue;
    text += line + "\n";
  }
  return text;
}

TEST(XrRichText, ReadsAPandocDocumentToTheWordsUnrtfFinds) {
  // unrtf is an outside program, so a machine without it skips the comparison and does not fail.
  if (RunCommand("command -v unrtf >/dev/null").exitCode != 0) GTEST_SKIP() << "unrtf is not installed";
  const std::string path = FixturesDir() + "/installer/readme.rtf";
  const TXrRichDocument document = ParseRtf(ReadFile(path));
  EXPECT_EQ(Words(UnrtfText(path)), Words(document.PlainText()));
}

TEST(XrRichText, KeepsStylesUnicodeAndHyperlinkTargets) {
  const TXrRichDocument document = ParseRtf(ReadFile(FixturesDir() + "/installer/licence.rtf"));
  EXPECT_EQ(
      "Licence\n"
      "This is bold and italic text with a link.\n"
      "Caf\u00e9 \u2014 \u20ac 5, smart \u201cquotes\u201d.\n"
      "\u2022\tfirst item\n\u2022\tsecond item\n"
      "Visit www.example.com, or mail to mailto:team@example.org.\n",
      document.PlainText());
  bool hasBold = false, hasItalic = false, hasLink = false;
  // The words are looked for in all the runs, as their position in the list is not part of the
  // rule. The text must equal the word exactly, so a style that spills onto a neighbouring blank
  // fails the test.
  for (const TXrRichRun& run : document.runs) {
    hasBold |= run.isBold && run.text == "bold";
    hasItalic |= run.isItalic && run.text == "italic";
    if (!run.link.empty()) {
      hasLink = true;
      // Holds for every run with a link. The addresses written out as plain text in the last line
      // of the document must therefore not get a link here; finding those is left to
      // FindAddresses.
      EXPECT_EQ("https://example.org/page", run.link);
      EXPECT_TRUE(run.isUnderlined);
    }
  }
  EXPECT_TRUE(hasBold);
  EXPECT_TRUE(hasItalic);
  EXPECT_TRUE(hasLink);
}

TEST(XrRichText, ReadsTheSubsetInstallersUse) {
  const struct {
    const char* rtf;
    const char* text;
  } cases[] = {
      {R"({\rtf1 plain\par next})", "plain\nnext"},
      {R"({\rtf1 {\*\unknowndest hidden}{\info {\title T}}shown})", "shown"},
      {R"({\rtf1\ansi caf\'e9 \'80 \'93x\'94})", "caf\u00e9 \u20ac \u201cx\u201d"},
      {R"({\rtf1 \uc2 \u8364 XYz \u-4064?})", "\u20acz \uf020"},  // \ucN characters skipped
      {R"({\rtf1 a\~b\_c\-d\line e\tab f})", "a\u00a0b\u2011cd\ne\tf"},
      {R"({\rtf1 {\b\i both\b0 italic\i0 } none})", "bothitalic none"},
      {R"({\rtf1 {\pict\pngblip 89504e47}{\fonttbl{\f0 Arial;}}x})", "x"},
      {R"({\rtf1 \bin3 {}}y})", "y"},
      {"not rtf at all {\\b}", "not rtf at all {\\b}"},
      {R"({\rtf1 unclosed {\b group)", "unclosed group"},
      {"{\\rtf1 trailing\\", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, ParseRtf(c.rtf).PlainText()) << c.rtf;
}

TEST(XrRichText, StylesSplitRuns) {
  const TXrRichDocument document = ParseRtf(R"({\rtf1 a{\b b}{\ul c\ulnone d}\plain e})");
  // Stops the test here on a wrong count, because the lines below index the runs.
  ASSERT_EQ(4u, document.runs.size());
  EXPECT_EQ("a", document.runs[0].text);
  EXPECT_TRUE(document.runs[1].isBold);
  EXPECT_TRUE(document.runs[2].isUnderlined);
  EXPECT_EQ("c", document.runs[2].text);
  EXPECT_EQ("de", document.runs[3].text);
}

// Fonts from the font table, sizes, colours from the colour table, and the alignment and indents of
// paragraphs reach the runs; \plain and \pard set them back.
TEST(XrRichText, KeepsFontsSizesColoursAndParagraphs) {
  // Font sizes are in half points, so \fs32 is 16 points, and indents are in twips. The colour
  // table opens with an empty entry, which is number 0 and means no colour, so \cf1 is the red and
  // \cf2 the dark blue. The \panose group inside the font entry must not end up in the font's
  // name.
  const TXrRichDocument document = ParseRtf(
      R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\froman{\*\panose 02020603050405020304}Times New Roman;}})"
      R"({\colortbl;\red255\green0\blue0;\red0\green0\blue128;})"
      R"(\pard\qc\f1\fs32\cf1 Title\par)"
      R"(\pard\li720\ri360\fi-360\f0\fs20\cf2 Body\par)"
      R"(\pard\qr right {\cf0 auto}\par)"
      R"(\pard\qj\plain plain})");
  // One row per run. \pard resets alignment and indents but not the character style, so "right "
  // is still Arial 20 in blue. The group around "auto" changes the colour alone, and its end
  // brings the blue back, which makes the following \par a run of its own. After \plain the font
  // name is empty and the size 0, not the font named by \deff0.
  struct Expected {
    const char* text;
    const char* font;
    int halfPoints;
    int colour;  // -1: none
    TXrRichAlign align;
    int left, right, first;
  } const expected[] = {
      {"Title\n", "Times New Roman", 32, 0xFF0000, TXrRichAlign::kCentre, 0, 0, 0},
      {"Body\n", "Arial", 20, 0x000080, TXrRichAlign::kLeft, 720, 360, -360},
      {"right ", "Arial", 20, 0x000080, TXrRichAlign::kRight, 0, 0, 0},
      {"auto", "Arial", 20, -1, TXrRichAlign::kRight, 0, 0, 0},
      {"\n", "Arial", 20, 0x000080, TXrRichAlign::kRight, 0, 0, 0},
      {"plain", "", 0, -1, TXrRichAlign::kJustified, 0, 0, 0},
  };
  // The loop indexes both lists together, so the sizes must agree first; the text is printed to
  // show where the runs went apart.
  ASSERT_EQ(std::size(expected), document.runs.size()) << document.PlainText();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const TXrRichRun& run = document.runs[i];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(e.text, run.text);
    EXPECT_EQ(e.font, run.fontName);
    EXPECT_EQ(e.halfPoints, run.fontHalfPoints);
    EXPECT_EQ(e.colour >= 0, run.hasColour);
    if (e.colour >= 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.colour), run.colour);
    }
    EXPECT_EQ(e.align, run.align);
    EXPECT_EQ(e.left, run.leftIndentTwips);
    EXPECT_EQ(e.right, run.rightIndentTwips);
    EXPECT_EQ(e.first, run.firstIndentTwips);
  }
}

TEST(XrRichText, FindsAddressesInText) {
  const std::string text = "See https://example.org/a?b=1. Or www.test.net, (mailto:x@y.z) notanhttp://x.";
  std::vector<std::string> found;
  for (const auto& [begin, end] : FindAddresses(text)) found.push_back(text.substr(begin, end - begin));
  EXPECT_EQ((std::vector<std::string>{"https://example.org/a?b=1", "www.test.net", "mailto:x@y.z"}), found);
}

}  // namespace
}  // namespace kelvra::xr
