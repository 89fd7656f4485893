// The related-panoramas query of a local panorama (used by the score screen after a mission
// submission): GET "panoramas/<panoramaId>/related" with the local Panorama's panoramaId,
// credentials taken. Answer as for the lists. Leaves the breadcrumbs
// "fetchRelatedPanoramasWithCredentials", then "<path> - success" or "<path> - failure".
// Main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "service/api/Credentials.h"
#include "service/api/PanoramaCache.h"

namespace kv::service {

void fetchRelatedPanoramasWithCredentials(std::int64_t panoramaId,
                                          const std::optional<Credentials>& credentials,
                                          PanoramaCache::ListSuccess success,
                                          ItemCache::Failure failure);

}  // namespace kv::service
