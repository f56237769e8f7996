#!/usr/bin/env python3
"""Resident memory of the real tarvo while its mail sender sends a 50 MB
attachment over STARTTLS to an SMTP server on loopback (aiosmtpd, so run
under /usr/bin/python3). The attachment must be read from disk piece by
piece as it goes out: the growth of the resident set over the level after a
small warm-up mail (TLS and the first session set up) stays under the bound.

    /usr/bin/python3 mail_memory_bench.py [BUILD_FOLDER]

Prints the figures and exits non-zero when the growth is over its bound."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from driver import wait_for  # noqa: E402
from mail_rig import MailHome  # noqa: E402
from smtp_server import Certificate, SmtpTestServer  # noqa: E402

GROWTH_BOUND_MB = 5.0
ATTACHMENT_MB = 50
SENDER = "rapoarte@magazin-demo.ro"
PASSWORD = "bench-password"


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def send_and_watch(tarvo, name, attachment_path, pid):
    """Queues a mail whose attachment is a hard link to attachment_path (so the
    bench writes the 50 MB once) and samples the resident set until it is in
    SentBox; returns (peak MB, seconds from queueing, a pass's wait included)."""
    tarvo.drop_mail(name, destination="contabil@firma-demo.ro", subject="Export " + name, body="Export",
                    linked=[attachment_path])
    start, peak = time.monotonic(), rss_mb(pid)
    while not os.path.isdir(os.path.join(tarvo.sentbox, name)):
        if time.monotonic() - start > 300:
            raise RuntimeError("mail not sent: " + tarvo.error_log())
        peak = max(peak, rss_mb(pid))
        time.sleep(0.02)
    return peak, time.monotonic() - start


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    tarvo_path = os.path.join(build, "src", "main", "tarvo")
    if not os.path.exists(tarvo_path):
        print(f"mail_memory_bench: {tarvo_path} is missing (build the tarvo target)")
        return 1
    with tempfile.TemporaryDirectory() as work:
        certificate = Certificate(work)
        server = SmtpTestServer(tls=certificate, user=SENDER, password=PASSWORD, size_limit=0).start()
        tarvo = MailHome(tarvo_path, {"SMTP_USE_OWN_SERVER": "1", "SMTP_SERVER": "127.0.0.1",
                                      "SMTP_PORT": str(server.port), "SMTP_USER_NAME": SENDER,
                                      "SMTP_PASSWORD": PASSWORD, "SMTP_CA_FILE": certificate.cert}, "mail-bench")
        # The activity log is not part of what is measured.
        os.remove(os.path.join(tarvo.home, "debug"))
        try:
            pid = tarvo.process.pid
            small = os.path.join(work, "warm-up.txt")
            with open(small, "wb") as f:
                f.write(b"warm-up\r\n" * 100)
            big = os.path.join(work, "export-%dMB.zip" % ATTACHMENT_MB)
            with open(big, "wb") as f:
                for _ in range(ATTACHMENT_MB):
                    f.write(os.urandom(1024 * 1024))
            before_first = rss_mb(pid)
            send_and_watch(tarvo, "Warm_up", small, pid)
            assert wait_for(lambda: server.messages, 10)
            time.sleep(1)
            baseline = rss_mb(pid)
            peak, seconds = send_and_watch(tarvo, "XML_202402", big, pid)
            assert wait_for(lambda: len(server.messages) == 2, 30), tarvo.error_log()
            received_mb = len(server.messages[1].raw) / 1024 / 1024
            growth = peak - baseline
            print(f"first session (TLS set up, warm-up mail): resident {before_first:.1f} -> {baseline:.1f} MB")
            print(f"{ATTACHMENT_MB} MB attachment ({received_mb:.1f} MB on the wire) out of the outbox {seconds:.1f} s after queueing: "
                  f"resident {baseline:.1f} MB, peak {peak:.1f} MB, growth {growth:.2f} MB "
                  f"(bound {GROWTH_BOUND_MB} MB)")
            return 1 if growth > GROWTH_BOUND_MB else 0
        finally:
            tarvo.stop()
            tarvo.remove()
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
