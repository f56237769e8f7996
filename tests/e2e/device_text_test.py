"""Texts on their way to the fiscal device, end to end: control characters in
a receipt (ESC, BEL, NUL, the frame's own start byte...) never reach the
paper, whether the receipt comes as a file in the scan folder or as a print
request; the texts print without them. The real tarvo and tarvo-devsim run as
separate processes; what was printed is read back from the simulator."""
import http.client
import json
import os
import re
import sys
import tempfile
import unittest

from devsim import DevSim
from driver import Driver, parse_binaries, wait_for

ARGS = None
H = "1,______,_,__;"

# The same receipt with its control bytes, and the texts it must print as.
DIRTY_NAME = "Pa\x1bine\x07 al\x00ba\x01"
DIRTY_TEXT = "Mul\x1btu\x07mim\x00 \x01vizita\x05"  # short of the 28 that wrap a text
CLEAN_NAME = "PAINE ALBA"  # article names are kept in upper case
CLEAN_TEXT = "Multumim vizita"


def receipt_lines(name, text):
    return [f"S,{H}{name};2.5;1;1;1;1;0;0;BUC", f"P,{H}{text};;;;;", f"T,{H}0;2.5;;;;"]


class ControlCharacters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.sim = DevSim(ARGS.devsim, cls.folder.name)
        home = os.path.join(cls.folder.name, "home")
        os.mkdir(home)
        try:
            cls.driver = Driver(ARGS.tarvo, home, cls.sim.link)
        except BaseException:
            cls.sim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.stop()
        finally:
            cls.sim.stop()
            cls.folder.cleanup()

    def receipt_with(self, text):
        """The one fiscal receipt whose lines include the text."""
        found = [d for d in self.sim.documents() if d["kind"] == "fiscal" and any(text in line for line in d["lines"])]
        self.assertEqual(len(found), 1, self.sim.documents())
        return found[0]

    def assert_printed_clean(self, marker):
        """The receipt printed its texts without a single control byte, and
        the article the device keeps is named without them too."""
        receipt = self.receipt_with(marker)
        for line in receipt["lines"]:
            self.assertIsNone(re.search(r"[\x00-\x1f\x7f]", line), repr(line))
        printed = "\n".join(receipt["lines"])
        self.assertIn(CLEAN_NAME, printed)
        self.assertIn(CLEAN_TEXT + " " + marker, printed)
        names = [article["name"] for article in self.sim.state()["articles"].values()]
        self.assertIn(CLEAN_NAME, names)
        for name in names:
            self.assertIsNone(re.search(r"[\x00-\x1f\x7f]", name), repr(name))

    def test_receipt_file(self):
        lines = receipt_lines(DIRTY_NAME, DIRTY_TEXT + " fisier")
        # A command text written by hand carries them too.
        lines.insert(2, "54,Linie\x07 bruta\x01\x1b")
        self.driver.drop("dirty.bon", lines)
        outcome = self.driver.outcome("dirty.bon")
        self.assertEqual(outcome, "ok", self.driver.read("BonERR", "dirty.bon") if outcome == "err" else "")
        self.assert_printed_clean("fisier")
        self.assertIn("Linie bruta", "\n".join(self.receipt_with("fisier")["lines"]))

    def test_print_request(self):
        url = self.driver.base_url()
        port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", url).group(1))
        body = json.dumps({"syntax": "fprint", "commands": receipt_lines(DIRTY_NAME, DIRTY_TEXT + " cerere")})

        def call(method, path, payload=None):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            try:
                connection.request(method, path, payload, {"Content-Type": "application/json"})
                answer = connection.getresponse()
                return answer.status, json.loads(answer.read())
            finally:
                connection.close()

        status, answer = call("POST", "/api/v1/print", body)
        self.assertEqual((status, answer.get("status")), (200, "queued"), answer)
        job = answer["job_id"]
        final = wait_for(lambda: (lambda a: a if a["status"] in ("printed", "failed") else None)(
            call("GET", "/api/v1/status?job_id=" + job)[1]), timeout=120, interval=0.2)
        self.assertTrue(final and final["status"] == "printed", final)
        self.assert_printed_clean("cerere")


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0], *rest])
