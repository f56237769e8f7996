#include "device/cash_query.h"

#include "common/text.h"
#include "device/catalogue.h"
#include "device/command_execution.h"

namespace tarvo {

namespace {

// Query mode of command 70: any result code is an answer and nothing is
// printed, so no printing check follows. Restored on every way out.
class CashQueryMode {
 public:
  explicit CashQueryMode(ComandaDatecs& command) : command_(command) {
    command_.AcceptNotPerformed = true;
    command_.CheckPrintingStatus = false;
  }
  ~CashQueryMode() {
    command_.AcceptNotPerformed = false;
    command_.CheckPrintingStatus = true;
  }
  CashQueryMode(const CashQueryMode&) = delete;
  CashQueryMode& operator=(const CashQueryMode&) = delete;

 private:
  ComandaDatecs& command_;
};

}  // namespace

bool QueryCashAmount(Tserial* port, Amount& cash, std::string& error) {
  ComandaDatecs* cash_command = CommandWithCommandCode(70, error);
  if (cash_command == nullptr) return false;
  CashQueryMode query_mode(*cash_command);
  ComandaDatecs* command = nullptr;
  if (!ProcessLine(port, "70,0", command, nullptr, error)) return false;
  if (!Amount::Parse(Trim(command->OutputValue("Cash")), cash)) {
    error = "Cannot obtain CASH amount from fiscal device";
    return false;
  }
  return true;
}

}  // namespace tarvo
