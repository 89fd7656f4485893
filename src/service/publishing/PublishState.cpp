/*
 * Maps a panorama's stored state number to names, localised status texts, icons, the publish
 * action's title and tag, and whether sharing is offered. effectiveStoredState turns absent or
 * out-of-range values into 0. Each state lookup here goes through it, directly or via
 * publishState, so an unknown number shows like state 0, as a local-only row.
 */
#include "service/publishing/PublishState.h"

#include "platform/Localization.h"

namespace kv::service {

using platform::L;
using store::Panorama;

const char* publishStateName(PublishState state) {
  switch (state) {
    case PublishState::kUnpublishing:
      return "unpublishing";
    case PublishState::kQueued:
      return "queued";
    case PublishState::kUploading:
      return "uploading";
    case PublishState::kUnassigned:
      return "unassigned";
    case PublishState::kLocal:
      return "local";
    case PublishState::kProcessing:
      return "processing";
    case PublishState::kProcessingOther:
      return "processingOther";
    case PublishState::kFailed:
      return "failed";
    case PublishState::kPublished:
      return "published";
    case PublishState::kReady:
      return "ready";
  }
  // Reached only for a value that is none of the enum's members.
  return "unassigned";
}

namespace {

// A stored state with absent and unknown values read as 0.
std::int64_t effectiveStoredState(std::optional<std::int64_t> stored) {
  const std::int64_t s = stored.value_or(0);
  // The range -3..6 covers every enum member, 0 and 3 included; -4 or 9, for example, read as 0.
  return (s >= -3 && s <= 6) ? s : 0;
}

}  // namespace

std::int64_t PublishStateTable::effectiveState(const Panorama& panorama) {
  return effectiveStoredState(panorama.state());
}

std::optional<std::string> PublishStateTable::statusText(const Panorama& panorama) {
  return statusText(panorama.state());
}

std::optional<std::string> PublishStateTable::statusText(std::optional<std::int64_t> storedState) {
  using enum PublishState;
  // After effectiveStoredState the cast always lands on a member, so the default case covers
  // exactly 0, 1 and 3.
  switch (static_cast<PublishState>(effectiveStoredState(storedState))) {
    case kUnpublishing:
    case kProcessing:
      return L("Processing...");
    case kQueued:
    case kUploading:
      return std::nullopt;
    case kFailed:
      return L("Failed to publish");
    case kPublished:
    case kReady:
      return L("Uploaded");
    default:
      return L("Local only");
  }
}

std::optional<std::string> PublishStateTable::statusImage(const Panorama& panorama) {
  using enum PublishState;
  switch (publishState(panorama)) {
    case kUnpublishing:
    case kProcessing:
      return "Processing.png";
    case kQueued:
    case kUploading:
      return std::nullopt;
    case kFailed:
      return "Failure.png";
    case kPublished:
    case kReady:
      return "Published.png";
    default:
      return "Unpublished.png";
  }
}

std::string PublishStateTable::publishTitle(const Panorama& panorama) {
  const PublishState s = publishState(panorama);
  // Only 5 and 6 offer unpublishing; every other state, the busy ones included, shows Upload.
  return L(s == PublishState::kPublished || s == PublishState::kReady ? "Unpublish" : "Upload");
}

int PublishStateTable::publishTag(const Panorama& panorama) {
  const PublishState s = publishState(panorama);
  return s == PublishState::kPublished || s == PublishState::kReady ? kUnpublishTag : kPublishTag;
}

std::string PublishStateTable::shareTitle() { return L("Share"); }
std::string PublishStateTable::deleteTitle() { return L("Delete"); }

bool PublishStateTable::shareEnabled(const Panorama& panorama) {
  std::int64_t s = effectiveState(panorama);
  // 1 and above means 1, 2, 3, 4, 5 and 6; the negative busy states and 0 cannot be shared.
  return s >= 1;
}

bool PublishStateTable::isCylindrical(const Panorama& panorama) {
  auto fov = panorama.horizontalFov();
  // The field of view is truncated before comparing, so 360.9 counts as 360 but 359.9 does not.
  return fov && static_cast<std::int64_t>(*fov) == 360;
}

}  // namespace kv::service
