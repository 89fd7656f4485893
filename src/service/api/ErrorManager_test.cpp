/*
 * Tests ErrorManager against the scripted test server. Each failure comes from a real request
 * through api() and is then handed to the manager, and the run loop is drained so the alert posted
 * to the main loop appears. A subscription counts unauthorized notifications and records how many
 * alerts existed at each one, which lets the first test show that the notification comes before
 * the alert.
 */
#include "service/api/ErrorManager.h"

#include <gtest/gtest.h>

#include "service/api/testing/APIClientTestSupport.h"
#include "service/api/ServiceNotifications.h"

namespace kv::service {
namespace {

using kv::testing::ScriptedReply;

class ErrorManagerTest : public testing::ServiceTest {
 protected:
  // The error record of one failed request answered with `reply`.
  ErrorCache failWith(ScriptedReply reply) {
    // The scripted reply must be a failure, because only the failure handler fills error; the loop
    // is spun until that handler has run.
    server().replyNext(std::move(reply));
    std::optional<ErrorCache> error;
    api().send("GET", "panoramas/filter", {{"offset", 0}}, nullptr,
               [&](platform::HttpOperation&, const ErrorCache& e) { error = e; });
    EXPECT_TRUE(runUntil([&] { return error.has_value(); }));
    return *error;
  }

  ErrorManager manager_{notes()};
  int unauthorized_ = 0;
  std::size_t alertsWhenNotified_ = 0;
  platform::Subscription sub_ =
      notes().observe(kUnauthorizedAccessNotification, [this](const auto&) {
        ++unauthorized_;
        alertsWhenNotified_ = alerts().shownAlerts().size();
      });
};

TEST_F(ErrorManagerTest, UnauthorizedPostsTheNotificationThenShowsTheServiceText) {
  auto error = failWith({401, R"({"error":{"title":"Signed out","message":"Sign in again"}})"});
  manager_.handleError(error);
  EXPECT_EQ(unauthorized_, 1);
  loop().runUntilIdle();
  // Zero shows the notification was posted before the alert was queued.
  EXPECT_EQ(alertsWhenNotified_, 0u);
  ASSERT_EQ(alerts().shownAlerts().size(), 1u);
  auto alert = alerts().shownAlerts()[0];
  EXPECT_EQ(alert->title(), "Signed out");
  EXPECT_EQ(alert->message(), "Sign in again");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_EQ(alert->delegate(), nullptr);
}

TEST_F(ErrorManagerTest, NothingShownWithoutBothMembers) {
  const struct {
    const char* name;
    ScriptedReply reply;
  } cases[] = {
      {"html page", {500, "<html>Internal error</html>", "text/html"}},
      {"title only", {422, R"({"error":{"title":"T"}})", "application/json"}},
      {"message only", {422, R"({"error":{"message":"M"}})", "application/json"}},
      {"no body", {503, "", "text/plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes through the real client, so the manager sees whatever ErrorCache the client
    // builds from that reply; none is a 401, so the counter stays at zero.
    manager_.handleError(failWith(c.reply));
    loop().runUntilIdle();
  }
  EXPECT_TRUE(alerts().shownAlerts().empty());
  EXPECT_EQ(unauthorized_, 0);
}

TEST_F(ErrorManagerTest, NoAnswerShowsNothing) {
  ErrorCache error(nullptr);
  EXPECT_EQ(error.code, -1);
  // The record carries no "error.title", so displayError shows nothing.
  EXPECT_EQ(error.userInfo, (Json{{"error.message", "Internet connection unavailable"}}));
  manager_.handleError(error);
  loop().runUntilIdle();
  EXPECT_TRUE(alerts().shownAlerts().empty());
}

TEST_F(ErrorManagerTest, DisplayErrorAloneDoesNotSignOut) {
  manager_.displayError(ServiceError(kServiceErrorDomain, 401,
                                     {{"error", {{"title", "Wrong"}, {"message", "password"}}}}));
  EXPECT_TRUE(alerts().shownAlerts().empty());  // shown from the main loop, not inline
  loop().runUntilIdle();
  EXPECT_EQ(alerts().shownAlerts().size(), 1u);
  EXPECT_EQ(unauthorized_, 0);
}

}  // namespace
}  // namespace kv::service
