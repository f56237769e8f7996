/*
 * Makes and uses the simulated device's signing identity with OpenSSL. MakeDeviceIdentity
 * generates a P-256 key and a self-signed X.509 certificate naming the serial number and fiscal
 * code, and returns both as PEM text. SignDocument parses that PEM back and wraps content in CMS
 * signed-data, serialised as DER. OpenSSL objects are held in unique_ptr aliases whose deleter
 * calls the matching free function, so they are released on every return and throw.
 * MakeDeviceIdentity reports failure by throwing, while SignDocument returns false with a Romanian
 * message.
 */
#include "device_identity.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace devsim {
namespace {

// The deleter is the type of a stateless lambda calling Free, so each Owned pointer is the size of
// a raw pointer.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;
using Bio = Owned<BIO, BIO_free_all>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Cms = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;

// The memory BIO's data is not NUL-terminated, so the reported length is used. The bytes are
// copied before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// Only the oldest queued error is reported. "eroare OpenSSL" is returned when the queue is empty.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "eroare OpenSSL";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

DeviceIdentity MakeDeviceIdentity(const std::string& serial_number, const std::string& fiscal_code) {
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  if (!key || !certificate) throw std::runtime_error("device identity: " + OpenSslError());
  // A version value of 2 means an X.509 v3 certificate.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // The validity runs from one day before now to 20 years of 365 days after now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 20L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  auto add = [name](const char* field, const std::string& value) {
    // The length -1 makes OpenSSL take the value's C-string length, and the location -1 appends
    // the entry.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  };
  add("CN", "Casa de marcat " + serial_number);
  add("serialNumber", serial_number);
  add("O", fiscal_code);
  add("C", "RO");
  // Issuer and subject are the same name, and the certificate is signed with its own key, so it is
  // self-signed.
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("device identity: " + OpenSslError());
  }
  DeviceIdentity identity;
  Bio key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  identity.key_pem = BioText(key_bio.get());
  Bio certificate_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certificate_bio.get(), certificate.get());
  identity.certificate_pem = BioText(certificate_bio.get());
  return identity;
}

bool SignDocument(const DeviceIdentity& identity, const std::string& content, std::string& der, std::string& error) {
  Bio key_bio(BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Bio certificate_bio(
      BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size())));
  Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  if (!key || !certificate) {
    error = "identitatea dispozitivului nu poate fi citita: " + OpenSslError();
    return false;
  }
  Bio input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // No extra certificates are passed. CMS_BINARY leaves the content bytes untranslated, and
  // without CMS_DETACHED the content is embedded in the signature.
  Cms cms(CMS_sign(certificate.get(), key.get(), nullptr, input.get(), CMS_BINARY));
  if (!cms) {
    error = "semnarea a esuat: " + OpenSslError();
    return false;
  }
  Bio output(BIO_new(BIO_s_mem()));
  // i2d_CMS_bio writes the DER encoding into the memory BIO.
  if (i2d_CMS_bio(output.get(), cms.get()) != 1) {
    error = "semnarea a esuat: " + OpenSslError();
    return false;
  }
  der = BioText(output.get());
  return true;
}

}  // namespace devsim
