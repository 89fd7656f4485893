// Error records. `ServiceError` is the general error object (domain, code, details) that the
// error manager and the error controller take; `ErrorCache` is the one built from a failed
// request to the service:
//   domain  "KelvoraService"
//   code    the answer's HTTP status, or -1 when there was no answer (or no operation)
//   details the answer's body decoded as JSON (null when it is not JSON); without a body the
//           single flat key "error.message" holding "Internet connection unavailable"
// Value types; built and read on the main thread.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"

namespace kv::service {

inline constexpr char kServiceErrorDomain[] = "KelvoraService";

struct ServiceError {
  std::string domain;
  int code = 0;
  nlohmann::json userInfo;  // an object, or null

  ServiceError() = default;
  ServiceError(std::string d, int c, nlohmann::json info = nullptr)
      : domain(std::move(d)), code(c), userInfo(std::move(info)) {}
  virtual ~ServiceError() = default;
};

class ErrorCache : public ServiceError {
 public:
  // `initWithOperation:`; a null operation gives code -1.
  explicit ErrorCache(std::shared_ptr<platform::HttpOperation> operation);

  int operationCode() const { return code; }
  const nlohmann::json& operationInfo() const { return userInfo; }
  const std::shared_ptr<platform::HttpOperation>& operation() const { return operation_; }

 private:
  std::shared_ptr<platform::HttpOperation> operation_;
};

}  // namespace kv::service
