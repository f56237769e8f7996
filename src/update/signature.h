// Detached Ed25519 signatures over downloaded files. The public key is the
// 32-byte raw key in base64 (one line, so it fits a settings value); the
// signature is the raw 64 bytes, served beside the file as FILE.sig.
// Pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

// True when `signature_file` holds a valid signature of `file`'s whole
// content under `public_key_base64`; false with the reason otherwise.
bool VerifyDetachedSignature(const std::filesystem::path& file, const std::filesystem::path& signature_file,
                             const std::string& public_key_base64, std::string& error);

}  // namespace tarvo
