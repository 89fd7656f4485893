// Text forms of bytes: Base64 (standard alphabet, padded, over OpenSSL) and lowercase
// hexadecimal. No thread affinity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::platform {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// nullopt for text that is not valid Base64.
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

// Two lowercase hexadecimal digits per byte.
std::string hexEncode(std::span<const std::uint8_t> bytes);

}  // namespace kv::platform
