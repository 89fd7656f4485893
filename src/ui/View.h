// View: the toolkit's retained view (what a phone's view class stands in for): a frame in its
// superview's coordinates, a tag, hidden, alpha, a background colour and subviews. Nothing is
// drawn here: the desktop host paints the tree, the headless host (ui/testing) reads it.
//
// A view owns the subviews added with addSubview(unique_ptr); a view controller's view is
// attached with attachSubview(View*) and stays owned by its controller (it detaches itself when
// it is destroyed). Touches come from the host: hitTest() finds the deepest visible view under a
// point, then handleTap()/handleSwipe()/handleScroll() bubble up the superview chain until one
// view takes the event.
//
// Lives on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"

namespace kv::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(Point p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  bool intersects(const Rect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
  // True when `inner` lies inside this rectangle (with half a point of slack for rounding).
  bool containsRect(const Rect& inner) const {
    return inner.x >= x - 0.5 && inner.y >= y - 0.5 && inner.x + inner.width <= x + width + 0.5 &&
           inner.y + inner.height <= y + height + 0.5;
  }
  Point center() const { return {x + width / 2, y + height / 2}; }
};

// RGBA, each 0..1.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Color&) const = default;
  static Color white(double level, double alpha = 1) { return {level, level, level, alpha}; }
  static Color rgb(int r, int g, int b, double alpha = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, alpha};
  }
};

// The device the screens lay themselves out for.
enum class Idiom { kPhone, kTablet };
Idiom currentIdiom();
void setCurrentIdiom(Idiom idiom);
inline bool isTablet() { return currentIdiom() == Idiom::kTablet; }

class View {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // A short name of the view's kind for hosts and diagnostics ("View", "Label", "Button", ...).
  virtual const char* kind() const { return "View"; }

  const Rect& frame() const { return frame_; }
  void setFrame(Rect r);
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  double alpha() const { return alpha_; }
  void setAlpha(double a) { alpha_ = a; }
  const std::optional<Color>& backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<Color> c) { background_ = c; }
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  // Subviews are drawn clipped to this view's bounds.
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; }
  // The name a test or a host looks a view up by (not shown).
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }

  // Takes ownership; returns the added view.
  View* addSubview(std::unique_ptr<View> view);
  template <typename T>
  T* add(std::unique_ptr<T> view) {
    return static_cast<T*>(addSubview(std::move(view)));
  }
  // Adds a view owned elsewhere (a controller's view) on top of the others.
  void attachSubview(View* view);
  // Inserts an owned or attached view below `sibling` (on top when sibling is not a subview).
  void insertSubviewBelow(View* view, View* sibling);
  // Removes the view from its superview; returns it when the superview owned it.
  std::unique_ptr<View> removeFromSuperview();
  // Releases a subview to the caller (nullptr if it is not an owned subview; an attached one
  // is only detached).
  std::unique_ptr<View> removeSubview(View* view);
  void removeAllSubviews();
  // Back to front.
  const std::vector<View*>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  // Depth-first search of this view and its subviews.
  View* viewWithTag(int tag);
  View* viewWithIdentifier(const std::string& id);

  // Lays out subviews for the current size (called when the frame's size changes).
  virtual void layoutSubviews() {}
  void setNeedsLayout() { layoutSubviews(); }

  // The frame in the coordinates of the topmost superview (the window).
  Rect frameInWindow() const;
  // Visible: neither this view nor a superview is hidden or fully transparent.
  bool isVisibleInWindow() const;

  // The deepest visible, interactive view under `p` (in this view's coordinates), or nullptr.
  View* hitTest(Point p);
  // Events in the view's own coordinates; return true when the view took the event.
  virtual bool handleTap(Point /*p*/) { return false; }
  virtual bool handleSwipe(Point /*p*/, double /*dx*/) { return false; }
  virtual bool handleScroll(Point /*p*/, double /*dy*/) { return false; }

  // Fades alpha to `to` over `duration` on the main run loop's clock (16 ms steps); the
  // completion runs when it has arrived. A new animation replaces the running one.
  void animateAlpha(double to, std::chrono::milliseconds duration,
                    std::function<void()> completion = nullptr);

  WeakPtr<View> weakView() const { return weakView_.get(); }

 private:
  void detachChild(View* child);

  Rect frame_;
  int tag_ = 0;
  bool hidden_ = false;
  double alpha_ = 1.0;
  bool interaction_ = true;
  bool clips_ = false;
  std::optional<Color> background_;
  std::string identifier_;
  View* superview_ = nullptr;
  std::vector<View*> subviews_;
  std::vector<std::unique_ptr<View>> owned_;
  std::uint64_t animationGeneration_ = 0;
  WeakFactory<View> weakView_{this};  // keep last
};

}  // namespace kv::ui
