#include "ui/Overlays.h"

#include "platform/RunLoop.h"

namespace kv::ui {

ProgressHUD* ProgressHUD::showHUDAddedTo(View* view, std::string label, Mode mode) {
  std::unique_ptr<ProgressHUD> hud(new ProgressHUD(view->bounds()));
  hud->label_ = std::move(label);
  hud->mode_ = mode;
  hud->setIdentifier("hud");
  return view->add(std::move(hud));
}

void ProgressHUD::hide(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) {
    removeFromSuperview();  // destroys this HUD
    return;
  }
  auto weak = weakView();
  platform::RunLoop::main().postDelayed(
      delay,
      [weak] {
        if (View* v = weak.get()) v->removeFromSuperview();
      },
      this);
}

BannerView::BannerView(Rect frame, int type, std::string title)
    : View(frame), type_(type), title_(std::move(title)) {
  setUserInteractionEnabled(false);
  setIdentifier("banner");
}

}  // namespace kv::ui
