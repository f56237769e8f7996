"""The final export window end to end: the real tarvo with the simulated
device's export library and the stand-in DUKIntegrator, a real SMTP server
(aiosmtpd) on loopback. After a manual month export the export folder holds
the ZIP and the signable declaration; the console serves exactly those files
(only with the run's token, only to its own Host, nothing outside the folder)
and mails the folder, byte for byte; with the server down the status line turns
red with the sender's error and the mail stays queued.

Run under /usr/bin/python3 (Debian's python3-aiosmtpd):
    final_export_test.py --tarvo PATH --devsim PATH --export-library PATH --duk-jar PATH [unittest arguments]
"""
import base64
import datetime
import http.client
import os
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devsim import DevSim, previous_month  # noqa: E402
from driver import (Console, install_duk_standin, parse_binaries, read_home, set_duk_standin_mode,  # noqa: E402
                    wait_for)
from smtp_server import SmtpTestServer  # noqa: E402
from update_test import UpdateService  # noqa: E402

ARGS = None
SENDER = "rapoarte@magazin-demo.ro"
PASSWORD = "Parola-Export-311"
SUBJECT = "Magazin Demo Casa 1"
RECIPIENT = "contabil@firma-demo.ro"
PDF = "A4200_De_Semnat.p7b.pdf"


