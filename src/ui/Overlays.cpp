/*
 * Implements three of the overlay views. A WebView hands its address to a page opener shared by
 * the whole process and records whether the page opened or why not. A ProgressHUD adds itself over
 * a view and removes itself either at once or later from the main run loop.
 */
#include "ui/Overlays.h"

#include "platform/Localization.h"
#include "platform/RunLoop.h"

namespace kv::ui {
namespace {
// A function-local static, so one opener is shared by every WebView and exists even before
// setPageOpener first runs.
WebView::PageOpener& pageOpener() {
  static WebView::PageOpener opener;
  return opener;
}
}  // namespace

void WebView::setPageOpener(PageOpener opener) { pageOpener() = std::move(opener); }

void WebView::loadRequest(std::string url) {
  url_ = std::move(url);
  opened_ = false;
  if (!pageOpener()) {
    status_ = platform::L("This page cannot be opened here.");
    return;
  }
  if (Status s = pageOpener()(url_); !s) {
    status_ = s.error().message;
    return;
  }
  opened_ = true;
  status_ = platform::L("The page opened in your web browser.");
}

bool WebView::handleTap(Point) {
  if (!url_.empty()) loadRequest(url_);
  return true;
}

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
  // The posted task holds only a weak reference, so a HUD already removed when the delay runs out
  // is skipped.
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
