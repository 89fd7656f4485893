/*
 * Checks matching by name and sender, and that a destroyed subscription stops delivery. Also
 * checks that removal during delivery takes effect at once and that a subscription may outlive its
 * centre.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::platform {
namespace {

TEST(NotificationCenter, DeliversByNameAndObjectUntilTheTokenDies) {
  NotificationCenter center;
  int sender = 0, otherSender = 0;
  int any = 0, fromSender = 0;
  std::optional<Subscription> all(center.observe("N", [&](const Note& n) {
    ++any;
    EXPECT_EQ(n.userInfo["key"], "progress");
  }));
  Subscription only = center.observe("N", [&](const Note&) { ++fromSender; }, &sender);
  // Both observers hear this; the next post reaches only the one without an object, and "Other"
  // reaches neither, so any is 2 and fromSender is 1.
  center.post("N", &sender, {{"key", "progress"}});
  center.post("N", &otherSender, {{"key", "progress"}});
  center.post("Other", &sender);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(fromSender, 1);
  all.reset();
  center.post("N", &sender, {{"key", "progress"}});
  EXPECT_EQ(any, 2);
  EXPECT_EQ(fromSender, 2);
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringDelivery) {
  NotificationCenter center;
  std::optional<Subscription> first, second;
  int firstCalls = 0, secondCalls = 0;
  first = center.observe("N", [&](const Note&) {
    ++firstCalls;
    first.reset();
    second.reset();  // removed before its turn in this delivery: not called
  });
  second = center.observe("N", [&](const Note&) { ++secondCalls; });
  center.post("N");
  // The first handler already removed both, so this post finds no observers.
  center.post("N");
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, TokenOutlivingTheCentreIsHarmless) {
  Subscription s;
  {
    NotificationCenter center;
    s = center.observe("N", [](const Note&) {});
  }
  // The deleter finds the state gone and returns.
  s.reset();
}

}  // namespace
}  // namespace kv::platform
