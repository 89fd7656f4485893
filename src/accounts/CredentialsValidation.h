// Checks of what a user types on the sign-in and registration forms (the sign-in screen and the
// command line use the same rules). Pure functions; any thread.
#pragma once

#include <string_view>

namespace kv::accounts {

// True when the whole text is an e-mail address by the service's rule: a local part of letters,
// digits and !#$%&'*+-/=?^_`{|}~ in dot-separated runs, "@", then a domain with at least one dot
// whose last part has 2 to 6 letters, digits or "-". Texts longer than 254 bytes (the longest
// address mail can carry) are refused without being matched.
bool validateEmail(std::string_view text);
// True when the text has at least 6 characters (Unicode code points, not bytes).
bool validatePassword(std::string_view text);

}  // namespace kv::accounts
