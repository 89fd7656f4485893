#include "service/api/ErrorCache.h"

#include "platform/Localization.h"

namespace kv::service {

ErrorCache::ErrorCache(std::shared_ptr<platform::HttpOperation> operation)
    : ServiceError(kServiceErrorDomain, -1), operation_(std::move(operation)) {
  const bool answered = operation_ && operation_->hasResponse();
  if (answered) code = operation_->response().statusCode;
  if (answered && !operation_->response().body.empty()) {
    userInfo = nlohmann::json::parse(operation_->response().body, nullptr,
                                     /*allow_exceptions=*/false);
    if (userInfo.is_discarded()) userInfo = nullptr;
  } else {
    // One flat key, dot included: the error manager's nested lookup does not find it.
    userInfo = {{"error.message", platform::L("Internet connection unavailable")}};
  }
}

}  // namespace kv::service
