// The driver's own QR code after a fiscal receipt: a short JSON text naming
// the receipt (device date and time, serial number, Z and receipt numbers),
// drawn into the device's logo raster and printed at the head of an empty
// non-fiscal receipt. It comes on top of the code the device prints itself.
//
// Thread contract: PrintReceiptQr, ReadDeviceDateTime and ReadCurrentZNumber
// run on the scan thread inside a receipt run, with the device lock held and
// the loop's port open. Everything else here is pure and safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "receipt/receipt_run.h"

namespace tarvo {

struct ComandaDatecs;

// The device clock, as command 62 reports it.
struct DeviceDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// QR modules, row-major (x + y * width), 1 for dark. No quiet zone: the
// device's blank margins around the logo give the symbol its border.
struct TQRMatrix {
  int width = 0;
  std::vector<unsigned char> modules;

  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < width && modules[x + static_cast<size_t>(y) * width] == 1;
  }
};

// The logo raster of the device: 384 dots a row, at most 144 rows.
constexpr int kLogoDotsPerRow = 384;
constexpr int kLogoMaxRows = 144;
constexpr int kDotsPerModule = 3;

// Prints the QR code of the receipt that close_command (the executed "56,",
// or null when its answer is missing) just closed; a no-op while PrintQr is
// off. Every command is tried once, without the retry policy: whatever
// happens here, the fiscal receipt is already closed and must stay valid.
bool PrintReceiptQr(const ReceiptContext& context, const std::string& device_serial,
                    const ComandaDatecs* close_command, std::string& error);

// "62," and its DateTime answer, read as "dd-mm-yy HH:MM:SS".
bool ReadDeviceDateTime(ReceiptRun& run, DeviceDateTime& value, std::string& error);
bool ParseDeviceDateTime(const std::string& answer, DeviceDateTime& value, std::string& error);
// "64," gives the last Z report; the day's receipts belong to the next one.
bool ReadCurrentZNumber(ReceiptRun& run, int& z_number, std::string& error);

std::string BuildQrText(const std::string& serial, const DeviceDateTime& when, int z_number, int receipt_number);
// At least width characters, "0" in front; a longer number stays whole.
std::string PadNumber(long long number, int width);

bool BuildQrMatrix(const std::string& text, TQRMatrix& matrix, std::string& error);
// Replaces commands with one "115," row command per raster row; rows is the
// raster height. Fails before touching the list when the symbol is too big.
bool BuildQrLogoCommands(const std::string& text, std::vector<std::string>* commands, int& rows,
                         std::string& error);
// The two commands that make the first rows of the raster the printed logo.
void AddQrPrintCommands(std::vector<std::string>* commands, int rows);

}  // namespace tarvo
