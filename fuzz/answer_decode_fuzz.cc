// Whatever a device (or line noise) sends back must decode to an error text or
// to filled outputs, never to a crash: the frame checks, the split into the
// outputs of any catalogue command, and the status bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/device_status.h"
#include "device/frame.h"
#include "fuzz/fuzz_home.h"

namespace {

std::vector<const tarvo::ComandaDatecs*> AllCommands() {
  tarvo::UseThrowawayHome();
  tarvo::BuildCatalogue();
  std::vector<const tarvo::ComandaDatecs*> commands;
  for (const auto& [code, command] : tarvo::Catalogue()) commands.push_back(command.get());
  return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const tarvo::ComandaDatecs*> commands = AllCommands();
  if (size < 2) return 0;
  tarvo::ComandaDatecs command = *commands[data[0] % commands.size()];
  // The second byte picks the PLU read mode, which changes how commas split.
  if (!command.inputs.Parameters().empty()) command.inputs.Parameters()[0].value = std::string(1, "RFNP"[data[1] % 4]);
  std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string error;
  if (tarvo::DecodeAnswerFrame(command, answer, error)) {
    tarvo::FiscalPrinterStatus status(true);
    status.UpdateFromStatusBytes(command.status_bytes);
    int severity = 0;
    tarvo::CheckPrintingErrors(status, severity, error);
    tarvo::ErrorNumberFromStatus(command.status_bytes, error);
  }
  // The same bytes straight into the answer split.
  tarvo::FillAnswerParameters(command, answer, error);
  return 0;
}
