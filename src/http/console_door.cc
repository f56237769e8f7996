/*
 * Builds the door page as fixed HTML around the open command, with the command escaped into the
 * pre element. ConsoleApi::Door adds the headers.
 */
#include "http/console_door.h"

namespace tarvo {

namespace {

// Replaces the five characters that HTML treats specially, so the command shows as text inside the
// pre element. For example, "a<b" becomes "a&lt;b". All other bytes, including UTF-8, pass through
// unchanged.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

const char* const kBefore = R"(<!DOCTYPE html>
<html lang="ro">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarvo - consola operatorului</title>
<link rel="icon" href="data:,">
<style>
body { font: 16px/1.45 system-ui, "DejaVu Sans", Arial, sans-serif; background: #f0f0f0; margin: 0; }
main { max-width: 40em; margin: 3em auto; padding: 1.5em 2em; background: #fff; border: 1px solid #c3c3c3; }
h1 { font-size: 1.4em; margin-top: 0; color: #1f3b5a; }
pre { background: #1f3b5a; color: #fff; padding: .6em 1em; white-space: pre-wrap; word-break: break-all; }
</style>
</head>
<body>
<main id="console-door">
<h1>Consola Tarvo</h1>
<p>Consola este doar pentru operatorul casei de marcat. Pentru a o deschide, rulati intr-un terminal, cu contul operatorului:</p>
<pre id="open-command">)";

const char* const kAfter = R"(</pre>
<p>Comanda deschide consola in browser sau afiseaza adresa ei (http://127.0.0.1:.../?token=...), pe care o deschideti in acest browser. Browserul ramane apoi conectat pana il inchideti sau pana cand Tarvo este pornit din nou.</p>
<p>Daca fisierul console.link nu poate fi citit, rugati administratorul sa adauge contul operatorului in grupul programului Tarvo.</p>
</main>
</body>
</html>
)";

}  // namespace

HttpResponse ConsoleDoorPage(const std::string& open_command) {
  // The header list is left empty here because ConsoleApi::Door supplies the page headers.
  return HttpResponse{200, "text/html; charset=utf-8", {}, kBefore + EscapeHtml(open_command) + kAfter};
}

}  // namespace tarvo
