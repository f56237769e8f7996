// The simulated device's signing identity: a private key and a certificate naming its
// serial number and fiscal code, made once with the device's state and kept in it (PEM),
// and the CMS signing of the export documents with them. Pure functions, any thread.
#pragma once

#include <string>

namespace devsim {

struct DeviceIdentity {
  std::string key_pem;
  std::string certificate_pem;
};

// A new EC P-256 key and a self-signed certificate for the device, valid 20 years.
DeviceIdentity MakeDeviceIdentity(const std::string& serial_number, const std::string& fiscal_code);

// `content` wrapped as CMS signed-data (DER, content included), signed with the identity.
// False with the reason when the identity cannot be read or the signing fails.
bool SignDocument(const DeviceIdentity& identity, const std::string& content, std::string& der,
                  std::string& error);

}  // namespace devsim
