"""An operator's day through the console API: the real tarvo (driver started)
and tarvo-devsim as separate processes, the console's state and actions over
HTTP on loopback, the outcome checked on the printed roll and the device's
memory through the simulator's control socket.

Deposit, X report, last month's report read as text, a VAT change after the
Z report that the next receipt uses, withdrawal, Z report."""
import datetime
import os
import sys
import tempfile
import unittest

from devsim import DevSim, previous_month
from driver import Console, Driver, parse_binaries, wait_for

ARGS = None
TARVO_LINE = "______,_,__"


def sale(name, price, vat):
    return f"S,1,{TARVO_LINE};{name};{price};1;1;0;{vat};0;0;BUC"


def cash_payment(amount):
    return f"T,1,{TARVO_LINE};0;{amount};;;;"


class OperatorDay(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        device = os.path.join(self.folder.name, "device")
        os.makedirs(device)
        self.sim = DevSim(ARGS.devsim, device)
        # Last month: three closed days in the fiscal memory.
        self.month_start, self.month_end = previous_month(datetime.date.today())
        records = []
        for n in range(1, 4):
            day = self.month_start + datetime.timedelta(days=n)
            records.append({"number": n, "time": day.isoformat() + "T21:00:00", "totals": [0, 1000 * n, 0, 0, 0],
                            "vat_rates": [1900, 900, 500, 10002], "fiscal_receipts": 1, "cash_in": 0,
                            "cash_out": 0, "payments": [0, 0, 1000 * n, 0, 0, 0, 0, 0, 0]})
        self.sim.control(op="patch_state", patch={"fiscal_memory": records})
        home = os.path.join(self.folder.name, "home")
        os.makedirs(home)
        self.driver = Driver(ARGS.tarvo, home, self.sim.link)
        self.driver.base_url()  # the console is listening
        self.console = Console(home)
        self.console.new_messages()

    def tearDown(self):
        self.driver.stop()
        self.sim.stop()
        self.folder.cleanup()

    def printed_titles(self):
        return [d["lines"][0] for d in self.sim.documents()]

    def print_receipt(self, name, lines):
        self.driver.drop(name, lines)
        outcome = self.driver.outcome(name)
        self.assertEqual(outcome, "ok", self.driver.read("BonERR", name) if outcome == "err" else self.driver.log())

    def cash(self, mode, amount, too_much=None):
        console = self.console
        self.assertTrue(console.action("cash_open", mode=mode)["ok"])
        state = console.wait(lambda s: s["cash"] is not None and not s["cash"]["busy"])
        drawer = self.sim.state()["cash"] / 100
        self.assertEqual(state["cash"]["status"], "Numerar disponibil in casa: %g lei" % drawer)
        if too_much is not None:
            console.action("cash_input", text=too_much)
            state = console.state()
            self.assertEqual(state["cash"]["confirm_caption"], "Valoare este prea mare")
            self.assertFalse(console.action("cash_confirm")["ok"])
        console.action("cash_input", text=amount)
        caption = ("Retrage " if mode == 1 else "Depune ") + amount + " lei"
        self.assertEqual(console.state()["cash"]["confirm_caption"], caption)
        self.assertTrue(console.action("cash_confirm")["ok"])
        console.wait(lambda s: s["cash"] is None)

    def test_a_day_of_operator_functions(self):
        console = self.console
        self.assertEqual(console.state()["vat"]["state"], "unread")
        # The driver's first initialisation of the device may have closed a day already.
        closed_days = len(self.sim.state()["fiscal_memory"])

        # Morning: cash into the drawer, then a sale at 19 %.
        self.cash(0, "100")
        self.assertEqual(self.sim.state()["cash"], 10000)
        self.print_receipt("r1.bon", [sale("Paine", "10", "19%"), cash_payment("10")])

        # X report from the main window.
        self.assertTrue(console.action("report_x")["ok"])
        wait_for(lambda: "RAPORT X" in self.printed_titles())

        # Last month's detailed report, read as text into the window.
        self.assertTrue(console.action("reports_open")["ok"])
        reports = console.state()["reports"]
        self.assertEqual((reports["page"], reports["from"], reports["to"]),
                         ("data", self.month_start.strftime("%d.%m.%Y"), self.month_end.strftime("%d.%m.%Y")))
        self.assertTrue(console.action("reports_set", type_data=1)["ok"])
        self.assertTrue(console.action("reports_display")["ok"])
        reports = console.wait(lambda s: not s["reports"]["busy"])["reports"]
        lines = reports["lines_data"]
        self.assertEqual(lines[0], "RAPORT MF DUPA DATA %s,%s" % (self.month_start.strftime("%d%m%y"),
                                                                 self.month_end.strftime("%d%m%y")))
        self.assertEqual([line.split()[1] for line in lines if line.startswith("Z ")], ["1", "2", "3"])
        self.assertEqual(lines[-1], "")
        self.assertNotIn("RAPORT MF DUPA DATA", " ".join(self.printed_titles()))  # shown, not printed
        self.assertTrue(console.action("reports_close")["ok"])
        self.assertIsNone(console.state()["reports"])
        self.assertEqual(console.new_messages(), [])

        # A new VAT rate is refused while the day has sales...
        self.assertTrue(console.action("vat_activate")["ok"])
        vat = console.wait(lambda s: s["vat"]["state"] == "shown")["vat"]
        self.assertEqual(vat["boxes"], ["19.00", "9.00", "5.00", "Inactiva"])
        console.action("vat_button1")
        self.assertTrue(console.action("vat_set", index=0, text="21%")["ok"])
        console.action("vat_button1")
        messages = wait_for(console.new_messages)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].endswith(" Asigurati-va ca ati listat raportul Z inainte de schimbare."))
        self.assertEqual(console.state()["vat"]["state"], "editing")

        # ...and accepted after the Z report.
        self.assertTrue(console.action("report_z")["ok"])
        console.wait(lambda s: not s["z_running"])
        self.assertEqual(len(self.sim.state()["fiscal_memory"]), closed_days + 1)
        console.action("vat_button1")
        vat = console.wait(lambda s: s["vat"]["state"] == "shown")["vat"]
        self.assertEqual(vat["boxes"][0], "21.00")
        self.assertEqual(self.sim.state()["vat_rates"][0], 2100)

        # The next receipt finds 21 % among the rates the driver reads again.
        self.print_receipt("r2.bon", [sale("Lapte", "5", "21%"), cash_payment("5")])
        receipt = "\n".join(self.sim.documents()[-1]["lines"])
        self.assertIn("21.00%", receipt)

        # Evening: a withdrawal (one more than the drawer is refused first), then the Z report.
        self.cash(1, "40", too_much="115.01")
        self.assertEqual(self.sim.state()["cash"], 7500)
        self.assertTrue(console.action("report_z")["ok"])
        self.assertTrue(console.state()["z_running"])
        console.wait(lambda s: not s["z_running"])
        memory = self.sim.state()["fiscal_memory"]
        self.assertEqual(len(memory), closed_days + 2)
        self.assertEqual((memory[-1]["totals"][1], memory[-1]["cash_out"]), (500, 4000))
        self.assertEqual(console.new_messages(), [])


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0], *rest])
