// Fixture for the accounts tests: the service stand-in of the API client tests, an in-memory
// store with its settings record, and a keychain in a temporary directory.
#pragma once

#include <memory>

#include "platform/Keychain.h"
#include "service/api/testing/APIClientTestSupport.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/PersistentStoreCoordinator.h"

namespace kv::accounts::testing {

class AccountsTest : public service::testing::ServiceTest {
 protected:
  AccountsTest() {
    auto c = store::PersistentStoreCoordinator::open(":memory:");
    EXPECT_TRUE(c.ok());
    coordinator_ = std::move(c).value();
    context_ = std::make_unique<store::Context>(*coordinator_, notes());
    settings_ = store::ApplicationDefaults::createNewManagedObjectInContext(*context_);
    EXPECT_TRUE(context_->save().ok());
  }

  store::Context& context() { return *context_; }
  store::ApplicationDefaults* settings() { return settings_; }

  std::unique_ptr<store::PersistentStoreCoordinator> coordinator_;
  std::unique_ptr<store::Context> context_;
  store::ApplicationDefaults* settings_ = nullptr;
  platform::Keychain keychain_{tempPath() / "Keychain"};
};

}  // namespace kv::accounts::testing
