// Loading and atomically saving the device memory as JSON. Stateless functions; the
// caller serialises calls for one path.
#pragma once

#include <optional>
#include <string>

#include "device_state.h"

namespace devsim {

// Nothing when the file does not exist; throws std::runtime_error when it exists but
// cannot be read as a device state, so that a damaged memory is never silently replaced.
std::optional<DeviceState> LoadDeviceState(const std::string& path);

// Writes to "<path>.tmp", fsyncs it, renames it over the path and fsyncs the folder.
bool SaveDeviceState(const std::string& path, const DeviceState& state, std::string& error);

}  // namespace devsim
