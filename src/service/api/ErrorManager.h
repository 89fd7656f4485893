// ErrorManager: what happens to a failed request to the service. A 401 means the service no
// longer accepts the stored credentials: it posts KVUnauthorizedAccessNotification (the
// credentials manager signs the user out). Then it shows the service's own error text
// ({"error": {"title": ..., "message": ...}}) in an alert with "OK", when both are present;
// anything else (no answer, HTML, a body without both members) shows nothing.
//
// Created by the application delegate and handed to every screen and manager that talks to the
// service. handleError() runs on the main thread; displayError() may be called from any thread
// and shows its alert from the main run loop.
#pragma once

#include <string>

#include "platform/NotificationCenter.h"
#include "service/api/ErrorCache.h"

namespace kv::service {

class ErrorManager {
 public:
  explicit ErrorManager(
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

  void handleError(const ServiceError& error);
  void displayError(const ServiceError& error);

 private:
  platform::NotificationCenter& center_;
};

// One line for people (the command line): the service's "title: message" when it sent both; for
// a request without an answer, that the service could not be reached and why; otherwise the
// status the service answered with.
std::string errorSummary(const ServiceError& error);

}  // namespace kv::service
