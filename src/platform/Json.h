// Reading decoded JSON answers and dictionaries with the service's conversion rules: a key path
// ("user.handle") walks nested objects; numbers may arrive as text; an absent or unusable number
// reads 0, an absent flag false, an absent text empty (or nullopt with the optional readers).
// Parsing never throws. No thread affinity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace kv::platform::json {

using Json = nlohmann::json;

// The value at a dotted key path, or nullptr when any step is missing or not an object.
const Json* valueForKeyPath(const Json& root, std::string_view keyPath);

double numberForKeyPath(const Json& root, std::string_view keyPath);
std::int64_t integerForKeyPath(const Json& root, std::string_view keyPath);
bool boolForKeyPath(const Json& root, std::string_view keyPath);
// Text as given; a number is written in its shortest form ("42", "0.5"); anything else is empty.
std::string stringForKeyPath(const Json& root, std::string_view keyPath);
std::optional<std::string> optionalStringForKeyPath(const Json& root, std::string_view keyPath);
std::optional<double> optionalNumberForKeyPath(const Json& root, std::string_view keyPath);

// Nesting deeper than this is refused: nothing this application reads or stores nests more than
// a few levels, and writing or destroying a very deep document recurses once per level.
inline constexpr int kMaxJsonDepth = 128;

// Parses text as JSON without throwing; text nested deeper than `maxDepth` is an error.
Result<Json> parse(std::string_view text, int maxDepth = kMaxJsonDepth);

// Whether arrays and objects in `text` nest deeper than `maxDepth` (a scan, no parse).
bool nestsDeeperThan(std::string_view text, int maxDepth);

}  // namespace kv::platform::json
