"""The console is the operator's: the real tarvo, reached by another local
account (nobody) that can fetch its page but not console.link, and by the
operator, a member of the program's group, through `tarvo console` and the
link it prints. The home folder here is open to every account, so what keeps
nobody out is console.link's own mode and the console's session, nothing else.

Runs as root (as the tests do here and in CI): the other accounts are
entered with the ids of the child processes."""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from devsim import DevSim
from driver import Console, Driver, parse_binaries, wait_for

ARGS = None
NOBODY = 65534
# The program's group in this test: any number will do, no entry needed.
PROGRAM_GROUP = 4242

# What another account runs: its requests to the console and its attempt on
# console.link, answered as JSON. The system's Python, which every account can run.
OTHER_ACCOUNT = r"""
import http.client, json, sys
port, link_path, requests = json.loads(sys.argv[1])
answers = []
for method, path, headers, body in requests:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body, headers)
    answer = connection.getresponse()
    answers.append({"status": answer.status, "headers": dict((k.lower(), v) for k, v in answer.getheaders()),
                    "body": answer.read().decode("utf-8", "replace")})
    connection.close()
try:
    with open(link_path) as f:
        link = f.read()
except OSError as error:
    link = "refused: " + error.strerror
print(json.dumps({"answers": answers, "link": link}))
"""
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def without_desktop(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra)
    return env


