/*
 * Checks that forced answers are announced only on change, and that the loopback address is found
 * reachable through the notifier. Also checks that a first unreachable answer is still announced
 * once, and how forUrl() splits hosts and ports. The fixture counts change notifications on the
 * test's centre for its whole life.
 */
#include "platform/Reachability.h"

#include <gtest/gtest.h>

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

class ReachabilityTest : public kv::testing::MainLoopTest {
 protected:
  std::vector<bool> changes_;
  int notes_ = 0;
  Subscription sub_ =
      notes().observe(kReachabilityChangedNotification, [this](const Note&) { ++notes_; });
};

TEST_F(ReachabilityTest, ForcedSwitchIsAnnouncedOncePerChange) {
  Reachability r("127.0.0.1", 8443, notes());
  r.setChangeHandler([&](bool online) { changes_.push_back(online); });
  EXPECT_FALSE(r.isReachable());
  r.setForcedReachable(true);
  r.setForcedReachable(true);
  r.setForcedReachable(false);
  // false to true is a change, true again is not, and true to false is, giving two calls and two
  // notifications.
  EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
  EXPECT_EQ(notes_, 2);
}

TEST_F(ReachabilityTest, RealCheckFindsTheLoopbackRoute) {
  EXPECT_TRUE(Reachability::checkRoute("127.0.0.1", 443));
  auto r = Reachability::forUrl("https://127.0.0.1:8443/mapi/", notes());
  EXPECT_EQ(r->host(), "127.0.0.1");
  EXPECT_EQ(r->port(), 8443);
  r->setChangeHandler([&](bool online) { changes_.push_back(online); });
  r->startNotifier();
  // Answers reach the monitor only through the main loop, so the loop must run until one arrives.
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return r->isReachable(); }));
  EXPECT_EQ(changes_, std::vector<bool>{true});
  r->stopNotifier();
}

// A first answer of "no route" is news too: a listener that assumed a connection must hear it.
TEST_F(ReachabilityTest, FirstAnswerIsAnnouncedEvenWhenUnreachable) {
  Reachability r("", 443, notes());  // a name that never resolves
  r.setChangeHandler([&](bool online) { changes_.push_back(online); });
  r.startNotifier();
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !changes_.empty(); }));
  EXPECT_EQ(changes_, std::vector<bool>{false});
  // The change handler and the notification each fire once for the first answer.
  EXPECT_EQ(notes_, 1);
  r.stopNotifier();
}

// Bracketed IPv6 hosts lose their brackets, and user info before @ is dropped.
TEST(ReachabilityUrl, HostAndPort) {
  const struct {
    const char* url;
    const char* host;
    int port;
  } cases[] = {
      {"https://api.kelvora.example/mapi/", "api.kelvora.example", 443},
      {"https://[::1]:9000/mapi/", "::1", 9000},
      {"https://user@host:81/", "host", 81},
  };
  for (const auto& c : cases) {
    auto r = Reachability::forUrl(c.url);
    EXPECT_EQ(r->host(), c.host);
    EXPECT_EQ(r->port(), c.port);
  }
}

}  // namespace
}  // namespace kv::platform
