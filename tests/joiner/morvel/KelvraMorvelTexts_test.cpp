/*
 * Checks the exact wording and numbers that the joiner shows for sizes, durations, progress, set
 * formats and the About box, and the exit code for each result kind. Each test passes fixed values
 * to free functions and compares what they return, so the tests share no changing state and can
 * run in any order.
 */
#include "KelvraMorvelTexts.h"

#include <gtest/gtest.h>

#include "KelvraCompanionRun.h"
#include "KelvraInspect.h"
#include "KelvraMorvelAbout.h"
#include "KelvraMorvelRunner.h"

namespace kelvra {
namespace {

struct TSizeCase {
  int64_t bytes;
  const char* sizeText;
  const char* shortSize;
};
// The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and reads 1024.0.
constexpr TSizeCase kSizeCases[] = {
    {-1, "Unknown", "-1 bytes"},
    {0, "0 bytes", "0 bytes"},
    {1023, "1,023 bytes", "1023 bytes"},
    {1536, "1.5 KB (1,536 bytes)", "1.5 KB"},
    {5242880, "5.0 MB (5,242,880 bytes)", "5.00 MB"},
    {1610612736, "1.5 GB (1,610,612,736 bytes)", "1.50 GB"},
    {1048575, "1024.0 KB (1,048,575 bytes)", "1024.0 KB"},
};

TEST(MorvelTexts, Sizes) {
  for (const TSizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SizeText(c.bytes), c.sizeText);
    if (c.bytes >= 0) {
      EXPECT_EQ(ShortSize(c.bytes), c.shortSize);
    }
  }
}

TEST(MorvelTexts, DurationsRoundToTheSecond) {
  // Rounding comes before the split into units: 59500 ms becomes 60 s and so "1 min 0 s", never
  // "60 s". From an hour on the seconds are dropped: 5430 s is 1 h 30 min 30 s.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 s"},          {59499, "59 s"},          {59500, "1 min 0 s"},
      {89600, "1 min 30 s"}, {3599499, "59 min 59 s"}, {3600000, "1 h 0 min"},
      {5430000, "1 h 30 min"}};
  for (const auto& [ms, text] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(DurationText(ms), text);
  }
}

TEST(MorvelTexts, ProgressLine) {
  struct TCase {
    TSplitProgress progress;
    const char* text;
  };
  // A speed of 0 hides the time left too, even when one is given, as the last row shows.
  const TCase cases[] = {
      {{-1, 100, 0, 0, -1}, ""},
      {{512, 0, 0, 0, -1}, "512 bytes"},
      {{1048576, 3145728, 999, 0, -1}, "1.00 MB of 3.00 MB"},
      {{1048576, 3145728, 2000, 524288, 4000},
       "1.00 MB of 3.00 MB \u00B7 512.0 KB/s \u00B7 2 s elapsed \u00B7 about 4 s left"},
      {{1048576, 3145728, 2000, 0, 4000}, "1.00 MB of 3.00 MB \u00B7 2 s elapsed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProgressText(c.progress), c.text);
  }
}

TEST(MorvelTexts, PlaceholdersAndFormats) {
  // The inserted text contains the placeholder itself and must not be searched again, or the
  // filling would never end.
  EXPECT_EQ(FillPlaceholder("{n} of {n}, {m}", "n", "{n}2"), "{n}2 of {n}2, {m}");
  EXPECT_EQ(SetFormatName(kSetFormatKelvra), "Kelvra pieces with metadata");
  EXPECT_EQ(SetFormatName(kSetFormatKelvra18), "Kelvra 1.x pieces");
  EXPECT_EQ(SetFormatName(kSetFormatRaw), "Pieces without metadata, joined end to end");
  EXPECT_EQ(SetFormatName(kSetFormatUnknown), "Unknown");
}

TEST(MorvelTexts, ExitCodesOfResultKinds) {
  // The index is the result kind; a kind outside the table, such as -1, gives 7.
  const int32_t expected[] = {7, 2, 4, 4, 4, 3, 3, 3, 3, 3, 5, 6, 7};
  for (int32_t kind = 0; kind <= 12; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(JoinerExitCode(kind), expected[kind]);
  }
  EXPECT_EQ(JoinerExitCode(-1), 7);
}

TEST(MorvelAbout, WidthGrowsWithTheTextOnly) {
  EXPECT_EQ(AboutClientWidth(100, 1.0), 380);
  EXPECT_EQ(AboutClientWidth(100, 2.0), 760);
  EXPECT_EQ(AboutClientWidth(500, 1.0), 548);
  // The margin of 48 scales but the text width does not: 500 + 72 = 572, just above the scaled
  // minimum of 570.
  EXPECT_EQ(AboutClientWidth(500, 1.5), 572);
  const TAboutContent content = AboutContent();
  EXPECT_EQ(content.product, "Morvel 4.0");
  EXPECT_EQ(content.caption, "About Kelvra");
  EXPECT_NE(content.rights.find("VTN Software"), std::string::npos);
}

}  // namespace
}  // namespace kelvra
