/*
 * Converts UTF-8 text by decoding it to code points, mapping each through a case function and
 * encoding it back to UTF-8. decode and encode form a round trip: bytes that are not part of a
 * valid sequence decode to a marker in 0xDC80–0xDCFF, and encode writes that marker back as the
 * original single byte, so malformed input passes through unchanged. The public case functions map
 * code points one by one over the Latin, Greek and Cyrillic ranges. sentenceCapitalizedString and
 * foldedCodePoints both use this decoder.
 */
#include "store/TextOperations.h"

#include <cstdint>

#include "platform/PercentEncoding.h"

namespace kv::store {
namespace {

// Decodes one UTF-8 sequence at `i` (advancing it); invalid bytes come back as themselves.
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The sequence length comes from the lead byte's high bits. For example, 0xC3 >> 5 == 6 gives 2,
  // and 0xE2 >> 4 == 14 gives 3. A continuation byte (10xxxxxx) or 0xF8–0xFF as a lead gives 0,
  // which means invalid.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    // Bytes below 0x80 always decode with length 1, so a marker is always in 0xDC80–0xDCFF. For
    // example, a stray 0xFF becomes 0xDCFF.
    return 0xDC00 + b;  // lone byte, kept as a marker and written back unchanged
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // If a continuation byte is bad, only the lead byte is consumed. The following byte is decoded
    // again on the next call.
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xDC00 + b;
    }
    // For "ã" (C3 A3), c starts as 0x03 and becomes (0x03 << 6) | 0x23 = 0xE3.
    c = (c << 6) | (cb & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

void encode(char32_t c, std::string& out) {
  // Turns the marker that decode produces for a lone byte back into that same single byte.
  if (c >= 0xDC80 && c <= 0xDCFF) {
    out += static_cast<char>(c - 0xDC00);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string mapAll(std::string_view s, char32_t (*f)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  // i is advanced only by decode, which always consumes at least one byte, so the loop ends.
  for (std::size_t i = 0; i < s.size();) encode(f(decode(s, i)), out);
  return out;
}

}  // namespace

char32_t toLowerCodePoint(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // After ASCII, nothing below À (0xC0) has a lowercase form here, so this returns early.
  if (c < 0xC0) return c;
  // Maps À–Þ up by 32, skipping the multiplication sign 0xD7.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // In these Latin Extended-A blocks the uppercase letters are the even (or, for 0x139–0x148, odd)
  // code points, and each is followed by its lowercase form.
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  // Ÿ lowercases outside its block, to ÿ in Latin-1.
  if (c == 0x178) return 0xFF;
  if ((c == 0x179 || c == 0x17B || c == 0x17D)) return c + 1;
  // Greek capitals Α–Ϋ map up by 32. 0x3A2 is skipped because no capital is assigned there.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // Cyrillic Ѐ–Џ (0x400–0x40F) map to ѐ–џ at 0x450–0x45F, which is an offset of 80.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

char32_t toUpperCodePoint(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0xE0) return c;
  // Lowercase à–þ map down by 32, skipping the division sign 0xF7. ÿ is handled on the next line.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  // 0x131 and 0x138 are left unchanged.
  if (c >= 0x101 && c <= 0x138 && c % 2 == 1 && c != 0x131 && c != 0x138) return c - 1;
  if (c >= 0x13A && c <= 0x149 && c % 2 == 0) return c - 1;
  if (c >= 0x14B && c <= 0x178 && c % 2 == 1) return c - 1;
  if ((c == 0x17A || c == 0x17C || c == 0x17E)) return c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  // Final sigma ς uppercases to Σ, like σ does.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

std::string urlEncoded(std::string_view text) {
  return platform::percentEncoded(text, platform::kUnreservedCharacters);
}

std::string sentenceCapitalizedString(std::string_view text) {
  // Checked first because decode reads text[0].
  if (text.empty()) return "";
  std::size_t i = 0;
  char32_t first = decode(text, i);
  std::string out;
  encode(toUpperCodePoint(first), out);
  // Everything after the first code point is lowercased, so "hELLO wORLD" becomes "Hello world".
  out += mapAll(text.substr(i), &toLowerCodePoint);
  return out;
}

bool isEmptyString(const std::optional<std::string>& text) { return !text || text->empty(); }

// Shared with the predicate matcher.
std::u32string foldedCodePoints(std::string_view s, bool fold) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = decode(s, i);
    // Invalid bytes show up here as their 0xDC80–0xDCFF markers, and folding leaves them
    // unchanged.
    out += fold ? toLowerCodePoint(c) : c;
  }
  return out;
}

}  // namespace kv::store
