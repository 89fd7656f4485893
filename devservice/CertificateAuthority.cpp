/*
 * Keeps a local TLS identity on disk: a CA key and certificate, and a server key and certificate
 * issued from that CA pair. openOrCreate loads the four PEM files from one directory, keeps each
 * pair only if it passes its checks, and replaces a failing pair with a new key and certificate.
 * Keys are written with mode 0600 and certificates with 0644, each through an atomic write. A new
 * CA key makes the old server certificate fail the issuedBy check, so a new CA always brings a new
 * server certificate. The object owns the four OpenSSL handles, frees them when destroyed, and
 * moves by swapping.
 */
#include "CertificateAuthority.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/Certificates.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::devservice {
namespace {

// These ignore leap days: 10 × 365 × 86,400 = 315,360,000 seconds for the CA and 63,072,000 for
// the server. Both fit in a 32-bit long.
constexpr long kCaValiditySeconds = 10L * 365 * 24 * 3600;
constexpr long kServerValiditySeconds = 2L * 365 * 24 * 3600;
// A server certificate closer than this to its end is issued again at start.
constexpr long kRenewBeforeSeconds = 30L * 24 * 3600;

Status writePem(const std::filesystem::path& path, X509* cert) {
  return platform::writeFileAtomically(path, platform::certificatePem(cert), 0644);
}

// The PEM text of the private key is wiped from memory after the write, whether or not the write
// succeeded.
Status writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
  std::string text = platform::privateKeyPem(key);
  Status st = platform::writeFileAtomically(path, text, 0600);
  OPENSSL_cleanse(text.data(), text.size());
  return st;
}

// Returns nullptr when the file is missing or holds no readable PEM certificate. The caller owns
// any result.
X509* loadCert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

EVP_PKEY* loadKey(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

constexpr const char* kOrganization = "Kelvora stand-in service";

// True when notAfter falls before now plus 30 days. For example, a certificate ending in 20 days
// is reissued and one ending in 40 days is kept.
bool expiresSoon(X509* cert) {
  time_t limit = std::time(nullptr) + kRenewBeforeSeconds;
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) < 0;
}

// Only a return of exactly 1 counts, because X509_verify reports errors as negative values.
bool issuedBy(X509* cert, X509* ca) {
  EVP_PKEY* caPublic = X509_get0_pubkey(ca);
  return caPublic && X509_verify(cert, caPublic) == 1;
}

}  // namespace

// The free functions accept null, so a moved-from or half-built object destructs without trouble.
CertificateAuthority::~CertificateAuthority() {
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
}

CertificateAuthority::CertificateAuthority(CertificateAuthority&& o) noexcept {
  *this = std::move(o);
}

// Swapping gives this object's old handles to the source, and the source frees them when it is
// destroyed.
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&& o) noexcept {
  std::swap(caFile_, o.caFile_);
  std::swap(caCert_, o.caCert_);
  std::swap(caKey_, o.caKey_);
  std::swap(serverCert_, o.serverCert_);
  std::swap(serverKey_, o.serverKey_);
  return *this;
}

Result<CertificateAuthority> CertificateAuthority::openOrCreate(const std::filesystem::path& dir) {
  if (auto st = platform::makeDirectories(dir, 0700); !st) return st.error();
  CertificateAuthority ca;
  ca.caFile_ = dir / "ca.pem";
  ca.caCert_ = loadCert(ca.caFile_);
  ca.caKey_ = loadKey(dir / "ca-key.pem");
  // A missing file, an unreadable file, or a key that does not match the certificate each cause
  // both CA halves to be rebuilt. The loaded handles are freed first because either one may be
  // non-null.
  if (!ca.caCert_ || !ca.caKey_ || X509_check_private_key(ca.caCert_, ca.caKey_) != 1) {
    X509_free(ca.caCert_);
    EVP_PKEY_free(ca.caKey_);
    ca.caKey_ = platform::newCertificateKey();
    if (!ca.caKey_) return Error("cannot create the CA key");
    // No issuer certificate or key is passed here. The server call below passes the CA pair as its
    // issuer.
    ca.caCert_ = platform::issueCertificate(ca.caKey_, kOrganization, "Kelvora stand-in CA",
                                            nullptr, nullptr, kCaValiditySeconds, true);
    if (!ca.caCert_) return Error("cannot create the CA certificate");
    // The key is written before the certificate. If the second write fails, the next start finds a
    // key without a matching certificate and rebuilds both.
    if (auto st = writeKey(dir / "ca-key.pem", ca.caKey_); !st) return st.error();
    if (auto st = writePem(ca.caFile_, ca.caCert_); !st) return st.error();
    LOG(INFO) << "devservice: created a certificate authority in " << dir.string();
  }
  ca.serverCert_ = loadCert(dir / "server.pem");
  ca.serverKey_ = loadKey(dir / "server-key.pem");
  // The server pair is rebuilt if it is missing or mismatched, if it was not signed by the current
  // CA key, or if it ends within 30 days.
  if (!ca.serverCert_ || !ca.serverKey_ ||
      X509_check_private_key(ca.serverCert_, ca.serverKey_) != 1 ||
      !issuedBy(ca.serverCert_, ca.caCert_) || expiresSoon(ca.serverCert_)) {
    X509_free(ca.serverCert_);
    EVP_PKEY_free(ca.serverKey_);
    ca.serverKey_ = platform::newCertificateKey();
    if (!ca.serverKey_) return Error("cannot create the server key");
    ca.serverCert_ = platform::issueCertificate(ca.serverKey_, kOrganization, "127.0.0.1",
                                                ca.caCert_, ca.caKey_, kServerValiditySeconds,
                                                false);
    if (!ca.serverCert_) return Error("cannot create the server certificate");
    if (auto st = writeKey(dir / "server-key.pem", ca.serverKey_); !st) return st.error();
    if (auto st = writePem(dir / "server.pem", ca.serverCert_); !st) return st.error();
  }
  return ca;
}

}  // namespace kv::devservice
