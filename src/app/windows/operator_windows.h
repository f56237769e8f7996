// The operator functions' windows and buttons, owned together by the core.
//
// Thread contract: main thread only.
#pragma once

#include "app/windows/cash_window_unit.h"
#include "app/windows/export_window_unit.h"
#include "app/windows/final_export_window_unit.h"
#include "app/windows/mail_server_window_unit.h"
#include "app/windows/mail_tab_unit.h"
#include "app/windows/report_buttons.h"
#include "app/windows/reports_window_unit.h"
#include "app/windows/vat_tab_unit.h"

namespace tarvo {

// Holds each operator unit by value. Members are built in declaration order, not in the
// initializer list's order, and mail is default-built without the core.
struct OperatorWindows {
  explicit OperatorWindows(App& app)
      : report_buttons(app), reports(app), cash(app), vat(app), mail_server(app), export_xml(app), final_export(app) {
    // The callback captures this, so a copy of the struct would still show exports in the
    // original's final_export.
    export_xml.SetFinalWindow(
        [this](const std::string& folder, const std::string& name) { final_export.Show(folder, name); });
  }

  // Every unit registers with the same registry; final_export's Register also makes its timer on
  // the main loop.
  void Register(ConsoleRegistry& registry) {
    report_buttons.Register(registry);
    reports.Register(registry);
    cash.Register(registry);
    vat.Register(registry);
    mail.Register(registry);
    mail_server.Register(registry);
    export_xml.Register(registry);
    final_export.Register(registry);
  }

  ReportButtons report_buttons;
  ReportsWindowUnit reports;
  CashWindowUnit cash;
  VatTabUnit vat;
  MailTabUnit mail;
  MailServerWindowUnit mail_server;
  ExportWindowUnit export_xml;
  FinalExportWindowUnit final_export;
};

}  // namespace tarvo
