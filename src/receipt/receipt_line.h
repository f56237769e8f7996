// Receipt lines on their way to the device. A line in the FPrint language is
// converted into a command text here, before the device layer sees it (a
// sale of an article the store does not know programs that article first,
// on the same port); any other line already is a command text and goes on
// unchanged.
//
// Thread contract: runs on the thread that holds the device lock and the
// port it is given (null: the configured port), as ProcessLine does: a
// conversion may program an article and reads the VAT rate cache.
#pragma once

#include <optional>
#include <string>

#include "common/amount.h"
#include "common/status.h"
#include "device/catalogue.h"

namespace tarvo {

class Tserial;
class FiscalPrinterStatus;

// The command the line stands for, as CommandBuilder builds it; first and
// second receive the amounts of a sale or subtotal line (zero otherwise).
// A line that cannot be converted or built fails with the conversion's or
// the builder's text and kInvalid, or with the device layer's code when the
// device failed under the conversion (programming an article).
std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, Amount& first,
                                                 Amount& second, Status& failure);
std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, Amount& first,
                                                 Amount& second, std::string& error);
std::optional<ComandaDatecs> BuildReceiptCommand(Tserial* port, const std::string& line, std::string& error);

// ProcessLine for a receipt line; a line that cannot be converted fails as
// one that does not build ("ProcessLine| " + line + " Error:" + why), with
// kInvalid, or with the device layer's code when the device failed under the
// conversion.
bool ProcessReceiptLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                        FiscalPrinterStatus* status, Status& failure);
bool ProcessReceiptLine(Tserial* port, const std::string& line, std::optional<ComandaDatecs>& command,
                        FiscalPrinterStatus* status, std::string& error);
bool ProcessReceiptLine(Tserial* port, const std::string& line, FiscalPrinterStatus* status, std::string& error);

}  // namespace tarvo
