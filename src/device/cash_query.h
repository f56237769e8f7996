// The cash amount query: how much cash the device's drawer holds.
//
// Thread contract: runs on the thread that holds the device lock and the open
// port (null: the configured port, opened and closed for the query).
#pragma once

#include <string>

#include "common/amount.h"
#include "common/status.h"

namespace tarvo {

class Tserial;

// A failure carries the device layer's code (as ExecuteCommand); an answer
// without a readable amount is kInvalid.
bool QueryCashAmount(Tserial* port, Amount& cash, Status& failure);
bool QueryCashAmount(Tserial* port, Amount& cash, std::string& error);

}  // namespace tarvo
