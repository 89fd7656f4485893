// Certificates: X.509 certificates of this system's own private authorities (the stand-in
// service's TLS identity, the tests' loopback servers): EC P-256 keys, self-signed authority
// certificates and server certificates for 127.0.0.1, ::1 and localhost signed by them.
// Raw OpenSSL objects, owned by the caller (X509_free, EVP_PKEY_free). No thread affinity.
#pragma once

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace kv::platform {

// A new EC P-256 key; nullptr when the library cannot make one.
EVP_PKEY* newCertificateKey();

// A new certificate for `key` (subject O = `organization`, CN = `commonName`, a random serial,
// valid from an hour ago for `validitySeconds`), signed by `issuerKey` under the subject of
// `issuer`, or self-signed when `issuer` is null (issuerKey is then `key`). An authority
// certificate (`isAuthority`) may sign server certificates only; a server certificate names
// 127.0.0.1, ::1 and localhost. nullptr on failure.
X509* issueCertificate(EVP_PKEY* key, const std::string& organization,
                       const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                       long validitySeconds, bool isAuthority);

// PEM text of a certificate, and of a private key (unencrypted: the caller stores it 0600).
std::string certificatePem(X509* cert);
std::string privateKeyPem(EVP_PKEY* key);

}  // namespace kv::platform
