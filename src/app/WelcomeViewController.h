// WelcomeViewController: the screen shown over the tab container on the very first launch. Two
// choices: shoot a panorama now, or look at panoramas. The delegate (the application delegate)
// dismisses it.
// Lives on the main thread; owned by the tab container while presented.
#pragma once

#include "platform/WeakPtr.h"
#include "ui/ViewController.h"

namespace kv::app {

class WelcomeViewControllerDelegate {
 public:
  virtual ~WelcomeViewControllerDelegate() = default;
  virtual void dismissWelcomeViewControllerWithCamera() {}
  virtual void dismissWelcomeViewControllerAnimated(bool /*animated*/) {}
};

class WelcomeViewController : public ui::ViewController {
 public:
  void setDelegate(WeakPtr<WelcomeViewControllerDelegate> d) { delegate_ = d; }
  void continueWithShooting();
  void continueWithoutShooting();

 private:
  WeakPtr<WelcomeViewControllerDelegate> delegate_;
};

class WelcomeViewController_Phone : public WelcomeViewController {};
class WelcomeViewController_Pad : public WelcomeViewController {};

}  // namespace kv::app
