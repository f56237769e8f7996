"""The resident program's life: one copy per home folder, a stop by the
service manager (SIGTERM) that lets the driver finish, and an HTTP port that
is taken by another program."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from devsim import DevSim
from driver import Console, Driver, parse_binaries, wait_for

ARGS = None


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.folder.name, "device"))
        self.sim = DevSim(ARGS.devsim, os.path.join(self.folder.name, "device"))
        self.home = os.path.join(self.folder.name, "home")
        os.makedirs(self.home)

    def tearDown(self):
        self.sim.stop()
        self.folder.cleanup()

    def test_a_second_copy_points_at_the_first_and_ends(self):
        driver = Driver(ARGS.tarvo, self.home, self.sim.link)
        try:
            url = driver.base_url()
            token = Console(self.home).token
            no_desktop = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            second = subprocess.run([ARGS.tarvo, "run", "--home", self.home, "--http-port", "0"],
                                    capture_output=True, text=True, timeout=30, env=no_desktop)
            self.assertEqual(second.returncode, 0, second.stderr)
            # The link that opens the console, for the person who may read console.link.
            self.assertIn("Consola: " + url + "?token=" + token + "\n", second.stdout)
            # The first copy was asked to show its console.
            self.assertTrue(wait_for(lambda: "Consola: " + url in driver.log(), 10), driver.log())
            self.assertIsNone(driver.process.poll())
        finally:
            driver.stop()

    def test_sigterm_stops_the_driver_and_ends_the_program(self):
        driver = Driver(ARGS.tarvo, self.home, self.sim.link)
        driver.process.send_signal(signal.SIGTERM)
        self.assertEqual(driver.process.wait(timeout=60), 0)
        driver.output.close()
        log = driver.log()
        self.assertIn("Scanare oprita", log)
        self.assertFalse(os.path.exists(os.path.join(self.home, "console.link")))
        # The device is free again for the next program.
        answer = subprocess.run([ARGS.tarvo, "probe", "--home", self.home, "--port", self.sim.link],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(answer.returncode, 0, answer.stderr)

    def test_a_taken_http_port_is_reported_and_the_driver_still_prints(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        port = blocker.getsockname()[1]
        settings = os.path.join(self.home, "settings.ini")
        with open(settings, "w") as f:
            f.write("[Brannic]\nSERIALCOMPORT=" + self.sim.link + "\n")
        output = open(os.path.join(self.home, "tarvo.out"), "w")
        errors = open(os.path.join(self.home, "tarvo.err"), "w")
        process = subprocess.Popen([ARGS.tarvo, "run", "--home", self.home, "--http-port", str(port),
                                    "AUTO_START_REZIDENT"], stdout=output, stderr=errors)
        try:
            def log():
                with open(os.path.join(self.home, "tarvo.out")) as f:
                    return f.read()
            self.assertTrue(wait_for(lambda: "Initializare cu succes, scanare pornita" in log(), 120), log())
            self.assertIn("(Server HTTP) HTTP server start failed: address 127.0.0.1:%d already in use" % port, log())
            # Said where the person who started it looks, with the way out.
            with open(os.path.join(self.home, "tarvo.err")) as f:
                stderr = f.read()
            self.assertIn("127.0.0.1:%d" % port, stderr)
            self.assertIn("already in use", stderr)
            self.assertIn("--http-port", stderr)
            with open(os.path.join(self.home, "Bonuri", "x.bon"), "w", newline="") as f:
                f.write("S,1,______,_,__;Paine;2.50;1;1;1;1;0;0;\r\nT,1,______,_,__;0;;;;;\r\n")
            self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.home, "Bonuri", "BonOK", "x.bon")), 60),
                            log())
        finally:
            process.terminate()
            process.wait(timeout=60)
            output.close()
            errors.close()
            blocker.close()


class HomeFolder(unittest.TestCase):
    """tarvo run on a home folder that is not there yet, or cannot be used."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def test_a_missing_home_is_made_private_and_the_program_runs(self):
        home = os.path.join(self.folder.name, "new", "home")
        process = subprocess.Popen([ARGS.tarvo, "run", "--home", home, "--http-port", "0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            link = os.path.join(home, "console.link")
            self.assertTrue(wait_for(lambda: os.path.exists(link) or process.poll() is not None, 60))
            self.assertIsNone(process.poll(), "tarvo run ended on a missing home folder")
            self.assertEqual(os.stat(home).st_mode & 0o777, 0o700)
        finally:
            process.terminate()
            out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        self.assertNotIn("ruleaza deja", out)

    def test_a_home_that_cannot_be_used_is_said_with_a_failure_status(self):
        blocker = os.path.join(self.folder.name, "file")
        with open(blocker, "w") as f:
            f.write("not a folder\n")
        locked_out = os.path.join(self.folder.name, "lock-is-a-folder")
        os.makedirs(os.path.join(locked_out, "tarvo.lock"))
        cases = [
            (os.path.join(blocker, "home"), "cannot make the home folder " + os.path.join(blocker, "home")),
            (blocker, "exists but is not a folder"),
            (locked_out, "cannot open " + os.path.join(locked_out, "tarvo.lock")),
        ]
        for home, reason in cases:
            with self.subTest(home=home):
                result = subprocess.run([ARGS.tarvo, "run", "--home", home, "--http-port", "0"],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("ruleaza deja", result.stdout)


class CommandLine(unittest.TestCase):
    """The real binary's answers to help, version and mistakes."""

    def run_tarvo(self, *argv):
        return subprocess.run([ARGS.tarvo, *argv], capture_output=True, text=True, timeout=30)

    def test_help_and_version_succeed_on_standard_output(self):
        for argv, expected in [(["--help"], "Subcommands:"), (["-h"], "Subcommands:"),
                               (["run", "--help"], "--http-port N"), (["exec", "-h"], "Examples:"),
                               (["--version"], "."), (["version"], ".")]:
            with self.subTest(argv=argv):
                result = self.run_tarvo(*argv)
                self.assertEqual(result.returncode, 0, result)
                self.assertIn(expected, result.stdout)
                self.assertEqual(result.stderr, "")

    def test_usage_errors_name_the_word_and_exit_2(self):
        for argv, expected in [(["bogus"], "'bogus'"), (["run", "--colour"], "--colour"),
                               (["run", "--http-port", "x"], "'x'"), ([], "no subcommand")]:
            with self.subTest(argv=argv):
                result = self.run_tarvo(*argv)
                self.assertEqual(result.returncode, 2, result)
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0]] + rest)
