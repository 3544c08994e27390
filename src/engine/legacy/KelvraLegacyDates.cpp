// Dates of the older formats. Both kinds are local wall-clock times without an offset; they are
// placed on the time line with the offset in force at that instant (the rules of TZ), so a date
// in summer reads the same whatever the season the set is joined in.
#include <cmath>
#include <cstdint>
#include <ctime>

#include "KelvraLegacy.h"

namespace kelvra {

namespace {

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Local wall-clock fields (seconds may exceed a day: mktime carries them) to Unix seconds, the
// offset and daylight saving time decided by the rules for that instant.
bool LocalToUnix(int64_t year, int month, int day, int64_t secondsOfDay, int64_t* unixSeconds) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = static_cast<int>(secondsOfDay / 3600);
  tm.tm_min = static_cast<int>(secondsOfDay / 60 % 60);
  tm.tm_sec = static_cast<int>(secondsOfDay % 60);
  tm.tm_isdst = -1;
  // mktime answers -1 both for failure and for one real second; it fills tm_wday only on success.
  tm.tm_wday = -1;
  const std::time_t t = std::mktime(&tm);
  if (tm.tm_wday < 0) return false;
  *unixSeconds = static_cast<int64_t>(t);
  return true;
}

constexpr int64_t kOleEpochFromUnixEpochDays = -25569;  // 1899-12-30
constexpr double kOleMinDays = -657434.0;               // 0100-01-01
constexpr double kOleEndDays = 2958466.0;               // 10000-01-01

}  // namespace

bool DosDateTimeToUnix(uint32_t dos, int64_t* unixSeconds) {
  if (dos == 0) return false;
  const int64_t year = 1980 + (dos >> 25);
  const auto month = static_cast<int>((dos >> 21) & 0x0F);
  const auto day = static_cast<int>((dos >> 16) & 0x1F);
  const auto hour = static_cast<int>((dos >> 11) & 0x1F);
  const auto minute = static_cast<int>((dos >> 5) & 0x3F);
  const auto second = static_cast<int>((dos & 0x1F) * 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  return LocalToUnix(year, month, day, hour * 3600 + minute * 60 + second, unixSeconds);
}

uint32_t UnixToDosDateTime(int64_t unixSeconds) {
  if (unixSeconds == 0) return 0;
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  const int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < 1980 || year > 2107) return 0;
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
         static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
         static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

bool OleDateToUnix(double oleDate, int64_t* unixSeconds) {
  if (!std::isfinite(oleDate) || oleDate < kOleMinDays || oleDate >= kOleEndDays) return false;
  // Before the epoch the whole part counts the days back and the fraction still runs forward
  // from midnight: -1.25 is 1899-12-29 06:00.
  const double wholeDays = std::trunc(oleDate);
  const auto ms = static_cast<int64_t>(std::llround(std::fabs(oleDate - wholeDays) * 86400000.0));
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(static_cast<int64_t>(wholeDays) + kOleEpochFromUnixEpochDays, &year, &month, &day);
  return LocalToUnix(year, month, day, ms / 1000, unixSeconds);
}

}  // namespace kelvra
