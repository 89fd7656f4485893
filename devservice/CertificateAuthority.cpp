#include "CertificateAuthority.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/Files.h"
#include "platform/Log.h"

namespace kv::devservice {
namespace {

constexpr long kCaValiditySeconds = 10L * 365 * 24 * 3600;
constexpr long kServerValiditySeconds = 2L * 365 * 24 * 3600;
// A server certificate closer than this to its end is issued again at start.
constexpr long kRenewBeforeSeconds = 30L * 24 * 3600;

std::string readPemText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Status writePem(const std::filesystem::path& path, X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  std::string text = readPemText(bio);
  BIO_free(bio);
  return platform::writeFileAtomically(path, text, 0644);
}

Status writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::string text = readPemText(bio);
  BIO_free(bio);
  Status st = platform::writeFileAtomically(path, text, 0600);
  OPENSSL_cleanse(text.data(), text.size());
  return st;
}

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

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

void setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  bytes[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
}

// A new certificate for `key`, with subject CN `commonName`, signed by `issuerKey` with the
// subject of `issuer` (itself when issuer is null).
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      long validitySeconds, bool isCa) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  setRandomSerial(cert);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), validitySeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kelvora stand-in service"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  bool ok = true;
  if (isCa) {
    ok &= addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok &= addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok &= addExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    ok &= addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    ok &= addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    ok &= addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    ok &= addExtension(cert, signer, NID_subject_alt_name,
                       "IP:127.0.0.1,DNS:localhost,IP:0:0:0:0:0:0:0:1");
    ok &= addExtension(cert, signer, NID_subject_key_identifier, "hash");
    ok &= addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || X509_sign(cert, issuerKey, EVP_sha256()) <= 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool expiresSoon(X509* cert) {
  time_t limit = std::time(nullptr) + kRenewBeforeSeconds;
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) < 0;
}

bool issuedBy(X509* cert, X509* ca) {
  EVP_PKEY* caPublic = X509_get0_pubkey(ca);
  return caPublic && X509_verify(cert, caPublic) == 1;
}

}  // namespace

CertificateAuthority::~CertificateAuthority() {
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
  X509_free(serverCert_);
  EVP_PKEY_free(serverKey_);
}

CertificateAuthority::CertificateAuthority(CertificateAuthority&& o) noexcept { *this = std::move(o); }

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
  if (!ca.caCert_ || !ca.caKey_ || X509_check_private_key(ca.caCert_, ca.caKey_) != 1) {
    X509_free(ca.caCert_);
    EVP_PKEY_free(ca.caKey_);
    ca.caKey_ = EVP_EC_gen("P-256");
    if (!ca.caKey_) return Error("cannot create the CA key");
    ca.caCert_ = makeCertificate(ca.caKey_, "Kelvora stand-in CA", nullptr, ca.caKey_,
                                 kCaValiditySeconds, true);
    if (!ca.caCert_) return Error("cannot create the CA certificate");
    if (auto st = writeKey(dir / "ca-key.pem", ca.caKey_); !st) return st.error();
    if (auto st = writePem(ca.caFile_, ca.caCert_); !st) return st.error();
    LOG(INFO) << "devservice: created a certificate authority in " << dir.string();
  }
  ca.serverCert_ = loadCert(dir / "server.pem");
  ca.serverKey_ = loadKey(dir / "server-key.pem");
  if (!ca.serverCert_ || !ca.serverKey_ ||
      X509_check_private_key(ca.serverCert_, ca.serverKey_) != 1 ||
      !issuedBy(ca.serverCert_, ca.caCert_) || expiresSoon(ca.serverCert_)) {
    X509_free(ca.serverCert_);
    EVP_PKEY_free(ca.serverKey_);
    ca.serverKey_ = EVP_EC_gen("P-256");
    if (!ca.serverKey_) return Error("cannot create the server key");
    ca.serverCert_ = makeCertificate(ca.serverKey_, "127.0.0.1", ca.caCert_, ca.caKey_,
                                     kServerValiditySeconds, false);
    if (!ca.serverCert_) return Error("cannot create the server certificate");
    if (auto st = writeKey(dir / "server-key.pem", ca.serverKey_); !st) return st.error();
    if (auto st = writePem(dir / "server.pem", ca.serverCert_); !st) return st.error();
  }
  return ca;
}

}  // namespace kv::devservice
