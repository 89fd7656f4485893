/*
 * Builds published-panorama records from the service JSON, sends the panorama requests and holds
 * the process-wide geocoder pointer behind ReverseGeocoder::shared. Request callbacks capture a
 * weak pointer from weakSelf, so a record that has been released, or one never owned by a
 * shared_ptr, is not updated when an answer arrives. Favourite changes set isFavorite and isDirty,
 * and the info request refreshes them. The thumbnail download keeps its operation in
 * thumbnailOperation so that a new fetch or the destructor can cancel the previous one.
 */
#include "service/api/PanoramaCache.h"

#include "platform/Json.h"
#include "service/api/APIClient.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::service {

namespace json = platform::json;

namespace {

float floatForKeyPath(const Json& j, std::string_view key) {
  // Missing numbers read 0 through numberForKeyPath before the narrowing to float.
  return static_cast<float>(json::numberForKeyPath(j, key));
}

// Null until setShared is called; the geocoding methods treat null as no geocoder and fail at
// once.
ReverseGeocoder* gGeocoder = nullptr;

}  // namespace

ReverseGeocoder* ReverseGeocoder::shared() { return gGeocoder; }
void ReverseGeocoder::setShared(ReverseGeocoder* geocoder) { gGeocoder = geocoder; }

PanoramaCache::PanoramaCache(const nlohmann::json& a) : ItemCache(a) {
  // An author that is not an object leaves author at its default.
  if (const Json* author_ = json::valueForKeyPath(a, "author"); author_ && author_->is_object()) {
    author = UserCache(*author_);
  }
  // cube_faces and image are kept as raw JSON, whatever their type.
  if (const Json* c = json::valueForKeyPath(a, "cube_faces")) cube = *c;
  facebookThumbnailUrlString = json::optionalStringForKeyPath(a, "facebook_thumbnail_url");
  handle = json::optionalStringForKeyPath(a, "handle");
  horizontalFov = floatForKeyPath(a, "horizontalFov");
  if (const Json* image = json::valueForKeyPath(a, "image")) imageCache = *image;
  imageType = json::optionalStringForKeyPath(a, "image_type");
  isFavorite = json::boolForKeyPath(a, "isFavorite");
  panoramaId = json::integerForKeyPath(a, "panorama_id");
  thumbnailUrlString = json::optionalStringForKeyPath(a, "thumbnail_url");
  squareThumbnailUrlString = json::optionalStringForKeyPath(a, "square_thumbnail_url");
  urlString = json::optionalStringForKeyPath(a, "url");
  verticalFov = floatForKeyPath(a, "verticalFov");
  vlookatmin = floatForKeyPath(a, "vlookatmin");
  vlookatmax = floatForKeyPath(a, "vlookatmax");
  if (const Json* t = json::valueForKeyPath(a, "tags"); t && t->is_array()) {
    for (const auto& tag : *t) {
      if (tag.is_string()) {
        tags.push_back(tag.get<std::string>());
      } else if (tag.is_number()) {
        // A numeric tag is wrapped in a one-member object so stringForKeyPath converts it the same
        // way as any other number member; other tag types are skipped.
        tags.push_back(json::stringForKeyPath(Json{{"v", tag}}, "v"));
      }
    }
  }
  if (const Json* users = json::valueForKeyPath(a, "favorite_users"); users && users->is_array()) {
    for (const auto& u : *users) favoriteUsers.emplace_back(u);
  }
}

// Cancels a running thumbnail download; its callback holds only a weak pointer, so it does not
// reach the destroyed record.
PanoramaCache::~PanoramaCache() { cancelFetchingPanoramaThumbnail(); }

std::weak_ptr<PanoramaCache> PanoramaCache::weakSelf() {
  // Records are made with make_shared; one made on the stack simply gets no updates.
  auto self = weak_from_this().lock();
  return std::static_pointer_cast<PanoramaCache>(self);
}

std::vector<std::shared_ptr<PanoramaCache>> PanoramaCache::panoramasFromAnswer(
    const nlohmann::json& answer, std::int64_t* total) {
  std::vector<std::shared_ptr<PanoramaCache>> out;
  std::int64_t count = 0;
  if (const Json* list = json::valueForKeyPath(answer, "panoramas"); list && list->is_array()) {
    for (const auto& element : *list) out.push_back(std::make_shared<PanoramaCache>(element));
    // The count is read only when "panoramas" is an array; otherwise total stays 0 even if
    // "panoramas_count" is present.
    count = json::integerForKeyPath(answer, "panoramas_count");
  }
  // total may be null when the caller does not want the count.
  if (total) *total = count;
  return out;
}

void PanoramaCache::panoramaListWithFilterAttributes(const nlohmann::json& attributes,
                                                     const std::optional<Credentials>& credentials,
                                                     ListSuccess success, Failure failure) {
  // attributes carries the request: "path" is the endpoint and "params" the query, and an absent
  // params member sends JSON null.
  const std::string path = json::stringForKeyPath(attributes, "path");
  const Json* params = json::valueForKeyPath(attributes, "params");
  APIClient::sharedClient().sendWithCredentials(
      "GET", path, params ? *params : Json(nullptr), credentials,
      [success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        std::int64_t total = 0;
        auto list = panoramasFromAnswer(answer, &total);
        if (success) success(std::move(list), total);
      },
      [failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        if (failure) failure(error);
      });
}

