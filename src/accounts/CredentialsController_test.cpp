#include "accounts/CredentialsController.h"

#include <gtest/gtest.h>

#include "accounts/testing/AccountsTestSupport.h"

namespace kv::accounts {
namespace {

using kv::testing::ScriptedReply;

class Recorder : public CredentialsControllerDelegate {
 public:
  void credentialsControllerDidFinishWithSuccess(CredentialsController&, bool success) override {
    results.push_back(success);
  }
  void credentialsControllerDidFailWithError(CredentialsController&,
                                             const service::ErrorCache& error) override {
    errors.push_back(error);
  }
  std::size_t calls() const { return results.size() + errors.size(); }

  std::vector<bool> results;
  std::vector<service::ErrorCache> errors;
  WeakFactory<Recorder> weak{this};
};

class CredentialsControllerTest : public testing::AccountsTest {
 protected:
  CredentialsControllerTest() { controller_->setDelegate(recorder_.weak.get()); }
  void waitForAnswer() {
    const auto before = recorder_.calls();
    ASSERT_TRUE(runUntil([&] { return recorder_.calls() > before; }));
  }

  Recorder recorder_;
  std::unique_ptr<CredentialsController> controller_ = std::make_unique<CredentialsController>();
};

TEST_F(CredentialsControllerTest, SignInAnswers) {
  const struct {
    const char* name;
    const char* body;
    bool success;
  } cases[] = {
      {"complete", R"({"username": "Ann", "handle": "ann"})", true},
      {"without handle", R"({"username": "Ann"})", false},
      {"without user name", R"({"handle": "ann"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().replyNext(200, c.body);
    controller_->tryLoggingInExistingEmail("ann@example.org", "secret");
    waitForAnswer();
    EXPECT_EQ(recorder_.results.back(), c.success);
  }
  EXPECT_EQ(controller_->handle(), "ann");  // the last answer's
  auto seen = server().requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/mapi/users/login");
  EXPECT_EQ(seen.header("Authorization"), "Basic YW5uQGV4YW1wbGUub3JnOnNlY3JldA==");
  EXPECT_EQ(seen.body, "");
}

TEST_F(CredentialsControllerTest, SignInFailureReachesTheDelegate) {
  server().replyNext(401, R"({"error":{"title":"Login failed","message":"Wrong password"}})");
  controller_->tryLoggingInExistingEmail("ann@example.org", "wrong");
  waitForAnswer();
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_EQ(recorder_.errors[0].code, 401);
  EXPECT_EQ(recorder_.errors[0].userInfo["error"]["title"], "Login failed");
}

TEST_F(CredentialsControllerTest, RegistrationSendsExactlyThreeFieldsAndNoAuthorization) {
  server().replyNext(200, R"({"handle": "ann"})");
  server().replyNext(200, R"({"id": 4})");
  controller_->setUsername("Ann Lee");
  controller_->tryCreatingNewUser("Ann Lee", "ann@example.org", "secret1");
  waitForAnswer();
  controller_->tryCreatingNewUser("Ann Lee", "ann@example.org", "secret1");
  waitForAnswer();
  EXPECT_EQ(recorder_.results, (std::vector<bool>{true, false}));  // the second had no handle
  auto seen = server().requests().at(0);
  EXPECT_EQ(seen.target, "/mapi/users/register");
  EXPECT_EQ(seen.body, "email=ann%40example.org&name=Ann%20Lee&password=secret1");
  EXPECT_FALSE(seen.header("Authorization"));
  EXPECT_EQ(controller_->username(), "Ann Lee");
}

TEST_F(CredentialsControllerTest, SignOutWithAndWithoutPushToken) {
  const std::vector<std::uint8_t> token = {0xfb, 0xff, 0xbf, 0xfe};  // Base64 "+/+//g=="
  EXPECT_EQ(CredentialsController::apnTokenQueryText(token), "%2B%2F%2B%2F%2Fg%3D%3D");
  controller_->tryLoggingOutExistingEmail("ann@example.org", "secret", std::nullopt);
  waitForAnswer();
  controller_->tryLoggingOutExistingEmail("ann@example.org", "secret",
                                          CredentialsController::apnTokenQueryText(token));
  waitForAnswer();
  EXPECT_EQ(recorder_.results, (std::vector<bool>{true, true}));
  auto seen = server().requests();
  EXPECT_EQ(seen[0].target, "/mapi/users/logout");
  EXPECT_EQ(seen[1].target, "/mapi/users/logout?apn_token=%2B%2F%2B%2F%2Fg%3D%3D");
  EXPECT_TRUE(seen[1].header("Authorization"));
}

TEST_F(CredentialsControllerTest, LanguageUpdateNamesTheHandleNeverTheAddress) {
  controller_->tryUpdatingLanguagePreferrencesWithUsername("ann@example.org", "ann", "secret");
  ASSERT_TRUE(server().waitForRequests(1));
  ASSERT_TRUE(runUntil([&] { return api().httpClient().operations().empty(); }));
  auto seen = server().requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/mapi/users/ann");
  EXPECT_EQ(seen.body, "language=en");
  EXPECT_EQ(recorder_.calls(), 0u);  // outcomes are not reported
}

TEST_F(CredentialsControllerTest, NoAnswerAfterTheControllerIsGone) {
  server().holdRequests(true);
  controller_->tryLoggingInExistingEmail("ann@example.org", "secret");
  ASSERT_TRUE(server().waitForRequests(1));
  controller_.reset();
  server().releaseHeld();
  ASSERT_TRUE(runUntil([&] { return api().httpClient().operations().empty(); }));
  loop().runUntilIdle();
  EXPECT_EQ(recorder_.calls(), 0u);
}

}  // namespace
}  // namespace kv::accounts
