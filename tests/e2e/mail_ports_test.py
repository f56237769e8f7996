"""The sender's choice of ports, end to end: 25 falls back to 26, no other
port does, 465 is implicit TLS, and the built-in account uses 25. These
ports are fixed, so the test runs in a network namespace of its own
(unshare --net), where nothing else on the machine holds them; where
namespaces are not allowed it is skipped (exit status 77).

    mail_ports_test.py --tarvo PATH [unittest arguments]
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_test  # noqa: E402
from driver import wait_for  # noqa: E402
from mail_test import PASS, PASSWORD, SENDER, MailTestCase  # noqa: E402

SKIP = 77
INSIDE = "TARVO_MAIL_NETNS"


class Ports(MailTestCase):
    def test_port_25_unreachable_sends_through_26(self):
        server = self.server(port=26, tls=self.certificate, user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo(25)
        tarvo.drop_mail("Z_000200", destination="contabil@firma-demo.ro", subject="s", body="b",
                        attachments={"Z_000200.txt": b"raport"})
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        self.assertTrue(tarvo.wait_moved("Z_000200", tarvo.sentbox))
        self.assertTrue(server.messages[0].tls)
        self.assertEqual([p.get_content() for p in server.messages[0].message.iter_attachments()], [b"raport"])
        self.assertEqual(tarvo.error_log(), "")

    def test_port_587_unreachable_tries_no_other_port_and_retries(self):
        server = self.server(port=26, tls=self.certificate, user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo(587)
        tarvo.drop_mail("Z_000201", destination="contabil@firma-demo.ro", subject="s", body="b")
        # Tries after 0, 5 and 15 seconds: each failure doubles the pause.
        self.assertTrue(wait_for(lambda: tarvo.activity_log().count("MailThread: SendCurrentFolder Z_000201") >= 3,
                                 6 * PASS))
        self.assertEqual(server.connections, 0)
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000201")))
        status = tarvo.status()
        self.assertTrue(status.startswith("ERROR:SendCurrentFolder SMTP Connect:"), status)
        self.assertIn("587", status)
        self.assertEqual(len(self.error_lines("SendCurrentFolder SMTP Connect:")), 1, tarvo.error_log())

    def test_port_that_is_not_a_number_means_25(self):
        server = self.server(port=25, tls=self.certificate, user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo("douazeci")
        tarvo.drop_mail("Z_000202", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())

    def test_port_465_is_implicit_tls(self):
        server = self.server(port=465, tls=self.certificate, implicit_tls=True, user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo(465)
        tarvo.drop_mail("Z_000203", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        self.assertTrue(server.messages[0].tls)
        self.assertEqual(server.messages[0].login, SENDER)

    def test_built_in_account_sends_on_25_from_its_own_address(self):
        builtin = "trimitere@tarvo-demo.ro"
        server = self.server(port=25, tls=self.certificate, user=builtin, password=PASSWORD)
        tarvo = self.start_tarvo(587, SMTP_USE_OWN_SERVER="0", SMTP_BUILTIN_SERVER="127.0.0.1",
                                 SMTP_BUILTIN_SENDER=builtin, SMTP_BUILTIN_PASSWORD=PASSWORD)
        tarvo.drop_mail("Z_000204", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        received = server.messages[0]
        self.assertEqual(received.login, builtin)
        self.assertEqual(received.message["From"].addresses[0].addr_spec, builtin)
        self.assertTrue(received.message["Message-ID"].endswith("@tarvo-demo.ro>"))


def main():
    if os.environ.get(INSIDE) != "1":
        probe = subprocess.run(["unshare", "--net", "--", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("SKIP: mail port tests need a network namespace of their own (unshare --net, as root): "
                  + probe.stderr.strip())
            return SKIP
        started = time.monotonic()
        code = subprocess.call(["unshare", "--net", "--", sys.executable] + sys.argv,
                               env={**os.environ, INSIDE: "1"})
        print("mail port tests: %.0f s in their own network namespace" % (time.monotonic() - started))
        return code
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    args, rest = mail_test.parse_arguments()
    mail_test.TARVO = args.tarvo
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
