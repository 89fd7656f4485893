/*
 * Waits for one good enough fix across three timed intervals of 1.5, 2 and 6 seconds. nextInterval
 * advances currentInterval_ and posts its own next tick, so the intervals begin at 0, 1.5 and 3.5
 * s, and the window gives up at 9.5 s. Each arriving fix is judged at once against the current
 * interval. Each tick judges the best kept fix again against the looser new interval. Once
 * finished_ is set, every later callback and tick does nothing.
 */
#include "location/LocationWindow.h"

namespace kv::location {
namespace {

constexpr double kIntervalSeconds[] = {1.5, 2.0, 6.0};
constexpr double kMaxFixAgeSeconds = 5;

}  // namespace

LocationWindow::LocationWindow(WeakPtr<LocationWindowDelegate> delegate,
                               std::unique_ptr<platform::LocationSource> source,
                               platform::RunLoop* loop)
    : delegate_(std::move(delegate)),
      source_(std::move(source)),
      loop_(loop ? *loop : platform::RunLoop::main()) {
  if (source_) {
    // The handlers hold weak pointers, so a callback that arrives after the window is gone does
    // nothing.
    auto weak = weak_.get();
    source_->setHandlers(
        [weak](const platform::GeoLocation& fix) {
          if (auto* self = weak.get()) self->didUpdateToLocation(fix);
        },
        [weak](const Error& error) {
          if (auto* self = weak.get()) self->didFailWithError(error);
        });
  }
  // Starting inside the constructor means the window runs as soon as it exists.
  startUpdatingLocation();
}

LocationWindow::~LocationWindow() {
  stopUpdatingLocation();
  // Clearing the handlers stops the source, which outlives this body until the members are
  // destroyed, from calling back.
  if (source_) source_->setHandlers(nullptr, nullptr);
}

bool LocationWindow::accepts(int interval, double horizontalAccuracy) {
  // The comparison is done in float, so 100.000001 m rounds to 100.0f and is accepted in interval
  // 1.
  const float accuracy = static_cast<float>(horizontalAccuracy);
  switch (interval) {
    case 1: return accuracy <= 100.0f;
    case 2: return accuracy <= 250.0f;
    case 3: return true;
    default: return false;
  }
}

void LocationWindow::startUpdatingLocation() {
  // nextInterval runs before the source starts. A fix delivered inside the start call is then
  // judged against interval 1, not interval 0, which accepts nothing.
  nextInterval();
  if (!finished_ && source_) source_->startUpdatingLocation();
}

void LocationWindow::stopUpdatingLocation() {
  if (source_) source_->stopUpdatingLocation();
  loop_.cancelTasksFor(this);
}

void LocationWindow::nextInterval() {
  if (finished_) return;
  ++currentInterval_;
  // Example: a 180 m fix kept during interval 1 is rejected there, but the tick at 1.5 s enters
  // interval 2, where 180 <= 250, and finishes.
  if (currentLocation_ && accepts(currentInterval_, currentLocation_->horizontalAccuracy)) {
    finish(*currentLocation_);
    return;
  }
  if (currentInterval_ >= 1 && currentInterval_ <= 3) {
    auto weak = weak_.get();
    loop_.postDelayed(std::chrono::duration_cast<platform::Duration>(
                          platform::Seconds(kIntervalSeconds[currentInterval_ - 1])),
                      [weak] {
                        if (auto* self = weak.get()) self->nextInterval();
                      },
                      this);
    return;
  }
  // This is reached after the interval 3 tick, when currentInterval_ is 4.
  stopUpdatingLocation();
  finished_ = true;
  if (!currentLocation_) {
    fail(Error("No position could be found", platform::kLocationErrorUnknown));
  }
}

void LocationWindow::didUpdateToLocation(const platform::GeoLocation& fix) {
  if (finished_) return;
  const double age = loop_.clock().wallSeconds() - fix.timestamp;
  // Fixes older than 5 s, or with negative accuracy, are dropped without being kept.
  if (age > kMaxFixAgeSeconds || fix.horizontalAccuracy < 0) return;
  // A smaller accuracy value means a better fix. With 900, 600 and 700 arriving in turn, 600 is
  // kept.
  if (!currentLocation_ || fix.horizontalAccuracy < currentLocation_->horizontalAccuracy) {
    currentLocation_ = fix;
  }
  if (accepts(currentInterval_, currentLocation_->horizontalAccuracy)) finish(*currentLocation_);
}

void LocationWindow::didFailWithError(const Error& error) {
  // The unknown error code does not end the window; it keeps waiting for its intervals.
  if (finished_ || error.code == platform::kLocationErrorUnknown) return;
  stopUpdatingLocation();
  finished_ = true;
  fail(error);
}

void LocationWindow::finish(const platform::GeoLocation& fix) {
  // The source is stopped and finished_ is set before the delegate hears. Any fix or tick that
  // arrives during or after the delegate call is then ignored.
  stopUpdatingLocation();
  finished_ = true;
  if (auto* d = delegate_.get()) d->locationWindowDidFinishWithLocation(*this, fix);
}

// fail does not stop the source itself; each caller stops it and sets finished_ first.
void LocationWindow::fail(const Error& error) {
  if (auto* d = delegate_.get()) d->locationWindowDidFailWithError(*this, error);
}

}  // namespace kv::location
