// Localisation lookup: every text shown to the user passes through L() with its English text as
// the key. A table (JSON object English -> translation) may be installed; a missing entry gives
// the English text back. The table is set at start-up; lookups are safe from any thread after.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv::platform {

std::string L(std::string_view english);
void setLocalizationTable(nlohmann::json table);

}  // namespace kv::platform
