// Queries: every fetch the rest of the system makes over the store, by name, so that the
// conditions (soft-deleted panoramas excluded, unowned panoramas included) live in one place.
// The *Request forms give the FetchRequest for a FetchedResultsController.
// Fetch failures are logged ("Unresolved error ...") and returned; the caller decides.
// Main thread only (like Context).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "store/FetchRequest.h"

namespace kv::store {

class ApplicationDefaults;
class Context;
class Location;
class Mission;
class Panorama;
class Tag;
class User;

class Queries {
 public:
  // The settings record: the first ApplicationDefaults record, or nullptr if there is none.
  static Result<ApplicationDefaults*> settingsRecord(Context& context);

  // Panoramas without owner and without deletion date ("dateDeleted == nil AND user == nil").
  static FetchRequest unownedPanoramasRequest();
  static Result<std::vector<Panorama*>> unownedPanoramas(Context& context);

  // Users whose email equals `email` exactly ("email == %@").
  static FetchRequest usersWithEmailRequest(const std::string& email);
  static Result<std::vector<User*>> usersWithEmail(Context& context, const std::string& email);

  // The local gallery: panoramas without deletion date owned by `currentUser` or by nobody,
  // newest first. `currentUser` may be nullptr (then only unowned panoramas).
  static FetchRequest localGalleryRequest(const User* currentUser);
  static Result<std::vector<Panorama*>> localGallery(Context& context, const User* currentUser);

  // Every place (both kinds), oldest first (the location manager's live query).
  static FetchRequest placesRequest();
  // Places still without title, oldest first (reverse geocoding order).
  static Result<std::vector<Location*>> placesToReverseGeocode(Context& context);

  // Among `user`'s panoramas, the first without deletion date whose panoramaId is `panoramaId`.
  static Panorama* userPanoramaWithId(const User& user, std::int64_t panoramaId);

  // Missions whose missionId is `missionId` ("missionId == %@").
  static FetchRequest missionsWithIdRequest(std::int64_t missionId);
  static Result<std::vector<Mission*>> missionsWithId(Context& context, std::int64_t missionId);

  // Tags whose title equals `title` ignoring case ("title LIKE[c] %@"); the user's text is matched
  // literally: '*' and '?' in it are not wildcards.
  static FetchRequest tagsWithTitleRequest(const std::string& title);
  static Result<std::vector<Tag*>> tagsWithTitle(Context& context, const std::string& title);
};

}  // namespace kv::store
