// The serial ports present on this machine, for the port list and the port
// search. Thread contract: SetExtraPortGlobs runs at start-up before other
// threads exist; ListSerialPorts may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// Extra patterns (glob syntax) whose matches count as ports, such as the
// simulator's stable link: --extra-port on the command line.
void SetExtraPortGlobs(std::vector<std::string> globs);

// /dev/ttyS*, ttyUSB*, ttyACM*, ttyAMA* and rfcomm* that have a driver behind
// them, plus the matches of the extra patterns; sorted with numbers in
// numeric order (ttyS2 before ttyS10), no duplicates.
std::vector<std::string> ListSerialPorts();

// Ordering used by ListSerialPorts, exposed for tests.
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace tarvo
