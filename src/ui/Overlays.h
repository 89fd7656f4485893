// Views that sit over a screen or stand in for content the host provides:
// - ProgressHUD: the progress overlay (a spinner, a bar, or a custom image, with a label) that
//   covers a view while work runs; hide() fades it out and removes it, after a delay if asked.
// - BannerView: the notice that slides over a screen for a reward or a push notice (a type that
//   picks the style, a title).
// - WebView: a page at a URL. The host has no web view of its own: loading a page opens it
//   through the page opener the host installs (the desktop's browser); the view shows the
//   address and whether the page opened or why not, and a tap opens it again.
// - GLView: a surface our GL renderer draws into; the host calls the render hook with the
//   surface size each frame, with a GL context current.
// Lives on the main thread; owned by the view they are added to.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Result.h"
#include "ui/Controls.h"

namespace kv::ui {

class ProgressHUD : public View {
 public:
  enum class Mode { kIndeterminate, kDeterminate, kCustomView };

  // Adds a HUD covering `view` and returns it (owned by `view`).
  static ProgressHUD* showHUDAddedTo(View* view, std::string label,
                                     Mode mode = Mode::kIndeterminate);
  const char* kind() const override { return "ProgressHUD"; }

  Mode mode() const { return mode_; }
  void setMode(Mode m) { mode_ = m; }
  const std::string& labelText() const { return label_; }
  void setLabelText(std::string t) { label_ = std::move(t); }
  double progress() const { return progress_; }
  void setProgress(double p) { progress_ = p; }
  const std::string& customImage() const { return image_; }
  void setCustomImage(std::string name) { image_ = std::move(name); }
  // The box's smallest size (a tablet keeps it large).
  double minSize() const { return minSize_; }
  void setMinSize(double s) { minSize_ = s; }
  // Removes the HUD from its view now (delay 0) or after `delay` on the main run loop.
  void hide(std::chrono::milliseconds delay = std::chrono::milliseconds(0));

 private:
  explicit ProgressHUD(Rect frame) : View(frame) {}
  Mode mode_ = Mode::kIndeterminate;
  std::string label_, image_;
  double progress_ = 0;
  double minSize_ = 0;
};

class BannerView : public View {
 public:
  BannerView(Rect frame, int type, std::string title);
  const char* kind() const override { return "BannerView"; }
  int type() const { return type_; }
  const std::string& title() const { return title_; }

 private:
  int type_;
  std::string title_;
};

class WebView : public View {
 public:
  // Opens a page outside the application; an error says why it was not opened.
  using PageOpener = std::function<Status(const std::string& url)>;
  // Installed once by the host (none: pages are not opened, the view says so).
  static void setPageOpener(PageOpener opener);

  explicit WebView(Rect frame = {}) : View(frame) {}
  const char* kind() const override { return "WebView"; }
  void loadRequest(std::string url);
  const std::string& url() const { return url_; }
  bool didOpen() const { return opened_; }
  // Under the address: that the page opened in the browser, or why it did not.
  const std::string& statusText() const { return status_; }
  bool handleTap(Point) override;

 private:
  std::string url_;
  std::string status_;
  bool opened_ = false;
};

class GLView : public View {
 public:
  using RenderHook = std::function<void(int widthPixels, int heightPixels)>;
  explicit GLView(Rect frame = {}) : View(frame) {}
  const char* kind() const override { return "GLView"; }
  void setRenderHook(RenderHook hook) { hook_ = std::move(hook); }
  const RenderHook& renderHook() const { return hook_; }
  // Shown while no renderer draws (a still image of the content).
  const std::shared_ptr<const std::vector<std::uint8_t>>& stillImage() const { return still_; }
  void setStillImage(std::shared_ptr<const std::vector<std::uint8_t>> d) { still_ = std::move(d); }
  // How much of a turn the image spans, in degrees (360: all around); the host's renderer needs it.
  double horizontalFovDegrees() const { return hfov_; }
  void setHorizontalFovDegrees(double degrees) { hfov_ = degrees; }
  // Single taps on the surface (the screens toggle their bars with it).
  void setTapHandler(std::function<void()> h) { tap_ = std::move(h); }
  bool handleTap(Point) override {
    if (tap_) tap_();
    return true;
  }

 private:
  RenderHook hook_;
  std::shared_ptr<const std::vector<std::uint8_t>> still_;
  double hfov_ = 360;
  std::function<void()> tap_;
};

}  // namespace kv::ui
