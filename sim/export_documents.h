// The documents the simulated device hands over for a fiscal-memory export: one XML
// file per Z report of the period and one register of the period listing them, each
// signed by the device (CMS signed-data, DER). The register's file name is the longest.
// Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

#include "device_state.h"

namespace devsim {

struct ExportDocument {
  std::string name;  // file name, ".p7b"
  std::string der;   // the signed file
};

// XML texts (UTF-8), built with libxml2.
std::string ZReportXml(const DeviceState& state, const ZRecord& record);
std::string PeriodRegisterXml(const DeviceState& state, const std::string& period,
                              const std::vector<const ZRecord*>& records);

std::string ZReportFileName(const DeviceState& state, const ZRecord& record);
std::string RegisterFileName(const DeviceState& state, const std::vector<const ZRecord*>& records);

// The signed documents of the period, Z reports first, the register last. False with
// the reason when signing fails.
bool MakeExportDocuments(const DeviceState& state, const std::string& period,
                         const std::vector<const ZRecord*>& records, std::vector<ExportDocument>& documents,
                         std::string& error);

}  // namespace devsim
