/*
 * Upper-cases ASCII letters in a string, and formats a time point in the local time zone as a
 * localized month name, then the day and the full year.
 */
#include "screens/ScreenText.h"

#include <cctype>
#include <chrono>
#include <ctime>

#include "platform/Localization.h"

namespace kv::screens {

using platform::L;

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string longDateString(store::Date date) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm tm{};
  // localtime_r writes into the caller's tm; tm_mon runs 0 to 11, which indexes kMonths directly,
  // and tm_year counts from 1900.
  localtime_r(&t, &tm);
  return L(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_mday) + ", " +
         std::to_string(tm.tm_year + 1900);
}

}  // namespace kv::screens
