// Test fixture for store tests: a fresh in-memory store with one main context on the fixture's
// notification centre, plus helpers to make records and count panorama change notifications.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/TestMain.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreKeys.h"

namespace kv::store {

class StoreTest : public kv::testing::MainLoopTest {
 protected:
  StoreTest() {
    auto c = PersistentStoreCoordinator::open(":memory:");
    EXPECT_TRUE(c.ok());
    coordinator_ = std::move(c).value();
    context_ = std::make_unique<Context>(*coordinator_, notes());
  }

  Context& ctx() { return *context_; }
  PersistentStoreCoordinator& coordinator() { return *coordinator_; }

  static Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

  void saveOrFail() {
    Status s = ctx().save();
    ASSERT_TRUE(s.ok()) << s.error().message;
  }

  std::unique_ptr<PersistentStoreCoordinator> coordinator_;
  std::unique_ptr<Context> context_;
};

// Records every KVPanoramaDidChangeValueForKeyNotification as (object, key).
class PanoramaChangeRecorder {
 public:
  explicit PanoramaChangeRecorder(platform::NotificationCenter& notes)
      : sub_(notes.observe(
            kPanoramaDidChangeValueForKeyNotification, [this](const platform::Note& n) {
              changes.emplace_back(n.object, n.userInfo.value(kPanoramaChangedKey, std::string()));
            })) {}
  std::vector<std::string> keysFor(const void* object) const {
    std::vector<std::string> out;
    for (const auto& [o, k] : changes) {
      if (o == object) out.push_back(k);
    }
    return out;
  }
  std::vector<std::pair<const void*, std::string>> changes;

 private:
  platform::Subscription sub_;
};

}  // namespace kv::store
