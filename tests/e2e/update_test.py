"""Self-update end to end: the real tarvo, installed under a name of its own
in a folder it may write, asks a stand-in update service on loopback
(update_service.py) for its version, downloads a signed build, swaps it in
and restarts itself in place; and refuses a tampered or unsigned build."""
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from devsim import DevSim
from driver import Console, Driver, OperatorBrowser, free_port, parse_binaries, wait_for

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
S = "S,1,______,_,__;"


def receipt(name, sales=1):
    lines = [f"{S}{name} {i};1.00;1;1;0;1;0;0;BUC" for i in range(sales)]
    return lines + [f"T,1,______,_,__;0;{sales}.00;;;;"]


def read_text(path):
    with open(path) as f:
        return f.read()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def build_name():
    machine = subprocess.run(["uname", "-m"], capture_output=True, text=True, check=True).stdout.strip()
    return "tarvo-linux-" + machine


class UpdateService:
    def __init__(self, root):
        self.root = root
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "update_service.py"), "--root", root],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def serve(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def requests(self):
        path = os.path.join(self.root, "requests.log")
        return read_text(path) if os.path.exists(path) else ""

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        os.makedirs(os.path.join(root, "device"))
        # A receipt takes a while, so the stop for the restart meets one in print.
        self.sim = DevSim(ARGS.devsim, os.path.join(root, "device"), ["--command-delay", "40"])
        self.home = os.path.join(root, "home")
        self.bin = os.path.join(root, "bin")
        os.makedirs(self.home)
        os.makedirs(self.bin)
        # Installed under a name of its own: the update keeps it.
        self.exe = os.path.join(self.bin, "tarvo-shop")
        shutil.copy2(ARGS.tarvo, self.exe)
        self.key = os.path.join(root, "key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key], check=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        self.public_key = base64.b64encode(der[-32:]).decode()
        self.service = UpdateService(os.path.join(root, "service"))
        self.build = build_name()
        version = subprocess.run([self.exe, "version"], capture_output=True, text=True, check=True).stdout.strip()
        major = version.split(".")[0]
        self.service.serve("versions/" + self.build, (major + ".99999\n").encode())
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.stop()
        self.service.stop()
        self.sim.stop()
        self.folder.cleanup()

    def sign(self, path):
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.key, "-in", path,
                        "-out", path + ".sig"], check=True)

    def new_build(self):
        """The same program with bytes after its end, so the running file tells which one it is."""
        with open(ARGS.tarvo, "rb") as f:
            data = f.read() + b"\0new build\0"
        return self.service.serve("services/update/" + self.build, data)

    def start(self):
        # A fixed port, as a till has: the restarted program listens where the browser looks.
        self.driver = Driver(self.exe, self.home, self.sim.link,
                             {"UpdateServiceUrl": self.service.url, "UpdatePublicKey": self.public_key},
                             http_port=free_port())
        console = Console(self.home)
        # The first console poll is the first showing: the check starts.
        state = console.wait(lambda s: s["update"]["button_visible"], timeout=30)
        self.assertTrue(state["update"]["button_visible"], state["update"])
        self.assertEqual(state["update"]["local_colour"], "red")
        self.assertIn("GET /services/update/getversion.php?filename=" + self.build, self.service.requests())
        return console

    def test_a_signed_build_replaces_the_program_which_restarts_in_place(self):
        new_file = self.new_build()
        self.sign(new_file)
        old_digest = digest(self.exe)
        console = self.start()
        pid = self.driver.process.pid
        link = os.path.join(self.home, "console.link")
        old_token = read_text(link)
        # The operator's browser, in session before the update.
        browser = OperatorBrowser(console)
        started = "JURNAL (%s) Initializare cu succes, scanare pornita" % self.sim.link
        self.assertEqual(self.driver.log().count(started), 1)
        # A long receipt is being printed when the update asks the driver to stop.
        before = len(self.sim.documents())  # the first start-up's own reports
        self.driver.drop("inflight.bon", receipt("INFLIGHT", sales=25))
        self.assertTrue(wait_for(lambda: os.path.exists(self.driver.path("BonWORK", "inflight.bon")), 30))
        self.assertTrue(console.action("update_download")["ok"])
        names = ["during%d.bon" % i for i in range(3)]
        for name in names:
            self.driver.drop(name, receipt(name.split(".")[0].upper()))

        # The same process comes back: a second start-up in its output, a new console.
        self.assertTrue(wait_for(lambda: self.driver.log().count(started) >= 2, timeout=120), self.driver.log())
        self.assertIsNone(self.driver.process.poll())
        self.assertEqual(self.driver.process.pid, pid)
        self.assertTrue(wait_for(lambda: os.path.exists(link) and read_text(link) != old_token, 30))
        state = Console(self.home).wait(lambda s: s.get("driver_started"), timeout=30)
        self.assertTrue(state["driver_started"])
        # ...is still in session with the new program, which gives it the new page.
        self.assertEqual(browser.get("/api/v1/console/state?since=0")[0], 200)
        status, page = browser.get("/")
        self.assertEqual(status, 200)
        self.assertIn('content="%s"' % Console(self.home).token, page)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.exe)
        self.assertEqual(digest(self.exe), digest(new_file))
        self.assertEqual(digest(os.path.join(self.bin, "tarvo.old")), old_digest)
        self.assertEqual(os.stat(self.exe).st_mode & 0o777, 0o755)
        self.assertFalse(os.path.exists(os.path.join(self.bin, "tarvo.new")))

        # Every receipt dropped around the restart is printed exactly once, none cut short.
        names.append("inflight.bon")
        for name in names:
            self.assertEqual(self.driver.outcome(name, timeout=120), "ok", name)
        documents = self.sim.documents()[before:]
        self.assertEqual([d["kind"] for d in documents], ["fiscal"] * len(names), documents)
        for name in names:
            marker = name.split(".")[0].upper()
            self.assertEqual(sum(any(marker in line for line in d["lines"]) for d in documents), 1, marker)
        # The receipt in print when the update came was finished by the old program, then it stopped.
        inflight = next(d for d in documents if any("INFLIGHT" in line for line in d["lines"]))
        self.assertIn("TOTAL                                25.00", inflight["lines"])
        stop_line = next(line for line in self.driver.log().splitlines() if "JURNAL (Driver) Scanare oprita" in line)
        self.assertGreaterEqual(stop_line[1:9], inflight["time"][11:19], self.driver.log())

    def test_a_tampered_or_unsigned_build_is_refused_and_the_program_keeps_running(self):
        console = self.start()
        pid = self.driver.process.pid
        old_digest = digest(self.exe)
        new_file = self.new_build()
        self.sign(new_file)
        with open(new_file, "r+b") as f:  # one byte changed after signing
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 1]))
        console.new_messages()
        refused = "Versiunea descarcata nu a fost instalata: "
        cut = new_file + ".cut"  # the service closes the connection halfway through the body
        cases = [("tampered", refused + "Semnatura nu corespunde", lambda: None),
                 ("unsigned", refused + "semnatura nu a putut fi descarcata", lambda: os.remove(new_file + ".sig")),
                 ("cut short", "Eroare download versiune noua:", lambda: open(cut, "w").close())]
        for what, message, prepare in cases:
            with self.subTest(what):
                prepare()
                self.assertTrue(console.action("update_download")["ok"])
                messages = []
                wait_for(lambda: messages.extend(console.new_messages()) or messages, timeout=30)
                self.assertEqual(len(messages), 1, messages)
                self.assertTrue(messages[0].startswith(message), messages[0])
                self.assertEqual(digest(self.exe), old_digest)
                self.assertFalse(os.path.exists(os.path.join(self.bin, "tarvo.new")))
                self.assertFalse(os.path.exists(os.path.join(self.bin, "tarvo.old")))
                state = console.wait(lambda s: s["update"]["button_visible"], timeout=10)
                self.assertTrue(state["update"]["button_visible"], "the download can be tried again")
                self.assertTrue(state["update"]["button_enabled"], state["update"])
        self.assertEqual(self.driver.process.pid, pid)
        self.assertIsNone(self.driver.process.poll())
        # The first check also started the DUK updater; this service has no DUK files.
        self.assertTrue(wait_for(lambda: "(DUKUpdater) Download Versions Error: " in self.driver.log(), 30),
                        self.driver.log())
        self.driver.drop("after.bon", receipt("AFTER"))
        self.assertEqual(self.driver.outcome("after.bon"), "ok")


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0]] + rest)
