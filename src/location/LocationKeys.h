// Names the location subsystem shares with the rest of the application.
#pragma once

namespace kv::location {

// Posted by the capture screens when they appear; the location manager starts updating.
inline constexpr char kShooterInitializedNotification[] = "KVShooterInitializedNotification";

// The service's position report.
inline constexpr char kLocationReportPath[] = "location";

// Metres per degree of latitude, as the position reports and the mission box use it.
inline constexpr double kMetersPerDegree = 111300.0;

}  // namespace kv::location
