#include "service/api/ErrorController.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/testing/TestMain.h"
#include "service/api/ServiceNotifications.h"

namespace kv::service {
namespace {

class ErrorControllerTest : public kv::testing::MainLoopTest,
                            public ErrorControllerDelegate {
 protected:
  void errorControllerDidDismissWithButtonIndex(ErrorController&, int index) override {
    dismissed_.push_back(index);
  }

  ui::RecordingAlertPresenter alerts_;
  std::vector<platform::Note> notes_;
  platform::Subscription sub_ = notes().observe(
      kErrorNotification, [this](const platform::Note& n) { notes_.push_back(n); });
  ErrorController controller_{notes()};
  std::vector<int> dismissed_;
  WeakFactory<ErrorControllerTest> weak_{this};
};

TEST_F(ErrorControllerTest, MessagesByDomainAndCode) {
  const struct {
    ServiceError error;
    const char* title;
    const char* message;
  } cases[] = {
      {{platform::kURLErrorDomain, platform::kURLErrorNotConnectedToInternet}, "Connection error",
       "Please make sure you are connected to the Internet."},
      {{platform::kURLErrorDomain, platform::kURLErrorCannotConnectToHost}, "Connection error",
       "Service unavailable."},
      {{platform::kURLErrorDomain, platform::kURLErrorCannotFindHost}, "Connection error",
       "Service unavailable."},
      {{kLocationErrorDomain, 1}, "Location service unavailable",
       "Please make sure that location services are enabled."},
      {{kLocationErrorDomain, 0}, "Location unavailable", "Make sure you are in a GPS range."},
      {{kLocationErrorDomain, 7}, "Error", "Unknown error"},
      {{kFoursquareErrorDomain, 400, {{"errorMessage", "Venue closed"}}}, "Foursquare error",
       "Venue closed"},
      {{kFoursquareErrorDomain, 400, {{"errorMessage", ""}}}, "Error", "Unknown error"},
      {{kFacebookErrorDomain, 5}, "Facebook error",
       "You have not authorized this application. Do you want to authorize it?"},
      {{kFacebookErrorDomain, 2}, "Error", "Unknown error"},
      {{kEmailErrorDomain, 0}, "Email required",
       "You need to add email account in order to share a panorama from the app."},
      {{kCocoaErrorDomain, 4}, "Error", "Unknown error"},
      {{"SomethingElse", 1}, "Error", "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.domain + " " + std::to_string(c.error.code));
    controller_.handleError(c.error);
    ASSERT_EQ(alerts_.visibleAlerts().size(), 1u);
    auto alert = alerts_.visibleAlerts().back();
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    alerts_.tapButton(0);
  }
  // One before each error, plus the answer to the Facebook question.
  ASSERT_EQ(notes_.size(), std::size(cases) + 1);
  EXPECT_EQ(notes_[0].object, &controller_);
  EXPECT_EQ(notes_[0].userInfo["error"]["code"], platform::kURLErrorNotConnectedToInternet);
}

TEST(ErrorKindTest, KindsOfErrorRecords) {
  const struct {
    ServiceError error;
    ErrorKind kind;
  } cases[] = {
      {{platform::kURLErrorDomain, platform::kURLErrorCancelled}, ErrorKind::kCancelled},
      {{platform::kURLErrorDomain, platform::kURLErrorTimedOut}, ErrorKind::kNetwork},
      {{platform::kURLErrorDomain, platform::kURLErrorServerCertificateUntrusted},
       ErrorKind::kUnauthorized},
      {{kServiceErrorDomain, -1}, ErrorKind::kNetwork},
      {{kServiceErrorDomain, 401}, ErrorKind::kUnauthorized},
      {{kServiceErrorDomain, 404}, ErrorKind::kNotFound},
      {{kServiceErrorDomain, 422}, ErrorKind::kInvalidArgument},
      {{kServiceErrorDomain, 500}, ErrorKind::kUnknown},
      {{kLocationErrorDomain, kLocationErrorDenied}, ErrorKind::kUnauthorized},
      {{kLocationErrorDomain, kLocationErrorLocationUnknown}, ErrorKind::kNotFound},
      {{kFacebookErrorDomain, kFacebookErrorNotAuthorized}, ErrorKind::kUnauthorized},
      {{kFacebookErrorDomain, 2}, ErrorKind::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorKind(c.error), c.kind) << c.error.domain << " " << c.error.code;
  }
}

TEST_F(ErrorControllerTest, OneAlertAtATime) {
  controller_.setDelegate(weak_.get());
  controller_.handleError({"SomethingElse", 1});
  controller_.handleError({"SomethingElse", 2});
  EXPECT_EQ(alerts_.shownAlerts().size(), 1u);  // the second is dropped, not queued
  EXPECT_TRUE(controller_.alertViewShown());
  alerts_.tapButton(0);
  EXPECT_FALSE(controller_.alertViewShown());
  EXPECT_EQ(dismissed_, std::vector<int>{0});
  controller_.handleError({"SomethingElse", 3});
  EXPECT_EQ(alerts_.shownAlerts().size(), 2u);
}

TEST_F(ErrorControllerTest, FacebookQuestionAnswerIsAnnounced) {
  controller_.handleError({kFacebookErrorDomain, 5});
  auto alert = alerts_.visibleAlerts().at(0);
  EXPECT_EQ(alert->tag(), ErrorController::kFacebookAuthorizationTag);
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"No", "Yes"}));
  notes_.clear();
  alerts_.tapButton(1);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].object, nullptr);
  EXPECT_EQ(notes_[0].userInfo["userChoose"], 1);
  EXPECT_EQ(notes_[0].userInfo["domain"], kFacebookErrorDomain);
}

}  // namespace
}  // namespace kv::service