void PanoramaCache::sortedPanoramaListWithAttributes(const nlohmann::json& attributes,
                                                     const std::optional<Credentials>& credentials,
                                                     ListSuccess success, Failure failure) {
  // Sends exactly the same request as panoramaListWithFilterAttributes.
  panoramaListWithFilterAttributes(attributes, credentials, std::move(success), std::move(failure));
}

void PanoramaCache::showPanorama() {
  // Sends the request with no handlers, so its answer and any failure are ignored.
  APIClient::sharedClient().send("GET", "panoramas/" + std::to_string(panoramaId), nullptr,
                                 nullptr, nullptr);
}

void PanoramaCache::fetchPanoramaInfoWithCredentials(const std::optional<Credentials>& credentials,
                                                     Block block) {
  // No failure handler is given, so on failure the record and the block are left untouched.
  APIClient::sharedClient().sendWithCredentials(
      "GET", "panoramas/" + std::to_string(panoramaId) + "/info", nullptr, credentials,
      [weak = weakSelf(), block = std::move(block)](platform::HttpOperation&, const Json& answer) {
        auto self = weak.lock();
        if (!self) return;
        // A fresh answer clears isDirty, which a favourite change sets.
        self->isDirty = false;
        self->isFavorite = json::boolForKeyPath(answer, "isFavorite");
        // The list is replaced, not merged, and an answer without an array leaves it empty.
        self->favoriteUsers.clear();
        if (const Json* users = json::valueForKeyPath(answer, "favorite_users");
            users && users->is_array()) {
          for (const auto& u : *users) self->favoriteUsers.emplace_back(u);
        }
        if (block) block();
      },
      nullptr);
}

void PanoramaCache::changeFavorite(bool like, const std::optional<Credentials>& credentials,
                                   Block block, Failure onFailure) {
  // Held in a shared_ptr so that both handlers can call the same block.
  auto shared = std::make_shared<Block>(std::move(block));
  APIClient::sharedClient().sendWithCredentials(
      like ? "POST" : "DELETE", "panoramas/" + std::to_string(panoramaId) + "/favorite", nullptr,
      credentials,
      [weak = weakSelf(), like, shared](platform::HttpOperation&, const Json&) {
        auto self = weak.lock();
        if (!self) return;
        self->isDirty = true;
        self->isFavorite = like;
        if (*shared) (*shared)();
      },
      [weak = weakSelf(), like, shared, onFailure = std::move(onFailure)](
          platform::HttpOperation&, const ErrorCache& error) {
        auto self = weak.lock();
        if (!self) return;
        if (onFailure) onFailure(error);
        // On failure the state is set to the opposite of the requested one, so a failed like
        // leaves isFavorite false; block still runs after onFailure, and isDirty is not set.
        self->isFavorite = !like;
        if (*shared) (*shared)();
      });
}

void PanoramaCache::likePanoramaWithCredentials(const std::optional<Credentials>& credentials,
                                                Block block, Failure onFailure) {
  changeFavorite(true, credentials, std::move(block), std::move(onFailure));
}

void PanoramaCache::unlikePanoramaWithCredentials(const std::optional<Credentials>& credentials,
                                                  Block block, Failure onFailure) {
  changeFavorite(false, credentials, std::move(block), std::move(onFailure));
}

void PanoramaCache::fetchPanoramaThumbnailWithUrlString(const std::string& urlString,
                                                        ThumbnailHandler handler) {
  cancelFetchingPanoramaThumbnail();
  platform::HttpRequest request;
  request.url = urlString;
  thumbnailOperation = APIClient::sharedClient().httpClient().start(
      std::move(request),
      [weak = weakSelf(), handler = std::move(handler), urlString](const auto& op) {
        // Clears the stored operation before checking the reply, so a finished download no longer
        // counts as running.
        if (auto self = weak.lock()) self->thumbnailOperation.reset();
        const auto& r = op->response();
        // Only a 2xx reply with a body reaches the handler; any other outcome calls nothing.
        if (r.statusCode < 200 || r.statusCode > 299 || r.body.empty()) return;
        auto bytes =
            std::make_shared<const std::vector<std::uint8_t>>(r.body.begin(), r.body.end());
        // The URL is passed back so the caller can match the bytes to the request they belong to.
        if (handler) handler(std::move(bytes), urlString);
      });
}

void PanoramaCache::cancelFetchingPanoramaThumbnail() {
  // With no download running, this only resets an empty pointer.
  if (thumbnailOperation && !thumbnailOperation->isCancelled()) thumbnailOperation->cancel();
  thumbnailOperation.reset();
}

// Only the local title changes and nothing is sent to the service, unlike the mission version's
// PUT.
void PanoramaCache::fetchAndUpdateLocationDescriptionWithCredentials(
    const std::optional<Credentials>&, Block success,
    std::function<void(const ServiceError* error)> failure) {
  ReverseGeocoder* geocoder = ReverseGeocoder::shared();
  if (!geocoder) {
    if (failure) failure(nullptr);
    return;
  }
  geocoder->reverseGeocodeLocation(
      location.coordinate,
      [weak = weakSelf(), success = std::move(success), failure = std::move(failure)](
          Result<std::vector<Placemark>> places) {
        auto self = weak.lock();
        if (!self) return;
        if (places && !places->empty()) {
          self->location.title = places->front().name;
          if (success) success();
        } else if (failure) {
          // Null means no placemark or no geocoder; failure never receives a service error here.
          failure(nullptr);
        }
      });
}

}  // namespace kv::service
