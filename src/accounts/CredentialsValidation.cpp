#include "accounts/CredentialsValidation.h"

#include <regex>
#include <string>

namespace kv::accounts {

namespace {
constexpr std::size_t kMaxEmailBytes = 254;
}  // namespace

bool validateEmail(std::string_view text) {
  // The length cap keeps the backtracking matcher's work (and stack) bounded for any input.
  if (text.empty() || text.size() > kMaxEmailBytes) return false;
  static const std::regex pattern = [] {
    const std::string local = "0-9A-Za-z!#$%&'*+\\-/=?^_`{|}~";
    const std::string domain = "0-9A-Za-z\\-";
    return std::regex("^[" + local + "]*([" + local + "]+\\.)*[" + local + "]+@[" + domain +
                      "]{0,}([" + domain + "]+\\.)+[" + domain + "]{2,6}$");
  }();
  try {
    return std::regex_match(text.begin(), text.end(), pattern);
  } catch (const std::regex_error&) {
    return false;  // the matcher gave up (complexity); not an address we accept
  }
}

bool validatePassword(std::string_view text) {
  std::size_t codePoints = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++codePoints;  // count lead bytes only
  }
  return codePoints >= 6;
}

}  // namespace kv::accounts
