/*
 * Tests the inline Markdown parser, which turns a run of text into words with a flag and a font
 * and adds link, image and footnote records to the document. The tables compare whole word lists
 * in the "text#flag" form, which pins both where a word is cut and what kind it is. Further tests
 * look at the records and at the indexes by which words point to them. The last test checks that
 * cut-off and random markup still comes to an end.
 */
#include "KelvraMarkdownInline.h"

#include <gtest/gtest.h>

#include <random>

#include "KelvraMarkdownTestText.h"

namespace kelvra {
namespace {

using test::Describe;
using test::N;
using test::U;

// Parses into the caller's document if one is given, otherwise into a local one that goes away
// with its records; the words are described before that happens.
std::string Parse(const std::string& text, TMarkdownDocument* doc = nullptr) {
  TMarkdownDocument local;
  TMarkdownDocument& d = doc ? *doc : local;
  TWords words;
  TMarkdownInlineParser(d).Parse(U(text), words);
  return Describe(words);
}

// A blank stays with the word in front of it, so the words joined together give back the exact
// text. A leading blank goes with the first word, and a second blank in a row becomes a word of
// its own: "a  b" gives "a ", " " and "b".
TEST(MarkdownSplitIntoWords, Table) {
  struct Case {
    const char* text;
    const char* words;
  } const cases[] = {
      {"a", "a#31"},
      {"a b c", "a #31|b #31|c#31"},
      {" a b ", " a #31|b #31"},
      {"a  b", "a #31| #31|b#31"},
      {" ", " #31"},
      {"  ", "  #31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TWords words;
    EXPECT_TRUE(SplitIntoWords(U(c.text), words, kFontText, kWordPlain));
    EXPECT_EQ(c.words, Describe(words));
  }
  TWords words;
  // Empty text returns false and adds no word.
  EXPECT_FALSE(SplitIntoWords(u"", words, kFontText, kWordPlain));
  EXPECT_TRUE(words.empty());
}

// Markup that isn't closed, or whose marker stands in the wrong place, has to come out as plain
// text with its characters intact. Markup that is recognised loses its markers, and a multi-word
// span repeats its flag on each word, as in "hi #13|there#13". Inside strong text a nested link or
// strike keeps its own flag, whereas a code span there remains literal.
TEST(MarkdownInline, Table) {
  struct Case {
    const char* label;
    const char* text;
    // Expected words in Describe's form; 31 is the flag of plain text.
    const char* words;
  } const cases[] = {
      {"leading blanks dropped", "  plain text", "plain #31|text#31"},
      {"escaped asterisk", "\\*not\\*", "*not*#31"},
      {"two escaped asterisks", "\\*\\*", "**#31"},
      {"escaped backslash", "\\\\*a*", "\\#31|a#18"},
      {"backslash before a letter", "a\\b", "a\\b#31"},
      {"blank after opener", "* a*", "* #31|a*#31"},
      {"emphasis", "an *em* word", "an #31|em#18| word#31"},
      {"strong", "**bold** x", "bold#4| x#31"},
      {"strong emphasis", "***both***", "both#5"},
      {"run of four is plain", "****a", "****a#31"},
      {"missing closer", "**bold", "**bold#31"},
      {"underscore inside a word", "my_file_name.txt", "my_file_name.txt#31"},
      {"underscore at boundaries", "_em_ and __strong__", "em#18| and #31|strong#4"},
      {"underscore closer skips inner ones", "_snake_case word_", "snake_case #18|word#18"},
      {"doubled underscores inside a word", "a__b__c", "a__b__c#31"},
      {"file name with doubled underscores", "file__name__x.txt", "file__name__x.txt#31"},
      {"tripled underscores inside a word", "x___y___z", "x___y___z#31"},
      {"closer inside a word is no closer", "_foo__bar_", "foo__bar#18"},
      {"strong underscores at boundaries", "a __b__ c", "a #31|b#4| c#31"},
      {"code span keeps markup", "`a*b [c]`", "a*b #6|[c]#6"},
      {"code span loses one blank", "`  x`", " x#6"},
      {"double code span", "``a`b``", "a`b#6"},
      {"unclosed code span", "`a", "`a#31"},
      {"inline link", "a [b c](http://x) d", "a #31|b c#22| d#31"},
      {"reference link", "[t][r]", "t#22"},
      {"inline link then reference", "[a](x) then [b][r]", "a#22| then #31|b#22"},
      {"bracket not followed by a target", "[a] b", "[a] #31|b#31"},
      {"unclosed target", "[a](x", "[a](x#31"},
      {"autolink", "<https://ex.org/a>", "https://ex.org/a#34"},
      {"mail autolink", "<me@ex.org>", "me@ex.org#34"},
      {"comparison is text", "a < b and c > d", "a #31|< #31|b #31|and #31|c #31|> #31|d#31"},
      {"html-like is text", "<b>x</b>", "<b>x</b>#31"},
      {"strike", "~~gone~~", "gone#25"},
      {"empty strike", "a ~~~~ b", "a #31| b#31"},
      {"subscript", "H~2~O", "H#31|2#26|O#31"},
      {"superscript", "x^2^", "x#31|2#27"},
      {"marked", "==hi there==", "hi #13|there#13"},
      {"underlined", "++u++", "u#32"},
      {"single equals and plus", "a=b+c", "a=b+c#31"},
      {"key boxes", "[[Ctrl]]+[[C]]", "Ctrl#19|+#31|C#19"},
      {"key box right behind a key box", "[[A]][[B]]", "A#19|[[B]]#31"},
      {"footnote reference", "see[^1]", "see#31|1#10"},
      {"glossary reference", "[?term] x", "term#11| x#31"},
      {"keyword", "[>kw]", "kw#20"},
      {"hidden keyword", "a[<hidden>]b", "a#31|b#31"},
      {"link inside strong", "**[l](u) more**", "l#22| more#4"},
      {"code inside strong stays literal", "**`c`**", "`c`#4"},
      {"autolink inside emphasis", "*<http://a.b>*", "http://a.b#34"},
      {"strike inside strong", "**~~x~~**", "x#25"},
      {"image", "![alt text](a.png)", "alt text#17"},
      {"bang alone", "Hi! [x]", "Hi! #31|[x]#31"},
      {"trailing backslash", "a\\", "a\\#31"},
  };
  for (const Case& c : cases) {
    // Names the failing case; the loop goes on, so one run reports each broken rule.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.words, Parse(c.text));
  }
}

// The flag tells what a word is and the font how it looks, so a link in strong text keeps the link
// flag and takes the bold font. The four words are "l", " more", the blank behind the span and the
// footnote label "n".
TEST(MarkdownInline, FontsFollowTheSpan) {
  TMarkdownDocument doc;
  TWords words;
  TMarkdownInlineParser(doc).Parse(u"**[l](u) more** [^n]", words);
  ASSERT_EQ(4u, words.size());
  EXPECT_EQ(kFontBold, words[0].Font);    // the link in bold
  EXPECT_EQ(kFontBold, words[1].Font);
  // The footnote reference stands outside the strong span and still gets this font, so it doesn't
  // come from the surrounding text.
  EXPECT_EQ(kFontSmallBold, words[3].Font);
  EXPECT_EQ(0, words[0].Index);
  // Links and footnote references are counted in separate lists, so both words have index 0.
  EXPECT_EQ(0, words[3].Index);
  ASSERT_EQ(1u, doc.FootnoteRefs.size());
  EXPECT_EQ(u"n", doc.FootnoteRefs[0].Label);
}

// One text with five link forms, each adding a record in reading order.
TEST(MarkdownInline, LinkRecords) {
  TMarkdownDocument doc;
  TWords words;
  TMarkdownInlineParser(doc).Parse(
      U("[a](http://x/y \"Title\") [b](<u v> 'T2') [c](z Bare) [d][ ref ] <me@ex.org>"), words);
  ASSERT_EQ(5u, doc.Links.size());
  EXPECT_EQ(u"http://x/y", doc.Links[0].URL);
  EXPECT_EQ(u"Title", doc.Links[0].Title);
  EXPECT_EQ(u"a", doc.Links[0].Label);
  // Angle brackets allow a blank inside the target and are not part of the URL.
  EXPECT_EQ(u"u v", doc.Links[1].URL);
  EXPECT_EQ(u"T2", doc.Links[1].Title);
  EXPECT_EQ(u"z", doc.Links[2].URL);
  EXPECT_EQ(u"", doc.Links[2].Title);  // a title needs quotes
  // The reference name is trimmed. At this point the URL is still empty, since the record holds
  // just the name to look up.
  EXPECT_EQ(u"ref", doc.Links[3].Ref);
  EXPECT_EQ(u"", doc.Links[3].URL);
  EXPECT_EQ(u"me@ex.org", doc.Links[4].URL);
  // An automatic link uses the same text as its target and its label.
  EXPECT_EQ(u"me@ex.org", doc.Links[4].Label);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].Flag == kWordLink || words[i].Flag == kWordAutoLink) {
      // A link word must carry the index of its record.
      EXPECT_GE(words[i].Index, 0);
    }
  }
}

