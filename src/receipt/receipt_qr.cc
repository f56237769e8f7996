/*
 * Prints a QR code after a fiscal receipt has closed. The receipt number is taken from the closing
 * command's answer, and the device's date and time and its last Z number are read with commands 62
 * and 64. Together with the serial number they form a small JSON text. libqrencode encodes that
 * text, and each dot row of the symbol becomes one logo raster command. QrPrinter then sends the
 * rows, sets the logo height, and prints an empty non-fiscal receipt that carries the logo. It
 * tracks an open receipt and a set logo height so that a failure closes the receipt and resets the
 * height. Nothing happens unless the host's QR setting is on.
 */
#include "receipt/receipt_qr.h"

#include <qrencode.h>

#include <chrono>
#include <cstdio>
#include <new>

#include "common/text.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "device/catalogue.h"
#include "receipt/scan_host.h"

namespace tarvo {

namespace {

// The logo height command with a row count of zero. CleanUp and PrintEmptyNonFiscalReceipt send it
// to undo the height set from the QR's row count.
constexpr const char* kLogoRowsOff = "150,P14\b000";

std::string TwoDigits(int value) { return PadNumber(value, 2); }

std::string CalendarDate(const DeviceDateTime& when) {
  return std::to_string(when.year) + "-" + TwoDigits(when.month) + "-" + TwoDigits(when.day);
}

std::string ClockTime(const DeviceDateTime& when) {
  return TwoDigits(when.hour) + ":" + TwoDigits(when.minute) + ":" + TwoDigits(when.second);
}

// Fourteen digits, year first, with every part zero-padded. This is the date-time part of the
// receipt id.
std::string CompactDateTime(const DeviceDateTime& when) {
  return PadNumber(when.year, 4) + TwoDigits(when.month) + TwoDigits(when.day) + TwoDigits(when.hour) +
         TwoDigits(when.minute) + TwoDigits(when.second);
}

// The serial number comes from the device and is normally plain letters and
// digits; a quote or a backslash in it must still not break the JSON that a
// phone is asked to read.
std::string JsonStringContent(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool ParseAnswerNumber(const ComandaDatecs* command, const char* field, int& value) {
  // False for a null command or for a field that does not parse as an integer after trimming.
  return command != nullptr && ParseInt32(Trim(command->OutputValue(field)), value);
}

// Command 115 with the row number, then each byte of the row as two uppercase hex digits. For
// example, the byte 0xA5 becomes "A5".
std::string RasterRowCommand(int row, const unsigned char (&dots)[kLogoDotsPerRow / 8]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string command = "115," + std::to_string(row) + "\b";
  for (unsigned char byte : dots) {
    command += kHex[byte >> 4];
    command += kHex[byte & 0x0F];
  }
  return command;
}

// The commands of one QR print, each tried once, and the two flags that say
// what the clean-up has to undo.
class QrPrinter {
 public:
  // The run works on a copy of the context with print_qr cleared. The caller's context is not
  // changed.
  explicit QrPrinter(const ReceiptContext& context) : run_(WithoutQr(context)) { run_.SetErrorHandlingMode(true); }

  ReceiptRun& Run() { return run_; }

  bool Execute(const std::string& line, std::string& error) { return run_.ExecuteReceiptLine(line, error); }
  void ExecuteIgnoringResult(const std::string& line) {
    std::string ignored;
    run_.ExecuteReceiptLine(line, ignored);
  }

  // The raster rows and the logo height. Once the height is set, a failure
  // puts it back, or every report and cash slip printed before the next
  // receipt would carry this receipt's code at its head.
  bool SendRaster(const std::vector<std::string>& commands, std::string& error) {
    for (const auto& command : commands) {
      if (!Execute(command, error)) {
        CleanUp();
        return false;
      }
      // logo_set_ is set only once a height command has succeeded. Before that, a failure has no
      // height to reset.
      if (StartsWith(command, "150,P14\b")) logo_set_ = true;
    }
    return true;
  }

  bool PrintEmptyNonFiscalReceipt(std::string& error) {
    // The flag is raised before the first command, so a failure of 38 or 39 also resets the logo
    // height through CleanUp.
    logo_set_ = true;
    ExecuteIgnoringResult("150,P17\b04");
    if (!Execute("38,", error)) return CleanUp();
    receipt_open_ = true;
    if (!Execute("39,", error)) return CleanUp();
    receipt_open_ = false;
    // The receipt is already closed here, so a failure to reset the height is ignored rather than
    // reported.
    ExecuteIgnoringResult(kLogoRowsOff);
    logo_set_ = false;
    return true;
  }

 private:
  static ReceiptContext WithoutQr(ReceiptContext context) {
    context.print_qr = nullptr;
    return context;
  }

  // Errors here are dropped: the caller reports what went wrong first.
  bool CleanUp() {
    if (receipt_open_) ExecuteIgnoringResult("39,");
    if (logo_set_) ExecuteIgnoringResult(kLogoRowsOff);
    receipt_open_ = logo_set_ = false;
    return false;
  }

  ReceiptRun run_;
  bool logo_set_ = false;
  bool receipt_open_ = false;
};

bool PrintQrOn(const ReceiptContext& context) {
  // Without a host there is no setting to read, so no QR is printed.
  if (context.host == nullptr) return false;
  return FlagIsOn(context.host->ReadSetting(setting_key::kPrintQr));
}

}  // namespace

// Zeros are added only on the left, and longer numbers are never cut. 7 at width 4 gives "0007",
// and 12345 at width 4 stays "12345".
std::string PadNumber(long long number, int width) {
  std::string text = std::to_string(number);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string BuildQrText(const std::string& serial, const DeviceDateTime& when, int z_number, int receipt_number) {
  const std::string sf = JsonStringContent(serial);
  // The id joins the escaped serial, the 14-digit date and time, the Z number and the receipt
  // number, each of the last two padded to 4 digits. For Z 12 and receipt 3 the id ends in
  // "00120003".
  const std::string id = sf + CompactDateTime(when) + PadNumber(z_number, 4) + PadNumber(receipt_number, 4);
  return "{\"t\":\"" + CalendarDate(when) + "T" + ClockTime(when) + "\",\"idB\":\"" + id + "\",\"sf\":\"" + sf +
         "\"}";
}

bool ParseDeviceDateTime(const std::string& answer, DeviceDateTime& value, std::string& error) {
  const std::string text = Trim(answer);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Fewer than six parsed fields fail. The answer is day first, and its year gets 2000 added.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &day, &month, &year, &hour, &minute, &second) < 6) {
    error = "Format data/ora Daisy invalid: " + text;
    return false;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year + 2000}, std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // year_month_day::ok rejects days that do not exist in the month, such as day 31 in month 4, or
  // February 29 outside a leap year.
  if (month < 1 || day < 1 || !date.ok()) {
    error = "Data/ora Daisy invalida: ziua " + std::to_string(day) + " luna " + std::to_string(month) + " anul " +
            std::to_string(year + 2000) + " nu este o data calendaristica";
    return false;
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    error = "Data/ora Daisy invalida: " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
            std::to_string(second) + " nu este o ora a zilei";
    return false;
  }
  value = {year + 2000, month, day, hour, minute, second};
  return true;
}

bool ReadDeviceDateTime(ReceiptRun& run, DeviceDateTime& value, std::string& error) {
  std::optional<ComandaDatecs> command;
  if (!run.ExecuteReceiptLine("62,", command, error)) return false;
  const std::string answer = Trim(command->OutputValue("DateTime"));
  if (answer.empty()) {
    error = "Comanda 62 nu a returnat data si ora.";
    return false;
  }
  return ParseDeviceDateTime(answer, value, error);
}

bool ReadCurrentZNumber(ReceiptRun& run, int& z_number, std::string& error) {
  std::optional<ComandaDatecs> command;
  if (!run.ExecuteReceiptLine("64,", command, error)) return false;
  int last = 0;
  if (!ParseAnswerNumber(&*command, "Number", last) || last < 0) {
    error = "Nu pot determina numarul Z curent.";
    return false;
  }
  // Command 64 reports the last closed Z report. The receipt belongs to the one still open, so 41
  // becomes 42.
  z_number = last + 1;
  return true;
}

bool BuildQrMatrix(const std::string& text, TQRMatrix& matrix, std::string& error) {
  // The matrix is reset first, so on every failure path it is left empty.
  matrix = TQRMatrix{};
  if (text.empty()) {
    error = "Textul QR este gol.";
    return false;
  }
  // Internal text is UTF-8 already; 8-bit mode carries its bytes unchanged.
  QRcode* symbol = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L);
  if (symbol == nullptr) {
    error = "Biblioteca QR nu a putut genera codul.";
    return false;
  }
  // Cast before multiplying, so the product is computed in size_t.
  const size_t count = static_cast<size_t>(symbol->width) * symbol->width;
  try {
    matrix.modules.resize(count);
  } catch (const std::bad_alloc&) {
    QRcode_free(symbol);
    matrix = TQRMatrix{};
    error = "Memorie insuficienta pentru matricea QR.";
    return false;
  }
  matrix.width = symbol->width;
  // The low bit of each libqrencode module byte marks a dark module. Modules are stored row by
  // row, width by width.
  for (size_t i = 0; i < count; ++i) matrix.modules[i] = symbol->data[i] & 1;
  QRcode_free(symbol);
  return true;
}

