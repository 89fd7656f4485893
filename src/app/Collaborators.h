// Collaborators: the shared managers the shell hands to its screens (the root screens and every
// screen they open). Pointers are not owned; the application delegate keeps them for the life of
// the process. Plain value.
#pragma once

namespace kv::store {
class ApplicationDefaults;
class Context;
class Panorama;
}  // namespace kv::store

namespace kv::accounts {
class CredentialsManager;
}
namespace kv::service {
class ErrorManager;
class SyncManager;
}  // namespace kv::service

namespace kv::location {
class LocationManager;
}
namespace kv::missions {
class GameManager;
}

namespace kv::app {

class ApplicationManager;
using GameManager = missions::GameManager;
using LocationManager = location::LocationManager;
class TabBarController;

// Collaborators the shell hands to its root screens. Pointers are not owned; they outlive the
// screens (the application delegate keeps them for the life of the process).
struct Collaborators {
  LocationManager* locationManager = nullptr;
  TabBarController* tbc = nullptr;
  store::ApplicationDefaults* applicationDefaults = nullptr;
  accounts::CredentialsManager* credentialsManager = nullptr;
  service::ErrorManager* errorManager = nullptr;
  store::Context* managedObjectContext = nullptr;
  GameManager* gameManager = nullptr;
  service::SyncManager* syncManager = nullptr;
  ApplicationManager* applicationManager = nullptr;
};

}  // namespace kv::app
