// The application's version: the bundle's short version string, carried by the usage events and
// printed by `kelvora --version`. One place, so the two never differ.
#pragma once

namespace kv::app {

inline constexpr char kApplicationVersion[] = "0.1.0";

}  // namespace kv::app
