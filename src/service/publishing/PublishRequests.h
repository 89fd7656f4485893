// PublishRequests: the texts of the publishing requests built from a panorama: the upload's
// parameters (the storage's success redirect carries them), the update path, the tags and the
// image's Content-MD5. Reads the push token from the user defaults.
//
// Lives on the main thread (it reads panoramas and the defaults); a small value-like helper,
// created wherever needed. The defaults outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/UserDefaults.h"
#include "store/Panorama.h"

namespace kv::service {

// The service's path for an upload token (publishing asks for one; stopping cancels that request).
inline constexpr char kUploadTokenPath[] = "panoramas/upload_token";

class PublishRequests {
 public:
  explicit PublishRequests(platform::UserDefaults& defaults) : defaults_(defaults) {}

  // The stored push token in Base64; nullopt when none is stored.
  std::optional<std::string> deviceToken() const;
  static std::string tagsUrlString(const store::Panorama& panorama);
  static std::string updatePath(const store::Panorama& panorama);
  std::string paramsUrlString(const store::Panorama& panorama) const;
  // "Content-MD5": Base64 of the image's MD5 digest written as 32 lowercase hexadecimal digits.
  static std::string contentMd5(std::span<const std::uint8_t> data);

 protected:
  platform::UserDefaults& defaults() const { return defaults_; }

 private:
  platform::UserDefaults& defaults_;
};

}  // namespace kv::service
