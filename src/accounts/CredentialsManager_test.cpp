#include "accounts/CredentialsManager.h"

#include <gtest/gtest.h>

#include "accounts/testing/AccountsTestSupport.h"
#include "platform/CrashReporter.h"
#include "platform/Log.h"
#include "service/api/ErrorManager.h"
#include "service/api/ServiceNotifications.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::accounts {
namespace {

constexpr char kEmail[] = "ann@example.org";
constexpr char kPassword[] = "s3cret-Pass";

// A keychain whose writes fail (a full disk, a locked keychain).
class FailingKeychain : public platform::Keychain {
 public:
  using Keychain::Keychain;
  Status setPassword(const std::string&, const std::string&, const std::string&) override {
    return Error("disk full", platform::kKeychainIOError);
  }
};

class CredentialsManagerTest : public testing::AccountsTest {
 protected:
  CredentialsManagerTest() { manager_.setApplicationDefaults(settings()); }

  void signIn() {
    ASSERT_TRUE(manager_.completeSignInWithEmail(kEmail, kPassword, "Ann", "ann",
                                                 kCredentialsTypeSignIn));
  }
  int count(const char* name) const {
    return static_cast<int>(std::count(posted_.begin(), posted_.end(), name));
  }

  CredentialsManager manager_{keychain_, notes()};
  std::vector<std::string> posted_;
  std::vector<platform::Subscription> subs_ = [this] {
    std::vector<platform::Subscription> s;
    for (const char* n : {service::kLoginCredentialsSucceededNotification,
                          service::kRegisterCredentialsSucceededNotification,
                          service::kLogoutCredentialsSucceededNotification}) {
      s.push_back(notes().observe(n, [this](const platform::Note& note) {
        posted_.push_back(note.name);
      }));
    }
    return s;
  }();
};

TEST_F(CredentialsManagerTest, SignInStoresTheEntryBeforeTheUserAndAnnouncesIt) {
  bool consistentWhenAnnounced = false;
  auto sub = notes().observe(service::kLoginCredentialsSucceededNotification,
                             [&](const platform::Note&) {
                               consistentWhenAnnounced = manager_.credentialsAvailable();
                             });
  EXPECT_FALSE(manager_.credentialsAvailable());
  EXPECT_FALSE(manager_.credentials());
  signIn();
  EXPECT_TRUE(consistentWhenAnnounced);
  auto c = manager_.credentials();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->username, kEmail);
  EXPECT_EQ(c->handle, "ann");
  EXPECT_EQ(c->password, kPassword);
  EXPECT_EQ(platform::CrashReporter::shared().userName(), "ann");
  EXPECT_EQ(count(service::kLoginCredentialsSucceededNotification), 1);
}

TEST_F(CredentialsManagerTest, KeychainWriteFailureStoresNothing) {
  FailingKeychain failing(tempPath() / "Other");
  CredentialsManager manager(failing, notes());
  manager.setApplicationDefaults(settings());
  EXPECT_FALSE(manager.completeSignInWithEmail(kEmail, kPassword, "Ann", "ann",
                                               kCredentialsTypeRegistration));
  EXPECT_EQ(settings()->currentUser(), nullptr);
  EXPECT_TRUE(posted_.empty());
  EXPECT_FALSE(manager.storeCredentialsForEmail(std::nullopt, kPassword));
}

