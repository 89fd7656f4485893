/*
 * Each named query is built here from Key predicates and sort descriptors. Every *Request method
 * builds a FetchRequest, and its partner without the suffix passes it to Context::fetch and
 * returns that Result as it is. placesToReverseGeocode and userPanoramaWithId instead apply a
 * Predicate with evaluate() to objects already in hand, so unsaved values decide their answers.
 */
#include "store/Queries.h"

#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Location.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {

// fetchLimit 1 with no sort descriptors returns whichever ApplicationDefaults record the fetch
// yields first. A fetch error is passed on, and an empty result becomes nullptr rather than an
// error.
Result<ApplicationDefaults*> Queries::settingsRecord(Context& context) {
  auto request = FetchRequest::forEntity<ApplicationDefaults>();
  request.fetchLimit = 1;
  auto r = context.fetch<ApplicationDefaults>(request);
  if (!r) return r.error();
  return r->empty() ? nullptr : r->front();
}

FetchRequest Queries::unownedPanoramasRequest() {
  auto request = FetchRequest::forEntity<Panorama>();
  request.predicate = Key("dateDeleted") == nullptr && Key("user") == nullptr;
  return request;
}

Result<std::vector<Panorama*>> Queries::unownedPanoramas(Context& context) {
  return context.fetch<Panorama>(unownedPanoramasRequest());
}

FetchRequest Queries::usersWithEmailRequest(const std::string& email) {
  auto request = FetchRequest::forEntity<User>();
  request.predicate = Key("email") == email;
  return request;
}

Result<std::vector<User*>> Queries::usersWithEmail(Context& context, const std::string& email) {
  return context.fetch<User>(usersWithEmailRequest(email));
}

FetchRequest Queries::localGalleryRequest(const User* currentUser) {
  auto request = FetchRequest::forEntity<Panorama>();
  // A null currentUser turns into an absent operand, so both alternatives become user == nil and
  // only unowned panoramas match.
  request.predicate = Key("dateDeleted") == nullptr &&
                      (Key("user") == currentUser || Key("user") == nullptr);
  // false sorts descending: created 30 comes before created 20.
  request.sortDescriptors = {{"dateCreated", false}};
  return request;
}

Result<std::vector<Panorama*>> Queries::localGallery(Context& context, const User* currentUser) {
  return context.fetch<Panorama>(localGalleryRequest(currentUser));
}

FetchRequest Queries::placesRequest() {
  auto request = FetchRequest::forEntity<Location>();
  request.sortDescriptors = {{"dateCreated", true}};
  return request;
}

Result<std::vector<Location*>> Queries::placesToReverseGeocode(Context& context) {
  // Every place is fetched in ascending dateCreated order, then filtered one by one. Filtering
  // keeps that order, so the output stays oldest first.
  auto all = context.fetch<Location>(placesRequest());
  if (!all) return all.error();
  const Predicate untitled = Key("title") == nullptr;
  std::vector<Location*> out;
  for (Location* l : *all) {
    if (untitled.evaluate(*l)) out.push_back(l);
  }
  return out;
}

// This walks the relationship rather than the store, so an unsaved dateDeleted already hides a
// panorama. The first match in panoramas() order wins, and no match gives nullptr.
Panorama* Queries::userPanoramaWithId(const User& user, std::int64_t panoramaId) {
  const Predicate match = Key("dateDeleted") == nullptr && Key("panoramaId") == panoramaId;
  for (Panorama* p : user.panoramas()) {
    if (match.evaluate(*p)) return p;
  }
  return nullptr;
}

FetchRequest Queries::missionsWithIdRequest(std::int64_t missionId) {
  auto request = FetchRequest::forEntity<Mission>();
  request.predicate = Key("missionId") == missionId;
  return request;
}

Result<std::vector<Mission*>> Queries::missionsWithId(Context& context, std::int64_t missionId) {
  return context.fetch<Mission>(missionsWithIdRequest(missionId));
}

FetchRequest Queries::tagsWithTitleRequest(const std::string& title) {
  auto request = FetchRequest::forEntity<Tag>();
  // Escaping turns '*', '?' and '\' in the user's text into literals, so "a*" matches only a title
  // of exactly "a*", ignoring letter case.
  request.predicate = Key("title").like(escapeLikeWildcards(title), /*caseInsensitive=*/true);
  return request;
}

Result<std::vector<Tag*>> Queries::tagsWithTitle(Context& context, const std::string& title) {
  return context.fetch<Tag>(tagsWithTitleRequest(title));
}

}  // namespace kv::store