class ConsoleAccess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to act as other accounts")
        cls.folder = tempfile.TemporaryDirectory()
        root = cls.folder.name
        os.chmod(root, 0o755)
        # The program, where every account may run it.
        cls.tarvo = os.path.join(root, "tarvo")
        shutil.copy2(ARGS.tarvo, cls.tarvo)
        os.makedirs(os.path.join(root, "device"))
        cls.sim = DevSim(ARGS.devsim, os.path.join(root, "device"))
        # Open to everyone (a mistake an administrator could make); files
        # made in it take the program's group.
        cls.home = os.path.join(root, "home")
        os.makedirs(cls.home)
        os.chown(cls.home, 0, PROGRAM_GROUP)
        os.chmod(cls.home, 0o2755)
        cls.driver = Driver(cls.tarvo, cls.home, cls.sim.link)
        cls.url = cls.driver.base_url()
        cls.port = int(re.match(r"http://127\.0\.0\.1:(\d+)/$", cls.url).group(1))
        cls.console = Console(cls.home)
        cls.link = cls.url + "?token=" + cls.console.token

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.sim.stop()
        cls.folder.cleanup()

    def as_account(self, requests, groups=()):
        """The requests made, and console.link read, by nobody (with these extra groups)."""
        run = subprocess.run(
            [SYSTEM_PYTHON, "-c", OTHER_ACCOUNT,
             json.dumps([self.port, os.path.join(self.home, "console.link"), requests])],
            user=NOBODY, group=NOBODY, extra_groups=list(groups), capture_output=True, text=True, timeout=60,
            cwd="/")
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def tarvo_console(self, groups=(), env=None, operator=False):
        """`tarvo console` run by nobody (with these extra groups), or by the program's own user."""
        account = {} if operator else {"user": NOBODY, "group": NOBODY, "extra_groups": list(groups)}
        return subprocess.run([self.tarvo, "console", "--home", self.home], capture_output=True, text=True,
                              timeout=60, env=env or without_desktop(), cwd="/", **account)

    def test_the_link_file_is_for_the_program_and_its_group_only(self):
        info = os.stat(os.path.join(self.home, "console.link"))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        self.assertEqual(info.st_gid, PROGRAM_GROUP)

    def test_nobody_cannot_act_on_the_console(self):
        host = {"Host": "127.0.0.1:%d" % self.port}
        json_type = {"Content-Type": "application/json"}
        documents_before = len(self.sim.documents())
        x_report = json.dumps({"action": "report_x"})
        open_to_all = json.dumps({"action": "origin_add", "origin": "*"})
        cash_out = json.dumps({"action": "cash_open", "mode": 1})
        guess = "0" * len(self.console.token)
        seen = self.as_account([
            ["GET", "/", host, None],
            ["GET", "/index.html", host, None],
            ["GET", "/?token=" + guess, host, None],
            ["GET", "/api/v1/console/state?since=0", host, None],
            ["GET", "/api/v1/console/state?since=0", {**host, "X-Tarvo-Console": guess}, None],
            ["POST", "/api/v1/console/action", {**host, **json_type}, x_report],
            ["POST", "/api/v1/console/action", {**host, **json_type, "X-Tarvo-Console": guess}, x_report],
            ["POST", "/api/v1/console/action", {**host, **json_type}, open_to_all],
            ["POST", "/api/v1/console/action", {**host, **json_type}, cash_out],
            ["GET", "/api/v1/console/file?source=export&name=x.zip", host, None],
        ])
        pages, state, actions, files = seen["answers"][:3], seen["answers"][3:5], seen["answers"][5:9], seen["answers"][9:]
        for page in pages:
            self.assertEqual(page["status"], 200, page)
            self.assertNotIn(self.console.token, page["body"])
            self.assertNotIn("<script", page["body"])
            self.assertNotIn("set-cookie", page["headers"])
            self.assertIn(" console --home " + self.home, page["body"])
        for refused in state + actions + files:
            self.assertEqual(refused["status"], 403, refused)
            self.assertNotIn(self.console.token, refused["body"])
        self.assertEqual(seen["link"], "refused: Permission denied")
        # Nothing happened on the device or in the console's lists.
        self.assertEqual(len(self.sim.documents()), documents_before)
        state = self.console.state()
        self.assertEqual(state["print_origins"]["approved"], [])
        self.assertIsNone(state["cash"])

        # `tarvo console` tells nobody why and what to ask for.
        refused = self.tarvo_console()
        self.assertEqual(refused.returncode, 1, refused)
        self.assertEqual(refused.stdout, "")
        self.assertIn("console.link: Permission denied", refused.stderr)
        self.assertIn("members of its group '%d'" % PROGRAM_GROUP, refused.stderr)

    def test_a_member_of_the_group_opens_the_console_with_its_link(self):
        member = self.tarvo_console(groups=[PROGRAM_GROUP])
        self.assertEqual(member.returncode, 0, member.stderr)
        self.assertEqual(member.stdout, self.link + "\n")
        self.assertEqual(member.stderr, "")
        self.assertEqual(self.as_account([], groups=[PROGRAM_GROUP])["link"],
                         self.url + "\n" + self.console.token + "\n")

    def test_the_link_gives_a_session_and_a_wrong_one_gives_nothing(self):
        host = {"Host": "127.0.0.1:%d" % self.port}
        seen = self.as_account([
            ["GET", "/?token=" + self.console.token, host, None],
            ["GET", "/?token=" + self.console.token.upper(), host, None],
        ])["answers"]
        opened, wrong = seen
        self.assertEqual(opened["status"], 303, opened)
        self.assertEqual(opened["headers"]["location"], "/")
        cookie = re.fullmatch(r"tarvo_console_%d=([0-9a-f]{32}); HttpOnly; SameSite=Strict; Path=/" % self.port,
                              opened["headers"]["set-cookie"])
        self.assertIsNotNone(cookie, opened["headers"]["set-cookie"])
        secret = cookie.group(1)
        self.assertNotEqual(secret, self.console.token)
        self.assertNotIn(self.console.token, opened["body"])
        self.assertEqual(wrong["status"], 200)
        self.assertNotIn("set-cookie", wrong["headers"])
        self.assertNotIn(self.console.token, wrong["body"])

        session = {**host, "Cookie": "tarvo_console_%d=%s" % (self.port, secret)}
        seen = self.as_account([
            ["GET", "/", session, None],
            ["GET", "/api/v1/console/state?since=0", session, None],
            # The session reads; a change still needs the page's token.
            ["POST", "/api/v1/console/action", {**session, "Content-Type": "application/json"},
             json.dumps({"action": "origin_add", "origin": "*"})],
        ])["answers"]
        page, state, change = seen
        self.assertEqual(page["status"], 200)
        self.assertIn('<meta name="tarvo-console-token" content="%s">' % self.console.token, page["body"])
        self.assertEqual(state["status"], 200)
        self.assertIn("driver_started", json.loads(state["body"]))
        self.assertEqual(change["status"], 403)

    def test_on_a_desktop_the_link_is_opened_in_the_browser(self):
        bin_folder = os.path.join(self.folder.name, "desktop-bin")
        os.makedirs(bin_folder, exist_ok=True)
        opened = os.path.join(self.folder.name, "opened")
        with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % opened)
        os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
        desktop = without_desktop(DISPLAY=":7", PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""))
        console = self.tarvo_console(env=desktop, operator=True)
        self.assertEqual(console.returncode, 0, console.stderr)
        self.assertEqual(console.stdout, self.link + "\n")
        # A second copy on the same home does the same.
        second = subprocess.run([self.tarvo, "run", "--home", self.home, "--http-port", "0"], env=desktop,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("Consola: " + self.link + "\n", second.stdout)

        def read_opened():
            with open(opened) as f:
                return f.read().splitlines()
        self.assertTrue(wait_for(lambda: os.path.exists(opened) and len(read_opened()) == 2, 30))
        self.assertEqual(read_opened(), [self.link, self.link])

    def test_zz_without_a_running_program_there_is_no_link(self):
        # Runs last (by name): it ends the program.
        self.driver.process.kill()
        self.driver.process.wait(timeout=30)
        left = self.tarvo_console(groups=[PROGRAM_GROUP])
        self.assertEqual(left.returncode, 1, left)
        self.assertEqual(left.stdout, "")
        self.assertIn("does not answer at " + self.url, left.stderr)
        os.remove(os.path.join(self.home, "console.link"))
        gone = self.tarvo_console(groups=[PROGRAM_GROUP])
        self.assertEqual(gone.returncode, 1, gone)
        self.assertIn("no Tarvo runs with the home folder " + self.home, gone.stderr)


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0]] + rest)
