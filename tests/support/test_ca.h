// A throwaway certificate authority, made with the openssl command line, and
// the server certificates it signs, for TLS tests on loopback.
#pragma once

#include <string>

namespace kelvo::testing {

// PEM files of a server certificate and its private key.
struct CertFiles {
  std::string Cert;
  std::string Key;
};

struct LeafOptions {
  std::string SubjectAltName = "IP:127.0.0.1,DNS:localhost";
  bool Expired = false;      // validity ended a day before it began
  bool NotYetValid = false;  // valid from 2099 only
};

// A CA (CA:TRUE, EC P-256) whose files live in `dir`, which must exist and
// outlive the object. Throws std::runtime_error when openssl fails.
class TestCa {
 public:
  explicit TestCa(std::string dir, std::string commonName = "Kelvo Test CA");

  // The CA certificate: the one file a client under test should trust.
  const std::string& CertFile() const { return cert_; }

  // A serverAuth leaf signed by this CA; `name` tells the files apart.
  CertFiles IssueLeaf(const std::string& name, const LeafOptions& options = {}) const;

 private:
  std::string dir_;
  std::string cert_;
  std::string key_;
};

}  // namespace kelvo::testing
