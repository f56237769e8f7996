/*
 * Checks a downloaded file against a detached raw Ed25519 signature using OpenSSL's EVP interface.
 * The base64 public key is decoded and its length checked, and both files are read whole into
 * memory. A single EVP_DigestVerify call over the full content gives the result. Each failing
 * stage sets its own message.
 */
#include "update/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/file_text.h"
#include "common/text.h"

namespace tarvo {

namespace {

// These are the Ed25519 sizes of a raw public key and a signature.
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;

bool DecodeBase64(const std::string& text, std::vector<unsigned char>& bytes) {
  std::string clean = Trim(text);
  // Text whose length is not a multiple of four is refused before decoding, since EVP_DecodeBlock
  // works on whole four-character groups.
  if (clean.empty() || clean.size() % 4 != 0) return false;
  // Every four characters decode to three bytes. A 32-byte key takes 44 characters with one '=',
  // so the buffer is 33 bytes.
  bytes.assign(clean.size() / 4 * 3, 0);
  int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                               static_cast<int>(clean.size()));
  if (length < 0) return false;
  // EVP_DecodeBlock counts the padding's zero bytes too.
  size_t padding = clean.size() - clean.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(length) - padding);
  return true;
}

}  // namespace

bool VerifyDetachedSignature(const std::filesystem::path& file, const std::filesystem::path& signature_file,
                             const std::string& public_key_base64, std::string& error) {
  std::vector<unsigned char> key;
  // Any decoded size other than 32 bytes is refused with the same message as text that cannot be
  // decoded.
  if (!DecodeBase64(public_key_base64, key) || key.size() != kPublicKeySize) {
    error = "Cheia publica pentru actualizari nu este o cheie Ed25519 valida";
    return false;
  }
  std::string content;
  std::string signature;
  std::string read_error;  // the messages below name the file instead
  if (!ReadFileBytes(file, content, read_error)) {
    error = "Fisierul descarcat nu poate fi citit: " + file.string();
    return false;
  }
  // A missing signature file, or one not exactly 64 bytes long, is refused before any
  // cryptographic work.
  if (!ReadFileBytes(signature_file, signature, read_error) || signature.size() != kSignatureSize) {
    error = "Semnatura lipseste sau este incompleta: " + signature_file.string();
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
  // through one EVP_DigestVerify call. A key or context that failed to allocate makes the result
  // false.
  bool valid = pkey && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
               EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(content.data()),
                                content.size()) == 1;
  if (!valid) error = "Semnatura nu corespunde fisierului descarcat: " + file.string();
  return valid;
}

}  // namespace tarvo
