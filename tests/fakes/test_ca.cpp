// Root and leaf certificates made with OpenSSL 3 when the tests run: EC P-256 keys, SHA-256
// signatures, a root with CA:TRUE and leaves for serverAuth with their names in subjectAltName.
#include "fakes/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace vostel::test {
namespace {

// A deleter type that binds an OpenSSL free function at compile time, so Key, Cert and Bio release
// their objects on every exit, including when check throws.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

// Turns each OpenSSL failure into an exception prefixed "test CA: ", so the test that asked for a
// certificate fails instead of continuing.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// Copies the bytes held by the memory BIO into a string; the data pointer belongs to the BIO, so
// the copy has to be made while the BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher and no password, the key is written unencrypted, which is why read_key can load
  // it back without a password callback.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key export failed");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate export failed");
  return bio_text(bio.get());
}

Key read_key(const std::string& pem) {
  // A read-only BIO over the string's bytes; the string outlives the BIO here because both last
  // until the function returns.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "key import failed");
  return key;
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "certificate import failed");
  return cert;
}

// The context names both issuer and subject, so extensions such as subjectKeyIdentifier "hash" and
// authorityKeyIdentifier can be computed from them. X509_add_ext stores its own copy, so the local
// extension is freed afterwards.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate with a random serial, valid from an hour ago for thirty days.
Cert new_cert(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate allocation failed");
  X509_set_version(cert.get(), X509_VERSION_3);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random failed");
  // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vostel Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

// Gives each TestCa a different number in its subject name; the counter is atomic, so roots built
// on different threads never share a number.
std::atomic<unsigned> g_next_root{1};

}  // namespace

// The root is self-signed: its issuer is its own subject, and it is signed with its own key. Only
// the PEM text is kept, and issue parses it again for each leaf.
TestCa::TestCa() {
  const unsigned n = g_next_root.fetch_add(1);
  Key key = new_key();
  Cert root = new_cert(key.get(), "Vostel Test Root " + std::to_string(n));
  X509_set_issuer_name(root.get(), X509_get_subject_name(root.get()));
  add_ext(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(root.get(), root.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(root.get(), key.get(), EVP_sha256()) > 0, "root signing failed");
  root_pem_ = cert_pem(root.get());
  root_key_pem_ = key_pem(key.get());
}

std::filesystem::path TestCa::write_root(const std::filesystem::path& dir) const {
  // Named after a hash of the root so that two roots written to one folder never share a file.
  const auto path = dir / ("test-root-" + std::to_string(std::hash<std::string>{}(root_pem_)) + ".pem");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << root_pem_;
  // The stream is closed before the check so that buffered bytes are flushed, and a failed flush
  // shows up in the stream state.
  out.close();
  check(static_cast<bool>(out), "writing the root failed");
  return path;
}

TlsIdentity TestCa::issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const {
  // Empty lists throw. The common name is the first DNS name, or the first IP address when there
  // are no DNS names.
  check(!dns_names.empty() || !ip_addresses.empty(), "a leaf needs at least one name");
  Key root_key = read_key(root_key_pem_);
  Cert root = read_cert(root_pem_);
  Key key = new_key();
  Cert leaf = new_cert(key.get(), dns_names.empty() ? ip_addresses.front() : dns_names.front());
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(root.get()));
  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  add_ext(leaf.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), root.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(leaf.get(), root.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), root.get(), NID_subject_alt_name, san);
  // keyid:always takes the identifier from the root's subjectKeyIdentifier, which is why the root
  // is passed as the issuer in the context.
  add_ext(leaf.get(), root.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(leaf.get(), root_key.get(), EVP_sha256()) > 0, "leaf signing failed");
  return TlsIdentity{cert_pem(leaf.get()), key_pem(key.get())};
}

// A function-local static, built once on first use with thread-safe initialisation and then shared
// by every caller.
const TestCa& shared_ca() {
  static const TestCa ca;
  return ca;
}

}  // namespace vostel::test
