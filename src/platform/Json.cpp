/*
 * Implements the key-path readers and the guarded parser declared in Json.h. Each typed reader
 * resolves the path with valueForKeyPath and converts by the node's JSON type. The plain readers
 * fall back to 0, false or empty text where the optional ones give nullopt. parse refuses
 * over-deep text with a cheap character scan before nlohmann's non-throwing parser sees it.
 */
#include "platform/Json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kv::platform::json {

// Each round looks up the text before the next dot in the current object; "a.b.n" looks up "a",
// then "b", then "n". Any missing key, or a step through an array or scalar, gives nullptr.
const Json* valueForKeyPath(const Json& root, std::string_view keyPath) {
  const Json* node = &root;
  while (true) {
    if (!node->is_object()) return nullptr;
    auto dot = keyPath.find('.');
    auto key = keyPath.substr(0, dot);
    auto it = node->find(std::string(key));
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) return node;
    keyPath.remove_prefix(dot + 1);
  }
}

std::optional<double> optionalNumberForKeyPath(const Json& root, std::string_view keyPath) {
  const Json* v = valueForKeyPath(root, keyPath);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  // strtod reads leading digits ("4x2" gives 4); empty text, text with no number, out-of-range and
  // infinite or NaN values give nullopt.
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    // errno is cleared first so an ERANGE left by an earlier call is not taken for this one's.
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

double numberForKeyPath(const Json& root, std::string_view keyPath) {
  return optionalNumberForKeyPath(root, keyPath).value_or(0.0);
}

std::int64_t integerForKeyPath(const Json& root, std::string_view keyPath) {
  const Json* v = valueForKeyPath(root, keyPath);
  // Integral JSON numbers are returned exactly; anything else goes through the double reader and
  // is truncated toward zero, so 0.5 gives 0 and "42" gives 42.
  if (v && v->is_number_integer()) return v->get<std::int64_t>();
  double d = numberForKeyPath(root, keyPath);
  // Doubles at or beyond ±9.2e18 lie near or past int64's range (about ±9.22e18) and read 0 rather
  // than being cast.
  if (d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

bool boolForKeyPath(const Json& root, std::string_view keyPath) {
  const Json* v = valueForKeyPath(root, keyPath);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    // Only these three spellings are true as text; other text is read as a number, so "2" is true
    // and "0" or "x" false.
    if (s == "true" || s == "YES" || s == "yes") return true;
  }
  return numberForKeyPath(root, keyPath) != 0;
}

std::optional<std::string> optionalStringForKeyPath(const Json& root, std::string_view keyPath) {
  const Json* v = valueForKeyPath(root, keyPath);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // Integers go through to_string so 7 reads "7"; other numbers use dump, e.g. 0.5 gives "0.5";
  // booleans, null, arrays and objects give nullopt.
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

std::string stringForKeyPath(const Json& root, std::string_view keyPath) {
  return optionalStringForKeyPath(root, keyPath).value_or(std::string());
}

// Counts brackets outside string literals; a backslash escapes the next character so \" does not
// end a string. With maxDepth 1, "[[1]]" is true at the second '['.
bool nestsDeeperThan(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<Json> parse(std::string_view text, int maxDepth) {
  // The scan runs first so over-deep text never reaches the recursive parser.
  if (nestsDeeperThan(text, maxDepth)) {
    return Error(ErrorKind::kCorruption,
                 "JSON nested deeper than " + std::to_string(maxDepth) + " levels");
  }
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error(ErrorKind::kCorruption, "not valid JSON");
  return j;
}

}  // namespace kv::platform::json
