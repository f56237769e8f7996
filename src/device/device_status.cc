/*
 * Decodes the six status bytes of an answer into items numbered byte*10+bit, using a fixed table
 * that gives each item a name, its normal value and whether the operator sees it. A status bound
 * to the list rebuilds the operator's lines whenever new bytes arrive. Free functions extract the
 * error number from the fourth byte. They also turn the item values into the first printing
 * problem found and its severity.
 */
#include "device/device_status.h"

namespace tarvo {

namespace {

// normal is the value the item is expected to hold, and a differing value earns the star in the
// list; shown picks the items that appear in the list.
struct ItemDefinition {
  int number;
  const char* name;
  int normal;
  bool shown;
};

// Numbers run 0–7, 10–17 and so on up to 50–57, one per bit, so numbers such as 8 or 9 have no
// entry and Item throws for them.
constexpr ItemDefinition kItems[] = {
    {0, "Eroare Sintaxa", 0, true},
    {1, "Codul CMD este invalid", 0, true},
    {2, "Ceas real-time nu este sincronizat", 0, true},
    {3, "Afisaj client deconectat", 0, false},
    {4, "Eroare mecanism printare", 0, true},
    {5, "Eroare generala", 0, true},
    {6, "Rezervat", 1, false},
    {7, "", 1, false},
    {10, "Sumele de preaplin", 0, true},
    {11, "Codul CMD nu este permis", 0, true},
    {12, "Reset Memorie", 0, true},
    {13, "", 0, false},
    {14, "", 0, false},
    {15, "Eroare Cutter", 0, true},
    {16, "Parola Gresita", 0, true},
    {17, "", 1, false},
    {20, "Lispa hartie", 0, true},
    {21, "Hartie este aproape terminata", 0, false},
    {22, "Jurnal electronic plin", 0, false},
    {23, "Bon fiscal deschis", 0, true},
    {24, "Jurnal electronic aproape plin", 0, false},
    {25, "Bon nefiscal deschis", 0, true},
    {26, "Printarea permisa", 1, true},
    {27, "", 1, false},
    {30, "", 0, false},
    {31, "", 0, false},
    {32, "", 0, false},
    {33, "", 0, false},
    {34, "", 0, false},
    {35, "", 0, false},
    {36, "", 0, false},
    {37, "", 1, false},
    {40, "Eroare inregistrare in MF", 0, true},
    {41, "Not Used", 1, false},
    {42, "Inregistrare invalida in MF", 0, true},
    {43, "Memoria fiscala < 50 rapoarte Z", 0, true},
    {44, "Memorie fiscala plina", 0, true},
    {45, "Eroare generala memorie fiscala", 0, true},
    {46, "", 1, false},
    {47, "", 1, false},
    {50, "Overflow MF", 0, true},
    {51, "", 0, false},
    {52, "", 0, false},
    {53, "Dispozitivul este fiscalizat", 1, true},
    {54, "TVA setat cel putin o data", 1, false},
    {55, "Nr.Fiscal Setat", 1, true},
    {56, "Device Fiscal is uz", 0, false},
    {57, "", 1, false},
};

}  // namespace

FiscalPrinterStatus::FiscalPrinterStatus(bool bound_to_list) : bound_(bound_to_list) {
  for (const auto& item : kItems) {
    items_[item.number] = FiscalPrinteStatusItem{item.number, item.name, item.normal, 0, item.shown};
  }
}

// Throws StatusError instead of inserting, so a wrong item number fails at once rather than
// silently reading 0.
FiscalPrinteStatusItem& FiscalPrinterStatus::Item(int number) {
  auto it = items_.find(number);
  if (it == items_.end()) throw StatusError("Status Item " + std::to_string(number) + " not found");
  return it->second;
}

const FiscalPrinteStatusItem& FiscalPrinterStatus::Item(int number) const {
  // The const overload reuses the non-const lookup, which only finds and never modifies.
  return const_cast<FiscalPrinterStatus*>(this)->Item(number);
}

void FiscalPrinterStatus::UpdateFromStatusBytes(const std::string& bytes) {
  // When the bytes match the last ones nothing changes and the list is not rebuilt, so
  // ListRebuilds stays the same.
  if (bytes == last_bytes_) return;
  // The size is checked before any bit is written, so a wrong-size answer leaves every value and
  // last_bytes_ as they were.
  if (bytes.size() != 6) throw StatusError("ERROR Status Update : Status Info does not match size 6");
  for (int i = 0; i < 6; ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    // Bit j of byte i goes to item 10*i+j. For example, 0x88 in byte 2 sets items 23 and 27 to 1
    // and items 20–22 and 24–26 to 0.
    for (int j = 0; j < 8; ++j) Item(10 * i + j).value = (byte >> j) & 1;
  }
  if (bound_) RebuildList();
  last_bytes_ = bytes;
}

void FiscalPrinterStatus::RebuildList() {
  list_.clear();
  // The map is ordered by number, so the lines come in item order, starting with byte 0.
  for (const auto& [number, item] : items_) {
    if (!item.shown) continue;
    // For example, item 26 with normal 1 and value 0 becomes " * Printarea permisa", unchecked.
    std::string prefix = item.value != item.normal_value ? " * " : "";
    list_.push_back(StatusListLine{prefix + item.name, item.value == 1});
  }
  ++list_rebuilds_;
}

int ErrorNumberOf(const std::string& status_bytes) {
  // Fewer than four bytes give -1.
  if (status_bytes.size() < 4) return -1;
  // The mask keeps bits 1–6 and drops bits 0 and 7: 0xD3 gives 0x52, which is 82.
  return static_cast<unsigned char>(status_bytes[3]) & 0x7E;
}

bool ErrorNumberFromStatus(const std::string& status_bytes, std::string& error) {
  if (status_bytes.size() < 4) {
    error = "Status does not contain error number";
    return false;
  }
  int number = ErrorNumberOf(status_bytes);
  // On success, error is left as the caller had it.
  if (number == 0) return true;
  error = number == 82 ? "DAILY_Z_REPORT_NOT_PRINTED" : "Undefined Error:" + std::to_string(number);
  return false;
}

PrintingCondition FindPrintingCondition(const FiscalPrinterStatus& status) {
  auto set = [&](int number) { return status.Value(number) == 1; };
  // The checks run in a fixed priority. With both the mechanism error and end of paper set, the
  // mechanism error is the one reported.
  if (set(status_item::kPrintingMechanismError)) return PrintingCondition::kPrintingMechanismError;
  if (set(status_item::kZReportNeeded)) return PrintingCondition::kDailyZNeedsToBePrinted;
  if (set(status_item::kClockNotSynchronised)) return PrintingCondition::kClockNotSynchronized;
  if (set(status_item::kEndOfPaper)) return PrintingCondition::kEndOfPaper;
  if (set(status_item::kCommandNotAllowed)) return PrintingCondition::kNotAllowedCommand;
  // This is the only check on a bit being clear: without the printing-allowed bit a problem is
  // reported, even when a receipt is open.
  if (!set(status_item::kPrintingAllowed)) return PrintingCondition::kPrintingIsNotAllowed;
  if (set(status_item::kGeneralError)) return PrintingCondition::kGeneralError;
  return PrintingCondition::kNone;
}

bool CheckPrintingErrors(const FiscalPrinterStatus& status, int& severity, std::string& error) {
  auto report = [&](std::string text, int level) {
    error = std::move(text);
    severity = level;
    return true;
  };
  // error and severity are written only when a problem is found; for kNone both stay as the caller
  // left them.
  switch (FindPrintingCondition(status)) {
    case PrintingCondition::kPrintingMechanismError:
      return report("ErrorCode:PrintingMechanismError\n#Lipsa hartie sau eroare mecanism printare, "
                    "inlocuiti rola si apasati tasta C pe casa.",
                    kStopPrinting);
    case PrintingCondition::kDailyZNeedsToBePrinted:
      return report("ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z", kWaitAndRetry);
    case PrintingCondition::kClockNotSynchronized:
      return report(
          "ErrorCode:TheRealTimeClockIsNotSynchronized\n#" + status.Item(status_item::kClockNotSynchronised).name,
          kStopPrinting);
    // Here and in the clock case, the instruction line starts with the item's table name, e.g.
    // "Lispa hartie" for item 20.
    case PrintingCondition::kEndOfPaper:
      return report("ErrorCode:EndOfPaper\n#" + status.Item(status_item::kEndOfPaper).name +
                        ". Inlocuiti rola si apasati tasta C pe casa.",
                    kRetryOnce);
    case PrintingCondition::kNotAllowedCommand:
      return report("ErrorCode:NotAllowedCommand\n#Comanda interzisa sau casa nu este in mod conexiune pc, "
                    "\nTasta 'M' pana ajungeti la 'PC' tasta 9 si CLK.",
                    kRetryOnce);
    case PrintingCondition::kPrintingIsNotAllowed:
      // The device is out of PC mode (the same cause and instruction as the
      // refused command above), so it is handled the same way: the operator gets
      // one more chance before the receipt stops, and nothing prints twice. An
      // open receipt changes nothing: the device refuses to print into it just
      // the same, and a command taken for done would leave its line, payment or
      // close missing from a receipt reported as printed.
      return report("ErrorCode:PrintingIsNotAllowed\n#Printarea nu este permisa sau casa nu este in mod "
                    "conexiune pc.\nTasta 'M' pana ajungeti la 'PC' tasta 9 si CLK.",
                    kRetryOnce);
    case PrintingCondition::kGeneralError:
      return report("ErrorCode:GeneralError\n#Eroare Generala", kStopPrinting);
    case PrintingCondition::kNone:
      break;
  }
  return false;
}

bool CheckPrintingErrors(const FiscalPrinterStatus& status, std::string& error) {
  // For callers that need only the text; the severity is computed and then dropped.
  int severity = 0;
  return CheckPrintingErrors(status, severity, error);
}

}  // namespace tarvo
