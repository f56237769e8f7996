"""What follows a Z report, end to end: the real tarvo with its driver started on
tarvo-devsim, a real SMTP server (aiosmtpd) on loopback, the simulated device's
export library plugged in by its setting. A Z from the console reaches the
inbox as its report text; the first Z of a month sends last month's signed
export (or says there was no Z report in it), once. The program's day comes
from its test-only TARVO_TEST_TODAY and the device's from set_clock.

Run under /usr/bin/python3 (Debian's python3-aiosmtpd):
    z_mail_test.py --tarvo PATH --devsim PATH --export-library PATH [unittest arguments]
"""
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devsim import DevSim  # noqa: E402
from driver import (Console, install_duk_standin, parse_binaries, read_home, set_duk_standin_mode,  # noqa: E402
                    wait_for)
from smtp_server import SmtpTestServer  # noqa: E402

ARGS = None
SENDER = "rapoarte@magazin-demo.ro"
PASSWORD = "Parola-Z-8812"
SUBJECT = "Magazin Demo Casa 1"
TODAY = "2024-04-01"


def record(number, day, total):
    return {"number": number, "time": day + "T21:00:00", "totals": [0, total, 0, 0, 0],
            "vat_rates": [1900, 900, 500, 10002], "fiscal_receipts": 1, "cash_in": 0, "cash_out": 0,
            "payments": [total, 0, 0, 0, 0, 0, 0, 0, 0]}


def money(bani):
    return "%d.%02d" % divmod(bani, 100)


def words(line):
    return " ".join(line.split())


class ZStepsCase(unittest.TestCase):
    def start(self, recipients, fiscal_memory, delay="4"):
        self.folder = tempfile.TemporaryDirectory(prefix="tarvo-zmail-")
        device = os.path.join(self.folder.name, "device")
        os.makedirs(device)
        self.sim = DevSim(ARGS.devsim, device)
        self.sim.control(op="set_clock", time=TODAY + "T20:00:00")
        self.sim.control(op="patch_state", patch={"fiscal_memory": fiscal_memory})
        self.server = SmtpTestServer(user=SENDER, password=PASSWORD).start()
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.home)
        lines = ["[Brannic]", "SerialComPort=" + self.sim.link, "ExportLibrary=" + ARGS.export_library,
                 "SMTP_USE_OWN_SERVER=1", "SMTP_SERVER=127.0.0.1", "SMTP_PORT=%d" % self.server.port,
                 "SMTP_USER_NAME=" + SENDER, "SMTP_PASSWORD=" + PASSWORD, "EMailSubject=" + SUBJECT,
                 "ZOperationsMinutesDelay=" + delay, "NrOfEmailAddresses=%d" % len(recipients)]
        for i, (address, z_active, export_anaf) in enumerate(recipients):
            lines += ["[EMail%d]" % i, "Address=" + address, "ZActive=%d" % z_active, "ExportAnaf=%d" % export_anaf]
        with open(os.path.join(self.home, "settings.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        install_duk_standin(self.home, ARGS.duk_jar)
        self.output = open(os.path.join(self.home, "tarvo.out"), "w")
        env = dict(os.environ, TARVO_TEST_TODAY=TODAY)
        self.process = subprocess.Popen([ARGS.tarvo, "run", "--home", self.home, "--http-port", "0",
                                         "AUTO_START_REZIDENT"], stdout=self.output, stderr=subprocess.STDOUT,
                                        env=env)
        self.assertTrue(wait_for(lambda: "Initializare cu succes, scanare pornita" in self.read("tarvo.out"), 120),
                        self.read("tarvo.out"))
        self.console = Console(self.home)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.output.close()
        self.server.stop()
        self.sim.stop()
        self.assertNotIn(PASSWORD, self.read("error.log"))
        self.folder.cleanup()

    def read(self, *parts):
        return read_home(self.home, *parts)

    def run_report(self, command):
        before = len(self.sim.state()["fiscal_memory"])
        self.assertTrue(self.console.action(command)["ok"])
        return before

    def z_report(self):
        before = self.run_report("report_z")
        self.assertTrue(wait_for(lambda: len(self.sim.state()["fiscal_memory"]) == before + 1, 60))
        return self.sim.state()["fiscal_memory"][-1]

    def sell(self, name, article, price):
        scan = os.path.join(self.home, "Bonuri")
        line = "______,_,__"
        aside = os.path.join(scan, "." + name + ".tmp")
        with open(aside, "w", newline="") as f:
            f.write(f"S,1,{line};{article};{price};1;1;0;19%;0;0;BUC\r\nT,1,{line};0;{price};;;;\r\n")
        os.rename(aside, os.path.join(scan, name))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(scan, "BonOK", name)), 60),
                        self.read("tarvo.out"))

    def setting(self, key):
        match = re.search(r"^%s=(.*)$" % key, self.read("settings.ini"), re.MULTILINE | re.IGNORECASE)
        return match.group(1).strip() if match else None

    def subjects(self):
        return [str(received.message["Subject"]) for received in self.server.messages]


