// The application's environment in the screen tests: the fixture's scratch folders, run loop,
// notification centre and defaults, the in-file store under the folders, version "1.2.3", the
// default fatal-store handler, a reachability the test switches by hand (never a route check),
// and the location source the fixture gives.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "app/AppDelegate.h"
#include "platform/LocationSource.h"
#include "service/publishing/Reachability.h"

namespace kv::screens::testing {

// `makeLocationSource` null: the source is chosen from the machine and the configuration, as
// the application does.
inline app::AppEnvironment testAppEnvironment(
    const platform::Paths& paths, platform::Config config, platform::RunLoop& loop,
    platform::NotificationCenter& notes, platform::UserDefaults& defaults,
    std::function<std::unique_ptr<platform::LocationSource>()> makeLocationSource) {
  return app::AppEnvironment{paths,
                             std::move(config),
                             loop,
                             notes,
                             defaults,
                             /*storePath=*/{},
                             "1.2.3",
                             /*terminate=*/nullptr,
                             [](platform::NotificationCenter& n) {
                               return std::make_unique<service::ManualReachability>(n);
                             },
                             std::move(makeLocationSource)};
}

}  // namespace kv::screens::testing
