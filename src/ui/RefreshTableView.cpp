/*
 * Builds the pull-to-refresh header as a hidden band laid over the list's rows. Starting a refresh
 * shows the band; ending one hides it and fills in the last-updated line under the status label.
 * handleScroll decides whether a downward scroll is a pull far enough to refresh, and layoutHeader
 * places the labels for one line or two.
 */
#include "ui/RefreshTableView.h"

#include <ctime>

#include "platform/Localization.h"

namespace kv::ui {

namespace {

// "Last Updated: 12/14/2026 01:05 PM" in the machine's time zone.
std::string lastUpdatedText(platform::WallTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%m/%d/%Y %I:%M %p", &local);
  // The localized template carries a %@ slot for the time; if a translation drops the slot, the
  // text comes back without the time.
  std::string text = platform::L("Last Updated: %@");
  if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, buf);
  return text;
}

}  // namespace

RefreshTableView::RefreshTableView(Rect frame, TableStyle style) : TableView(frame, style) {
  auto header = std::make_unique<View>(Rect{0, 0, frame.width, kHeaderHeight});
  header->setUserInteractionEnabled(false);
  header->setHidden(true);
  header->setIdentifier("refreshHeader");
  header->setBackgroundColor(Color::white(0.2));  // over the first row while it loads
  auto status = std::make_unique<Label>(Rect{}, platform::L("Loading..."));
  status->setFont(Font::bold_(13));
  status->setAlignment(TextAlignment::kCenter);
  status_ = header->add(std::move(status));
  auto updated = std::make_unique<Label>();
  updated->setFont(Font::system(12));
  updated->setAlignment(TextAlignment::kCenter);
  updated->setHidden(true);
  updated_ = header->add(std::move(updated));
  header_ = add(std::move(header));  // over the rows
  setHeaderTextColor(Color::white(1));
  layoutHeader();
}

void RefreshTableView::setHeaderTextColor(Color c) {
  status_->setTextColor(c);
  updated_->setTextColor(c);
}

void RefreshTableView::beginRefreshing() {
  refreshing_ = true;
  header_->setHidden(false);
  layoutHeader();
}

void RefreshTableView::endRefreshing(platform::WallTime now) {
  lastRefresh_ = now;
  refreshing_ = false;
  header_->setHidden(true);
  updated_->setText(lastUpdatedText(now));
  updated_->setHidden(false);
  layoutHeader();
}

bool RefreshTableView::handleScroll(Point p, double dy) {
  // How far the list would go past its top; a far enough pull reloads.
  const double past = -(contentOffset() + dy);
  // Example: at offset 0 a scroll of dy = -70 gives past = 70, at least kPullThreshold (65), so it
  // refreshes; dy = -40 gives 40 and only scrolls. The base scroll still runs first, so the list
  // moves before the header shows.
  if (dy < 0 && past >= kPullThreshold && !refreshing_ && onRefresh_) {
    TableView::handleScroll(p, dy);
    beginRefreshing();
    onRefresh_();
    return true;
  }
  return TableView::handleScroll(p, dy);
}

void RefreshTableView::layoutSubviews() {
  TableView::layoutSubviews();
  layoutHeader();
}

void RefreshTableView::layoutHeader() {
  const double w = frame().width;
  header_->setFrame({0, 0, w, kHeaderHeight});
  // With the last-updated line visible, the status label moves up from 20 to 12 so both lines fit
  // in the 60-point band. The labels keep 8 points on each side, and their width is clamped at
  // zero.
  const bool twoLines = !updated_->isHidden();
  status_->setFrame({8, twoLines ? 12.0 : 20.0, std::max(0.0, w - 16), 18});
  updated_->setFrame({8, 32, std::max(0.0, w - 16), 16});
}

}  // namespace kv::ui
