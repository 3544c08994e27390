/*
 * Tests two levels of the Markdown block parser: splitting text into typed rows, and the full
 * parse that fills a document with items, lists, tables, notes and definitions. Small helpers turn
 * the type numbers into comma-separated text, so an expectation such as "0,24,0" shows the shape
 * of a whole document at once. The row tests look at the rows alone, while the item tests parse
 * completely and follow an item into its words or its record. The last test expects no particular
 * content and feeds cut-off and random text. Each parse gets a fresh document, so nothing carries
 * over between cases.
 */
#include "KelvraMarkdownBlocks.h"

#include <gtest/gtest.h>

#include <random>

#include "KelvraMarkdownTestText.h"

namespace kelvra {
namespace {

using test::Describe;
using test::N;
using test::U;

// Splits without the full parse and joins the Type numbers. The document is a throwaway: what the
// splitter stores there is lost, so lines that yield no row show up as missing numbers.
std::string RowTypes(const std::string& text) {
  TMarkdownDocument doc;
  std::string out;
  for (const Row_Structure& row : MarkdownTextToRows(U(text), doc)) {
    if (!out.empty()) out += ',';
    out += std::to_string(row.Type);
  }
  return out;
}

// Reads doc.Items after a full parse. The numbers differ from the row types for the same text: a
// plain paragraph is row 0 but item 31.
std::string ItemTypes(const TMarkdownDocument& doc) {
  std::string out;
  for (const Item_Structure& item : doc.Items) {
    if (!out.empty()) out += ',';
    out += std::to_string(item.Type);
  }
  return out;
}

// Returns the document by value, so a test can parse and look up a record in one expression; the
// temporary lives until the end of that statement.
TMarkdownDocument Parse(const std::string& text) {
  TMarkdownDocument doc;
  ParseMarkdown(U(text), doc);
  return doc;
}

// The rows pin where one construct ends and the next begins. A row can cover several lines: "a\nb"
// is a single 0, while a hard break gives "0,0". The text after a final line feed counts as a
// line, and an empty line right behind a 24 row becomes 0, so "a\n\n\n" reads as "0,24,0,24".
TEST(MarkdownRows, Table) {
  struct Case {
    const char* label;
    const char* text;
    // Expected types as RowTypes writes them; an empty string means that no row comes out.
    const char* rows;
  } const cases[] = {
      {"empty text", "", ""},
      {"one paragraph", "a\nb", "0"},
      {"hard break by blanks", "a  \nb", "0,0"},
      {"hard break by backslash", "a\\\nb", "0,0"},
      {"CR LF and CR", "a\r\n\r\nb\rc", "0,24,0"},
      {"two digits are no ordered item", "10. x", "0"},
      {"spaced dashes are a bullet", "- - -", "33"},
      {"dashes under text are a heading", "a\n---", "12"},
      {"dashes after a blank are a rule", "a\n\n---", "0,24,16"},
      {"bold italic start is text", "***bold italic*** text", "0"},
      {"underscore rule with blanks", "_ _ _", "16"},
      {"rule with other text is text", "--- x", "0"},
      {"two blank lines", "a\n\n", "0,24,0"},
      {"three blank lines", "a\n\n\n", "0,24,0,24"},
      {"quoted lines run on", "> a\nb", "0"},
      {"separator needs a blank after the bar", "| a |\n|---|", "28,0"},
      {"tab makes code", "\tcode", "3"},
      {"tab nests a list", "- a\n\t- b", "33,33"},
      {"bullet too deep is code", "- a\n      - b", "33,3"},
      {"fence", "```c\nx\n```", "7,6"},
      {"unclosed fence", "```\nx\ny", "7,6,6"},
      {"note", "!!! info T\nline\n\nline\n!!!\nafter", "15,14,14,14,0"},
      {"table", "| a | b |\n| --- | --- |\n| 1 | 2 |", "28,28,28"},
      {"image line", "![a](b.png \"t\")", "17"},
      {"image with text after", "![a](b.png) and (more)", "0"},
      {"reference image line", "![a][r]", "17"},
      {"definitions leave no row", "*[HTML]: H\n[^1]: n\n[?t]: d", ""},
      {"empty labels are text", "*[]: H", "0"},
      {"placeholders", "{{TOC}}\n{{Glossary}}\n{{Keywords}}", "37,35,36"},
      {"atx heading", "### x", "12"},
      {"hashes only", "###", "12"},
      {"seven hashes are text", "####### x", "0"},
      {"hashtag is text", "#tag", "0"},
      {"task, bullet, ordered, definition", "- [ ] a\n* b\n1) c\n: d", "30,33,23,8"},
      {"list continuation", "- a\n  more\n- b", "33,33"},
      {"consecutive link definitions", "[a]: x\n[b]: y\ntext", "0,0,0"},
  };
  for (const Case& c : cases) {
    // Adds the label to a failure message, since the expected numbers alone don't tell which case
    // broke.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.rows, RowTypes(c.text));
  }
}

// Covers quote depth and list nesting in one text of ten lines, each of which yields its own row.
TEST(MarkdownRows, QuotesAndLevels) {
  TMarkdownDocument doc;
  auto rows = MarkdownTextToRows(U("> > x\n\n>> y\n\nz\n- a\n  - b\n    - c\n  - d\n- e"), doc);
  // The indexes and the erase below rely on ten rows, so the test stops here if the count differs.
  ASSERT_EQ(10u, rows.size());
  EXPECT_EQ(1, rows[0].BlockQuote);
  // With a blank between the markers just the first ">" is taken off and counted; the second stays
  // in the text. In ">> y" both count.
  EXPECT_EQ(u" > x", rows[0].String);
  EXPECT_EQ(2, rows[2].BlockQuote);
  EXPECT_EQ(0, rows[4].BlockQuote);
  // Dropping two rows moves "- a" from index 5 to index 3, which is the offset that the level loop
  // uses.
  rows.erase(rows.begin(), rows.begin() + 2);
  // Levels for a, b, c, d and e: they rise with the indentation and fall back when it shrinks, so
  // d returns to the level of b.
  const int64_t levels[] = {0, 1, 2, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(levels[i], rows[3 + i].Level) << i;
  // The row keeps its leading blanks even though the level and the mark have already been worked
  // out from them.
  EXPECT_EQ(u"    - c", rows[5].String);
  EXPECT_EQ(u"-", rows[5].Mark);
}

// The opening run has four backticks. A run of three is too short to close it, and a run of four
// behind four blanks is content too, which makes three code lines before the real closer.
TEST(MarkdownRows, FencesCloseOnlyOnTheirOwnRun) {
  TMarkdownDocument doc;
  ParseMarkdown(U("````\n```\ncode\n    ````\n````\nafter"), doc);
  ASSERT_EQ(1u, doc.Codes.size());
  ASSERT_EQ(3u, doc.Codes[0].Lines.size());
  EXPECT_EQ(u"```", doc.Codes[0].Lines[0]);
  EXPECT_EQ(u"    ````", doc.Codes[0].Lines[2]);
  EXPECT_EQ("6,31", ItemTypes(doc));
}

TEST(MarkdownItems, Lists) {
  EXPECT_EQ("23", ItemTypes(Parse("1. a\n2. b")));
  EXPECT_EQ(2u, Parse("1. a\n2. b").Lists[0].Rows.size());
  // A blank line ends a list: the second half is a new item, not a continuation of the first.
  EXPECT_EQ("23,24,23", ItemTypes(Parse("1. a\n\n2. b")));
  EXPECT_EQ(3, Parse("3. a\n4. b").Lists[0].Start);

  // The nested "- b" stays in the list of "- a", and the unindented text ends that list, hence two
  // lists. The second has to start at level 0 although the first ended at level 1.
  const TMarkdownDocument nested = Parse("- a\n  - b\ntext\n- c\n- d");
  ASSERT_EQ(2u, nested.Lists.size());
  EXPECT_EQ(0, nested.Lists[1].Rows[0].Level);
  EXPECT_EQ("c#31", Describe(nested.Lists[1].Rows[0].Words));

  const TMarkdownDocument tasks = Parse("- [x] done\n- [ ] open *now*");
  ASSERT_EQ(1u, tasks.Lists.size());
  EXPECT_EQ(1, tasks.Lists[0].Rows[0].State);
  EXPECT_EQ(0, tasks.Lists[0].Rows[1].State);
  // The box goes into State and leaves no trace in the words.
  EXPECT_EQ("done#31", Describe(tasks.Lists[0].Rows[0].Words));
  EXPECT_EQ("open #31|now#18", Describe(tasks.Lists[0].Rows[1].Words));
}

TEST(MarkdownItems, DefinitionLists) {
  const TMarkdownDocument doc = Parse("Term\n: first\n: second");
  // The line above the definitions becomes the item itself, in bold, instead of a paragraph of its
  // own; the definitions are the rows of its list.
  EXPECT_EQ("8", ItemTypes(doc));
  EXPECT_EQ(kFontBold, doc.Items[0].Words[0].Font);
  ASSERT_EQ(1u, doc.Lists.size());
  EXPECT_EQ(2u, doc.Lists[0].Rows.size());
  // After a heading a definition joins the most recent list; with no list it is dropped.
  const TMarkdownDocument late = Parse("- a\n# H\n: def");
  // No item of type 8 appears here, because the definition becomes the second row of the list that
  // "- a" opened.
  EXPECT_EQ("33,12", ItemTypes(late));
  EXPECT_EQ(2u, late.Lists[0].Rows.size());
  EXPECT_EQ("12", ItemTypes(Parse("# H\n: def")));
}

// Covers levels, IDs, closing hashes and the table of contents. Describe appends "#" and the flag,
// so "C##0" stands for the text "C#" with flag 0: a hash attached to a word stays, while the
// separate "##" after "Two" is dropped.
TEST(MarkdownItems, Headings) {
  const TMarkdownDocument doc =
      Parse("# One\n## Two ##\n### Three {intro}\n#### C#\n# Hidden {IGNORE}\nSet\n===");
  EXPECT_EQ("12,12,12,12,12,12", ItemTypes(doc));
  EXPECT_EQ(u"HDG:001", doc.Items[0].ID);
  EXPECT_EQ(kFontHeading1, doc.Items[0].Words[0].Font);
  EXPECT_EQ(2, doc.Items[1].Level);
  EXPECT_EQ("Two#0", Describe(doc.Items[1].Words));
  EXPECT_EQ(u"HDG:002", doc.Items[1].ID);
  EXPECT_EQ(u"HDG:intro", doc.Items[2].ID);
  EXPECT_EQ("Three#0", Describe(doc.Items[2].Words));
  EXPECT_EQ("C##0", Describe(doc.Items[3].Words));
  // {IGNORE} leaves the heading in the page but without an ID, and keeps it out of the contents,
  // which is why six headings give five entries.
  EXPECT_EQ(u"", doc.Items[4].ID);
  EXPECT_EQ("Hidden#0", Describe(doc.Items[4].Words));
  EXPECT_EQ(1, doc.Items[5].Level);
  // The sixth heading gets 004, because the one with its own name and the ignored one use up no
  // number.
  EXPECT_EQ(u"HDG:004", doc.Items[5].ID);
  ASSERT_EQ(5u, doc.Contents.size());
  EXPECT_EQ(u"HDG:intro", doc.Contents[2].ID);
  // The contents hold their own words with their own flag and the text font, not the heading's.
  EXPECT_EQ(kWordContents, doc.Contents[0].Words[0].Flag);
  EXPECT_EQ(kFontText, doc.Contents[0].Words[0].Font);
}

TEST(MarkdownItems, Paragraphs) {
  EXPECT_EQ("31,31", ItemTypes(Parse("a  \nb")));
  const TMarkdownDocument one = Parse("a\nb");
  // The line break inside a paragraph turns into a blank at the end of the first word.
  EXPECT_EQ("a #31|b#31", Describe(one.Items[0].Words));
  // The backslash that forces the break is removed from the text.
  EXPECT_EQ("a#31", Describe(Parse("a\\\nb").Items[0].Words));
  const TMarkdownDocument blanks = Parse("a\n\n\n\nb");
  EXPECT_EQ("31,24,31,24,31", ItemTypes(blanks));
  EXPECT_EQ("31", ItemTypes(Parse("***bold italic*** text")));
  EXPECT_EQ("bold #5|italic#5| text#31", Describe(Parse("***bold italic*** text").Items[0].Words));
}

TEST(MarkdownItems, Tables) {
  const TMarkdownDocument doc =
      Parse("| a | b | c |\n| :-- | :-: | --: |\n| 1 || 3 |\n|   | x |");
  ASSERT_EQ(1u, doc.Tables.size());
  const Table_Structure& table = doc.Tables[0];
  EXPECT_EQ(3, table.Columns);
  EXPECT_EQ(u'L', table.Align.at(0));
  EXPECT_EQ(u'C', table.Align.at(1));
  EXPECT_EQ(u'R', table.Align.at(2));
  // Four source lines give three rows, since the alignment line is used up in setting Align.
  ASSERT_EQ(3u, table.Rows.size());
  EXPECT_EQ(kTableHeaderRow, table.Rows[0].Type);
  EXPECT_EQ(kFontBold, table.Rows[0].Cells.at(0).Words[0].Font);
  EXPECT_EQ(kTableBodyRow, table.Rows[1].Type);
  // Cells are keyed by column. In "| 1 || 3 |" the doubled bar widens cell 0 to two columns, so
  // key 1 is absent and "3" sits at key 2.
  EXPECT_EQ(2, table.Rows[1].Cells.at(0).Span);
  EXPECT_EQ(0u, table.Rows[1].Cells.count(1));
  EXPECT_EQ("3#31", Describe(table.Rows[1].Cells.at(2).Words));
  EXPECT_EQ(1u, table.Rows[2].Cells.count(0));  // a blank-only cell exists
}

TEST(MarkdownItems, NotesCodeAndImages) {
  const TMarkdownDocument doc = Parse(
      "!!! Info The *title*\nline one\n\nline two\n!!!\n```sh\nls\n```\n"
      "![Alt](\"img\\a.png\" 'Tip')\n![Ref][logo]\n    indented");
  EXPECT_EQ("14,6,17,17,3", ItemTypes(doc));
  ASSERT_EQ(1u, doc.Notes.size());
  // The kind is stored in lower case, although the text says "Info".
  EXPECT_EQ(u"info", doc.Notes[0].Kind);
  EXPECT_EQ("The #31|title#18", Describe(doc.Items[0].Words));
  // The blank line inside the note counts as a line; the closing marker does not.
  EXPECT_EQ(3u, doc.Notes[0].Lines.size());
  EXPECT_EQ(u"sh", doc.Codes[0].Language);
  ASSERT_EQ(2u, doc.Images.size());
  // The quotes around the path are stripped and the backslash becomes a slash.
  EXPECT_EQ(u"img/a.png", doc.Images[0].URL);
  EXPECT_EQ(u"Tip", doc.Images[0].Title);
  EXPECT_EQ("Alt#31", Describe(doc.Items[2].Words));
  EXPECT_EQ(u"logo", doc.Images[1].Ref);
  EXPECT_EQ("indented#6", Describe(doc.Items[4].Words));
}

TEST(MarkdownItems, Definitions) {
  const TMarkdownDocument doc = Parse(
      "*[HTML]: Hyper Text\n[^n]: **b** t\n[?beta]: B\n[?Alpha]: *A*\n{{Glossary}}\n"
      "[a]: http://a \"Two words\"\n[b]: http://b 'One'\n[c]: http://c \"One\"");
  EXPECT_EQ(u"Hyper Text", doc.Abbreviations.at(u"HTML"));
  const TWords& note = doc.Footnotes.at(u"n").Words;
  ASSERT_EQ(2u, note.size());
  EXPECT_EQ(8, note[0].Font);
  EXPECT_EQ(kFontNote, note[1].Font);
  // The placeholder is the sole item. Link definitions come out of the row splitter as type 0
  // rows, but the full parse takes them out of the text.
  EXPECT_EQ("11", ItemTypes(doc));
  // The item's Index leads to the list that holds the glossary rows.
  const List_Structure& glossary = doc.Lists.at(doc.Items[0].Index);
  ASSERT_EQ(2u, glossary.Rows.size());
  // The rows are sorted by term: Alpha comes first although beta was defined first.
  EXPECT_EQ(u"Alpha", glossary.Rows[0].Label);
  EXPECT_EQ("A#18", Describe(glossary.Rows[0].Words));
  EXPECT_EQ(u"beta", glossary.Rows[1].Label);
  EXPECT_EQ(u"http://a", doc.LinkDefs.at(u"a").URL);
  // In a link definition a quoted title of one word is kept, in either kind of quotes; one of two
  // words leaves the title empty.
  EXPECT_EQ(u"", doc.LinkDefs.at(u"a").Title);
  EXPECT_EQ(u"One", doc.LinkDefs.at(u"b").Title);
  EXPECT_EQ(u"One", doc.LinkDefs.at(u"c").Title);
  // With no terms defined the item keeps the placeholder's type 35 instead of becoming 11.
  EXPECT_EQ("35", ItemTypes(Parse("{{Glossary}}")));
}

// Cut-off documents and random markup lines parse without crashing or hanging.
TEST(MarkdownItems, TruncationsAndNoiseNeverHang) {
  const std::u16string sample = U(
      "# T {x}\n> q\n>> qq\n- a\n  - b\n1. c\n- [x] d\n: e\n```\ncode\n```\n!!! info t\nn\n!!!\n"
      "| a || b |\n|:-:|--|\n| c | d |\n![i](p.png \"t\")\n*[A]: b\n[^f]: g\n[?h]: i\n[l]: u\n"
      "{{TOC}}\n{{Glossary}}\n---\n    code\ntext  \nmore\n===");
  // Takes in both ends, the empty text and the whole sample, so that each construct is cut at each
  // of its positions.
  for (std::size_t n = 0; n <= sample.size(); ++n) {
    TMarkdownDocument doc;
    ParseMarkdown(std::u16string_view(sample).substr(0, n), doc);
  }
  // The line feed is listed three times, so 3 of 28 draws end a line and the block rules get more
  // line starts to work on.
  const char* pieces[] = {"- ", "1. ", "> ", ">>", "    ", "```", "!!!", "| ", "||", "![a](b)",
                          "*[", "]:", "[^", "[?", "# ", "===", "---", "{{TOC}}", ": ", "\t",
                          "  ", "\\", "\n", "\n", "\n", "x", "[x]", "- [ ]"};
  // The standard fixes the output of mt19937 for a seed, and the plain remainder adds nothing that
  // depends on the library, so a failing round can be repeated.
  std::mt19937 random(77);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Gives 0 to 15 pieces, so the empty text comes up as well.
    const int count = static_cast<int>(random() % 16);
    for (int i = 0; i < count; ++i) text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
    TMarkdownDocument doc;
    ParseMarkdown(U(text), doc);
    for (const Item_Structure& item : doc.Items) {
      if (item.Type == kItemTable) {
        // An item's Index must point into the list for its type; the cast keeps the comparison
        // signed.
        ASSERT_LT(item.Index, static_cast<int64_t>(doc.Tables.size()));
      }
      if (item.Type == kItemBulletList) {
        ASSERT_LT(item.Index, static_cast<int64_t>(doc.Lists.size()));
      }
    }
  }
}

}  // namespace
}  // namespace kelvra
