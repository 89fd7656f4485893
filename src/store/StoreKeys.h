// Names that leave the store: notification names, user-info keys and user-defaults keys. Code uses
// these constants, never the literals.
#pragma once

namespace kv::store {

// Posted by a Panorama for every change of one of its stored properties. Object: the panorama
// (const Panorama*); user info: {"key": "<property name>"}. Delivered synchronously on the main
// thread.
inline constexpr const char* kPanoramaDidChangeValueForKeyNotification =
    "KVPanoramaDidChangeValueForKeyNotification";
inline constexpr const char* kPanoramaChangedKey = "key";

// Posted by a Context after a successful save. Object: the Context that saved (const Context*).
// User info: {"inserted": [uri...], "updated": [uri...], "deleted": [uri...],
//             "changedKeys": {uri: [property names]}} where uri is ObjectID::uriRepresentation().
inline constexpr const char* kContextDidSaveNotification =
    "KVManagedObjectContextDidSaveNotification";
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";
inline constexpr const char* kChangedKeysKey = "changedKeys";

// File name of the store in the documents directory.
inline constexpr const char* kStoreFileName = "KVR.sqlite";

// User-defaults keys (the platform's standard user-defaults store).
inline constexpr const char* kDefaultsLocationRadiusKey = "KVApplicationDefaultsLocationRadius";
inline constexpr const char* kDefaultsLocationCountKey = "KVApplicationDefaultsLocationCount";
inline constexpr const char* kDefaultsMinPublishIntervalKey =
    "KVApplicationDefaultsMinPublishIntervalKey";
inline constexpr const char* kDefaultsFirstTimeLaunchKey =
    "KVApplicationDefaultsFirstTimeLaunchKey";
inline constexpr const char* kDefaultsFeaturedSeedKey = "KVApplicationDefaultsFeaturedSeedKey";
inline constexpr const char* kCredentialsAPNTokenKey = "KVCredentialsAPNToken";

// Default values written by ApplicationDefaults::initializeApplicationDefaults.
inline constexpr double kDefaultLocationRadiusMeters = 1000.0;
inline constexpr long long kDefaultLocationCount = 3;
inline constexpr long long kDefaultMinPublishIntervalMinutes = 10;

// Members of the service's position-report answer that may change the values above.
inline constexpr const char* kServiceDefaultsLocationCount = "defaults_location_count";
inline constexpr const char* kServiceDefaultsLocationRadius = "defaults_location_radius";

// Analytics event logged on the very first launch.
inline constexpr const char* kApplicationLaunchInitialEvent = "APPLICATION-LAUNCH-INITIAL";

}  // namespace kv::store
