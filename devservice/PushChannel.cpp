#include "PushChannel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>

#include "platform/Base64.h"
#include "platform/Log.h"

namespace kv::devservice {
namespace {

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  // The hex of the digest: n is 32 for SHA-256, so the result has 64 characters.
  return platform::hexEncode({digest, n});
}

std::string randomBase64(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return platform::base64Encode(b);
}

}  // namespace

Result<PushChannel::Registration> PushChannel::registerDevice() {
  // 32 random bytes encode to 44 Base64 characters each.
  Registration r{randomBase64(32), randomBase64(32)};
  auto st = db_.execute(
      "INSERT INTO push_devices(token, key_hash, created_at) VALUES (?, ?, ?)",
      {r.deviceToken, sha256Hex(r.channelKey), static_cast<double>(std::time(nullptr))});
  if (!st) return st.error();
  return r;
}

Result<std::vector<nlohmann::json>> PushChannel::poll(const std::string& deviceToken,
                                                      const std::string& channelKey,
                                                      std::chrono::milliseconds wait) {
  auto row = db_.queryOne("SELECT key_hash FROM push_devices WHERE token = ?", {deviceToken});
  if (!row) return row.error();
  if (row->is_null()) return Error("unknown device", 401);
  std::string expected = (*row)["key_hash"].get<std::string>();
  std::string given = sha256Hex(channelKey);
  // Compares the hex digests with CRYPTO_memcmp, whose time does not depend on where they differ.
  // It needs equal lengths, so sizes are compared first.
  if (expected.size() != given.size() ||
      CRYPTO_memcmp(expected.data(), given.data(), expected.size()) != 0) {
    return Error("wrong channel key", 401);
  }
  std::unique_lock lock(mu_);
  // Wakes on shutdown, on a queued payload, or when wait runs out. Indexing pending_ may add an
  // empty queue, and the erase below removes it, so a timed-out poll leaves no entry.
  cv_.wait_for(lock, wait, [&] { return shutdown_ || !pending_[deviceToken].empty(); });
  std::vector<nlohmann::json> out(pending_[deviceToken].begin(), pending_[deviceToken].end());
  pending_.erase(deviceToken);
  return out;
}

bool PushChannel::send(const std::string& deviceToken, nlohmann::json payload) {
  auto row = db_.queryOne("SELECT badge FROM push_devices WHERE token = ?", {deviceToken});
  if (!row || row->is_null()) {
    LOG(INFO) << "devservice: push to an unknown device dropped";
    return false;
  }
  // The badge counts every send to the device: a stored 3 becomes 4 in both the table and the
  // payload.
  std::int64_t badge = (*row)["badge"].get<std::int64_t>() + 1;
  (void)db_.execute("UPDATE push_devices SET badge = ? WHERE token = ?", {badge, deviceToken});
  payload["aps"]["badge"] = badge;
  {
    std::lock_guard lock(mu_);
    pending_[deviceToken].push_back(std::move(payload));
  }
  // Polls for different tokens wait on the same condition variable, so all are woken and each
  // rechecks its own queue.
  cv_.notify_all();
  return true;
}

void PushChannel::shutdown() {
  {
    std::lock_guard lock(mu_);
    shutdown_ = true;
  }
  cv_.notify_all();
}

}  // namespace kv::devservice
