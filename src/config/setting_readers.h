// Typed readers for the settings that several libraries read, so that each
// of them is understood by one rule wherever it is read:
// - a flag is on for "1" and "-1" (the two "yes" values the settings file
//   has always held) and off for anything else, blanks around it ignored;
// - a number is a decimal integer, blanks around it ignored; anything else
//   (the empty text included) reads as the caller's default;
// - the device link's speed reads as 0 when it is missing or not a number,
//   never as a guessed speed: the serial port then names the setting in its
//   failure ("... (setarea SerialComSpeed) lipseste sau nu este un numar").
// The *FromText forms apply the same rules to a value read some other way
// (through the scan loop's host).
//
// Thread contract: any thread; each reader makes single atomic reads of the
// store (a link's port and speed are two reads, as they always were).
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

struct DeviceLinkSettings {
  std::string port_name;  // "-1" while no port was chosen
  int speed = 0;          // 0: missing or not a number
};

bool FlagIsOn(std::string_view text);
int NumberFromText(std::string_view text, int fallback);
int LinkSpeedFromText(std::string_view text);

// SerialComPort and SerialComSpeed.
DeviceLinkSettings ReadDeviceLink();
bool ReadFlag(std::string_view key);
int ReadNumber(std::string_view key, int fallback);

}  // namespace tarvo