class ZReportMail(ZStepsCase):
    def test_z_from_the_console_is_mailed_with_its_report_text_and_x_sends_nothing(self):
        self.start([("contabil@firma-demo.ro", 1, 0), ("patron@firma-demo.ro", 0, 1)],
                   [record(1, "2024-03-05", 1500)])
        marker = os.path.join(self.home, "z_operation")
        # An X report: no marker, no mail.
        printed = len(self.sim.documents())
        self.run_report("report_x")
        self.assertTrue(wait_for(lambda: len(self.sim.documents()) > printed, 30))
        time.sleep(1)  # the steps would run inside the command, before its end comes back
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(len(self.sim.state()["fiscal_memory"]), 1)

        self.sell("paine.bon", "Paine", "2.50")
        z = self.z_report()
        self.assertEqual(z["number"], 2)
        self.assertEqual(sum(z["totals"]), 250)
        self.assertTrue(wait_for(lambda: os.path.exists(marker), 30), self.read("error.log"))
        with open(marker, "rb") as f:
            self.assertEqual(f.read(), b"2\r\n")
        self.assertTrue(self.server.wait_for_messages(1, timeout=40), self.read("error.log"))
        received = self.server.messages[0]
        self.assertEqual(received.rcpt_tos, ["contabil@firma-demo.ro"])
        self.assertEqual(str(received.message["Subject"]), SUBJECT + " Raport Z 2 - 01.04.2024")
        body = received.message.get_body(preferencelist=("plain",)).get_content()
        lines = body.replace("\r\n", "\n").split("\n")
        # The device's brief report for this one Z: title, kind, the Z line, its total, the group totals.
        self.assertTrue(lines[0].startswith("RAPORT MF DUPA NR. Z 2"), lines)
        self.assertEqual(lines[1], "RAPORT SUMAR")
        self.assertEqual(words(lines[2]), "Z 2 " + "-".join(reversed(z["time"][:10].split("-"))))
        self.assertEqual(words(lines[3]), "TOTAL " + money(sum(z["totals"])))
        self.assertEqual(set(lines[4]), {"-"})
        self.assertEqual([words(line) for line in lines[5:10]],
                         [words("TOTAL %s %s" % (g, money(t))) for g, t in zip(" ABCD", z["totals"])])
        self.assertEqual(lines[10:], ["", ""])  # the end line, then the last line break
        attachments = {part.get_filename(): part.get_content() for part in received.message.iter_attachments()}
        self.assertEqual(list(attachments), ["Z_000002.txt"])
        self.assertEqual(attachments["Z_000002.txt"].decode("utf-8").replace("\r\n", "\n"), body.replace("\r\n", "\n"))
        self.assertTrue(wait_for(lambda: os.path.isdir(os.path.join(self.home, "Mail", "SentBox", "Z_000002")), 30))
        # The X report sent nothing either.
        time.sleep(1)
        self.assertEqual(len(self.server.messages), 1)
        self.assertEqual(self.read("error.log"), "")


