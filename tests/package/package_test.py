"""The Debian packages as a shop's administrator gets them: built with CPack
into a throwaway folder, unpacked with dpkg-deb, their files and control data
checked, the unpacked program and manual page tried, and lintian run."""
import argparse
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None
FOLDER = None
DEBS = {}


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def setUpModule():
    global FOLDER
    FOLDER = tempfile.TemporaryDirectory(prefix="tarvo-package-")
    built = run("cpack", "-G", "DEB", "-B", os.path.join(FOLDER.name, "out"), cwd=ARGS.build)
    assert built.returncode == 0, built.stdout + built.stderr
    for name in ("tarvo", "tarvo-devsim"):
        deb = os.path.join(FOLDER.name, "out", f"{name}_{ARGS.package_version}_amd64.deb")
        assert os.path.exists(deb), (deb, os.listdir(os.path.join(FOLDER.name, "out")))
        root = os.path.join(FOLDER.name, "root-" + name)
        unpacked = run("dpkg-deb", "-x", deb, root)
        assert unpacked.returncode == 0, unpacked.stderr
        control = os.path.join(FOLDER.name, "control-" + name)
        unpacked = run("dpkg-deb", "-e", deb, control)
        assert unpacked.returncode == 0, unpacked.stderr
        DEBS[name] = {"deb": deb, "root": root, "control": control}


def tearDownModule():
    FOLDER.cleanup()


def field(package, name):
    with open(os.path.join(DEBS[package]["control"], "control")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return None


def files_of(package):
    root = DEBS[package]["root"]
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found["/" + os.path.relpath(path, root)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


class Contents(unittest.TestCase):
    def test_each_package_holds_its_files_with_their_modes(self):
        expected = {
            "tarvo": {"/usr/bin/tarvo": 0o755, "/lib/systemd/system/tarvo.service": 0o644,
                      "/etc/logrotate.d/tarvo": 0o644, "/etc/default/tarvo": 0o644,
                      "/usr/share/man/man1/tarvo.1.gz": 0o644, "/usr/share/doc/tarvo/copyright": 0o644,
                      "/usr/share/doc/tarvo/changelog.gz": 0o644,
                      "/usr/share/doc/tarvo/deployment.md": 0o644, "/usr/share/doc/tarvo/receipt-files.md": 0o644,
                      "/usr/share/doc/tarvo/settings.md": 0o644, "/usr/share/doc/tarvo/openapi.yaml": 0o644},
            "tarvo-devsim": {"/usr/bin/tarvo-devsim": 0o755, "/usr/share/man/man1/tarvo-devsim.1.gz": 0o644,
                             "/usr/share/doc/tarvo-devsim/copyright": 0o644},
        }
        for package, paths in expected.items():
            found = files_of(package)
            for path, mode in paths.items():
                with self.subTest(package=package, path=path):
                    self.assertIn(path, found)
                    self.assertEqual(found[path], mode, oct(found[path]))
        # The simulator is not on a till that only runs the driver, and the other way round.
        self.assertNotIn("/usr/bin/tarvo-devsim", files_of("tarvo"))
        self.assertNotIn("/usr/bin/tarvo", files_of("tarvo-devsim"))

    def test_configuration_files_are_conffiles(self):
        with open(os.path.join(DEBS["tarvo"]["control"], "conffiles")) as f:
            conffiles = f.read().split()
        etc = sorted(path for path in files_of("tarvo") if path.startswith("/etc/"))
        self.assertEqual(sorted(conffiles), etc)

    def test_dependencies_come_from_the_linked_libraries(self):
        for package in DEBS:
            with self.subTest(package=package):
                depends = field(package, "Depends") or ""
                self.assertRegex(depends, r"\blibc6 \(>= ")
                self.assertRegex(depends, r"\blibstdc\+\+6 \(>= ")
        # The driver's own libraries (HTTP service, QR code, mail) and the user it makes.
        depends = field("tarvo", "Depends")
        for library in ("libmicrohttpd", "libqrencode", "libcurl", "adduser"):
            self.assertIn(library, depends)

    def test_maintainer_scripts_parse_and_make_the_service_user(self):
        control = DEBS["tarvo"]["control"]
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script=script):
                path = os.path.join(control, script)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
                checked = run("sh", "-n", path)
                self.assertEqual(checked.returncode, 0, checked.stderr)
        with open(os.path.join(control, "postinst")) as f:
            postinst = f.read()
        self.assertIn("adduser --system --group", postinst)
        self.assertIn("--home /var/lib/tarvo", postinst)
        self.assertIn("adduser --quiet tarvo dialout", postinst)
        # Never started by the installation: the first start may print a Z report.
        self.assertNotRegex(postinst, r"systemctl (--system )?(start|enable|restart)")

    def test_logrotate_reads_its_file(self):
        if shutil.which("logrotate") is None:
            self.fail("logrotate is not installed (scripts/install-deps installs it)")
        with open(os.path.join(DEBS["tarvo"]["root"], "etc/logrotate.d/tarvo")) as f:
            text = f.read()
        self.assertIn("/var/lib/tarvo/error.log", text)
        self.assertIn("/var/lib/tarvo/activity.log", text)
        # The service user does not exist here; root stands in for it.
        config = os.path.join(FOLDER.name, "logrotate.conf")
        with open(config, "w") as f:
            f.write(text.replace("su tarvo tarvo", "su root root"))
        checked = run("logrotate", "--debug", "--state", os.path.join(FOLDER.name, "logrotate.state"), config)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertNotRegex(checked.stderr, r"(?im)^error")


class UnpackedProgram(unittest.TestCase):
    def tarvo(self, *argv):
        return run(os.path.join(DEBS["tarvo"]["root"], "usr/bin/tarvo"), *argv)

    def test_the_packaged_program_runs_and_says_its_version(self):
        result = self.tarvo("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), ARGS.version)

    def test_the_manual_page_renders_and_names_every_option(self):
        page = os.path.join(DEBS["tarvo"]["root"], "usr/share/man/man1/tarvo.1.gz")
        rendered = run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="100", LANG="C.UTF-8"))
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        self.assertEqual(rendered.stderr.strip(), "")
        with gzip.open(page, "rt") as f:
            source = f.read().replace("\\-", "-")
        general = self.tarvo("--help").stdout
        subcommands = re.findall(r"^  tarvo (\w+)", general, re.M)
        self.assertIn("run", subcommands)
        for subcommand in subcommands:
            help_text = self.tarvo(subcommand, "--help").stdout
            for option in set(re.findall(r"--[a-z][a-z-]+", help_text)):
                with self.subTest(subcommand=subcommand, option=option):
                    self.assertIn(option, source)
            self.assertIn(".B tarvo " + subcommand, source)
        # Said before the first start, where an administrator reads.
        self.assertIn("Z\n.B report", source)


class Lintian(unittest.TestCase):
    def test_lintian_finds_no_error(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/install-deps installs it)")
        result = run("lintian", "--fail-on", "error", "--tag-display-limit", "0", DEBS["tarvo"]["deb"],
                     DEBS["tarvo-devsim"]["deb"])
        print(result.stdout, file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^E: ")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--package-version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
