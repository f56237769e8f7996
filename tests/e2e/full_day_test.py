"""A shop day played through the driver against the simulated printer.

Every step is a command text run by `tarvo exec` (the driver's ProcessLine on
one connection); the checks read what the printer printed and what its fiscal
memory holds, through the simulator's control socket.
"""
import subprocess
import sys
import tempfile
import unittest

from devsim import DevSim
from driver import parse_binaries

ARGS = None


def parse_answers(text):
    """The [Answer] blocks of tarvo exec as a list of dicts (linked outputs merged)."""
    answers = []
    for block in text.split("[Answer]\n")[1:]:
        values = {}
        for line in block.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
        answers.append(values)
    return answers


class FullDay(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.sim = DevSim(ARGS.devsim, self.folder.name)

    def tearDown(self):
        self.sim.stop()
        self.folder.cleanup()

    def run_lines(self, *lines, ok=True):
        result = subprocess.run(
            [ARGS.tarvo, "exec", "--home", self.folder.name, "--port", self.sim.link, *lines],
            capture_output=True, text=True, timeout=60)
        if ok:
            self.assertEqual(result.returncode, 0, result.stderr)
        else:
            self.assertNotEqual(result.returncode, 0, result.stdout)
        return parse_answers(result.stdout), result.stderr

    def program_article(self):
        self.run_lines("196,P1,BUC\t3", "131,P1,Dept.1\nA,0,9,1", "107,PA1,5.50,APA PLATA\n5941234,1")

    def test_a_whole_day_reaches_the_roll_and_the_fiscal_memory(self):
        self.program_article()
        answers, _ = self.run_lines(
            "48,1[\\t]1", "58,+1*2,-10@5.50", "58,+1*1@5.50", "54,Multumim", "51,1", "53,", "56")
        self.assertEqual(answers[-1]["FiscReceipt"], "1")
        self.run_lines("70,100.00", "70,-20.00")
        answers, _ = self.run_lines("70,0", "97", "69,3")
        self.assertEqual(answers[0]["Cash"], "95.40")  # 100 - 20 + 15.40 in cash
        self.assertEqual(answers[1]["TaxA"], "19.00")
        answers, _ = self.run_lines("69,1N")
        z = answers[0]
        self.assertEqual(z["nRep"], "1")
        self.assertEqual(z["TaxA"], "15.40")
        self.assertEqual(z["Numerar"], "15.40")  # the day totals read before the Z

        kinds = [d["kind"] for d in self.sim.documents()]
        self.assertEqual(kinds, ["fiscal", "cash", "cash", "report", "report"])
        receipt = "\n".join(self.sim.documents()[0]["lines"])
        for printed in ("APA PLATA", "Multumim", "15.40", "BON FISCAL NR. 1"):
            self.assertIn(printed, receipt)
        self.assertIn("RAPORT Z", self.sim.documents()[-1]["lines"])

        memory = self.sim.state()["fiscal_memory"]
        self.assertEqual(len(memory), 1)
        self.assertEqual(memory[0]["number"], 1)
        self.assertEqual(memory[0]["totals"], [0, 1540, 0, 0, 0])
        self.assertEqual((memory[0]["cash_in"], memory[0]["cash_out"]), (10000, 2000))

        # The next day starts from zero.
        answers, _ = self.run_lines("110,A")
        self.assertEqual(answers[0]["Numerar"], "0.00")

    def test_refused_steps_fail_and_leave_no_fiscal_trace(self):
        self.program_article()
        _, error = self.run_lines("48,1[\\t]1", "58,+9*1@5.50", ok=False)
        self.assertIn("Undefined Error:10", error)  # unknown article
        self.run_lines("130")
        _, error = self.run_lines("70,-500.00", ok=False)
        self.assertIn("Undefined Error:16", error)  # more than the drawer holds
        _, error = self.run_lines("48,1[\\t]9", ok=False)
        self.assertIn("Undefined Error:8", error)  # wrong password
        self.assertEqual(self.sim.state()["fiscal_memory"], [])
        kinds = [d["kind"] for d in self.sim.documents()]
        self.assertEqual(kinds, ["fiscal"])  # the cancelled receipt
        self.assertIn("BON FISCAL ANULAT", self.sim.documents()[0]["lines"])


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0], *rest])
