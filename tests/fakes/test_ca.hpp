// A certificate authority made when the tests run (no key is ever committed): a root, and leaf
// certificates signed by it for loopback names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vostel::test {

struct TlsIdentity {
  std::string cert_pem;  // leaf certificate (PEM)
  std::string key_pem;   // its private key (PEM)
};

class TestCa {
 public:
  // A new root ("Vostel Test Root <n>") with a fresh key.
  TestCa();
  const std::string& root_pem() const { return root_pem_; }
  // Writes the root to a file (e.g. for SSL_CERT_FILE or a pinned-root build setting).
  std::filesystem::path write_root(const std::filesystem::path& dir) const;
  // A leaf for the given DNS names and IP addresses (subjectAltName), e.g. {"localhost"}, {"127.0.0.1"}.
  TlsIdentity issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses = {}) const;

 private:
  std::string root_pem_;
  std::string root_key_pem_;
};

// A process-wide CA for tests that do not care which one.
const TestCa& shared_ca();

}  // namespace vostel::test