class ExportHome(unittest.TestCase):
    """tarvo with its driver started on the simulator, the export library, the
    stand-in DUK tool and a mail server."""

    def extra_settings(self):
        """Lines for settings.ini beside the export's own."""
        return []

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tarvo-final-")
        device = os.path.join(self.folder.name, "device")
        os.makedirs(device)
        self.sim = DevSim(ARGS.devsim, device)
        self.month_start, _ = previous_month(datetime.date.today())
        records = [{"number": n, "time": (self.month_start + datetime.timedelta(days=n)).isoformat() + "T21:00:00",
                    "totals": [0, 1000 * n, 0, 0, 0], "vat_rates": [1900, 900, 500, 10002], "fiscal_receipts": 1,
                    "cash_in": 0, "cash_out": 0, "payments": [1000 * n, 0, 0, 0, 0, 0, 0, 0, 0]} for n in (1, 2)]
        self.sim.control(op="patch_state", patch={"fiscal_memory": records})
        self.server = SmtpTestServer(user=SENDER, password=PASSWORD).start()
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.home)
        lines = ["[Brannic]", "SerialComPort=" + self.sim.link, "ExportLibrary=" + ARGS.export_library,
                 "SMTP_USE_OWN_SERVER=1", "SMTP_SERVER=127.0.0.1", "SMTP_PORT=%d" % self.server.port,
                 "SMTP_USER_NAME=" + SENDER, "SMTP_PASSWORD=" + PASSWORD, "EMailSubject=" + SUBJECT,
                 *self.extra_settings(),
                 "NrOfEmailAddresses=1", "[EMail0]", "Address=" + RECIPIENT, "ZActive=1", "ExportAnaf=0"]
        with open(os.path.join(self.home, "settings.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        install_duk_standin(self.home, ARGS.duk_jar)
        self.output = open(os.path.join(self.home, "tarvo.out"), "w")
        self.process = subprocess.Popen([ARGS.tarvo, "run", "--home", self.home, "--http-port", "0",
                                         "AUTO_START_REZIDENT"], stdout=self.output, stderr=subprocess.STDOUT)
        self.assertTrue(wait_for(lambda: "Initializare cu succes, scanare pornita" in self.read("tarvo.out"), 120),
                        self.read("tarvo.out"))
        self.console = Console(self.home)
        self.console.new_messages()

    def tearDown(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()  # a hung exit is the test's failure, not a reason to leave it running
                self.process.wait()
        self.output.close()
        self.server.stop()
        self.sim.stop()
        self.folder.cleanup()

    def read(self, *parts):
        return read_home(self.home, *parts)

    def start_export(self):
        """A manual month export into Exporturi, up to the DUK tool's run."""
        console = self.console
        self.assertTrue(console.action("export_open")["ok"])
        self.assertTrue(console.action("export_set", month=self.month_start.month, year=self.month_start.year)["ok"])
        self.assertTrue(console.action("export_start")["ok"])
        state = console.wait(lambda s: s["export_xml"] and s["export_xml"]["choosing_folder"], timeout=60)
        self.assertTrue(console.action("export_folder", folder=state["export_xml"]["folder_default"])["ok"])

    def export_month(self):
        """A manual month export into Exporturi; returns the final window's view."""
        console = self.console
        self.start_export()
        state = console.wait(lambda s: s.get("final_export") is not None, timeout=120)
        self.assertIsNone(state["export_xml"], console.new_messages())
        self.assertEqual(console.new_messages(), [])
        return state["final_export"]

    def fetch(self, query, host=None):
        connection = http.client.HTTPConnection(self.console.host, self.console.port, timeout=30)
        try:
            connection.request("GET", "/api/v1/console/file?" + query,
                               headers={"Host": host or "%s:%d" % (self.console.host, self.console.port)})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def file_query(self, name, folder=None, token=None, **extra):
        return urlencode({"source": "export", "folder": folder or self.name, "name": name,
                          "token": self.console.token if token is None else token, **extra})

    def tool_processes(self):
        """The processes running this home's DUK tool (the stand-in's java)."""
        jar = os.path.join(self.home, "DUK", "DUKIntegrator.jar").encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(os.path.join("/proc", pid, "cmdline"), "rb") as f:
                    if jar in f.read():
                        found.append(int(pid))
            except OSError:
                pass  # ended meanwhile
        return found


class FinalExport(ExportHome):
    def test_the_export_folder_is_served_and_mailed(self):
        view = self.export_month()
        self.name = "Export_XML_Luna_%02d_%d" % (self.month_start.month, self.month_start.year)
        folder = os.path.join(self.home, "Exporturi", self.name)
        self.assertEqual(view["folder"], folder)
        self.assertEqual(sorted(os.listdir(folder)), [PDF, self.name + ".zip"])
        self.assertEqual(view["addresses"], [RECIPIENT])
        self.assertEqual((view["address"], view["send_enabled"], view["send_caption"]),
                         ("", False, "Introduceti o adresa de Email valida"))
        self.assertTrue(view["pdf_present"])

        self.assertTrue(self.console.action("final_export_open_folder")["ok"])
        files = self.console.state()["final_export"]["files"]
        self.assertEqual([f["name"] for f in files], [PDF, self.name + ".zip"])

        with open(os.path.join(folder, self.name + ".zip"), "rb") as f:
            zip_bytes = f.read()
        with open(os.path.join(folder, PDF), "rb") as f:
            pdf_bytes = f.read()
        status, headers, body = self.fetch(self.file_query(self.name + ".zip"))
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/zip", zip_bytes))
        self.assertEqual(headers["Content-Disposition"],
                         'attachment; filename="%s.zip"; filename*=UTF-8\'\'%s.zip' % (self.name, self.name))
        status, headers, body = self.fetch(self.file_query(PDF, view="1"))
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/pdf", pdf_bytes))
        self.assertTrue(headers["Content-Disposition"].startswith('inline; filename="%s"' % PDF))

        refused = [
            ("no token", self.file_query(PDF, token=""), None, 403),
            ("wrong token", self.file_query(PDF, token="0" * 32), None, 403),
            ("rebinding host", self.file_query(PDF), "attacker.example:%d" % self.console.port, 403),
            ("up and out", self.file_query("../../settings.ini"), None, 404),
            ("a sibling folder", self.file_query("../Export_XML_Z1_Z1/x.zip"), None, 404),
            ("absolute path", self.file_query(os.path.join(self.home, "settings.ini")), None, 404),
            ("folder escape", self.file_query("settings.ini", folder=".."), None, 404),
            ("folder by path", self.file_query("settings.ini", folder=self.home), None, 404),
            ("unknown source", self.file_query(PDF).replace("source=export", "source=home"), None, 404),
            ("a folder's own name", self.file_query(""), None, 404),
        ]
        for what, query, host, expected in refused:
            status, headers, body = self.fetch(query, host)
            self.assertEqual(status, expected, what)
            self.assertNotIn(b"PASSWORD", body.upper(), what)

        self.assertTrue(self.console.action("final_export_address", address=RECIPIENT)["ok"])
        view = self.console.state()["final_export"]
        self.assertEqual((view["send_enabled"], view["send_caption"]), (True, "Trimite declaratia prin Email"))
        self.assertTrue(self.console.action("final_export_send")["ok"])
        state = self.console.wait(lambda s: s["final_export"]["status_colour"] == "green", timeout=45)
        view = state["final_export"]
        self.assertEqual(view["status"], "Email trims cu succes catre " + RECIPIENT)
        self.assertEqual((view["address"], view["send_enabled"]), ("", False))
        self.assertTrue(self.server.wait_for_messages(1, timeout=5))
        message = self.server.messages[0].message
        self.assertEqual(str(message["Subject"]), SUBJECT + " Export A4200 XML " + self.name)
        self.assertEqual(message.get_body(preferencelist=("plain",)).get_content().strip(),
                         "In atasament gasiti exportul XML casa de marcat " + self.name)
        attachments = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
        self.assertEqual(attachments, {self.name + ".zip": zip_bytes, PDF: pdf_bytes})

        self.assertTrue(self.console.action("final_export_close")["ok"])
        self.assertIsNone(self.console.state()["final_export"])

    def test_with_the_server_down_the_status_turns_red_and_the_mail_stays_queued(self):
        self.server.stop()
        self.export_month()
        self.assertTrue(self.console.action("final_export_address", address=RECIPIENT)["ok"])
        self.assertTrue(self.console.action("final_export_send")["ok"])
        seen = set()

        def red():
            view = self.console.state()["final_export"]
            seen.add(view["status"])
            return view["status_colour"] == "red"
        self.assertTrue(wait_for(red, timeout=45, interval=0.1))
        view = self.console.state()["final_export"]
        self.assertTrue(view["status"].startswith("Eroare: ERROR:"), view["status"])
        self.assertIn("connect", view["status"].lower())
        self.assertTrue(view["send_enabled"])
        self.assertEqual(view["address"], RECIPIENT)
        waiting = "Se trimite mail catre " + RECIPIENT
        self.assertTrue(seen & {waiting + " .", waiting + " ..", waiting + " ..."}, seen)
        outbox = os.listdir(os.path.join(self.home, "Mail", "OutBox"))
        self.assertEqual(len(outbox), 1, outbox)
        self.assertTrue(outbox[0].startswith("Export_XML_Luna_"), outbox)

    def test_an_address_refused_for_good_turns_red_with_the_servers_reply(self):
        self.server.refused_recipients[RECIPIENT.lower()] = "550 5.1.1 Adresa destinatarului nu exista"
        self.export_month()
        self.assertTrue(self.console.action("final_export_address", address=RECIPIENT)["ok"])
        self.assertTrue(self.console.action("final_export_send")["ok"])
        state = self.console.wait(lambda s: s["final_export"]["status_colour"] in ("red", "green"), timeout=45)
        view = state["final_export"]
        self.assertEqual(view["status_colour"], "red", view["status"])
        self.assertTrue(view["status"].startswith("Eroare: "), view["status"])
        self.assertIn("550 5.1.1 Adresa destinatarului nu exista", view["status"])
        self.assertEqual((view["address"], view["send_enabled"]), (RECIPIENT, True))
        self.assertEqual(os.listdir(os.path.join(self.home, "Mail", "OutBox")), [])
        errorbox = os.listdir(os.path.join(self.home, "Mail", "ErrorBox"))
        self.assertEqual(len(errorbox), 1, errorbox)
        self.assertTrue(errorbox[0].startswith("Export_XML_Luna_"), errorbox)
        self.assertEqual(self.server.messages, [])

    def test_a_program_stopped_while_the_duk_tool_runs_ends_it_at_once(self):
        set_duk_standin_mode(self.home, "sleep")  # the tool would run into its 40 s limit
        self.start_export()
        self.assertTrue(wait_for(self.tool_processes, timeout=60), self.read("tarvo.out"))
        asked = time.monotonic()
        self.process.terminate()  # as a service manager stops it
        self.process.wait(timeout=60)
        self.assertLess(time.monotonic() - asked, 15, "the exit waited for the tool")
        self.assertEqual(self.tool_processes(), [], "the DUK tool outlives the program")


class ExitDuringADukDownload(ExportHome):
    """The DUK updater downloading an archive over a line that has gone silent."""

    def extra_settings(self):
        self.service_folder = tempfile.TemporaryDirectory(prefix="tarvo-duk-service-")
        self.service = UpdateService(self.service_folder.name)
        self.service.serve("services/DUK/DUK.versions", b"DUK_tool=7\r\n")
        self.archive = self.service.serve("services/DUK/tool.rar", os.urandom(256 * 1024))
        with open(self.archive + ".hold", "w"):
            pass  # half is sent, then nothing until the marker goes
        return ["UPDATESERVICEURL=" + self.service.url,
                "UPDATEPUBLICKEY=" + base64.b64encode(bytes(range(32))).decode()]

    def tearDown(self):
        super().tearDown()
        if os.path.exists(self.archive + ".hold"):
            os.remove(self.archive + ".hold")
        self.service.stop()
        self.service_folder.cleanup()

    def test_the_export_validates_meanwhile_and_the_program_ends_without_waiting_for_either(self):
        self.assertTrue(wait_for(lambda: "GET /services/DUK/tool.rar\n" in self.service.requests(), 60),
                        self.service.requests())
        set_duk_standin_mode(self.home, "sleep")  # the tool runs until stopped
        self.start_export()
        self.console.wait(lambda s: s["export_xml"] and s["export_xml"]["making_pdf"], timeout=60)
        # The service holds the archive back for a minute at most: well before, the tool runs.
        self.assertTrue(wait_for(self.tool_processes, 20), "the DUK tool waited for the download")
        self.assertNotIn("tool.rar.sig", self.service.requests(), "the download is still held up")
        self.process.terminate()  # as a service manager stops it
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the exit waited for the download")
        self.assertEqual(self.tool_processes(), [])


def main():
    global ARGS
    ARGS, rest = parse_binaries("--export-library", "--duk-jar")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
