// Credentials: what every authenticated request of the service takes (the credentials dictionary
// of the accounts subsystem). A member is absent when the signed-in state does not provide it.
// A value type. Never log or print one: it holds the password.
#pragma once

#include <optional>
#include <string>

namespace kv::service {

// Keys of the credentials dictionary, as other code and the command line's JSON name them.
inline constexpr char kCredentialsUsernameKey[] = "KVCredentialsUsername";  // the e-mail
inline constexpr char kCredentialsHandleKey[] = "KVCredentialsHandle";
inline constexpr char kCredentialsPasswordKey[] = "KVCredentialsPassword";

struct Credentials {
  std::optional<std::string> username;  // the e-mail address, the Basic user name
  std::optional<std::string> handle;    // the user's public handle on the service
  std::optional<std::string> password;
};

}  // namespace kv::service
