"""Runs the resident driver (tarvo run) for a test, with its own home folder."""
import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import time
from urllib.parse import urlsplit


def parse_binaries(*extra):
    """The paths of tarvo and tarvo-devsim that ctest passes (--tarvo, --devsim),
    and of any `extra` ones ("--duk-jar"), and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    for option in ("--tarvo", "--devsim") + extra:
        parser.add_argument(option, required=True)
    return parser.parse_known_args()


def read_home(home, *parts):
    """A text file of a tarvo home; "" while there is none."""
    path = os.path.join(home, *parts)
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_for(predicate, timeout=60, interval=0.05):
    """Polls until predicate() is true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def install_duk_standin(home, jar, mode=None):
    """Puts the stand-in DUKIntegrator where tarvo runs the real one from
    (home/DUK/DUKIntegrator.jar, run by the system's java); `mode` writes its
    switch file (see StandinDukIntegrator.java)."""
    duk = os.path.join(home, "DUK")
    os.makedirs(duk, exist_ok=True)
    shutil.copyfile(jar, os.path.join(duk, "DUKIntegrator.jar"))
    set_duk_standin_mode(home, mode)


def set_duk_standin_mode(home, mode):
    switch = os.path.join(home, "DUK", "standin_mode")
    if mode:
        with open(switch, "w") as f:
            f.write(mode)
    elif os.path.exists(switch):
        os.remove(switch)


def free_port():
    """A loopback port nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Driver:
    def __init__(self, tarvo_path, home, port, settings=None, http_port=0):
        self.home = home
        self.scan = os.path.join(home, "Bonuri")
        lines = ["[Brannic]", "SERIALCOMPORT=" + port]
        for key, value in (settings or {}).items():
            lines.append(f"{key.upper()}={value}")
        with open(os.path.join(home, "settings.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.output_path = os.path.join(home, "tarvo.out")
        self.output = open(self.output_path, "w")
        self.process = subprocess.Popen(
            [tarvo_path, "run", "--home", home, "--http-port", str(http_port), "AUTO_START_REZIDENT"],
            stdout=self.output, stderr=subprocess.STDOUT)
        started = wait_for(lambda: "Initializare cu succes, scanare pornita" in self.log(), timeout=120)
        assert started, self.log()

    def log(self):
        with open(self.output_path) as f:
            return f.read()

    def drop(self, name, lines, encoding="utf-8"):
        """Writes a receipt file the way a point-of-sale program would: aside, then renamed in."""
        temporary = os.path.join(self.scan, "." + name + ".tmp")
        with open(temporary, "w", encoding=encoding, newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        os.rename(temporary, os.path.join(self.scan, name))

    def path(self, *parts):
        return os.path.join(self.scan, *parts)

    def outcome(self, name, timeout=60):
        """'ok' or 'err' once the file has left the scan folder for good, else None."""
        def settled():
            if os.path.exists(self.path("BonOK", name)):
                return "ok"
            if os.path.exists(self.path("BonERR", name)):
                return "err"
            return None
        return wait_for(settled, timeout=timeout)

    def read(self, *parts):
        with open(self.path(*parts), encoding="utf-8", errors="replace") as f:
            return f.read()

    def base_url(self, timeout=30):
        """The HTTP service's URL ("http://127.0.0.1:PORT/"): the first line of
        console.link, written once the service listens."""
        link = os.path.join(self.home, "console.link")
        assert wait_for(lambda: os.path.exists(link), timeout), self.log()
        with open(link) as f:
            return f.readline().strip()

    def console_action(self, action, **values):
        """Runs a console action as the console page does; returns the decoded answer."""
        return Console(self.home).action(action, **values)

    def stop(self):
        if self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        finally:
            if not self.output.closed:
                self.output.close()


class Console:
    """The console's API as the operator's programs use it: the token of
    console.link on every request (the state and the actions)."""

    def __init__(self, home):
        with open(os.path.join(home, "console.link")) as f:
            url, self.token = f.readline().strip(), f.readline().strip()
        address = urlsplit(url)
        self.host, self.port = address.hostname, address.port
        self.last_seq = 0

    def _request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            connection.request(method, path, body, {"X-Tarvo-Console": self.token, **(headers or {})})
            answer = connection.getresponse()
            data = answer.read()
        finally:
            connection.close()
        assert answer.status == 200, (answer.status, data)
        return json.loads(data)

    def state(self):
        return self._request("GET", "/api/v1/console/state")

    def action(self, action, **values):
        return self._request("POST", "/api/v1/console/action", json.dumps({"action": action, **values}),
                             {"Content-Type": "application/json"})

    def wait(self, predicate, timeout=60):
        """Polls the state until predicate(state) holds; returns that state (or the last one)."""
        found = {}

        def check():
            found["state"] = self.state()
            return predicate(found["state"])
        wait_for(check, timeout=timeout, interval=0.1)
        return found["state"]

    def new_messages(self):
        """Message boxes shown since the last call."""
        events = self._request("GET", f"/api/v1/console/state?since={self.last_seq}")["events"]
        if events:
            self.last_seq = events[-1]["seq"]
        return [e["text"] for e in events if e["kind"] == "message"]


class OperatorBrowser:
    """What a browser sends once the operator has opened the link of
    console.link: the session cookie that the link gave it, never the token."""

    def __init__(self, console):
        self.host, self.port = console.host, console.port
        status, headers, _ = self._get("/?token=" + console.token)
        assert status == 303, status
        self.cookie = headers["set-cookie"].split(";")[0]

    def _get(self, path, headers=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            connection.request("GET", path, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read().decode("utf-8")
        finally:
            connection.close()

    def get(self, path):
        """The status and the text of the answer."""
        status, _, text = self._get(path, {"Cookie": self.cookie})
        return status, text
