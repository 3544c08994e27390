// Dates as inspection shows them: wall clocks at a stored offset, and ISO texts that carry the
// offset of their own instant (a summer date read in winter still shows its summer offset).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "KelvraInspect.h"

namespace kelvra {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Civil date of a day count from 1970-01-01 (proleptic Gregorian), valid for every int64 second
// count divided by a day.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

TLocalDateTime WallClock(int64_t wallSeconds) {
  TLocalDateTime dt;
  const int64_t days = FloorDiv(wallSeconds, kSecondsPerDay);
  const int64_t secondOfDay = wallSeconds - days * kSecondsPerDay;
  CivilFromDays(days, &dt.year, &dt.month, &dt.day);
  dt.hour = static_cast<int>(secondOfDay / 3600);
  dt.minute = static_cast<int>(secondOfDay / 60 % 60);
  dt.second = static_cast<int>(secondOfDay % 60);
  return dt;
}

// unixSeconds + minutes * 60; false when it does not fit.
bool ShiftByMinutes(int64_t unixSeconds, int64_t minutes, int64_t* wall) {
  int64_t shift = 0;
  return !__builtin_mul_overflow(minutes, int64_t{60}, &shift) &&
         !__builtin_add_overflow(unixSeconds, shift, wall);
}

}  // namespace

int32_t LocalUtcOffsetMinutesAt(int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

TLocalDateTime UnixToDateTimeAt(int64_t unixSeconds, int32_t offsetMinutes) {
  if (offsetMinutes == kUnknownUtcOffset) offsetMinutes = LocalUtcOffsetMinutesAt(unixSeconds);
  int64_t wall = 0;
  if (!ShiftByMinutes(unixSeconds, offsetMinutes, &wall)) wall = unixSeconds;
  return WallClock(wall);
}

std::string FormatLocalDateTime(const TLocalDateTime& dt) {
  char text[64];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month,
                dt.day, dt.hour, dt.minute, dt.second);
  return text;
}

std::string FormatIsoDateTime(int64_t unixSeconds, uint32_t nanoseconds, int32_t offsetMinutes) {
  // The offset of that instant, never today's: a date across a change of daylight saving time
  // must show the offset its own wall clock had.
  if (offsetMinutes == kUnknownUtcOffset) offsetMinutes = LocalUtcOffsetMinutesAt(unixSeconds);
  int64_t wall = 0;
  if (!ShiftByMinutes(unixSeconds, offsetMinutes, &wall)) {
    wall = unixSeconds;
    offsetMinutes = 0;
  }
  std::string text = FormatLocalDateTime(WallClock(wall));
  char tail[48];
  if (nanoseconds != 0) {
    std::snprintf(tail, sizeof tail, ".%.9u", nanoseconds);
    text += tail;
  }
  // Sign and magnitude apart: -210 minutes is "-03:30", not "-03:-30".
  const int64_t magnitude = std::llabs(static_cast<int64_t>(offsetMinutes));
  std::snprintf(tail, sizeof tail, "%c%.2" PRId64 ":%.2" PRId64, offsetMinutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text + tail;
}

}  // namespace kelvra
