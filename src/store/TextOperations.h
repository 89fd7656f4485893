// Operations on text values used across the system. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::store {

// Percent-encodes the UTF-8 bytes of `text`: every byte other than ASCII letters, digits and
// "-", "_", ".", "~" becomes "%XX" (uppercase hex). A space is %20, "&" %26, "/" %2F.
std::string urlEncoded(std::string_view text);
// First character upper-cased, the rest lower-cased ("" for ""). Case mapping covers the Latin,
// Greek and Cyrillic alphabets; other characters are left as they are.
std::string sentenceCapitalizedString(std::string_view text);
// True when `text` is absent or empty.
bool isEmptyString(const std::optional<std::string>& text);

// Unicode simple case mapping for the alphabets above (code point in, code point out).
char32_t toLowerCodePoint(char32_t c);
char32_t toUpperCodePoint(char32_t c);

}  // namespace kv::store
