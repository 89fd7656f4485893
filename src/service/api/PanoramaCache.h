// PanoramaCache: a published panorama as the service describes it, with the queries and small
// requests the browsing screens need: the panorama lists, the view report, the favourite
// information, like and unlike, the thumbnail and the reverse-geocoded place name.
//
// Two records are equal when their panoramaId values are (records made from two answers about
// the same panorama). Requests that change a record on completion hold it weakly: a record
// dropped by its screen is simply not updated. Destroying a record cancels its thumbnail
// request. Created with std::make_shared; main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "service/api/Credentials.h"
#include "service/api/ItemCache.h"
#include "service/api/UserCache.h"

namespace kv::service {

class PanoramaCache : public ItemCache {
 public:
  explicit PanoramaCache(const nlohmann::json& attributes);  // `initWithAttributes:`
  ~PanoramaCache() override;

  using ListSuccess = std::function<void(std::vector<std::shared_ptr<PanoramaCache>> panoramas,
                                         std::int64_t total)>;
  using Block = std::function<void()>;
  using ThumbnailHandler = std::function<void(
      std::shared_ptr<const std::vector<std::uint8_t>> imageBytes, const std::string& urlString)>;

  // GET attributes.path with attributes.params, credentials taken. Answer: "panoramas_count" and
  // "panoramas". The two names behave identically.
  static void panoramaListWithFilterAttributes(const nlohmann::json& attributes,
                                               const std::optional<Credentials>& credentials,
                                               ListSuccess success, Failure failure);
  static void sortedPanoramaListWithAttributes(const nlohmann::json& attributes,
                                               const std::optional<Credentials>& credentials,
                                               ListSuccess success, Failure failure);
  // The list answer's records (an answer without "panoramas" is an empty list of 0).
  static std::vector<std::shared_ptr<PanoramaCache>> panoramasFromAnswer(
      const nlohmann::json& answer, std::int64_t* total);

  // The view report: GET "panoramas/<id>"; both outcomes are ignored.
  void showPanorama();
  // GET "panoramas/<id>/info": on success isDirty false, isFavorite and favoriteUsers from the
  // answer, then `block`. On failure nothing happens.
  void fetchPanoramaInfoWithCredentials(const std::optional<Credentials>& credentials, Block block);
  // POST / DELETE "panoramas/<id>/favorite". The flag changes only when the answer arrives: on
  // success isDirty true and isFavorite true (like) / false (unlike); on failure isFavorite
  // false (like) / true (unlike). `block` runs once either way. Failures are not reported to
  // the user; `onFailure`, when given, receives the error record first (the command line).
  void likePanoramaWithCredentials(const std::optional<Credentials>& credentials, Block block,
                                   Failure onFailure = nullptr);
  void unlikePanoramaWithCredentials(const std::optional<Credentials>& credentials, Block block,
                                     Failure onFailure = nullptr);
  // A plain image request (no API headers, no authorisation); on success `handler` gets the
  // image bytes and the address; on failure nothing is called.
  void fetchPanoramaThumbnailWithUrlString(const std::string& urlString, ThumbnailHandler handler);
  void cancelFetchingPanoramaThumbnail();
  // Reverse-geocodes the record's coordinate (no request to the service; `credentials` unused).
  // With at least one place the location's title becomes the first place's name and `success`
  // runs; otherwise `failure` runs with no error.
  void fetchAndUpdateLocationDescriptionWithCredentials(
      const std::optional<Credentials>& credentials, Block success,
      std::function<void(const ServiceError* error)> failure);

  bool operator==(const PanoramaCache& other) const { return panoramaId == other.panoramaId; }
  std::size_t hash() const { return std::hash<std::int64_t>()(panoramaId); }

  std::optional<UserCache> author;
  nlohmann::json cube;        // "cube_faces", kept as sent until the viewer reads it
  nlohmann::json imageCache;  // "image", likewise
  std::optional<std::string> facebookThumbnailUrlString;
  std::optional<std::string> handle;
  float horizontalFov = 0;
  float verticalFov = 0;
  float vlookatmin = 0;  // lower vertical view limit, degrees
  float vlookatmax = 0;  // upper vertical view limit, degrees
  std::optional<std::string> imageType;
  bool isFavorite = false;
  std::int64_t panoramaId = 0;
  std::optional<std::string> thumbnailUrlString;
  std::optional<std::string> squareThumbnailUrlString;
  std::optional<std::string> urlString;
  std::vector<std::string> tags;
  std::vector<UserCache> favoriteUsers;
  bool isDirty = false;
  std::shared_ptr<platform::HttpOperation> thumbnailOperation;

 private:
  void changeFavorite(bool like, const std::optional<Credentials>& credentials, Block block,
                      Failure onFailure);
  std::weak_ptr<PanoramaCache> weakSelf();
};

struct PanoramaCacheHash {
  std::size_t operator()(const std::shared_ptr<PanoramaCache>& p) const {
    return p ? p->hash() : 0;
  }
};

}  // namespace kv::service
