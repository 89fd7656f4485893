// The stand-in service as tests start it: on loopback at a free port, its data under `dataDir`,
// with fast password hashing (the real cost only slows the tests down).
//
//   auto svc = devservice::startTestService(tempPath() / "service");
//   ASSERT_TRUE(svc) << svc.error().message;
#pragma once

#include <filesystem>
#include <memory>

#include "devservice/DevService.h"

namespace kv::devservice {

inline Result<std::unique_ptr<DevService>> startTestService(const std::filesystem::path& dataDir) {
  DevServiceOptions options;
  options.dataDir = dataDir;
  options.fastPasswordHashing = true;
  return DevService::start(std::move(options));
}

}  // namespace kv::devservice
