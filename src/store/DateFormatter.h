// DateFormatter: formats instants with a fixed pattern in the system time zone (or a given fixed
// offset). Understands the fields yyyy, MM, dd, HH, mm, ss and ZZZ ("+0100"); other letters and
// text are copied. Plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "store/ObjectID.h"

namespace kv::store {

class DateFormatter {
 public:
  static constexpr const char* kDefaultPattern = "yyyy-MM-dd HH:mm:ss ZZZ";

  explicit DateFormatter(std::string pattern = kDefaultPattern) : pattern_(std::move(pattern)) {}
  // Fixed offset east of UTC instead of the system time zone (tests).
  void setUtcOffsetSeconds(std::optional<long> offset) { fixedOffset_ = offset; }

  const std::string& dateFormat() const { return pattern_; }
  std::string stringFromDate(Date date) const;

 private:
  std::string pattern_;
  std::optional<long> fixedOffset_;
};

}  // namespace kv::store
