"""Runs tarvo-devsim for a test and talks to its control socket."""
import datetime
import json
import os
import socket
import subprocess


def previous_month(today):
    """The first and the last day of the month before today's."""
    last = today.replace(day=1) - datetime.timedelta(days=1)
    return last.replace(day=1), last


class DevSim:
    def __init__(self, devsim_path, folder, extra_args=()):
        self.folder = folder
        self.link = os.path.join(folder, "ttyFISCAL")
        self.process = subprocess.Popen(
            [devsim_path, "--state", os.path.join(folder, "state.json"), "--link", self.link, *extra_args],
            stdout=subprocess.PIPE, text=True)
        self.slave = self.process.stdout.readline().strip()
        control_line = self.process.stdout.readline().strip()
        assert control_line.startswith("control "), control_line
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(control_line[len("control "):])
        self.stream = self.socket.makefile("rw")

    def control(self, **request):
        self.stream.write(json.dumps(request) + "\n")
        self.stream.flush()
        answer = json.loads(self.stream.readline())
        assert answer.get("ok"), answer
        return answer

    def documents(self):
        return self.control(op="roll")["documents"]

    def state(self):
        return self.control(op="state")["state"]

    def stop(self):
        self.socket.close()
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
