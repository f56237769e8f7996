"""The fiscal-memory export end to end: the real tarvo (driver started) with the
simulated device's export library plugged in by its setting, tarvo-devsim with
three Z reports in last month's fiscal memory, the export driven through the
console API. Every signed file in the export's ZIP is checked with the openssl
tool against the device's certificate and read as XML against the simulator's
own records. A receipt dropped while the export holds the device prints after
it, once, and the console keeps answering meanwhile."""
import argparse
import datetime
import os
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from devsim import DevSim, previous_month
from driver import Console, Driver, install_duk_standin, parse_binaries, wait_for

ARGS = None
EXPORT_LIBRARY = None
DUK_JAR = None
PDF_CHECKER = None
PDF_NAME = "A4200_De_Semnat.p7b.pdf"
TARVO_LINE = "______,_,__"


def money(bani):
    return "%d.%02d" % divmod(bani, 100)


class Export(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        device = os.path.join(self.folder.name, "device")
        os.makedirs(device)
        self.sim = DevSim(ARGS.devsim, device)
        self.month_start, self.month_end = previous_month(datetime.date.today())
        records = []
        for n in range(1, 4):
            day = self.month_start + datetime.timedelta(days=n + 1)
            records.append({"number": n, "time": day.isoformat() + "T21:00:00",
                            "totals": [150 * n, 1000 * n, 0, 275, 0], "vat_rates": [1900, 900, 500, 10002],
                            "fiscal_receipts": n + 1, "cash_in": 100 * n, "cash_out": 0,
                            "payments": [200, 0, 1000 * n + 75 + 150 * n, 0, 0, 0, 0, 0, 0]})
        self.sim.control(op="patch_state", patch={"fiscal_memory": records})
        self.records = {record["number"]: record for record in records}
        self.certificate = os.path.join(self.folder.name, "device.pem")
        with open(self.certificate, "w") as f:
            f.write(self.sim.state()["export_certificate"])
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.home)
        self.destination = os.path.join(self.folder.name, "exports")
        os.makedirs(self.destination)
        install_duk_standin(self.home, DUK_JAR)
        self.driver = Driver(ARGS.tarvo, self.home, self.sim.link, {"ExportLibrary": EXPORT_LIBRARY})
        self.driver.base_url()
        self.console = Console(self.home)
        self.console.new_messages()

    def tearDown(self):
        self.driver.stop()
        self.sim.stop()
        self.folder.cleanup()

    def start_export(self, page, **fields):
        console = self.console
        self.assertTrue(console.action("export_open")["ok"])
        self.assertIsNotNone(console.state()["export_xml"])
        self.assertTrue(console.action("export_page", page=page)["ok"])
        if fields:
            answer = console.action("export_set", **fields)
            self.assertTrue(answer["ok"], answer)
        self.assertTrue(console.action("export_start")["ok"])
        state = console.wait(lambda s: s["export_xml"] and s["export_xml"]["choosing_folder"], timeout=60)
        self.assertTrue(state["export_xml"]["choosing_folder"], (state["export_xml"], console.new_messages()))

    def finish_export(self):
        self.assertTrue(self.console.action("export_folder", folder=self.destination)["ok"])
        state = self.console.wait(lambda s: s["export_xml"] is None, timeout=120)
        self.assertIsNone(state["export_xml"], self.console.new_messages())
        self.assertEqual(self.console.new_messages(), [])

    def check_zip(self, name, numbers):
        folder = os.path.join(self.destination, name)
        self.assertEqual(set(os.listdir(folder)), {name + ".zip", PDF_NAME})
        pdf = os.path.join(folder, PDF_NAME)
        self.assertEqual(subprocess.run(["qpdf", "--check", pdf], capture_output=True).returncode, 0)
        checked = subprocess.run(["/usr/bin/python3", PDF_CHECKER, pdf], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        unpacked = os.path.join(self.folder.name, "unpacked-" + name)
        with zipfile.ZipFile(os.path.join(folder, name + ".zip")) as archive:
            archive.extractall(unpacked)
        expected = {"Z_%04d_DY448120.p7b" % n for n in numbers} | {"Perioada_raportare.p7b"}
        self.assertEqual(set(os.listdir(unpacked)), expected)
        for file in sorted(expected):
            verified = subprocess.run(
                ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", os.path.join(unpacked, file),
                 "-CAfile", self.certificate], capture_output=True)
            self.assertEqual(verified.returncode, 0, (file, verified.stderr))
            root = ElementTree.fromstring(verified.stdout)
            device = root.find("Dispozitiv")
            self.assertEqual((device.get("SerieFiscala"), device.get("CodFiscal")), ("DY448120", "RO18547290"))
            if file == "Perioada_raportare.p7b":
                self.assertEqual(root.tag, "RegistruPerioada")
                self.assertEqual([int(z.get("NumarZ")) for z in root.findall("RaportZ")], numbers)
                total = sum(sum(self.records[n]["totals"]) for n in numbers)
                self.assertEqual(root.findtext("Total"), money(total))
                continue
            self.assertEqual(root.tag, "RaportZ")
            record = self.records[int(root.findtext("NumarZ"))]
            self.assertEqual(root.findtext("DataOra"), record["time"])
            self.assertEqual([g.get("Total") for g in root.find("Totaluri")], [money(t) for t in record["totals"]])
            self.assertEqual(root.findtext("Total"), money(sum(record["totals"])))
            self.assertEqual(root.findtext("BonuriFiscale"), str(record["fiscal_receipts"]))
            self.assertEqual(root.findtext("IntrariNumerar"), money(record["cash_in"]))
            payments = {p.get("Mod"): p.get("Suma") for p in root.find("Plati")}
            self.assertEqual((payments["1"], payments["3"]), (money(record["payments"][0]), money(record["payments"][2])))

    def test_month_dates_and_z_range(self):
        name = "Export_XML_Luna_%02d_%d" % (self.month_start.month, self.month_start.year)
        self.start_export("lunar", month=self.month_start.month, year=self.month_start.year)
        self.finish_export()
        self.check_zip(name, [1, 2, 3])

        # The second and third day with Z reports, by date.
        first = self.month_start + datetime.timedelta(days=3)
        last = self.month_start + datetime.timedelta(days=4)
        self.start_export("data", **{"from": first.strftime("%d.%m.%Y"), "to": last.strftime("%d.%m.%Y")})
        self.finish_export()
        self.check_zip("Export_XML_Data_%s__%s" % (first.strftime("%d_%m_%Y"), last.strftime("%d_%m_%Y")), [2, 3])

        self.start_export("dupanrz", z_first="1", z_last="2")
        self.finish_export()
        self.check_zip("Export_XML_Z1_Z2", [1, 2])

    def test_a_receipt_dropped_during_the_export_prints_after_it_once(self):
        self.start_export("lunar", month=self.month_start.month, year=self.month_start.year)
        self.sim.control(op="clear_log")
        before = len(self.sim.documents())
        # The device answers slowly: the export holds it for several seconds.
        self.sim.control(op="fault", kind="delay", ms=1500, count=6)
        self.assertTrue(self.console.action("export_folder", folder=self.destination)["ok"])
        # Only the export library asks for 224: from then on it holds the device.
        self.assertTrue(wait_for(lambda: any(e["cmd"] == 224 for e in self.sim.control(op="log")["exchanges"]),
                                 timeout=30))
        self.driver.drop("during.bon", [f"S,1,{TARVO_LINE};Paine;2.50;1;1;0;19%;0;0;BUC",
                                        f"T,1,{TARVO_LINE};0;2.50;;;;"])
        # The console answers while the export waits on the device.
        for _ in range(5):
            started = time.monotonic()
            self.assertIsNotNone(self.console.state()["export_xml"])
            self.assertLess(time.monotonic() - started, 1.0)
            time.sleep(0.3)
        self.assertEqual(self.driver.outcome("during.bon", timeout=120), "ok", self.driver.log())
        self.console.wait(lambda s: s["export_xml"] is None, timeout=120)
        self.assertEqual(self.console.new_messages(), [])

        commands = [e["cmd"] for e in self.sim.control(op="log")["exchanges"] if e["outcome"] != "malformed"]
        self.assertEqual(commands.count(48), 1, commands)
        last_export = max(i for i, cmd in enumerate(commands) if cmd in (224, 225, 226))
        self.assertGreater(commands.index(48), last_export, commands)
        fiscal = [d for d in self.sim.documents()[before:] if d["kind"] == "fiscal"]
        self.assertEqual(len(fiscal), 1)
        self.check_zip("Export_XML_Luna_%02d_%d" % (self.month_start.month, self.month_start.year), [1, 2, 3])


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    parser = argparse.ArgumentParser()
    parser.add_argument("--export-library", required=True)
    parser.add_argument("--duk-jar", required=True)
    parser.add_argument("--pdf-checker", required=True)
    known, rest = parser.parse_known_args(rest)
    EXPORT_LIBRARY = known.export_library
    DUK_JAR = known.duk_jar
    PDF_CHECKER = known.pdf_checker
    unittest.main(argv=[sys.argv[0], *rest])