bool BuildQrLogoCommands(const std::string& text, std::vector<std::string>* commands, int& rows,
                         std::string& error) {
  rows = 0;
  if (commands == nullptr) {
    error = "Lista de comenzi Daisy este nula.";
    return false;
  }
  TQRMatrix matrix;
  if (!BuildQrMatrix(text, matrix, error)) return false;
  // Each module becomes kDotsPerModule by kDotsPerModule dots. A symbol taller than kLogoMaxRows
  // is refused before any command is built.
  const int size = kDotsPerModule * matrix.width;
  if (size > kLogoMaxRows) {
    error = "QR-ul nu incape in rasterul logo Daisy.";
    return false;
  }
  // Left margin that centres the symbol in the raster row.
  const int offset = (kLogoDotsPerRow - size) / 2;
  commands->clear();
  for (int r = 0; r < size; ++r) {
    unsigned char dots[kLogoDotsPerRow / 8] = {};
    for (int x = 0; x < matrix.width; ++x) {
      // r / kDotsPerModule repeats each module row kDotsPerModule times.
      if (!matrix.Dark(x, r / kDotsPerModule)) continue;
      for (int c = offset + kDotsPerModule * x; c < offset + kDotsPerModule * (x + 1); ++c) {
        // Dots are packed with the most significant bit first. Column 10 falls in byte 1 with mask
        // 0x80 >> 2, which is 0x20.
        dots[c / 8] |= static_cast<unsigned char>(0x80 >> (c % 8));
      }
    }
    commands->push_back(RasterRowCommand(r, dots));
  }
  rows = size;
  return true;
}

