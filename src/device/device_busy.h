// The device's "wait" signal as the whole program sees it: a device that is
// working on a request sends SYN until it can answer; one that keeps sending
// it for long (a jam, a full journal, a fault) holds whichever thread talks to
// it. Every exchange notes the SYN bytes it reads here, so the readiness probe
// and the console can say the device is busy without asking it anything.
//
// Thread contract: any thread; the state is two atomics.
#pragma once

#include <chrono>

namespace tarvo {

// Longer than any command takes on a healthy device: SYN for this long
// without an answer means the device is held up.
inline constexpr std::chrono::milliseconds kDeviceBusyAfter{1500};

// An exchange starts collecting an answer (ends a run of SYN).
void NoteAnswerAwaited();
// The device sent SYN while an answer was awaited.
void NoteDeviceSaidWait();
// True while the device has sent nothing but SYN for kDeviceBusyAfter or
// more and its last SYN is recent.
bool DeviceHeldUp();

}  // namespace tarvo
