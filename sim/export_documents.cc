/*
 * Builds the XML for one Z report and for a period register, then signs each into a DER file named
 * from the device's serial and the Z numbers. MakeExportDocuments drives the work: it signs each
 * record's ZReportXml with the device's export key and certificate, then adds a register from
 * PeriodRegisterXml last. The register lists each Z under the same file name ZReportFileName gives
 * it. Amounts go through FormatMoney, and a small Writer owns the libxml2 text writer and its
 * memory buffer.
 */
#include "export_documents.h"

#include <libxml/xmlwriter.h>

#include <cstdio>
#include <memory>

#include "decimal.h"
#include "device_identity.h"

namespace devsim {
namespace {

// Index 0 is the group written with rate 0.00. Indexes 1 to 4 pair with vat_rates[0] to
// vat_rates[3].
const char* const kGroupNames[kGroupCount] = {"Scutit", "A", "B", "C", "D"};
// Indexed by payment mode minus 1. The "-" slot belongs to mode 2, which ZReportXml skips.
const char* const kPaymentNames[kPaymentModes] = {"Card",     "-",       "Numerar",       "Tichete masa", "Tichete valorice",
                                                  "Voucher",  "Credit",  "Plata moderna", "Alte metode"};

// A small owner of an xmlTextWriter writing into a buffer.
class Writer {
 public:
  // The writer writes into buffer_, so buffer_ must outlive it, and the destructor frees them in
  // that order.
  Writer() : buffer_(xmlBufferCreate()), writer_(xmlNewTextWriterMemory(buffer_, 0)) {
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
  }
  ~Writer() {
    if (writer_) xmlFreeTextWriter(writer_);
    xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start(const char* element) { xmlTextWriterStartElement(writer_, Name(element)); }
  void End() { xmlTextWriterEndElement(writer_); }
  void Attribute(const char* name, const std::string& value) {
    xmlTextWriterWriteAttribute(writer_, Name(name), Name(value.c_str()));
  }
  void Element(const char* name, const std::string& value) {
    xmlTextWriterWriteElement(writer_, Name(name), Name(value.c_str()));
  }
  // The writer is freed before the buffer is read, so all pending output reaches the buffer.
  // Finish is meant to be called once; afterwards the destructor frees only the buffer.
  std::string Finish() {
    xmlTextWriterEndDocument(writer_);
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
  }

 private:
  // Only reinterprets the pointer and copies nothing, so the text must stay alive through the
  // libxml2 call.
  static const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

void DeviceElement(Writer& w, const DeviceState& state) {
  w.Start("Dispozitiv");
  w.Attribute("SerieFiscala", state.serial_number);
  w.Attribute("CodFiscal", state.fiscal_code);
  w.End();
}

// Sums every group total, group 0 included: for record 2 that is 100 + 2000 + 250 + 0 + 0 = 2350.
std::int64_t Total(const ZRecord& record) {
  std::int64_t total = 0;
  for (auto value : record.totals) total += value;
  return total;
}

// Pads to at least width digits and never cuts: 2 at width 4 gives "0002", and 12345 stays
// "12345".
std::string ZeroPadded(int value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

std::string ZReportXml(const DeviceState& state, const ZRecord& record) {
  Writer w;
  w.Start("RaportZ");
  DeviceElement(w, state);
  w.Element("NumarZ", std::to_string(record.number));
  w.Element("DataOra", record.time);
  w.Start("Totaluri");
  for (int g = 0; g < kGroupCount; ++g) {
    w.Start("Grupa");
    w.Attribute("Nume", kGroupNames[g]);
    // Group 0 gets 0.00. Group g reads vat_rates[g - 1], so group A with 1900 shows 19.00.
    w.Attribute("CotaTVA", g == 0 ? "0.00" : FormatMoney(record.vat_rates[static_cast<size_t>(g - 1)]));
    w.Attribute("Total", FormatMoney(record.totals[static_cast<size_t>(g)]));
    w.End();
  }
  w.End();
  w.Element("Total", FormatMoney(Total(record)));
  w.Element("BonuriFiscale", std::to_string(record.fiscal_receipts));
  w.Element("IntrariNumerar", FormatMoney(record.cash_in));
  w.Element("IesiriNumerar", FormatMoney(record.cash_out));
  w.Start("Plati");
  // Modes count from 1, so payments[mode - 1] is the slot: mode 3 reads payments[2].
  for (int mode = 1; mode <= kPaymentModes; ++mode) {
    if (mode == 2) continue;  // not a payment mode of this device
    w.Start("Plata");
    w.Attribute("Mod", std::to_string(mode));
    w.Attribute("Nume", kPaymentNames[mode - 1]);
    w.Attribute("Suma", FormatMoney(record.payments[static_cast<size_t>(mode - 1)]));
    w.End();
  }
  w.End();
  w.End();
  return w.Finish();
}

std::string PeriodRegisterXml(const DeviceState& state, const std::string& period,
                              const std::vector<const ZRecord*>& records) {
  Writer w;
  w.Start("RegistruPerioada");
  w.Attribute("Perioada", period);
  DeviceElement(w, state);
  std::int64_t total = 0;
  // Each entry names its Z file with ZReportFileName, so the register points at exactly the files
  // MakeExportDocuments writes. The grand total sums each record's Total.
  for (const ZRecord* record : records) {
    w.Start("RaportZ");
    w.Attribute("NumarZ", std::to_string(record->number));
    w.Attribute("DataOra", record->time);
    w.Attribute("Total", FormatMoney(Total(*record)));
    w.Attribute("Fisier", ZReportFileName(state, *record));
    w.End();
    total += Total(*record);
  }
  w.Element("NumarRapoarteZ", std::to_string(records.size()));
  w.Element("Total", FormatMoney(total));
  w.End();
  return w.Finish();
}

std::string ZReportFileName(const DeviceState& state, const ZRecord& record) {
  return "Z_" + ZeroPadded(record.number, 4) + "_" + state.serial_number + ".p7b";
}

// front and back must exist, so records must not be empty. The name uses the first and last
// records in list order, not the lowest and highest numbers.
std::string RegisterFileName(const DeviceState& state, const std::vector<const ZRecord*>& records) {
  // Longer than any Z report's name: "Registru_" alone outweighs "Z_".
  return "Registru_perioada_" + state.serial_number + "_Z" + ZeroPadded(records.front()->number, 4) + "_Z" +
         ZeroPadded(records.back()->number, 4) + ".p7b";
}

bool MakeExportDocuments(const DeviceState& state, const std::string& period,
                         const std::vector<const ZRecord*>& records, std::vector<ExportDocument>& documents,
                         std::string& error) {
  // Cleared first, so the caller never sees documents from an earlier call. An empty list gives no
  // files and no register, and still returns true.
  documents.clear();
  if (records.empty()) return true;
  const DeviceIdentity identity{state.export_key, state.export_certificate};
  for (const ZRecord* record : records) {
    ExportDocument document{ZReportFileName(state, *record), {}};
    // The first signing failure returns false with error set, leaving the Z documents signed so
    // far in documents.
    if (!SignDocument(identity, ZReportXml(state, *record), document.der, error)) return false;
    documents.push_back(std::move(document));
  }
  // The register is always the last document: records 1 to 3 give three Z files, then
  // Registru_perioada_<serial>_Z0001_Z0003.p7b.
  ExportDocument register_document{RegisterFileName(state, records), {}};
  if (!SignDocument(identity, PeriodRegisterXml(state, period, records), register_document.der, error)) {
    return false;
  }
  documents.push_back(std::move(register_document));
  return true;
}

}  // namespace devsim