void AddQrPrintCommands(std::vector<std::string>* commands, int rows) {
  if (commands == nullptr) return;
  // The height is the number of raster rows just built. The command "43,L1" follows it.
  commands->push_back("150,P14\b" + std::to_string(rows));
  commands->push_back("43,L1");
}

bool PrintReceiptQr(const ReceiptContext& context, const std::string& device_serial,
                    const ComandaDatecs* close_command, std::string& error) {
  // With QR printing off, the function returns success without checking the close answer.
  if (!PrintQrOn(context)) return true;
  if (close_command == nullptr) {
    error = "Lipseste raspunsul comenzii 56.";
    return false;
  }
  int receipt_number = 0;
  if (!ParseAnswerNumber(close_command, "FiscReceipt", receipt_number) || receipt_number < 0) {
    error = "Nu pot determina numarul bonului fiscal.";
    return false;
  }
  QrPrinter printer(context);
  DeviceDateTime when;
  // The date, time and Z number are read through the printer's own run before any raster command
  // is sent, so a failed read leaves nothing to clean up.
  if (!ReadDeviceDateTime(printer.Run(), when, error)) return false;
  int z_number = 0;
  if (!ReadCurrentZNumber(printer.Run(), z_number, error)) return false;

  std::vector<std::string> commands;
  int rows = 0;
  if (!BuildQrLogoCommands(BuildQrText(device_serial, when, z_number, receipt_number), &commands, rows, error)) {
    return false;
  }
  AddQrPrintCommands(&commands, rows);
  // On failure, SendRaster has already reset the height. The same holds for the empty receipt on
  // the next line.
  if (!printer.SendRaster(commands, error)) return false;
  if (!printer.PrintEmptyNonFiscalReceipt(error)) return false;
  if (context.host != nullptr) {
    context.host->Status("QR Daisy tiparit | Z=" + std::to_string(z_number) + " | Bon=" + std::to_string(receipt_number),
                         StatusKind::kInformation);
  }
  return true;
}

}  // namespace tarvo
