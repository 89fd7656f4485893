#include "service/publishing/Reachability.h"

#include <gtest/gtest.h>

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"

namespace kv::service {
namespace {

class RouteReachabilityTest : public kv::testing::MainLoopTest {};

// The service's monitor reads as reachable until the route check answers; a first answer of "no
// route" is posted once on the application's centre, with the monitor as its object (the route
// checker's own notifications stay inside the monitor).
TEST_F(RouteReachabilityTest, FirstUnreachableAnswerIsPostedOnce) {
  RouteReachability r(notes(), "https:///mapi/");  // no host: the route check fails at once
  int mine = 0, all = 0;
  auto subMine = notes().observe(kReachabilityChangedNotification,
                                 [&](const platform::Note&) { ++mine; }, &r);
  auto subAll =
      notes().observe(kReachabilityChangedNotification, [&](const platform::Note&) { ++all; });
  EXPECT_TRUE(r.isReachable());
  r.startNotifier();
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !r.isReachable(); }));
  r.stopNotifier();
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(all, 1);
}

}  // namespace
}  // namespace kv::service
