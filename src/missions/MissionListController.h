// MissionListController: loads the missions near the user for the missions tab and says what the
// tab shows. Loading: without location services an alert says so (and loading goes on with the
// predefined place); the location manager is asked for a position (its failure ends the load
// with the alert "Please try again later."); the missions near that position replace the list;
// a failed request goes to the error manager and leaves the list as it was. While the user has no
// completed mission the list has an encouraging header.
//
// Owned by the missions screen; the location manager, context and error manager outlive it.
// Lives on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "service/api/MissionCache.h"

namespace kv::location {
class LocationManager;
}
namespace kv::service {
class ErrorManager;
}
namespace kv::store {
class Context;
class User;
}  // namespace kv::store

namespace kv::missions {

class MissionListController {
 public:
  MissionListController(location::LocationManager& locations, store::Context& context,
                        service::ErrorManager* errors);

  void setCurrentUser(const store::User* user) { currentUser_ = user; }
  // Called after every change of what the tab shows.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  void loadMissions();

  const std::vector<std::shared_ptr<service::MissionCache>>& missions() const { return missions_; }
  // "Complete any of these missions ..." while the user has no local Mission record.
  std::optional<std::string> headerText() const;
  bool isLoading() const { return loading_; }
  // The last failure of the list request, when there was one.
  const std::optional<service::ErrorCache>& lastError() const { return lastError_; }

 private:
  void changed();

  location::LocationManager& locations_;
  store::Context& context_;
  service::ErrorManager* errors_;  // may be null
  const store::User* currentUser_ = nullptr;
  std::function<void()> onChange_;
  std::vector<std::shared_ptr<service::MissionCache>> missions_;
  std::optional<service::ErrorCache> lastError_;
  bool loading_ = false;
  WeakFactory<MissionListController> weak_{this};  // keep last
};

}  // namespace kv::missions
