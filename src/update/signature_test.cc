/*
 * Tests signature checking with keys and signatures made by the openssl tool. The signed file
 * passes. A changed byte, a signature under another key, a missing signature file and malformed
 * keys each fail with their own message.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "update/testing/update_rig.h"

namespace tarvo {
namespace {

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(key_.PublicKey().empty()) << "openssl could not make an Ed25519 key";
    // The file is over 100000 bytes, so the change at offset 5000 shows that bytes deep inside the
    // file are covered by the check.
    folder_.Write("tarvo.new", std::string(100000, 'x') + "new program");
    ASSERT_TRUE(key_.Sign(File()));
  }
  std::filesystem::path File() const { return folder_.path() / "tarvo.new"; }
  std::filesystem::path Sig() const { return folder_.path() / "tarvo.new.sig"; }

  testing::SigningKey key_;
  TempDir folder_;
};

TEST_F(SignatureTest, AcceptsTheSignedFile) {
  std::string error;
  EXPECT_TRUE(VerifyDetachedSignature(File(), Sig(), key_.PublicKey(), error)) << error;
}

TEST_F(SignatureTest, RefusesATamperedFileAMissingSignatureAndAnotherKey) {
  std::string error;
  {
    std::fstream file(File(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(5000);
    // One byte is overwritten in place without truncating the file, so only its content changes,
    // not its length.
    file.put('y');
  }
  EXPECT_FALSE(VerifyDetachedSignature(File(), Sig(), key_.PublicKey(), error));
  EXPECT_NE(error.find("Semnatura nu corespunde"), std::string::npos) << error;

  // The file is signed again so that the next check fails only because of the other key.
  ASSERT_TRUE(key_.Sign(File()));
  testing::SigningKey other;
  EXPECT_FALSE(VerifyDetachedSignature(File(), Sig(), other.PublicKey(), error));

  std::filesystem::remove(Sig());
  EXPECT_FALSE(VerifyDetachedSignature(File(), Sig(), key_.PublicKey(), error));
  EXPECT_NE(error.find("Semnatura lipseste"), std::string::npos) << error;
}

TEST_F(SignatureTest, RefusesAKeyThatIsNoEd25519Key) {
  // The cases are an empty key, text that is not base64, text that decodes to too few bytes, and a
  // valid key with extra characters. All of them must give the "Cheia publica" message.
  for (const std::string& key : std::vector<std::string>{"", "not base64!", "AAAA", key_.PublicKey() + "AAAA"}) {
    std::string error;
    EXPECT_FALSE(VerifyDetachedSignature(File(), Sig(), key, error)) << key;
    EXPECT_NE(error.find("Cheia publica"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tarvo
