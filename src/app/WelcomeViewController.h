// WelcomeViewController: the screen shown over the tab container on the very first launch. Two
// choices: shoot a panorama now, or look at panoramas. The delegate (the application delegate)
// dismisses it.
// Lives on the main thread; owned by the tab container while presented.
#pragma once

#include "platform/WeakPtr.h"
#include "ui/Controls.h"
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
  ~WelcomeViewController() override;
  void setDelegate(WeakPtr<WelcomeViewControllerDelegate> d) { delegate_ = d; }
  void continueWithShooting();
  void continueWithoutShooting();
  // One step of the background's slow pan (run by a timer on the main run loop).
  void refresh();
  double animationOffset() const { return animationOffset_; }
  int scrollDirection() const { return scrollDirection_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 protected:
  // The pan's margins: none on a phone, 130 points on a tablet.
  virtual double animationMargin() const { return 0; }
  double animationOffset_ = 0;

 private:
  double contentWidth() const;
  void step();

  WeakPtr<WelcomeViewControllerDelegate> delegate_;
  ui::ImageView* background_ = nullptr;
  ui::ImageView* logo_ = nullptr;
  ui::Label* text_ = nullptr;
  ui::Button* shootButton_ = nullptr;
  ui::Button* dismissButton_ = nullptr;
  int scrollDirection_ = 0;
  double view_height_ = 0;
  bool animating_ = false;
  WeakFactory<WelcomeViewController> weak_{this};  // keep last
};

class WelcomeViewController_Phone : public WelcomeViewController {};
class WelcomeViewController_Pad : public WelcomeViewController {
 public:
  WelcomeViewController_Pad() { animationOffset_ = 130; }

 protected:
  double animationMargin() const override { return 130; }
};

}  // namespace kv::app