class MonthlyExport(ZStepsCase):
    def archive(self, received, name):
        attachments = {part.get_filename(): part.get_content() for part in received.message.iter_attachments()}
        self.assertEqual(set(attachments), {name, "A4200_De_Semnat.p7b.pdf"})
        self.assertTrue(attachments["A4200_De_Semnat.p7b.pdf"].startswith(b"%PDF-"))
        with zipfile.ZipFile(io.BytesIO(attachments[name])) as archive:
            return sorted(archive.namelist())

    def test_first_z_of_the_month_mails_last_months_export_once(self):
        march = [record(n, "2024-03-%02d" % (n + 3), 1000 * n) for n in (1, 2, 3)]
        self.start([("contabil@firma-demo.ro", 0, 1)], march, delay="0")
        self.z_report()
        self.assertTrue(self.server.wait_for_messages(1, timeout=90), self.read("error.log"))
        received = self.server.messages[0]
        self.assertEqual(str(received.message["Subject"]), SUBJECT + " Export XML Luna 3 2024")
        body = received.message.get_body(preferencelist=("plain",)).get_content()
        self.assertEqual(body.strip(), "In atasament gasiti exportul XML casa de marcat pentru luna 3 2024")
        self.assertEqual(self.archive(received, "Arhiva_XML_3_2024.zip"),
                         sorted(["Z_0001_DY448120.p7b", "Z_0002_DY448120.p7b", "Z_0003_DY448120.p7b",
                                 "Perioada_raportare.p7b"]))
        self.assertTrue(wait_for(lambda: self.setting("DateLastAutoXML") == "202403", 20))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Mail", "TEMP_XML")))
        # A second Z the same month: the marker is taken and nothing more is exported.
        self.z_report()
        marker = os.path.join(self.home, "z_operation")
        self.assertTrue(wait_for(lambda: not os.path.exists(marker), 30))
        time.sleep(6)
        self.assertEqual(self.subjects(), [SUBJECT + " Export XML Luna 3 2024"])
        self.assertEqual(self.read("error.log"), "")

    def test_a_month_without_z_reports_is_said_by_mail_and_marked_done(self):
        self.start([("contabil@firma-demo.ro", 0, 1)], [record(1, "2024-02-20", 900)], delay="0")
        self.z_report()
        self.assertTrue(self.server.wait_for_messages(1, timeout=90), self.read("error.log"))
        received = self.server.messages[0]
        self.assertEqual(str(received.message["Subject"]), SUBJECT + " Export XML Luna 3 2024 - fara rapoarte Z")
        body = received.message.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n")
        self.assertEqual(body.strip(), "In luna 3 2024 nu au fost inregistrate rapoarte Z pe casa de marcat.\n\n"
                         "Prin urmare, nu exista fisiere XML de exportat sau transmis pentru aceasta perioada.")
        self.assertEqual(list(received.message.iter_attachments()), [])
        self.assertTrue(wait_for(lambda: self.setting("DateLastAutoXML") == "202403", 20))

    def test_the_export_window_open_for_a_manual_export_keeps_the_automatic_one_back(self):
        self.start([("contabil@firma-demo.ro", 0, 1)], [record(1, "2024-03-20", 900)], delay="0")
        self.assertTrue(self.console.action("export_open")["ok"])
        window = self.console.state()["export_xml"]
        # The window proposes the month before the program's day.
        self.assertEqual((window["month"], window["year"]), (3, 2024))
        self.z_report()
        marker = os.path.join(self.home, "z_operation")
        self.assertTrue(wait_for(lambda: "Error AutoXML" in self.read("error.log"), 30), self.read("error.log"))
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.setting("DateLastAutoXML"), None)
        self.assertFalse(self.console.state()["export_xml"]["running"])
        # Closed again, the next Z sends the month.
        self.assertTrue(self.console.action("export_close")["ok"])
        self.z_report()
        self.assertTrue(self.server.wait_for_messages(1, timeout=90), self.read("error.log"))
        self.assertEqual(self.subjects(), [SUBJECT + " Export XML Luna 3 2024"])

    def duk_tool_running(self):
        """Whether this home's DUK tool (the stand-in's java) is running."""
        jar = os.path.join(self.home, "DUK", "DUKIntegrator.jar").encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(os.path.join("/proc", pid, "cmdline"), "rb") as f:
                    if jar in f.read():
                        return True
            except OSError:
                pass  # ended meanwhile
        return False

    def test_the_export_button_is_refused_until_the_automatic_export_has_made_its_mail(self):
        self.start([("contabil@firma-demo.ro", 0, 1)], [record(1, "2024-03-05", 1000)], delay="0")
        set_duk_standin_mode(self.home, "sleep")  # the tool runs into its 40 s limit
        self.z_report()
        # The export window's part is over; the declaration's PDF is being made.
        self.assertTrue(wait_for(self.duk_tool_running, 90), self.read("tarvo.out"))
        self.console.new_messages()
        self.assertTrue(self.console.action("export_open")["ok"])
        self.assertIsNone(self.console.state()["export_xml"])
        self.assertEqual(self.console.new_messages(),
                         ["Exportul automat XML al lunii trecute este in curs. "
                          "Deschideti Export XML dupa ce se termina."])
        # Past the tool's limit the mail goes without the PDF, and the button opens the window again.
        self.assertTrue(self.server.wait_for_messages(1, timeout=90), self.read("error.log"))
        self.assertTrue(wait_for(lambda: self.setting("DateLastAutoXML") == "202403", 20))
        self.assertIn("TimeOut DUK", self.read("error.log"))
        self.assertTrue(self.console.action("export_open")["ok"])
        self.assertIsNotNone(self.console.state()["export_xml"])

    def test_the_default_delay_holds_the_check_back(self):
        self.start([("contabil@firma-demo.ro", 0, 1)], [record(1, "2024-03-20", 900)])
        self.z_report()
        marker = os.path.join(self.home, "z_operation")
        time.sleep(12)  # two timer ticks and more, far below the four minutes
        self.assertTrue(os.path.exists(marker))
        self.assertEqual(self.server.messages, [])


def main():
    global ARGS
    ARGS, rest = parse_binaries("--export-library", "--duk-jar")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