// The same target rules for images: quotes around a path are removed, backslashes become slashes,
// and a title without quotes is dropped while the path before it is kept.
TEST(MarkdownInline, ImageRecords) {
  TMarkdownDocument doc;
  TWords words;
  TMarkdownInlineParser(doc).Parse(
      U("![a](\"img\\pic.png\" \"Tip\") ![b][logo] ![c](x.png no-quotes)"), words);
  ASSERT_EQ(3u, doc.Images.size());
  EXPECT_EQ(u"img/pic.png", doc.Images[0].URL);
  EXPECT_EQ(u"Tip", doc.Images[0].Title);
  EXPECT_EQ(u"logo", doc.Images[1].Ref);
  EXPECT_EQ(u"x.png", doc.Images[2].URL);
  EXPECT_EQ(u"", doc.Images[2].Title);
  EXPECT_EQ("a#17| #31|b#17| #31|c#17", Describe(words));
  // The blanks between the images are words too, so the third image is word 4 but has image index
  // 2.
  EXPECT_EQ(2, words[4].Index);
}

// The rejected shapes show the limits. A scheme needs more than one character ("x:y"), must not
// start with a digit ("1x:y") and needs something after the colon ("ab:"). A mail address needs a
// name before a single "@" and a dot behind it.
TEST(MarkdownInline, AutoLinkShapes) {
  struct Case {
    const char* text;
    bool link;
  } const cases[] = {
      {"http://a", true},     {"mailto:x@y.z", true}, {"a@b.c", true},  {"x:y", false},
      {"C:dir", false},       {"b and c", false},     {"a@b", false},   {"@b.c", false},
      {"", false},            {"ab:", false},         {"a@b@c.d", false}, {"1x:y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.link, LooksLikeAutoLink(U(c.text)));
  }
}

// Any text parses, whatever it holds: cut-off constructs and random markup end as words.
TEST(MarkdownInline, TruncationsAndNoiseNeverHang) {
  const std::u16string sample = U(
      "a *b* **c** ***d*** _e_ `f` ``g`` ![h](i.png \"j\") [k](l 'm') [n][o] <p://q> ~~r~~ ~s~ "
      "^t^ ==u== ++v++ [[w]] [^x] [?y] [>z] [<h] \\* é😀");
  // Cuts by UTF-16 unit, not by character. The sample ends in a character of two units, so the
  // prefix one short of the end finishes with half of a surrogate pair.
  for (std::size_t n = 0; n <= sample.size(); ++n) {
    TMarkdownDocument doc;
    TWords words;
    TMarkdownInlineParser(doc).Parse(std::u16string_view(sample).substr(0, n), words);
    for (const Words_Structure& w : words) {
      if (w.Flag == kWordLink || w.Flag == kWordAutoLink) {
        // A link cut off halfway must not leave a word pointing past the records.
        ASSERT_LT(w.Index, static_cast<int64_t>(doc.Links.size()));
      }
    }
  }
  // Mostly markup characters, so that openers and closers meet in odd orders, plus a few ordinary
  // ones to put between them.
  const char16_t alphabet[] = u"*_`![]()<>~^=+\\\"' ?:a1é";
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    // Gives lengths from 0 to 39.
    const int length = static_cast<int>(random() % 40);
    // Dividing by 2 turns bytes into char16_t units, and the 1 leaves out the terminating null: 48
    // bytes are 24 units, 23 of them usable.
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof(alphabet) / 2 - 1)]);
    TMarkdownDocument doc;
    TWords words;
    TMarkdownInlineParser(doc).Parse(text, words);
  }
}

}  // namespace
}  // namespace kelvra
