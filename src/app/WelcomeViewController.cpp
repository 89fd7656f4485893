#include "app/WelcomeViewController.h"

namespace kv::app {

void WelcomeViewController::continueWithShooting() {
  if (auto* d = delegate_.get()) d->dismissWelcomeViewControllerWithCamera();
}

void WelcomeViewController::continueWithoutShooting() {
  if (auto* d = delegate_.get()) d->dismissWelcomeViewControllerAnimated(true);
}

}  // namespace kv::app
