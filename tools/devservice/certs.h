#pragma once
// A throw-away certificate authority and one server certificate for the
// loopback addresses the service listens on.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace devservice {

struct Credentials {
  X509* caCert = nullptr;
  EVP_PKEY* caKey = nullptr;
  X509* serverCert = nullptr;
  EVP_PKEY* serverKey = nullptr;
  ~Credentials();
};

// Creates both certificates (valid one day back to thirty days ahead) and
// writes "ca.pem", "server.pem" and "server.key" into `folder`. The server
// certificate names every address of `ips` and every name of `dnsNames`.
// Throws std::runtime_error.
void makeCredentials(Credentials& out, const std::vector<std::string>& ips,
                     const std::vector<std::string>& dnsNames, const std::string& folder);

}  // namespace devservice
