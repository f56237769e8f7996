"""The resident driver end to end: tarvo run and tarvo-devsim as separate
processes, receipts dropped into the scan folder, and the outcome checked on
the files, the printed roll and the fiscal memory."""
import os
import sys
import time
import tempfile
import unittest

from devsim import DevSim
from driver import Console, Driver, parse_binaries, wait_for

ARGS = None
S = "S,1,______,_,__;"


def sale(name, price, quantity="1", vat="1", unit="BUC"):
    return f"{S}{name};{price};{quantity};1;0;{vat};0;0;{unit}"


def pay(method, amount):
    return f"T,1,______,_,__;{method};{amount};;;;"


def text(t):
    return f"P,1,______,_,__;{t};;;;;"


class DriverTest(unittest.TestCase):
    settings = {}
    devsim_args = []

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.sim = DevSim(ARGS.devsim, self.folder.name, self.devsim_args)
        home = os.path.join(self.folder.name, "home")
        os.mkdir(home)
        self.driver = Driver(ARGS.tarvo, home, self.sim.link, self.settings)

    def tearDown(self):
        self.driver.stop()
        self.sim.stop()
        self.folder.cleanup()

    def fiscal_documents(self):
        return [d for d in self.sim.documents() if d["kind"] == "fiscal"]

    def receipt_text(self, index=-1):
        return "\n".join(self.fiscal_documents()[index]["lines"])

    def assert_printed(self, name):
        outcome = self.driver.outcome(name)
        self.assertEqual(outcome, "ok", self.driver.read("BonERR", name) if outcome == "err" else self.driver.log())

    def sim_commands(self):
        return [entry["cmd"] for entry in self.sim.control(op="log")["exchanges"] if entry.get("outcome") == "answered"]


class Receipts(DriverTest):
    def test_discount_receipt_prints_once_with_its_answer_file(self):
        self.driver.drop("r1.bon", [sale("Paine", "2.50", "2"), "C,1,______,_,__;1;10;;;;", text("Multumim"),
                                    pay("0", "5.00")])
        self.assert_printed("r1.bon")
        receipt = self.receipt_text()
        for printed in ("PAINE", "-0.50", "Multumim", "TOTAL                                 4.50"):
            self.assertIn(printed, receipt)
        self.assertEqual(len(self.fiscal_documents()), 1)
        answer = self.driver.read("BonANSWER", "r1.bon")
        self.assertIn("CommandName=close_fiscal_receipt", answer)
        self.assertIn("nFNum=1", answer)
        self.assertIn("DeviceSerial=DY448120", answer)
        self.assertIn("nZrep=2", answer)  # the first-use preparation printed Z 1
        # The file is whole in BonOK before it leaves BonWORK.
        self.assertTrue(wait_for(lambda: not os.listdir(self.driver.path("BonWORK")), 10))

    def test_spread_subtotal_discount_reaches_the_device_as_line_discounts(self):
        lines = [sale("Apa", "100"), sale("Suc", "100"), sale("Bere", "100"), "L,1,______,_,__;",
                 "C,1,______,_,__;3;1.00;;;;", pay("0", "299")]
        self.driver.drop("r2.bon", lines)
        self.assert_printed("r2.bon")
        self.assertIn("TOTAL                               299.00", self.receipt_text())
        self.assertEqual(self.sim.state()["fiscal_memory"][-1]["number"], 1)  # no Z in between

    def test_withdrawal_above_the_drawer_is_refused_before_printing(self):
        self.driver.drop("out.bon", ["I,1,______,_,__;1;100;;;;"])
        self.assertEqual(self.driver.outcome("out.bon"), "err")
        self.assertIn("#Numerar insuficient in casa ( 0.00lei ) dar solicitati ( 100.00lei )",
                      self.driver.read("BonERR", "out.bon"))
        self.assertEqual([d for d in self.sim.documents() if d["kind"] == "cash"], [])

        # A deposit, then the same file dropped again: its old comment goes, it prints.
        self.driver.drop("in.bon", ["I,1,______,_,__;0;150;;;;"])
        self.assert_printed("in.bon")
        failed = self.driver.read("BonERR", "out.bon")
        os.rename(self.driver.path("BonERR", "out.bon"), self.driver.path("out.bon"))
        self.assertIn("#Linia", failed)
        self.assert_printed("out.bon")
        self.assertNotIn("#Linia", self.driver.read("BonOK", "out.bon"))
        self.assertFalse(os.path.exists(self.driver.path("BonERR", "out.bon")))
        self.assertEqual(self.sim.state()["cash"], 5000)

    def test_z_report_in_a_receipt_file(self):
        self.driver.drop("r.bon", [sale("Paine", "3"), pay("0", "3")])
        self.assert_printed("r.bon")
        self.driver.drop("z.bon", ["Z,1,______,_,__;1;"])
        self.assert_printed("z.bon")
        memory = self.sim.state()["fiscal_memory"]
        self.assertEqual([z["number"] for z in memory], [1, 2])
        self.assertEqual(memory[-1]["totals"][1], 300)
        answer = self.driver.read("BonANSWER", "z.bon")
        self.assertIn("CommandName=reports", answer)
        self.assertIn("nRep=2", answer)
        self.assertNotIn("SlipNumber=", answer)

    def test_mask_order_wins_over_name_order(self):
        self.driver.stop()
        self.driver = Driver(ARGS.tarvo, self.driver.home, self.sim.link, {"ExtensiiBon": "bon; .inp ;*.txt"})
        # Written while the driver cannot pick them up one by one: both wait in the folder.
        self.sim.control(op="fault", kind="pc_mode_off")
        self.driver.drop("a.inp", [sale("Inp", "1"), pay("0", "1")])
        self.driver.drop("b.bon", [sale("Bon", "1"), pay("0", "1")])
        self.driver.drop("c.xyz", [sale("Xyz", "1"), pay("0", "1")])
        self.sim.control(op="fault", kind="pc_mode_on")
        self.assert_printed("a.inp")
        self.assert_printed("b.bon")
        articles = [("BON" if "BON" in d["lines"] else "INP") for d in self.fiscal_documents()]
        self.assertEqual(articles, ["BON", "INP"])
        self.assertTrue(os.path.exists(self.driver.path("c.xyz")))


