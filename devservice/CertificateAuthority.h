// CertificateAuthority: the stand-in service's own TLS identity. At first start it creates a
// private certificate authority (an EC P-256 key and a self-signed CA certificate) and a server
// certificate for 127.0.0.1 / localhost signed by it, all under DIR/tls:
//   ca.pem            the CA certificate: what the application trusts (KELVORA_CA_FILE)
//   ca-key.pem        the CA key (0600)
//   server.pem        the server certificate (re-issued when missing or about to expire)
//   server-key.pem    the server key (0600)
// Later starts load the files. No thread affinity; used once at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/Result.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace kv::devservice {

class CertificateAuthority {
 public:
  ~CertificateAuthority();
  CertificateAuthority(CertificateAuthority&&) noexcept;
  CertificateAuthority& operator=(CertificateAuthority&&) noexcept;

  // Loads the CA and server identity from `tlsDir`, creating what is missing.
  static Result<CertificateAuthority> openOrCreate(const std::filesystem::path& tlsDir);

  const std::filesystem::path& caFile() const { return caFile_; }
  // Borrowed pointers, valid while this object lives.
  X509* serverCertificate() const { return serverCert_; }
  EVP_PKEY* serverKey() const { return serverKey_; }

 private:
  CertificateAuthority() = default;

  std::filesystem::path caFile_;
  X509* caCert_ = nullptr;
  EVP_PKEY* caKey_ = nullptr;
  X509* serverCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
};

}  // namespace kv::devservice
