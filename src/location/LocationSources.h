// The location source of this machine, chosen once at start: GeoClue over D-Bus when the system
// offers it (how Linux desktop applications learn their position), else the fixed position of
// the configuration ("latitude"/"longitude" in config.json, or --lat/--lng on the command line),
// else none (then the location manager answers with a predefined place).
#pragma once

#include <memory>

#include "platform/Config.h"
#include "platform/LocationSource.h"
#include "platform/RunLoop.h"

namespace kv::location {

std::unique_ptr<platform::LocationSource> chooseLocationSource(const platform::Config& config,
                                                               platform::RunLoop& loop);

}  // namespace kv::location
