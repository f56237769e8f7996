#include "app/drawer.h"

#include <cstdint>

#include "config/setting_keys.h"
#include "config/settings.h"
#include "device/serial_port.h"

namespace tarvo {

namespace {

constexpr int kDrawerSpeed = 9600;
constexpr uint8_t kOpenDrawer = 0x23;  // "#"

}  // namespace

bool OpenSeparateDrawer(std::string& error) {
  Setting* drawer_type = Settings::Find(setting_key::kDrawerType);
  if (drawer_type == nullptr) return true;
  // Strict, unlike the shared flag reader: a value that is neither yes nor
  // no is reported rather than read as "no drawer".
  try {
    if (!drawer_type->GetBoolValue()) return true;
  } catch (const SettingError& e) {
    error = e.what();
    return false;
  }
  Setting* drawer_port = Settings::Find(setting_key::kDrawerPort);
  std::string port_name = drawer_port != nullptr ? drawer_port->GetValue() : std::string();

  Tserial port;
  int result = port.Open(port_name, kDrawerSpeed);
  std::string reason;
  if (result == OpenResult::kNoSuchPort) reason = "Port inexistent";
  if (result == OpenResult::kPortBusy) reason = "Port ocupat de alta aplicatie";
  error = "Eroare Sertar: " + reason;
  if (result != OpenResult::kOpened) return false;
  try {
    port.WriteByte(kOpenDrawer);
  } catch (const SerialError& e) {
    // The serial layer raises; callers of this operation get the error text.
    error = "Eroare Sertar: " + std::string(e.what());
    port.Close();
    return false;
  }
  port.Close();
  return true;
}

}  // namespace tarvo
