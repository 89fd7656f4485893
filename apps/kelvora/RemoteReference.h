// How a user names a published panorama on the command line: its number on the service
// ("1742"), its handle ("jPy97aD5n3", from a shared link) or its page address
// ("https://kelvora.example/image/jPy97aD5n3"). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace kv::cli {

struct RemoteReference {
  std::optional<std::int64_t> panoramaId;  // a number
  std::optional<std::string> handle;       // otherwise a handle
};

// A plain error for anything else (0, negative numbers, other addresses, other characters).
Result<RemoteReference> parseRemoteReference(const std::string& text);

}  // namespace kv::cli
