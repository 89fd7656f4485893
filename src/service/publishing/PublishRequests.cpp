/*
 * Builds the query texts and the header that the publishing requests send, from a panorama's
 * stored values and the push token kept in the user defaults. paramsUrlString assembles the upload
 * parameters in a fixed order and appends tagsUrlString, which updatePath also uses. contentMd5
 * hashes the image with OpenSSL's MD5 and Base64-encodes the digest's hex text.
 */
#include "service/publishing/PublishRequests.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <variant>

#include "platform/Base64.h"
#include "store/DateFormatter.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "store/TextOperations.h"

namespace kv::service {
namespace {

using store::Panorama;

// The decimal text of a number in its shortest exact form ("360", "46.0569").
std::string decimalText(std::optional<double> v) {
  // Absent, infinite and NaN values all give an empty text, so the parameter is still sent but
  // with no value.
  if (!v || !std::isfinite(*v)) return {};
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double, so 360.0
  // gives 360.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

bool hasValue(const Panorama& p, std::string_view key) {
  // A key whose value is monostate has never been stored; only stored flags are sent.
  return !std::holds_alternative<std::monostate>(p.valueForKey(key));
}

}  // namespace

std::optional<std::string> PublishRequests::deviceToken() const {
  auto bytes = defaults_.dataForKey(store::kCredentialsAPNTokenKey);
  if (!bytes) return std::nullopt;
  return platform::base64Encode(*bytes);
}

std::string PublishRequests::tagsUrlString(const Panorama& panorama) {
  std::string out;
  for (const store::Tag* tag : panorama.tags())
    out += "&tags[]=" + store::urlEncoded(tag->title().value_or(""));
  // With no tags, a single empty tags[] is sent, so updatePath for id 42 ends in &tags[]=.
  return out.empty() ? "&tags[]=" : out;
}

std::string PublishRequests::updatePath(const Panorama& panorama) {
  // A missing id is written as 0. The ? is followed directly by &title, giving ?&title=.
  std::string path = "panoramas/" + std::to_string(panorama.panoramaId().value_or(0)) + "?";
  path += "&title=" + store::urlEncoded(panorama.title().value_or(""));
  path += "&description=" + store::urlEncoded(panorama.desc().value_or(""));
  return path + tagsUrlString(panorama);
}

std::string PublishRequests::paramsUrlString(const Panorama& panorama) const {
  const store::LocationPanorama* place = panorama.location();
  std::string out;
  out += "&horizontalFov=" + store::urlEncoded(decimalText(panorama.horizontalFov()));
  out += "&verticalFov=" + store::urlEncoded(decimalText(panorama.verticalFov()));
  out += "&lat=" + store::urlEncoded(decimalText(place ? place->lat() : std::nullopt));
  out += "&lng=" + store::urlEncoded(decimalText(place ? place->lng() : std::nullopt));
  auto created = panorama.dateCreated();
  out += "&dateCreated=" +
         store::urlEncoded(created ? Panorama::dateFormatter().stringFromDate(*created) : "");
  out += "&shareWhenFinished=" + store::urlEncoded(panorama.automaticShare() ? "1" : "0");
  // Title and description are left out here when empty, whereas updatePath always sends them.
  if (!store::isEmptyString(panorama.title()))
    out += "&title=" + store::urlEncoded(*panorama.title());
  if (!store::isEmptyString(panorama.desc()))
    out += "&description=" + store::urlEncoded(*panorama.desc());
  if (auto token = deviceToken()) out += "&apn_token=" + store::urlEncoded(*token);
  out += tagsUrlString(panorama);
  if (hasValue(panorama, "missionSubmit"))
    out += std::string("&missionSubmit=") + (panorama.missionSubmit() ? "1" : "0");
  if (hasValue(panorama, "automaticEmail"))
    out += std::string("&emailWhenDone=") + (panorama.automaticEmail() ? "1" : "0");
  if (place && place->locationDescription())
    out += place->locationDescription()->addressUrlString();
  return out;
}

std::string PublishRequests::contentMd5(std::span<const std::uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  // The digest becomes hex text before Base64, so the header is 44 characters rather than the 24
  // that the raw 16 bytes would give.
  const std::string text = platform::hexEncode({digest, n});
  return platform::base64Encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kv::service
