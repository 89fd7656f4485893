/*
 * Implements the view tree. subviews_ holds the drawing and hit order of every child, while owned_
 * keeps only those added by unique_ptr, so an attached controller view is listed but never freed
 * here. Hit testing walks children front to back in local coordinates, lookups search depth first,
 * and alpha fades step on the main run loop, keyed by a generation counter so that a newer fade
 * stops an older one.
 */
#include "ui/View.h"

#include <algorithm>

#include "platform/RunLoop.h"

namespace kv::ui {
namespace {
// Process-wide and unsynchronised; views read it on the main thread.
Idiom gIdiom = Idiom::kPhone;
// 16 ms gives about 62 animation steps a second.
constexpr auto kAnimationStep = std::chrono::milliseconds(16);
}  // namespace

Idiom currentIdiom() { return gIdiom; }
void setCurrentIdiom(Idiom idiom) { gIdiom = idiom; }

View::View(Rect frame) : frame_(frame) {}

// Back-pointers are cleared first so that owned children, destroyed by owned_.clear(), do not
// detach themselves from this half-destroyed view; attached children survive with no superview.
// Pending fade steps were posted with this view as owner and are cancelled only if a fade was ever
// started.
View::~View() {
  for (View* v : subviews_) v->superview_ = nullptr;
  subviews_.clear();
  owned_.clear();
  if (superview_) superview_->detachChild(this);
  if (animationGeneration_ > 0) platform::RunLoop::main().cancelTasksFor(this);
}

// A move alone never relays out; only a change of width or height does.
void View::setFrame(Rect r) {
  const bool resized = r.width != frame_.width || r.height != frame_.height;
  frame_ = r;
  if (resized) layoutSubviews();
}

// A view still listed under another superview is taken off that list first; the view goes into
// both the order list and the owned list.
View* View::addSubview(std::unique_ptr<View> view) {
  View* raw = view.get();
  if (raw->superview_) raw->superview_->detachChild(raw);
  raw->superview_ = this;
  subviews_.push_back(raw);
  owned_.push_back(std::move(view));
  return raw;
}

// Like addSubview but with no owned_ entry: whoever owns the view keeps it.
void View::attachSubview(View* view) {
  if (view->superview_) view->superview_->detachChild(view);
  view->superview_ = this;
  subviews_.push_back(view);
}

// Only a view already listed here moves; when sibling is not found, `at` is the end, which is the
// front.
void View::insertSubviewBelow(View* view, View* sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  auto at = std::find(subviews_.begin(), subviews_.end(), sibling);
  subviews_.insert(at, view);
}

void View::detachChild(View* child) {
  subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), child), subviews_.end());
  child->superview_ = nullptr;
}

// An attached view is detached but gives back nullptr, since owned_ holds nothing for it.
std::unique_ptr<View> View::removeSubview(View* view) {
  if (!view || view->superview_ != this) return nullptr;
  detachChild(view);
  auto it =
      std::find_if(owned_.begin(), owned_.end(), [view](const auto& v) { return v.get() == view; });
  if (it == owned_.end()) return nullptr;
  std::unique_ptr<View> out = std::move(*it);
  owned_.erase(it);
  return out;
}

std::unique_ptr<View> View::removeFromSuperview() {
  return superview_ ? superview_->removeSubview(this) : nullptr;
}

void View::removeAllSubviews() {
  for (View* v : subviews_) v->superview_ = nullptr;
  subviews_.clear();
  owned_.clear();
}

// The view itself is checked before its children, and the first match in depth-first order wins.
View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (View* v : subviews_) {
    if (View* found = v->viewWithTag(tag)) return found;
  }
  return nullptr;
}

View* View::viewWithIdentifier(const std::string& id) {
  if (identifier_ == id) return this;
  for (View* v : subviews_) {
    if (View* found = v->viewWithIdentifier(id)) return found;
  }
  return nullptr;
}

// Adds the origin of each ancestor: a view at (10, 20) inside one at (5, 5) in a window at the
// origin gives (15, 25).
Rect View::frameInWindow() const {
  Rect r = frame_;
  for (const View* s = superview_; s; s = s->superview_) {
    r.x += s->frame_.x;
    r.y += s->frame_.y;
  }
  return r;
}

bool View::isVisibleInWindow() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->hidden_ || v->alpha_ <= 0.01) return false;
  }
  return true;
}

// A hidden, near-transparent or non-interactive view blocks its whole subtree. Children are tried
// from the last (frontmost), with the point shifted into each child's coordinates.
View* View::hitTest(Point p) {
  if (hidden_ || alpha_ <= 0.01 || !interaction_) return nullptr;
  if (!bounds().contains(p)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* child = *it;
    Point local{p.x - child->frame_.x, p.y - child->frame_.y};
    if (View* hit = child->hitTest(local)) return hit;
  }
  return this;
}

// Each call bumps the generation; steps of an older fade see a mismatch and stop, so the older
// completion never runs. The step function holds itself through `step`, and the weak pointer stops
// the fade once the view is gone.
void View::animateAlpha(double to, std::chrono::milliseconds duration,
                        std::function<void()> completion) {
  auto& loop = platform::RunLoop::main();
  const std::uint64_t generation = ++animationGeneration_;
  const double from = alpha_;
  const auto start = loop.clock().monotonic();
  auto weak = weakView();
  auto step = std::make_shared<std::function<void()>>();
  *step = [weak, generation, from, to, start, duration, completion, step, &loop] {
    View* self = weak.get();
    if (!self || self->animationGeneration_ != generation) return;
    const double elapsed = std::chrono::duration<double>(loop.clock().monotonic() - start).count();
    const double total = std::chrono::duration<double>(duration).count();
    // A zero duration sets the final value on the first step; fading 1 to 0 over 350 ms gives
    // alpha 0.5 at 175 ms.
    const double t = total <= 0 ? 1.0 : std::min(1.0, elapsed / total);
    self->alpha_ = from + (to - from) * t;
    if (t >= 1.0) {
      if (completion) completion();
      *step = nullptr;  // break the cycle
      return;
    }
    // Posted with the view as owner so that the destructor's cancelTasksFor drops it.
    loop.postDelayed(
        kAnimationStep,
        [step] {
          if (*step) (*step)();
        },
        self);
  };
  // The first step is posted rather than run here, so alpha and the completion change only once
  // the loop runs.
  loop.post(
      [step] {
        if (*step) (*step)();
      },
      this);
}

}  // namespace kv::ui
