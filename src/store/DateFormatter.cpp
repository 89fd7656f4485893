/*
 * Formats a Date by splitting the pattern into runs of one repeated character and replacing each
 * known run with a zero-padded field.
 */
#include "store/DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kv::store {

std::string DateFormatter::stringFromDate(Date date) const {
  // Whole seconds, rounded toward the past like the platform's formatter.
  double secs = std::floor(secondsSince1970(date));
  auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  long offset = 0;
  if (fixedOffset_) {
    offset = *fixedOffset_;
    // Shifting the instant by the offset and reading it as UTC gives the wall-clock fields at that
    // offset.
    std::time_t shifted = t + offset;
    gmtime_r(&shifted, &tm);
  } else {
    localtime_r(&t, &tm);
    offset = tm.tm_gmtoff;
  }
  std::string out;
  char buf[32];
  const std::string& p = pattern_;
  for (std::size_t i = 0; i < p.size();) {
    std::size_t n = 1;
    while (i + n < p.size() && p[i + n] == p[i]) ++n;
    char c = p[i];
    int value = -1;
    int width = static_cast<int>(n);
    if (c == 'y') {
      value = tm.tm_year + 1900;
      if (n == 2) value %= 100;
    } else if (c == 'M') {
      value = tm.tm_mon + 1;
    } else if (c == 'd') {
      value = tm.tm_mday;
    } else if (c == 'H') {
      value = tm.tm_hour;
    } else if (c == 'm') {
      value = tm.tm_min;
    } else if (c == 's') {
      value = tm.tm_sec;
    } else if (c == 'Z') {
      // Example: an offset of -19800 seconds prints "-0530", since 19800 / 3600 is 5 and the
      // remaining 1800 / 60 is 30.
      long a = std::labs(offset);
      std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offset < 0 ? '-' : '+', a / 3600,
                    (a % 3600) / 60);
      out += buf;
      i += n;
      continue;
    }
    if (value >= 0) {
      // The run length sets the padded width, so March prints "03" for "MM" and "3" for "M".
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
      out += buf;
    } else {
      // Unknown letters and separators are copied as the whole run.
      out.append(n, c);
    }
    i += n;
  }
  return out;
}

}  // namespace kv::store
