/*
 * Runs the first-launch welcome screen. viewDidLoad builds a panorama background, logo, caption
 * and two buttons, lays them out once, and starts a self-rescheduling 16 ms task on the main run
 * loop. Each tick calls refresh, which slides the background back and forth between the margins.
 * The button handlers hand control to the delegate. The posted tasks reach the controller through
 * a weak pointer, and the destructor cancels them, so no tick runs on a dead controller.
 */
#include "app/WelcomeViewController.h"

#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "screens/ScreenText.h"

namespace kv::app {

using platform::L;
namespace {
constexpr auto kAnimationStep = std::chrono::milliseconds(16);
// Points moved per step: the welcome timer's 0.025 points a millisecond.
constexpr double kStepPoints = 0.025 * 16;
constexpr double kImageAspect = 4.0;  // the welcome panorama is four times as wide as high
}  // namespace

WelcomeViewController::~WelcomeViewController() {
  if (animating_) platform::RunLoop::main().cancelTasksFor(this);
}

void WelcomeViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.1));
  background_ = view()->add(std::make_unique<ui::ImageView>());
  background_->setImageName("Panorama.jpg");
  background_->setContentMode(ui::ContentMode::kScaleToFill);
  background_->setIdentifier("background");
  logo_ = view()->add(std::make_unique<ui::ImageView>());
  logo_->setImageName("Logo.png");
  logo_->setContentMode(ui::ContentMode::kAspectFit);
  text_ = view()->add(std::make_unique<ui::Label>(
      ui::Rect{}, L("Shoot 360-degree panoramas by turning on the spot,\nand share them.")));
  text_->setFont(ui::Font::condensedBold(16));
  text_->setTextColor(ui::Color::white(1));
  text_->setAlignment(ui::TextAlignment::kCenter);
  text_->setNumberOfLines(0);
  // Builds one dark button with an uppercased title and normal/highlighted icons named from the
  // icon prefix. Touch-up calls the given member function on this controller.
  auto button = [&](const std::string& title, const char* icon, auto action) {
    auto b = std::make_unique<ui::Button>(ui::Rect{}, screens::upper(title));
    b->setStyle(ui::ButtonStyle::kDark);
    b->setImage(ui::ControlState::kNormal, std::string(icon) + "-Normal.png");
    b->setImage(ui::ControlState::kHighlighted, std::string(icon) + "-Highlighted.png");
    b->setFont(ui::Font::condensedBold(17));
    b->addTarget(ui::ControlEvent::kTouchUpInside,
                 [this, action](ui::Control&) { (this->*action)(); });
    return view()->add(std::move(b));
  };
  shootButton_ =
      button(L("Shoot your pano"), "Camera-White", &WelcomeViewController::continueWithShooting);
  dismissButton_ =
      button(L("Enjoy panoramas"), "Panorama", &WelcomeViewController::continueWithoutShooting);
  // Lays out at once so the first refresh already has a height and a content width. This call
  // needs shootButton_ to be set, which is why it comes after the buttons are made.
  viewDidLayoutSubviews();
  // Set before the first step so the destructor knows there are run-loop tasks to cancel.
  animating_ = true;
  step();
}

// Zero until layout has set view_height_. For example, a 500-point-high view gives 2000 points of
// panorama.
double WelcomeViewController::contentWidth() const { return view_height_ * kImageAspect; }

void WelcomeViewController::viewDidLayoutSubviews() {
  // Returns early when called before viewDidLoad has created the subviews.
  if (!shootButton_) return;
  const ui::Rect b = view()->bounds();
  view_height_ = b.height;
  background_->setFrame({-animationOffset_, 0, contentWidth(), b.height});
  // The content column is at most 320 points wide with at least 20 points each side. For example,
  // a width of 375 gives w = 320 and x = 27.5.
  const double w = std::min(b.width - 40, 320.0);
  const double x = (b.width - w) / 2;
  logo_->setFrame({x, b.height * 0.14, w, 80});
  text_->setFrame({x, b.height * 0.14 + 96, w, 60});
  shootButton_->setFrame({x, b.height - 150, w, 52});
  dismissButton_->setFrame({x, b.height - 86, w, 52});
}

void WelcomeViewController::refresh() {
  const double width = view()->bounds().width;
  // For example, phone, 500 × 375: 2000 − 375 − 0 = 1625. The offset climbs 0.4 per tick until it
  // reaches 1625, then falls back to the margin.
  const double maxOffset = contentWidth() - width - animationMargin();
  if (scrollDirection_ == 0) {
    animationOffset_ += kStepPoints;
    if (animationOffset_ >= maxOffset) scrollDirection_ = 1;
  } else {
    animationOffset_ -= kStepPoints;
    if (animationOffset_ <= animationMargin()) scrollDirection_ = 0;
  }
  // Keeps the panorama covering the view whatever the margin or a size change left behind.
  animationOffset_ = std::max(0.0, std::min(animationOffset_, contentWidth() - width));
  background_->setFrame({-animationOffset_, 0, contentWidth(), view()->bounds().height});
}

void WelcomeViewController::step() {
  auto weak = weak_.get();
  platform::RunLoop::main().postDelayed(
      kAnimationStep,
      [weak] {
        if (auto* self = weak.get()) {
          self->refresh();
          self->step();
        }
      },
      this);
}

void WelcomeViewController::continueWithShooting() {
  if (auto* d = delegate_.get()) d->dismissWelcomeViewControllerWithCamera();
}

void WelcomeViewController::continueWithoutShooting() {
  if (auto* d = delegate_.get()) d->dismissWelcomeViewControllerAnimated(true);
}

}  // namespace kv::app
