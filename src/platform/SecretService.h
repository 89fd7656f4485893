// The desktop session's Secret Service (GNOME Keyring, KWallet and the like) as a SecretStore,
// through libsecret: items of the schema "org.kelvora.Password" with the attributes "service"
// and "account", in the default collection (the login keyring), labelled "Kelvora: SERVICE".
//
//   auto keychain = platform::openKeychain(paths.library / "Keychain", config);
//
// connectSecretService() answers null when the session offers none: no session bus address in
// the environment (it never starts a bus of its own), or no service answering on it. Calls
// block on the session bus; main thread, like the Keychain that owns the store.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/Config.h"
#include "platform/Keychain.h"

namespace kv::platform {

std::unique_ptr<SecretStore> connectSecretService();

// The application's keychain: with the Secret Service when `config.keychain` is "auto" and the
// session offers one, our encrypted files in `directory` otherwise (and as its fallback). The
// session bus is asked at the first password read or written (LazySecretStore), not here.
std::unique_ptr<Keychain> openKeychain(const std::filesystem::path& directory,
                                       const Config& config);

}  // namespace kv::platform
