#include "device/cash_query.h"

#include "common/text.h"
#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/command_execution.h"

namespace tarvo {

bool QueryCashAmount(Tserial* port, Amount& cash, Status& failure) {
  std::string error;
  std::optional<ComandaDatecs> command = CommandBuilder("70,0", error);
  if (!command) {
    failure = Status(StatusCode::kInvalid, error);
    return false;
  }
  // Query mode: any result code is an answer and nothing is printed, so no
  // printing check follows. It is this execution's own copy that changes.
  command->AcceptNotPerformed = true;
  command->CheckPrintingStatus = false;
  const bool ok = port != nullptr ? ExecuteCommand(*port, *command, nullptr, failure)
                                  : ExecuteCommandOnConfiguredPort(*command, nullptr, failure);
  if (!ok) return false;
  if (!Amount::Parse(Trim(command->OutputValue("Cash")), cash)) {
    failure = Status(StatusCode::kInvalid, "Cannot obtain CASH amount from fiscal device");
    return false;
  }
  return true;
}

bool QueryCashAmount(Tserial* port, Amount& cash, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return QueryCashAmount(port, cash, failure); });
}

}  // namespace tarvo
