/*
 * Holds the process-wide application flags and forwards remote-notification registration to the
 * installed registrar; reset restores every field, including the registrar, to its default.
 */
#include "platform/Application.h"

namespace kv::platform {

Application& Application::shared() {
  static Application* app = new Application();
  return *app;
}

void Application::registerForRemoteNotifications(int types) {
  registeredTypes_ = types;
  if (registrar_) registrar_(types);
}

void Application::setRemoteNotificationRegistrar(std::function<void(int)> registrar) {
  registrar_ = std::move(registrar);
}

void Application::reset() { *this = Application(); }

}  // namespace kv::platform