TEST_F(CredentialsManagerTest, UnauthorizedSignsOutAndKeepsTheUserRecord) {
  signIn();
  auto itemFile = *keychain_.itemPath(kKeychainServiceName, kEmail);
  api().setAuthorizationHeaderWithUsername(kEmail, kPassword);
  service::ErrorManager errors(notes());
  errors.handleError(service::ServiceError(service::kServiceErrorDomain, 401));
  EXPECT_EQ(count(service::kLogoutCredentialsSucceededNotification), 1);
  EXPECT_FALSE(manager_.credentialsAvailable());
  EXPECT_EQ(settings()->currentUser(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(itemFile));
  EXPECT_EQ(store::Queries::usersWithEmail(context(), kEmail)->size(), 1u);
  EXPECT_EQ(platform::CrashReporter::shared().userName(), "-");
  EXPECT_FALSE(api().defaultValueForHeader("Authorization"));
  // Nobody signed in: a second 401 still announces the sign-out.
  errors.handleError(service::ServiceError(service::kServiceErrorDomain, 401));
  EXPECT_EQ(count(service::kLogoutCredentialsSucceededNotification), 2);
  EXPECT_EQ(server().requestCount(), 0u);  // no sign-out request in this case
}

TEST_F(CredentialsManagerTest, MissingKeychainEntryLeavesTheUserInPlace) {
  signIn();
  ASSERT_TRUE(keychain_.deletePasswordForService(kKeychainServiceName, kEmail));
  EXPECT_FALSE(manager_.credentialsAvailable());
  bool blockRan = false;
  manager_.logoutWithBlock([&] { blockRan = true; });
  EXPECT_FALSE(blockRan);
  EXPECT_EQ(count(service::kLogoutCredentialsSucceededNotification), 0);
  EXPECT_NE(settings()->currentUser(), nullptr);
  // Signing in again with the same address repairs it.
  signIn();
  EXPECT_TRUE(manager_.credentialsAvailable());
}

TEST_F(CredentialsManagerTest, LogoutWithBlockRunsTheBlockBeforeTheNotification) {
  signIn();
  std::vector<std::string> order;
  auto sub = notes().observe(service::kLogoutCredentialsSucceededNotification,
                             [&](const platform::Note&) { order.push_back("notification"); });
  manager_.logoutWithBlock([&] { order.push_back("block"); });
  EXPECT_EQ(order, (std::vector<std::string>{"block", "notification"}));
}

TEST_F(CredentialsManagerTest, SignOutFromServiceWithAndWithoutPushToken) {
  platform::UserDefaults defaults;
  for (bool withToken : {false, true}) {
    SCOPED_TRACE(withToken ? "with token" : "without token");
    signIn();
    if (withToken) defaults.setData(store::kCredentialsAPNTokenKey, {0xfb, 0xff, 0xbf, 0xfe});
    bool done = false;
    manager_.signOutFromServiceWithBlock(defaults, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(manager_.credentialsAvailable());
    ASSERT_TRUE(runUntil([&] { return api().httpClient().operations().empty(); }));
  }
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/mapi/users/logout");
  EXPECT_EQ(seen[1].target, "/mapi/users/logout?apn_token=%2B%2F%2B%2F%2Fg%3D%3D");
  // Queued before the credentials went, so it still authenticates.
  EXPECT_EQ(seen[1].header("Authorization"), "Basic YW5uQGV4YW1wbGUub3JnOnMzY3JldC1QYXNz");
}

TEST_F(CredentialsManagerTest, LanguageUpdateUsesTheStoredCredentials) {
  signIn();
  manager_.updateLanguagePreferrences();
  ASSERT_TRUE(server().waitForRequests(1));
  EXPECT_EQ(server().requests()[0].target, "/mapi/users/ann");
  EXPECT_NE(manager_.credentialsController(), nullptr);
}

// Nothing secret reaches a log line, a breadcrumb or an analytics event: a full sign-in through
// the service, then a failed authenticated request.
TEST_F(CredentialsManagerTest, NoSecretsInLogsBreadcrumbsOrEvents) {
  platform::Logging::setVerboseLevel(3);
  class Flow : public CredentialsControllerDelegate {
   public:
    explicit Flow(CredentialsManager& m, CredentialsController& c) : manager(m), controller(c) {}
    void credentialsControllerDidFinishWithSuccess(CredentialsController&, bool ok) override {
      done = true;
      if (ok) {
        manager.completeSignInWithEmail(kEmail, kPassword, controller.username(),
                                        controller.handle(), kCredentialsTypeSignIn);
      }
    }
    CredentialsManager& manager;
    CredentialsController& controller;
    bool done = false;
    WeakFactory<Flow> weak{this};
  };
  server().replyNext(200, R"({"username": "Ann", "handle": "ann"})");
  CredentialsController controller;
  Flow flow(manager_, controller);
  controller.setDelegate(flow.weak.get());
  controller.tryLoggingInExistingEmail(kEmail, kPassword);
  ASSERT_TRUE(runUntil([&] { return flow.done; }));
  ASSERT_TRUE(manager_.credentialsAvailable());

  server().replyNext(500, "<html>error</html>", "text/html");
  std::optional<service::ErrorCache> failure;
  service::APIClient::sharedClient().sendWithCredentials(
      "GET", "panoramas/favorites", {{"offset", 0}}, manager_.credentials(), nullptr,
      [&](platform::HttpOperation&, const service::ErrorCache& e) { failure = e; });
  ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
  service::ErrorManager(notes()).handleError(*failure);
  loop().runUntilIdle();
  platform::Logging::setVerboseLevel(0);

  const std::string everything =
      logs().joined() + "\n" + breadcrumbs().dump() + "\n" + analytics().dump();
  for (const std::string& secret :
       {std::string(kPassword), std::string(kEmail), std::string("YW5uQGV4YW1wbGUub3Jn"),
        std::string("Basic "), std::string("Authorization")}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(breadcrumbs().dump().find("tryLoggingInExistingEmail"), std::string::npos);
}

}  // namespace
}  // namespace kv::accounts
