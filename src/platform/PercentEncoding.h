// Percent-encoding of text for addresses, query strings and form bodies: every byte outside a
// safe set becomes "%XX" (uppercase hex), byte by byte, so UTF-8 text comes out as the escapes
// of its bytes ("é" is "%C3%A9"). ASCII letters and digits are always safe; each use names the
// other characters it leaves as they are:
//
//   percentEncoded("a b/c", kUnreservedCharacters)  // "a%20b%2Fc"
//   percentEncoded("/tmp/a b", kFilePathCharacters) // "/tmp/a%20b"
//
// Pure functions, in this header only (the viewer document uses them and links no platform
// library); any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

// Besides letters and digits: the unreserved characters of a URI ("-", ".", "_", "~"), for a
// value inside a path segment or a query.
inline constexpr std::string_view kUnreservedCharacters = "-._~";
// The service's form encoding: "-", ".", "_" and the brackets of nested parameter names
// ("tags[]"); "~" is escaped. Kept as-is: the service decodes its forms with this set.
inline constexpr std::string_view kFormCharacters = "-._[]";
// A file path inside a file:// address: the unreserved characters and "/".
inline constexpr std::string_view kFilePathCharacters = "-._~/";

// Appends "%XX" for one byte: for an encoder whose rule is not a set of bytes.
inline void appendPercentEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// `text` with every byte that is neither an ASCII letter or digit nor in `safe` percent-encoded.
inline std::string percentEncoded(std::string_view text, std::string_view safe) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      (b < 0x80 && safe.find(ch) != safe.npos);
    if (keep) {
      out += ch;
    } else {
      appendPercentEscape(out, b);
    }
  }
  return out;
}

}  // namespace kv::platform
