"""tarvo.service checked by systemd itself: systemd-analyze verify on the unit
with the built program in place of /usr/bin/tarvo, and its sandbox kept tight
(systemd-analyze security). Skipped (status 77) where systemd-analyze cannot
run in this machine or container."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SKIP = 77


def analyze(*argv):
    return subprocess.run(["systemd-analyze", *argv], capture_output=True, text=True, timeout=60)


class Unit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tarvo-unit-")
        with open(ARGS.unit) as f:
            self.text = f.read()
        self.unit = os.path.join(self.folder.name, "tarvo.service")
        with open(self.unit, "w") as f:
            f.write(self.text.replace("/usr/bin/tarvo ", ARGS.tarvo + " "))

    def tearDown(self):
        self.folder.cleanup()

    def test_systemd_accepts_the_unit(self):
        result = analyze("verify", "--man=no", self.unit)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr.strip(), "")

    def test_the_sandbox_stays_tight(self):
        for line in ("Restart=on-failure", "ProtectSystem=strict", "ReadWritePaths=/var/lib/tarvo", "PrivateTmp=yes",
                     "NoNewPrivileges=yes", "DevicePolicy=closed", "User=tarvo", "SupplementaryGroups=dialout"):
            self.assertIn("\n" + line + "\n", self.text)
        allowed = re.findall(r"^DeviceAllow=(\S+)", self.text, re.M)
        self.assertTrue(allowed)
        self.assertTrue(all(re.fullmatch(r"char-(ttyS|ttyUSB|ttyACM|ttyAMA|rfcomm)", name) for name in allowed), allowed)
        result = analyze("security", "--offline=true", "--no-pager", self.unit)
        self.assertEqual(result.returncode, 0, result.stderr)
        level = re.search(r"Overall exposure level for tarvo.service: ([0-9.]+)", result.stdout)
        self.assertIsNotNone(level, result.stdout)
        self.assertLessEqual(float(level.group(1)), 3.0, result.stdout)

    def test_a_broken_unit_is_refused(self):
        # The check itself can fail: a unit naming a missing program does.
        broken = os.path.join(self.folder.name, "broken.service")
        with open(broken, "w") as f:
            f.write(self.text.replace("/usr/bin/tarvo ", "/nonexistent/tarvo "))
        self.assertNotEqual(analyze("verify", "--man=no", broken).returncode, 0)


def systemd_analyze_runs():
    """Whether verify works here at all, tried on a unit that cannot be wrong."""
    if shutil.which("systemd-analyze") is None:
        return "systemd-analyze is not installed"
    with tempfile.TemporaryDirectory() as folder:
        unit = os.path.join(folder, "probe.service")
        with open(unit, "w") as f:
            f.write("[Service]\nExecStart=/bin/true\n")
        result = analyze("verify", "--man=no", unit)
        if result.returncode != 0:
            return "systemd-analyze verify does not run in this machine: " + (result.stderr or result.stdout).strip()
    return None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvo", required=True)
    parser.add_argument("--unit", required=True)
    ARGS, rest = parser.parse_known_args()
    reason = systemd_analyze_runs()
    if reason:
        print("SKIPPED: " + reason, file=sys.stderr)
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]] + rest)
