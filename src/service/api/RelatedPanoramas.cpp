/*
 * Sends the related-panoramas query through the shared API client and reads its answer with the
 * same reader the list queries use. It leaves a crash-report breadcrumb on entry and one for each
 * outcome.
 */
#include "service/api/RelatedPanoramas.h"

#include "platform/CrashReporter.h"
#include "service/api/APIClient.h"

namespace kv::service {

void fetchRelatedPanoramasWithCredentials(std::int64_t panoramaId,
                                          const std::optional<Credentials>& credentials,
                                          PanoramaCache::ListSuccess success,
                                          ItemCache::Failure failure) {
  auto& crumbs = platform::CrashReporter::shared();
  crumbs.leaveBreadcrumb("fetchRelatedPanoramasWithCredentials");
  // Both completions capture the path, so the outcome breadcrumbs name the exact request, for
  // example "panoramas/12/related - success".
  const std::string path = "panoramas/" + std::to_string(panoramaId) + "/related";
  APIClient::sharedClient().sendWithCredentials(
      "GET", path, nullptr, credentials,
      [path, success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        platform::CrashReporter::shared().leaveBreadcrumb(path + " - success");
        std::int64_t total = 0;
        // An answer without "panoramas" gives an empty list and a total of 0.
        auto list = PanoramaCache::panoramasFromAnswer(answer, &total);
        // Either callback may be null; the breadcrumb is left in any case.
        if (success) success(std::move(list), total);
      },
      [path, failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        platform::CrashReporter::shared().leaveBreadcrumb(path + " - failure");
        if (failure) failure(error);
      });
}

}  // namespace kv::service
