// The separately connected cash drawer: a serial port of its own (the
// setting DrawerPort) that opens the drawer on receiving one "#" byte. When
// no such drawer is configured (DrawerType off), the fiscal device drives the
// drawer and nothing is sent here.
//
// Thread contract: any thread may call OpenSeparateDrawer; each call opens,
// uses and closes its own connection and reads the settings through their
// store's lock. Two calls at once contend for the port like two programs do:
// the second fails as busy.
#pragma once

#include <string>

namespace tarvo {

// True when no separate drawer is configured, or when its port opened and the
// byte was written. error is "Eroare Sertar: " followed by "Port inexistent",
// "Port ocupat de alta aplicatie" or nothing for other open failures; a write
// the port refuses gives "Eroare Sertar: " and the port's write error.
bool OpenSeparateDrawer(std::string& error);

}  // namespace tarvo
