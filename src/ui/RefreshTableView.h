// RefreshTableView: a list that the user pulls down to reload (the phone platform's
// pull-to-refresh table). A scroll that carries the list past its top by more than
// kPullThreshold points calls the refresh handler and shows the refresh header, a band at the
// top of the list with "Loading..." and the time of the last refresh, until the list's owner
// calls endRefreshing(). A shorter pull only scrolls. Lists also show the header for loads they
// start themselves (beginRefreshing()), and a pull while refreshing starts nothing.
//
// Owned by its superview like any view; the refresh handler belongs to the list's screen.
// Main thread.
#pragma once

#include <functional>
#include <optional>

#include "platform/Clock.h"
#include "ui/TableView.h"

namespace kv::ui {

class RefreshTableView : public TableView {
 public:
  static constexpr double kPullThreshold = 65;  // points past the top
  static constexpr double kHeaderHeight = 60;

  explicit RefreshTableView(Rect frame = {}, TableStyle style = TableStyle::kPlain);

  // Called when a pull asks for a reload (not while refreshing).
  void setRefreshHandler(std::function<void()> handler) { onRefresh_ = std::move(handler); }
  // The header's colours: white text on a clear band by default (the lists are dark).
  void setHeaderTextColor(Color c);

  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing();
  // Hides the header and remembers `now` as the last refresh.
  void endRefreshing(platform::WallTime now);
  std::optional<platform::WallTime> lastRefreshDate() const { return lastRefresh_; }
  View* refreshHeader() const { return header_; }
  Label* refreshStatusLabel() const { return status_; }

  bool handleScroll(Point p, double dy) override;
  void layoutSubviews() override;

 private:
  void layoutHeader();
  std::function<void()> onRefresh_;
  bool refreshing_ = false;
  std::optional<platform::WallTime> lastRefresh_;
  View* header_ = nullptr;
  Label* status_ = nullptr;
  Label* updated_ = nullptr;
};

}  // namespace kv::ui
