// Names of the notifications and error domains the service client and the accounts subsystem
// post, in one place so that lower and sibling subsystems (publishing, sync, screens) can observe
// them without depending on the code that posts them. The texts are the system's own.
#pragma once

namespace kv::service {

// Posted by ErrorManager when a failed request's error code is 401; no object.
inline constexpr char kUnauthorizedAccessNotification[] = "KVUnauthorizedAccessNotification";
// Posted by the sign-in flow after a successful sign-in / registration; no object.
inline constexpr char kLoginCredentialsSucceededNotification[] =
    "KVLoginCredentialsSucceededNotification";
inline constexpr char kRegisterCredentialsSucceededNotification[] =
    "KVRegisterCredentialsSucceededNotification";
// Posted by CredentialsManager once the user is signed out; no object.
inline constexpr char kLogoutCredentialsSucceededNotification[] =
    "KVLogoutCredentialsSucceededNotification";
// Posted by ErrorController before it handles an error ({"error": ...}) and after the Facebook
// authorisation question ({"domain": ..., "userChoose": index}).
inline constexpr char kErrorNotification[] = "ErrorNotification";

// Error domains besides the service's ("KelvoraService", ErrorCache.h) and the transport's
// (platform::kURLErrorDomain).
inline constexpr char kCocoaErrorDomain[] = "KVCocoaErrorDomain";
inline constexpr char kLocationErrorDomain[] = "KVLocationErrorDomain";  // 0 unknown, 1 denied
inline constexpr char kFacebookErrorDomain[] = "KVFacebookErrorDomain";
inline constexpr char kFoursquareErrorDomain[] = "KVFoursquareErrorDomain";
inline constexpr char kEmailErrorDomain[] = "EmailErrorDomain";
inline constexpr char kTwitterErrorDomain[] = "KVTwitterErrorDomain";

// Codes of those domains that the application acts on.
inline constexpr int kLocationErrorLocationUnknown = 0;
inline constexpr int kLocationErrorDenied = 1;
inline constexpr int kFacebookErrorNotAuthorized = 5;

}  // namespace kv::service
