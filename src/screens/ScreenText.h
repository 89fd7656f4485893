// Small text helpers the screens share: upper-casing titles and the long date style
// ("December 14, 2026", local time). Pure functions; any thread.
#pragma once

#include <string>

#include "store/ObjectID.h"

namespace kv::screens {

// ASCII letters upper-cased; other bytes (UTF-8 sequences) kept as they are.
std::string upper(std::string text);
std::string longDateString(store::Date date);

}  // namespace kv::screens
