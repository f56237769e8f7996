// The operator console's page script. Each window or panel of the console is
// its own module under js/; js/link.js polls the driver's state, draws them
// and sends their actions back.
import { start } from './js/link.js';
import * as tray from './js/tray.js';
import * as connection from './js/connection.js';
import * as driver from './js/driver.js';
import * as journal from './js/journal.js';
import * as functions from './js/functions.js';
import * as settings from './js/settings.js';
import * as cif from './js/cif.js';
import * as qr from './js/qr.js';
import * as autoDetect from './js/auto_detect.js';
import * as operations from './js/operations.js';
import * as vat from './js/vat.js';
import * as reports from './js/reports.js';
import * as exportXml from './js/export_xml.js';
import * as finalExport from './js/final_export.js';
import * as cash from './js/cash.js';
import * as mail from './js/mail.js';
import * as mailServer from './js/mail_server.js';
import * as printOrigins from './js/print_origins.js';
import * as update from './js/update.js';

// Drawn in this order on every answer: the dialogs the driver keeps open
// stack the same way (auto-detect under reports, reports under cash); the
// question about a site that wants to print comes over them all.
start([
  tray,
  connection,
  driver,
  journal,
  functions,
  settings,
  cif,
  qr,
  autoDetect,
  operations,
  vat,
  reports,
  exportXml,
  finalExport,
  cash,
  mail,
  mailServer,
  printOrigins,
  update,
]);