class Corrections(DriverTest):
    settings = {"AutoCorrectTotal": "1"}

    def test_small_difference_is_corrected(self):
        self.driver.drop("c.bon", [sale("Paine", "10"), sale("Lapte", "5.33"), pay("0", "15.00")])
        self.assert_printed("c.bon")
        self.assertIn("NUMERAR                              15.33", self.receipt_text())


class Markers(DriverTest):
    def test_selltext_writes_the_out_file_and_refresh_vat_reads_the_rates_each_time(self):
        open(self.driver.path("SellText.ini"), "w").close()
        open(os.path.join(self.driver.home, "refresh.vat"), "w").close()
        self.sim.control(op="clear_log")
        self.driver.drop("x.bon", [sale("Paine", "1"), pay("0", "1")])
        self.assert_printed("x.bon")
        self.driver.drop("y.bon", [sale("Paine", "1"), pay("0", "1")])
        self.assert_printed("y.bon")
        out = self.driver.read("x.out")
        self.assertTrue(out.startswith("S,1,001111,1,Ok;Paine;"), out)
        self.assertIn("T,1,001111,2,Ok;0;1;", out)
        self.assertGreaterEqual(self.sim_commands().count(97), 2)
        self.assertEqual(self.driver.outcome("x.out", timeout=1), None)  # not picked up again


class DeviceTrouble(DriverTest):
    devsim_args = ["--command-delay", "150"]

    def start_receipt_and_wait_for_first_sale(self, name):
        self.sim.control(op="clear_log")
        self.driver.drop(name, [sale("Paine", "1"), sale("Lapte", "2"), sale("Apa", "3"), text("x"), pay("0", "6")])
        self.assertTrue(wait_for(lambda: 58 in self.sim_commands(), timeout=60))

    def test_paper_out_during_a_receipt_then_paper_back(self):
        self.start_receipt_and_wait_for_first_sale("p.bon")
        self.sim.control(op="fault", kind="paper_out")
        self.assertEqual(self.driver.outcome("p.bon", timeout=90), "err")
        self.assertIn("ErrorCode:EndOfPaper", self.driver.read("BonERR", "p.bon"))
        self.assertIn("Lispa hartie", self.driver.log())
        # Held back while the paper is out, printed once it is back.
        self.driver.drop("q.bon", [sale("Paine", "1"), pay("0", "1")])
        self.assertEqual(self.driver.outcome("q.bon", timeout=3), None)
        self.sim.control(op="fault", kind="paper_back")
        self.assert_printed("q.bon")
        fiscal = self.fiscal_documents()
        self.assertIn("BON FISCAL ANULAT", fiscal[0]["lines"])
        self.assertEqual(len(fiscal), 2)

    def test_device_that_disconnects_mid_receipt_and_comes_back(self):
        self.start_receipt_and_wait_for_first_sale("d.bon")
        self.sim.control(op="fault", kind="disconnect", ms=1500)
        # Settled with the device once it is back: printed once, in BonOK.
        self.assertEqual(self.driver.outcome("d.bon", timeout=90), "ok")
        journal = "\n".join(e.get("text", "") for e in Console(self.driver.home).state()["events"])
        self.assertIn("Bonul d.bon a fost intrerupt", journal)
        self.driver.drop("e.bon", [sale("Paine", "1"), pay("0", "1")])
        self.assert_printed("e.bon")
        fiscal = self.fiscal_documents()
        self.assertEqual(sum(1 for d in fiscal if "BON FISCAL ANULAT" not in d["lines"]), 2)

    def test_syn_storm_delays_but_does_not_lose_the_receipt(self):
        self.sim.control(op="fault", kind="syn_storm", ms=2500)
        self.driver.drop("s.bon", [sale("Paine", "1"), pay("0", "1")])
        self.assert_printed("s.bon")
        self.assertEqual(len(self.fiscal_documents()), 1)

    def test_stop_ends_promptly_while_the_device_is_stuck_in_syn(self):
        self.sim.control(op="fault", kind="syn_storm", ms=600000)
        self.driver.drop("stuck.bon", [sale("Paine", "1"), pay("0", "1")])
        time.sleep(3)  # the driver is now waiting on the busy device
        self.driver.stop()  # waits at most 30 s for the process to end
        self.assertEqual(self.driver.process.returncode, 0)
        self.sim.control(op="reset_faults")
        # Not printed, not lost: either still queued or set aside with its reason.
        queued = os.path.exists(self.driver.path("stuck.bon"))
        self.assertTrue(queued or os.path.exists(self.driver.path("BonERR", "stuck.bon")))
        self.assertEqual([d for d in self.fiscal_documents() if "BON FISCAL ANULAT" not in d["lines"]], [])

    def test_we_handle_errors_file_fails_at_once_while_others_wait(self):
        self.sim.control(op="fault", kind="paper_out")
        self.driver.drop("h.bon", ["#WeHandleErrors", sale("Paine", "1"), pay("0", "1")])
        self.assertEqual(self.driver.outcome("h.bon", timeout=60), "err")
        self.assertIn("ErrorCode:EndOfPaper", self.driver.read("BonERR", "h.bon"))


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0], *rest])
