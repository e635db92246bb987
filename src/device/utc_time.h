// Calendar texts of panel time stamps, which are seconds since 1970 in UTC.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace quorvane {

// "%02d.%02d.%04d" and "%02d:%02d:%02d"; false (texts untouched) when the stamp has no calendar
// form.
inline bool utc_date_time(int64_t seconds, std::string& date, std::string& time_of_day) {
  time_t stamp = time_t(seconds);
  struct tm tm {};
  if (gmtime_r(&stamp, &tm) == nullptr) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  date = buf;
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  time_of_day = buf;
  return true;
}

}  // namespace quorvane
