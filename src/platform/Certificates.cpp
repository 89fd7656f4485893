/*
 * Makes EC P-256 keys and X.509 v3 certificates with OpenSSL, and writes both as PEM.
 * issueCertificate sets serial, validity, key and names, then adds authority or server extensions,
 * then signs. Any failed step frees the certificate and yields null. The helpers in the anonymous
 * namespace each report one OpenSSL call's success as a bool.
 */
#include "platform/Certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kv::platform {
namespace {

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are set so that "hash" and "keyid:always" can find the keys they derive
  // identifiers from.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the 16-byte serial from reading as a negative DER integer.
  bytes[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

bool addName(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory BIO's bytes are copied before the BIO is freed; a failed write gives an empty text.
  std::string text(data, n > 0 ? static_cast<std::size_t>(n) : 0);
  BIO_free(bio);
  return text;
}

}  // namespace

// Returns null when OpenSSL cannot make the key.
EVP_PKEY* newCertificateKey() { return EVP_EC_gen("P-256"); }

X509* issueCertificate(EVP_PKEY* key, const std::string& organization,
                       const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                       long validitySeconds, bool isAuthority) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  bool ok = X509_set_version(cert, 2) == 1 && setRandomSerial(cert);
  // Starts an hour back, so a peer whose clock is up to an hour behind still sees the certificate
  // as valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), validitySeconds);
  ok = ok && X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && addName(name, "O", organization) && addName(name, "CN", commonName);
  // A self-signed certificate is its own signer, so its issuer name is its own subject.
  X509* signer = issuer ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1;
  if (isAuthority) {
    // pathlen:0 lets the authority sign end certificates but no further authorities.
    ok = ok && addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok = ok && addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && addExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(cert, signer, NID_subject_alt_name,
                            "IP:127.0.0.1,DNS:localhost,IP:0:0:0:0:0:0:0:1");
    ok = ok && addExtension(cert, signer, NID_subject_key_identifier, "hash");
    // Added after the subject key identifier: keyid:always takes the identifier from the signer,
    // which for a self-signed server certificate is this certificate.
    ok = ok && addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signs with the issuer's key, or with the certificate's own key when there is no issuer.
  if (!ok || X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()) <= 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string certificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return drain(bio);
}

std::string privateKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio);
}

}  // namespace kv::platform
