"""Every example of the integrators' documentation, sent to the real tarvo
and printed by tarvo-devsim: the receipt files of docs/receipt-files.md
dropped into the scan folder, the print requests of the README, the manual
page and docs/openapi.yaml posted to the print API. The refused example must
be refused with the reason the document shows, and the answer file must have
the lines the document lists."""
import gzip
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
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FPRINT = re.compile(r"^[CFHIKLPSTXZ],1,______,_,__;")
BRANNIC = re.compile(r"^(S|DP|DV|MP|MV|ST|TL|P|CF|I|O|X|Z)\^", re.I)


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def code_blocks(text):
    return [block.strip("\n").split("\n") for block in re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S)]


def receipt_blocks():
    """The blocks that are whole receipt files: every line FPrint or Brannic
    (a refused example keeps its "#" reason lines)."""
    found = []
    for lines in code_blocks(read("docs", "receipt-files.md")):
        body = [line for line in lines if line.strip() and not line.startswith("#")]
        if body and "..." not in lines and all(FPRINT.match(line) or BRANNIC.match(line) for line in body):
            found.append(lines)
    return found


def print_requests():
    """JSON bodies of the documented print requests."""
    texts = [read("README.md"), read("packaging", "tarvo.1").replace("\\-", "-").replace("\\e", "")]
    bodies = [json.loads(m) for text in texts for m in re.findall(r"-d '(\{.*?\})'", text)]
    for m in re.findall(r"example: (\{ syntax: .*\})", read("docs", "openapi.yaml")):
        syntax = re.search(r"syntax: (\w+)", m).group(1)
        commands = json.loads(re.search(r"commands: (\[.*\])", m).group(1))
        bodies.append({"syntax": syntax, "commands": commands})
    return bodies


class DocumentedExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(cls.folder.name, "device"))
        cls.sim = DevSim(ARGS.devsim, os.path.join(cls.folder.name, "device"))
        home = os.path.join(cls.folder.name, "home")
        os.makedirs(home)
        cls.driver = Driver(ARGS.tarvo, home, cls.sim.link)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.sim.stop()
        cls.folder.cleanup()

    def test_the_receipt_file_examples_print_or_are_refused_as_shown(self):
        blocks = receipt_blocks()
        sample = read("samples", "receipt.bon").strip().split("\n")
        self.assertIn(sample, blocks, "the worked example of samples/receipt.bon is no longer in the document")
        for number, lines in enumerate(blocks):
            reasons = [line for line in lines if line.startswith("#")]
            body = [line for line in lines if line.strip() and not line.startswith("#")]
            name = f"doc{number}.bon"
            with self.subTest(example=body):
                self.driver.drop(name, body)
                outcome = self.driver.outcome(name)
                if not reasons:
                    self.assertEqual(outcome, "ok", self.driver.read("BonERR", name) if outcome == "err" else outcome)
                    continue
                self.assertEqual(outcome, "err")
                written = [line.strip() for line in self.driver.read("BonERR", name).splitlines() if line.startswith("#")]
                self.assertEqual(written, [line.strip() for line in reasons])

    def test_the_answer_file_has_the_documented_lines(self):
        document = read("docs", "receipt-files.md")
        block = next(lines for lines in code_blocks(document) if lines[0] == "[Answer]")
        keys = [line.split("=")[0] for line in block[1:]]
        self.driver.drop("answer.bon", read("samples", "receipt.bon").strip().split("\n"))
        self.assertEqual(self.driver.outcome("answer.bon"), "ok")
        answer = self.driver.read("BonANSWER", "answer.bon").splitlines()
        self.assertEqual(answer[0], "[Answer]")
        self.assertEqual([line.split("=")[0] for line in answer[1:] if line], keys)

    def test_the_documented_print_requests_print(self):
        requests = print_requests()
        self.assertTrue(requests, "no print request found in the documents")
        url = self.driver.base_url()
        port = int(re.search(r":(\d+)/", url).group(1))
        for body in requests:
            with self.subTest(request=body):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                connection.request("POST", "/api/v1/print", json.dumps(body), {"Content-Type": "application/json"})
                answer = connection.getresponse()
                reply = json.loads(answer.read())
                connection.close()
                self.assertEqual(answer.status, 200, reply)
                job = reply["job_id"]

                def state():
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                    connection.request("GET", "/api/v1/status?job_id=" + job)
                    status = json.loads(connection.getresponse().read())
                    connection.close()
                    return status if status.get("status") in ("printed", "failed") else None

                final = wait_for(state, timeout=60, interval=0.2)
                self.assertIsNotNone(final)
                self.assertEqual(final["status"], "printed", final)


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0]] + rest)
