/*
 * Queries refresh the window, walk its visible views in drawing order and match them by text or
 * identifier. Taps, swipes and scrolls go to a point in window coordinates through the window's
 * hit-testing, so whichever view is topmost there takes them.
 */
#include "ui/testing/ScreenDriver.h"

#include <algorithm>

#include "ui/NavigationController.h"
#include "ui/Overlays.h"

namespace kv::ui::testing {
namespace {

void walk(View* v, std::vector<View*>& out) {
  // A hidden or nearly transparent view prunes its whole subtree.
  if (v->isHidden() || v->alpha() <= 0.01) return;
  out.push_back(v);
  for (View* c : v->subviews()) walk(c, out);
}

std::string textOf(View* v) {
  if (auto* l = dynamic_cast<Label*>(v)) return l->text();
  if (auto* b = dynamic_cast<Button*>(v)) return b->title();
  // An empty field reads as its placeholder.
  if (auto* f = dynamic_cast<TextField*>(v))
    return f->text().empty() ? f->placeholder() : f->text();
  if (auto* bar = dynamic_cast<BarView*>(v)) return bar->title();
  if (auto* banner = dynamic_cast<BannerView*>(v)) return banner->title();
  if (auto* hud = dynamic_cast<ProgressHUD*>(v)) return hud->labelText();
  return {};
}

}  // namespace

std::vector<View*> ScreenDriver::visibleViews() {
  window_.refresh();
  std::vector<View*> out;
  walk(&window_, out);
  return out;
}

std::vector<std::string> ScreenDriver::texts() {
  std::vector<std::string> out;
  for (View* v : visibleViews()) {
    std::string t = textOf(v);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool ScreenDriver::showsText(const std::string& text) {
  auto t = texts();
  return std::find(t.begin(), t.end(), text) != t.end();
}

View* ScreenDriver::find(const std::string& text) {
  auto views = visibleViews();
  // Walks back from the end, so the last drawn match, the frontmost, wins.
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    View* v = *it;
    if (textOf(v) == text || v->identifier() == text) return v;
    if (auto* f = dynamic_cast<TextField*>(v); f && f->placeholder() == text) return v;
  }
  return nullptr;
}

bool ScreenDriver::tap(View* view) {
  if (!view) return false;
  window_.refresh();
  const Rect f = view->frameInWindow();
  return window_.tapAt(f.center());
}

bool ScreenDriver::tap(const std::string& text) {
  // A segment of a segmented control is tapped at its own place.
  for (View* v : visibleViews()) {
    auto* seg = dynamic_cast<SegmentedControl*>(v);
    if (!seg) continue;
    const auto& items = seg->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] != text) continue;
      const Rect f = seg->frameInWindow();
      // With three items on a 300-wide control at x 0, the second is tapped at x 150.
      const double w = f.width / static_cast<double>(items.size());
      return window_.tapAt({f.x + w * (static_cast<double>(i) + 0.5), f.y + f.height / 2});
    }
  }
  // Segment titles are not returned by textOf, so find() alone could not reach them.
  return tap(find(text));
}

bool ScreenDriver::typeInto(const std::string& placeholderOrIdentifier, const std::string& text) {
  auto* field = dynamic_cast<TextField*>(find(placeholderOrIdentifier));
  // The tap must leave the field focused; otherwise nothing is typed.
  if (!field || !tap(field) || !field->isFirstResponder()) return false;
  field->insertText(text);
  return true;
}

void ScreenDriver::pressReturn() {
  if (TextField* f = TextField::firstResponder()) f->pressReturn();
  // Refreshes so anything the return key presented or dismissed is in the window.
  window_.refresh();
}

bool ScreenDriver::swipeRow(TableView* table, IndexPath row) {
  if (!table) return false;
  // Scrolls first so the row is on screen. The row rect is in content coordinates, so subtracting
  // contentOffset moves it into the table's frame. A dx of -100 swipes left.
  table->scrollToRowAtIndexPath(row);
  const Rect r = table->rectForRowAtIndexPath(row);
  const Rect t = table->frameInWindow();
  return window_.swipeAt({t.x + r.width / 2, t.y + r.y - table->contentOffset() + r.height / 2},
                         -100);
}

void ScreenDriver::scroll(TableView* table, double dy) {
  const Rect t = table->frameInWindow();
  window_.scrollAt(t.center(), dy);
}

}  // namespace kv::ui::testing
