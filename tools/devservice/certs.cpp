/*
 * Builds a fresh certificate authority and one server certificate signed by it, then stores them
 * as PEM files. makeCredentials() drives the helpers in a fixed order: key, certificate body,
 * extensions, and the signature last, because it covers everything set before it. The CA comes
 * first, since its subject and key go into the server certificate. The results stay in the
 * caller's Credentials, whose destructor frees them.
 */
#include "certs.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

namespace devservice {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate setup failed: ") + what);
}

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The context lets "hash" be computed from the public key in cert, so newCert() must have set that
// key first.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const std::string& cn) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear (0xFF becomes 0x7F) the DER integer fits in 16 bytes; otherwise a zero
  // byte is put in front to keep it positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quorvex development"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

// Writes the certificate when cert is set, otherwise the key, unencrypted because no cipher is
// given.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open output file");
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (key) ::chmod(path.c_str(), 0600);
  check(ok, "write PEM");
}

}  // namespace

// The OpenSSL free functions ignore null, so a half-filled object left by a throw is released too.
Credentials::~Credentials() {
  X509_free(caCert);
  X509_free(serverCert);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(serverKey);
}

void makeCredentials(Credentials& out, const std::vector<std::string>& ips,
                     const std::vector<std::string>& dnsNames, const std::string& folder) {
  out.caKey = newKey();
  out.caCert = newCert(out.caKey, "Quorvex development CA");
  // Issuer equals subject: the CA signs itself.
  X509_set_issuer_name(out.caCert, X509_get_subject_name(out.caCert));
  addExt(out.caCert, out.caCert, NID_basic_constraints, "critical,CA:TRUE");
  addExt(out.caCert, out.caCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(out.caCert, out.caCert, NID_subject_key_identifier, "hash");
  check(X509_sign(out.caCert, out.caKey, EVP_sha256()) > 0, "sign CA");

  out.serverKey = newKey();
  out.serverCert = newCert(out.serverKey, ips.empty() ? "localhost" : ips.front());
  X509_set_issuer_name(out.serverCert, X509_get_subject_name(out.caCert));
  std::string san;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  for (const auto& dns : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  addExt(out.serverCert, out.caCert, NID_basic_constraints, "critical,CA:FALSE");
  addExt(out.serverCert, out.caCert, NID_key_usage, "critical,digitalSignature");
  addExt(out.serverCert, out.caCert, NID_ext_key_usage, "serverAuth");
  addExt(out.serverCert, out.caCert, NID_subject_alt_name, san);
  check(X509_sign(out.serverCert, out.caKey, EVP_sha256()) > 0, "sign server certificate");

  ::mkdir(folder.c_str(), 0700);
  // The CA key is not written; it stays in out.
  writePem(folder + "/ca.pem", out.caCert, nullptr);
  writePem(folder + "/server.pem", out.serverCert, nullptr);
  writePem(folder + "/server.key", nullptr, out.serverKey);
}

}  // namespace devservice
