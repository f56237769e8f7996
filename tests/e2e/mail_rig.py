"""The real tarvo with its own home, for the mail tests and the mail
benchmark: settings for the mail server, mail folders dropped into the
outbox by hand, and the logs and the console's mail status to look at."""
import os
import shutil
import subprocess
import tempfile

from driver import Console, read_home, wait_for


class MailHome:
    """tarvo run --home <temporary folder>, the activity log switched on."""

    def __init__(self, tarvo_path, settings, name="mail"):
        self.home = tempfile.mkdtemp(prefix="tarvo-" + name + "-")
        self.outbox = os.path.join(self.home, "Mail", "OutBox")
        self.sentbox = os.path.join(self.home, "Mail", "SentBox")
        self.errorbox = os.path.join(self.home, "Mail", "ErrorBox")
        lines = ["[Brannic]"] + [f"{key}={value}" for key, value in settings.items()]
        with open(os.path.join(self.home, "settings.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        open(os.path.join(self.home, "debug"), "w").close()
        self.output_path = os.path.join(self.home, "tarvo.out")
        self.output = open(self.output_path, "w")
        self.process = subprocess.Popen([tarvo_path, "run", "--home", self.home, "--http-port", "0"],
                                        stdout=self.output, stderr=subprocess.STDOUT)
        assert wait_for(lambda: os.path.exists(os.path.join(self.home, "console.link")), 60), self.read("tarvo.out")
        self.console = Console(self.home)

    def read(self, *parts):
        return read_home(self.home, *parts)

    def error_log(self):
        return self.read("error.log")

    def activity_log(self):
        return self.read("activity.log")

    def status(self):
        return self.console.state()["mail_status"]

    def drop_mail(self, name, destination=None, subject=None, body=None, attachments=None, extra=None,
                  linked=None):
        """A mail folder made aside and renamed into OutBox in one step, as a
        person copying it in would; None leaves a file out. `linked` names
        files that become attachments as hard links (large ones, written once)."""
        aside = os.path.join(self.home, "aside-" + name)
        os.makedirs(os.path.join(aside, "Attachments"))
        texts = {"destination.txt": destination, "subject.txt": subject, "body.txt": body}
        for file_name, text in texts.items():
            if text is not None:
                with open(os.path.join(aside, file_name), "w", encoding="utf-8", newline="") as f:
                    f.write(text.replace("\n", "\r\n"))
        for file_name, data in (attachments or {}).items():
            with open(os.path.join(aside, "Attachments", file_name), "wb") as f:
                f.write(data)
        for path in linked or []:
            os.link(path, os.path.join(aside, "Attachments", os.path.basename(path)))
        for file_name, data in (extra or {}).items():
            with open(os.path.join(aside, file_name), "wb") as f:
                f.write(data)
        os.makedirs(self.outbox, exist_ok=True)
        os.rename(aside, os.path.join(self.outbox, name))
        return os.path.join(self.outbox, name)

    def wait_moved(self, name, box, timeout=30):
        return wait_for(lambda: os.path.isdir(os.path.join(box, name))
                        and not os.path.exists(os.path.join(self.outbox, name)), timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)
