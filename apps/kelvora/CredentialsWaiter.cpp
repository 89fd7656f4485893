/*
 * Runs one credentials request synchronously. A stack CredentialsWaiter becomes the controller's
 * delegate, `start` sends the request, and the loop runs until a waiter callback quits it; only
 * then is the sign-in completed.
 */
#include "CredentialsWaiter.h"

#include "Cli.h"
#include "platform/Localization.h"

namespace kv::cli {

int runCredentialsRequest(platform::RunLoop& loop, accounts::CredentialsManager& credentials,
                          accounts::CredentialsController& controller, int type,
                          const std::string& email, const std::string& password,
                          const std::function<void()>& start) {
  using platform::L;
  CredentialsWaiter waiter(loop);
  controller.setDelegate(waiter.weak.get());
  controller.setCredentialsType(type);
  start();
  loop.run();
  if (waiter.error) return fail(*waiter.error);
  // An unset `success` counts as a failed authentication.
  if (!waiter.success.value_or(false)) return fail(L("Authentication failed."));
  if (!credentials.completeSignInWithEmail(email, password, controller.username(),
                                           controller.handle(), type)) {
    return fail("the password could not be stored in the keychain");
  }
  return 0;
}

}  // namespace kv::cli
