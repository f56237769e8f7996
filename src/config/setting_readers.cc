/*
 * Turns raw setting text into flags, numbers and the device link, trimming blanks before every
 * check; the Read forms fetch the text from the store first.
 */
#include "config/setting_readers.h"

#include "common/text.h"
#include "config/setting_keys.h"
#include "config/settings.h"

namespace tarvo {

bool FlagIsOn(std::string_view text) {
  const std::string value = Trim(text);
  return value == "1" || value == "-1";
}

int NumberFromText(std::string_view text, int fallback) {
  int number = 0;
  return ParseInt32(Trim(text), number) ? number : fallback;
}

int LinkSpeedFromText(std::string_view text) { return NumberFromText(text, 0); }

DeviceLinkSettings ReadDeviceLink() {
  DeviceLinkSettings link;
  // The "-1" fallback applies only when no store is loaded or the key is unknown; a loaded store
  // returns the registered default.
  link.port_name = Settings::Value(setting_key::kSerialComPort, "-1");
  link.speed = LinkSpeedFromText(Settings::Value(setting_key::kSerialComSpeed));
  return link;
}

bool ReadFlag(std::string_view key) { return FlagIsOn(Settings::Value(key)); }

int ReadNumber(std::string_view key, int fallback) { return NumberFromText(Settings::Value(key), fallback); }

}  // namespace tarvo
