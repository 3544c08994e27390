// Texts and dates of the older formats, against python3: its strict UTF-8 decoder and cp1252
// codec, zipfile's MS-DOS date fields and calendar.timegm with the offsets the zones are known
// to have.
#include "KelvraLegacy.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

// Lower-case digits in pairs, the form python's bytes.hex() prints, so both sides compare as plain
// text. The casts matter where char is signed: 0xE9 would otherwise shift as a negative number and
// index outside kDigits, instead of giving "e9".
std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// getline adds no extra entry for the final newline but keeps empty lines. The empty input depends
// on that: its hex is an empty line, and losing it would shift the later expectations by one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rule is all or nothing: a text that is strict UTF-8 as a whole stays as it is, otherwise
// every byte goes through cp1252 on its own. "caf\xE9" fails as UTF-8 and becomes 63 61 66 c3 a9,
// while in the mixed case even the valid pair C3 A9 is read as two cp1252 characters.
TEST(DecodeLegacyString, MatchesPythonUtf8ElseCp1252) {
  std::vector<std::string> inputs = {
      "",
      "plain ASCII",
      "caf\xC3\xA9",          // valid UTF-8 stays
      "\xF0\x9F\x98\x80 ok",  // four-byte UTF-8
      std::string("nul\0in", 6),
      "caf\xE9",              // cp1252
      "\x80\x9F\x8A\x9C",     // cp1252 high table
      "\x81\x8D\x8F\x90\x9D", // undefined in cp1252: C1 controls
      "\xC3\x28",             // bad continuation
      "\xC0\xAF",             // overlong
      "\xED\xA0\x80",         // surrogate
      "\xF4\x90\x80\x80",     // above U+10FFFF
      "\xE2\x82",             // truncated
      "ok \xC3\xA9 then \xE9",  // mixed: not valid UTF-8 as a whole
  };
  // Single bytes cover the whole cp1252 table: 0 to 127 are valid UTF-8 alone, and 128 to 255
  // cannot be, so they take the fallback.
  for (int b = 0; b < 256; ++b) inputs.push_back(std::string(1, static_cast<char>(b)));
  std::string hexLines;
  // Hex keeps NUL, newline and invalid bytes intact on the way through python's text input.
  for (const std::string& in : inputs) hexLines += Hex(in) + "\n";
  // The script goes in by -c because standard input carries the data. split leaves one empty piece
  // after the last newline, which [:-1] removes without touching the empty first input. A byte
  // that cp1252 leaves undefined becomes the code point of the same number, so 0x81 comes out as
  // c2 81.
  const auto r = test::RunCommand(
      "python3 -c " + test::ShellQuote(
                          "import sys\n"
                          "def dec(b):\n"
                          "    try: return b.decode('utf-8')\n"
                          "    except UnicodeDecodeError: pass\n"
                          "    out = ''\n"
                          "    for x in b:\n"
                          "        try: out += bytes([x]).decode('cp1252')\n"
                          "        except UnicodeDecodeError: out += chr(x)\n"
                          "    return out\n"
                          "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                          "    print(dec(bytes.fromhex(line)).encode('utf-8').hex())\n"),
      hexLines);
  ASSERT_EQ(0, r.exitCode);
  const std::vector<std::string> expected = Lines(r.output);
  // Fatal, because the loop below indexes expected by input number.
  ASSERT_EQ(inputs.size(), expected.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(expected[i], Hex(DecodeLegacyString(inputs[i]))) << "input " << Hex(inputs[i]);
  }
}

// Runs a test body under a chosen time zone and restores the process's zone afterwards.
class LocalTime : public ::testing::Test {
 protected:
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz = tz != nullptr;
    if (hadTz) savedTz = tz;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so the fixture
    // remembers which it was and unsets the variable again where needed.
    if (hadTz) {
      setenv("TZ", savedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // TZ belongs to the whole process, and the C library picks up the new value at tzset. A test may
  // switch zones as often as it likes, since TearDown restores the one SetUp saw.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  bool hadTz = false;
  std::string savedTz;
};

// The date fields are wall-clock time in the zone. The offset is written by hand, so the expected
// instant does not come from the time zone code under test.
struct TDosCase {
  const char* zone;
  int year, month, day, hour, minute, second;
  int offsetSeconds;  // east positive, in force at that instant
};

// Seconds are even because an MS-DOS time counts in steps of two, and an odd one could not survive
// the round trip. The years run from 1980 to 2107, the span of a seven-bit year. The October cases
// stay outside 02:00 to 03:00, an hour that occurs twice in Paris and so has no single answer.
TEST_F(LocalTime, DosDatesAgainstZipfileAndKnownOffsets) {
  const TDosCase cases[] = {
      {"UTC", 1980, 1, 1, 0, 0, 0, 0},
      {"UTC", 2107, 12, 31, 23, 59, 58, 0},
      {"UTC", 2020, 2, 29, 12, 34, 56, 0},
      {"Europe/Paris", 2021, 1, 15, 8, 0, 0, 3600},
      {"Europe/Paris", 2021, 3, 28, 1, 59, 58, 3600},  // last seconds of winter time
      {"Europe/Paris", 2021, 3, 28, 3, 0, 0, 7200},    // first of summer time
      {"Europe/Paris", 2021, 10, 31, 1, 59, 58, 7200},
      {"Europe/Paris", 2021, 10, 31, 3, 0, 0, 3600},
      {"America/St_Johns", 2021, 1, 15, 12, 0, 0, -12600},
      {"America/St_Johns", 2021, 7, 15, 12, 0, 0, -9000},
  };
  // The cases are pasted in as python tuples; the comma after the last one is legal in a list.
  std::string script =
      "import calendar, io, struct, zipfile\n"
      "for y, mo, d, h, mi, s in [";
  for (const TDosCase& c : cases) {
    script += "(" + std::to_string(c.year) + "," + std::to_string(c.month) + "," +
              std::to_string(c.day) + "," + std::to_string(c.hour) + "," +
              std::to_string(c.minute) + "," + std::to_string(c.second) + "),";
  }
  // Bytes 10 to 13 of a zip local header hold the time word and then the date word. Joined with
  // the date on top, 2020-02-29 12:34:56 gives 0x505D645C. timegm reads the same fields as if they
  // were UTC.
  script +=
      "]:\n"
      "    b = io.BytesIO()\n"
      "    with zipfile.ZipFile(b, 'w') as z: z.writestr(zipfile.ZipInfo('a', (y, mo, d, h, mi, s)), b'')\n"
      "    t, dd = struct.unpack('<HH', b.getvalue()[10:14])\n"
      "    print(dd << 16 | t, calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)))\n";
  const auto r = test::RunCommand("python3 -", script);
  ASSERT_EQ(0, r.exitCode);
  const std::vector<std::string> lines = Lines(r.output);
  ASSERT_EQ(std::size(cases), lines.size());
  // Output lines pair with cases by position, which the size check above makes valid.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TDosCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.zone << " " << lines[i]);
    UseZone(c.zone);
    std::istringstream in(lines[i]);
    uint32_t dos = 0;
    int64_t wallAsUtc = 0;
    in >> dos >> wallAsUtc;
    int64_t unix = 0;
    ASSERT_TRUE(DosDateTimeToUnix(dos, &unix));
    // Local time is UTC plus the offset, so the offset is subtracted: noon in St John's in July,
    // with -9000, is 14:30 UTC.
    EXPECT_EQ(wallAsUtc - c.offsetSeconds, unix);
    // The way back runs under the same zone and must restore the exact packed value.
    EXPECT_EQ(dos, UnixToDosDateTime(unix));
  }
}

TEST_F(LocalTime, ImpossibleDosDatesAreNoDates) {
  UseZone("UTC");
  // Packs without checking, which is how the impossible dates get made. The last argument counts
  // two-second units, so 29 is 58 seconds and 30 is 60. The bad values used here still fit their
  // bit fields (month 13 in four bits, hour 24 in five, minute 60 in six), so none spills into its
  // neighbour and each row breaks one field.
  const auto dos = [](int y, int mo, int d, int h, int mi, int s2) {
    return static_cast<uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s2);
  };
  struct TCase {
    const char* label;
    uint32_t value;
    bool valid;
  };
  // Both 29 February rows are needed: 2000 is a leap year and 2021 is not, so a fixed limit of 28
  // or 29 days would fail one of them.
  const TCase cases[] = {
      {"zero means none", 0, false},
      {"month 0", dos(2000, 0, 1, 0, 0, 0), false},
      {"month 13", dos(2000, 13, 1, 0, 0, 0), false},
      {"day 0", dos(2000, 1, 0, 0, 0, 0), false},
      {"31 April", dos(2000, 4, 31, 0, 0, 0), false},
      {"29 February 2021", dos(2021, 2, 29, 0, 0, 0), false},
      {"29 February 2000", dos(2000, 2, 29, 0, 0, 0), true},
      {"hour 24", dos(2000, 1, 1, 24, 0, 0), false},
      {"minute 60", dos(2000, 1, 1, 0, 60, 0), false},
      {"60 seconds", dos(2000, 1, 1, 0, 0, 30), false},
      {"58 seconds", dos(2000, 1, 1, 0, 0, 29), true},
      {"all bits", 0xFFFFFFFF, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    int64_t unix = 0;
    EXPECT_EQ(c.valid, DosDateTimeToUnix(c.value, &unix));
  }
  // A wall-clock time that a change to summer time skips still converts.
  UseZone("Europe/Paris");
  int64_t unix = 0;
  // Paris clocks jump from 02:00 to 03:00 that night, so 02:30 does not exist. Just the success is
  // checked, not which neighbouring instant is chosen.
  EXPECT_TRUE(DosDateTimeToUnix(dos(2021, 3, 28, 2, 30, 0), &unix));
}

TEST_F(LocalTime, UnixToDosOutsideTheDosYearsIsZero) {
  // The limits are local years; under UTC they fall on exactly the seconds tested here.
  UseZone("UTC");
  // Zero is the value for no date, and DosDateTimeToUnix refuses it in turn, so an instant outside
  // the range cannot come back as a real date.
  EXPECT_EQ(0u, UnixToDosDateTime(0));
  EXPECT_EQ(0u, UnixToDosDateTime(315532799));   // 1979-12-31 23:59:59
  EXPECT_NE(0u, UnixToDosDateTime(315532800));   // 1980-01-01
  EXPECT_EQ(0u, UnixToDosDateTime(4354819200));  // 2108-01-01
  // Odd seconds round down.
  EXPECT_EQ(UnixToDosDateTime(315532800 + 2), UnixToDosDateTime(315532800 + 3));
}

// An OLE date counts days from 30 December 1899, with the time of day as the fraction. The whole
// part carries the sign and the fraction counts forward, so -1.25 is day -1 plus 0.25 of a day,
// 21600 seconds. 25569 days separate that epoch from the Unix one, hence -2209161600 for 0.0.
TEST_F(LocalTime, OleDates) {
  struct TCase {
    const char* label;
    const char* zone;
    double ole;
    bool valid;
    int64_t unix;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The two Paris rows are two hours apart on the clock, 01:30 and 03:30, but one hour apart in
  // Unix time, because summer time begins between them. In the millisecond row 0.9999999 seconds
  // must give 1, where plain truncation would give 0.
  const TCase cases[] = {
      {"epoch", "UTC", 0.0, true, -2209161600},
      {"noon of the epoch", "UTC", 0.5, true, -2209161600 + 43200},
      // Before the epoch the fraction still runs forward from midnight.
      {"minus a half is noon too", "UTC", -0.5, true, -2209161600 + 43200},
      {"-1.25 is 29 December 06:00", "UTC", -1.25, true, -2209161600 - 86400 + 21600},
      {"Unix epoch", "UTC", 25569.0, true, 0},
      {"rounded to the millisecond", "UTC", 25569.0 + 0.9999999 / 86400, true, 1},
      {"first day", "UTC", -657434.0, true, -59011459200},
      {"last second", "UTC", 2958465.0 + 86399.0 / 86400, true, 253402300799},
      {"winter, Paris", "Europe/Paris", 44283.0625, true, 1616891400},  // 28.3.21 01:30 CET
      {"summer, Paris", "Europe/Paris", 44283.0 + 3.5 / 24, true, 1616891400 + 3600},
      {"St John's", "America/St_Johns", 44211.5, true, 1610724600},  // 15.1.21 12:00 NST
      {"before the first day", "UTC", -657435.0, false, 0},
      {"past the last day", "UTC", 2958466.0, false, 0},
      {"NaN", "UTC", nan, false, 0},
      {"infinity", "UTC", inf, false, 0},
      {"minus infinity", "UTC", -inf, false, 0},
      {"huge", "UTC", 1e300, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    UseZone(c.zone);
    int64_t unix = 0;
    // The expected instant of a refused row is a filler, so it is compared for valid rows alone.
    ASSERT_EQ(c.valid, OleDateToUnix(c.ole, &unix));
    if (c.valid) {
      EXPECT_EQ(c.unix, unix);
    }
  }
}

TEST_F(LocalTime, UndecodableSplitDateIsNoDate) {
  UseZone("UTC");
  TLegacyFirstTag tag;
  // A hand-made tag has no decoder to fill in its size, so the full length is set here.
  tag.tagSize = 1259;
  tag.splitDateOle = std::numeric_limits<double>::quiet_NaN();
  // A date that cannot be converted costs just the date: the other fields still come back, with
  // the flag cleared.
  EXPECT_FALSE(LegacySetFieldsFromTag(tag).hasSplitDate);
  tag.splitDateOle = 25569.5;
  const TLegacySetFields f = LegacySetFieldsFromTag(tag);
  EXPECT_TRUE(f.hasSplitDate);
  // 25569.5 is noon on 1 January 1970, half of 86400 seconds.
  EXPECT_EQ(43200, f.splitUnixSeconds);
}

}  // namespace
}  // namespace kelvra
