"""The mail sender end to end: the real tarvo sending mail folders from its
outbox to a real SMTP server (aiosmtpd) on loopback, with STARTTLS and a
login on a throwaway certificate, or in the clear; what arrives is parsed
with Python's email package and compared field by field.

Run under /usr/bin/python3 (Debian's python3-aiosmtpd):
    mail_test.py --tarvo PATH [unittest arguments]
"""
import argparse
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import wait_for  # noqa: E402
from mail_rig import MailHome  # noqa: E402
from smtp_server import Certificate, SmtpTestServer, free_port  # noqa: E402

TARVO = None
SENDER = "rapoarte@magazin-demo.ro"
PASSWORD = "Parola-Secreta-7319"
MESSAGE_ID = re.compile(r"<(\d{14})\.[0-9a-f]{16}\.\d+@magazin-demo\.ro>")
PASS = 5  # seconds between the sender's passes

Z_TEXT = ("           DEMO SRL\n          RAPORT Z\n Z: 0123   05.03.2024 22:10\n"
          " TOTAL VANZARI          1.234,50\n TVA A 19%                197,10\n"
          " Casier: Ștefan Țîrcă, magazin Bârlad ăâîșț ĂÂÎȘȚ\n")
# Every byte value, so a reader that treats the file as text would garble it.
BINARY = bytes(range(256)) * 64 + b"\r\n.\r\n\x00end"


class MailTestCase(unittest.TestCase):
    """One tarvo per test, stopped at the end; no test may leave a secret in a log."""

    folder = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarvo-mail-certs-")
        cls.certificate = Certificate(cls.folder)

    def setUp(self):
        self.servers = []
        self.tarvo = None

    def tearDown(self):
        if self.tarvo is not None:
            self.tarvo.stop()
            for log in ("error.log", "activity.log", "tarvo.out"):
                self.assertNotIn(PASSWORD, self.tarvo.read(log), log)
            self.tarvo.remove()
        for server in self.servers:
            server.stop()

    def server(self, **kwargs):
        server = SmtpTestServer(**kwargs).start()
        self.servers.append(server)
        return server

    def secure_server(self):
        return self.server(tls=self.certificate, user=SENDER, password=PASSWORD)

    def start_tarvo(self, port, **settings):
        values = {"SMTP_USE_OWN_SERVER": "1", "SMTP_SERVER": "127.0.0.1", "SMTP_PORT": str(port),
                  "SMTP_USER_NAME": SENDER, "SMTP_PASSWORD": PASSWORD,
                  "SMTP_CA_FILE": self.certificate.cert}
        values.update(settings)
        self.tarvo = MailHome(TARVO, values)
        return self.tarvo

    def status_becomes(self, predicate, timeout=30):
        return wait_for(lambda: predicate(self.tarvo.status()), timeout, interval=0.2)

    def error_lines(self, text):
        return [line for line in self.tarvo.error_log().splitlines() if text in line]


class Delivery(MailTestCase):
    def test_z_report_folder_arrives_over_starttls_with_login_and_moves_to_sent(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port)
        subject = "Casa 1 Ștefănești SRL Raport Z 123 - 05.03.2024 țâșî ĂÂÎȘȚ"
        tarvo.drop_mail("Z_000123", destination="contabil@firma-demo.ro\npatron@firma-demo.ro\n",
                        subject=subject, body=Z_TEXT,
                        attachments={"Z_000123.txt": Z_TEXT.replace("\n", "\r\n").encode(),
                                     "Situație lună ș.bin": BINARY})
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        self.assertTrue(tarvo.wait_moved("Z_000123", tarvo.sentbox), os.listdir(tarvo.outbox))
        self.assertTrue(os.path.exists(os.path.join(tarvo.sentbox, "Z_000123", "sent")))

        received = server.messages[0]
        self.assertTrue(received.tls)
        self.assertEqual(received.login, SENDER)
        self.assertEqual(received.mail_from, SENDER)
        self.assertEqual(received.rcpt_tos, ["contabil@firma-demo.ro", "patron@firma-demo.ro"])
        message = received.message
        for header in ("From", "Reply-To"):
            self.assertEqual(message[header].addresses[0].display_name, "Rapoarte Tarvo", header)
            self.assertEqual(message[header].addresses[0].addr_spec, SENDER, header)
            self.assertEqual(len(message[header].addresses), 1, header)
        self.assertEqual([a.addr_spec for a in message["To"].addresses],
                         ["contabil@firma-demo.ro", "patron@firma-demo.ro"])
        self.assertEqual(str(message["Subject"]), subject)
        stamp = MESSAGE_ID.fullmatch(message["Message-ID"])
        self.assertIsNotNone(stamp, message["Message-ID"])
        sent_at = message["Date"].datetime
        self.assertEqual(stamp.group(1), sent_at.strftime("%d%m%Y%H%M%S"))
        self.assertLess(abs(time.time() - sent_at.timestamp()), 120)

        body = message.get_body(preferencelist=("plain",))
        self.assertEqual(body.get_content_charset(), "utf-8")
        self.assertEqual(body.get_content().replace("\r\n", "\n"), Z_TEXT)
        attachments = {part.get_filename(): part.get_content() for part in message.iter_attachments()}
        self.assertEqual(sorted(attachments), sorted(["Z_000123.txt", "Situație lună ș.bin"]))
        self.assertEqual(attachments["Situație lună ș.bin"], BINARY)
        self.assertEqual(attachments["Z_000123.txt"], Z_TEXT.replace("\n", "\r\n").encode())

        self.assertTrue(self.status_becomes(lambda s: s == "ALL SENT"))
        activity = tarvo.activity_log()
        for line in ("Creating Mail Thread", "Mail Thread Created", "MailThread: Execute",
                     "MailThread: SendCurrentFolder Z_000123", "MailThread: Sending",
                     "MailThread: Added:contabil@firma-demo.ro", "MailThread: Send with success:Z_000123",
                     "MailThread: Nothing To Send"):
            self.assertIn(line, activity)
        self.assertEqual(tarvo.error_log(), "")
        tarvo.stop()
        self.assertIn("Mail thread finished", tarvo.read("tarvo.out"))

    def test_server_without_tls_still_takes_the_mail_and_ids_never_repeat(self):
        server = self.server(user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo(server.port)
        names = ["XML_202402", "Z_000124", "Export_XML_Luna_02_2024_at_05_03_2024_10_15_42"]
        for name in names:
            tarvo.drop_mail(name, destination="contabil@firma-demo.ro", subject="Luna " + name, body="text")
        self.assertTrue(server.wait_for_messages(3, timeout=4 * PASS + 10), tarvo.error_log())
        for name in names:
            self.assertTrue(tarvo.wait_moved(name, tarvo.sentbox))
        self.assertFalse(any(received.tls for received in server.messages))
        self.assertTrue(all(received.login == SENDER for received in server.messages))
        ids = [received.message["Message-ID"] for received in server.messages]
        self.assertEqual(len(set(ids)), 3, ids)
        self.assertEqual(sorted(str(r.message["Subject"]) for r in server.messages),
                         sorted("Luna " + name for name in names))

    def test_untrusted_certificate_sends_nothing_and_the_mail_waits(self):
        other = Certificate(self.folder, "untrusted")
        server = self.server(tls=other, user=SENDER, password=PASSWORD)
        tarvo = self.start_tarvo(server.port)
        tarvo.drop_mail("Z_000125", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(self.status_becomes(lambda s: s.startswith("ERROR:SendCurrentFolder SMTP Connect:")))
        self.assertIn("certificate", tarvo.status())
        self.assertEqual(server.messages, [])
        self.assertEqual(server.failed_logins, 0)  # the password never left over the unverified link
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000125")))


class FaultyFolders(MailTestCase):
    def test_folder_without_subject_goes_to_error_box_with_its_reason(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port)
        tarvo.drop_mail("Z_000130", destination="contabil@firma-demo.ro", body="text")
        self.assertTrue(tarvo.wait_moved("Z_000130", tarvo.errorbox))
        self.assertEqual(tarvo.read("Mail", "ErrorBox", "Z_000130", "error.txt"), "Missing subject.txt")
        self.assertEqual(tarvo.status(), "ERROR:Missing subject.txt")
        self.assertEqual(len(self.error_lines("Missing subject.txt")), 1)
        self.assertEqual(server.connections, 0)

    def test_folder_without_addresses_goes_to_error_box_once_the_server_answers(self):
        port = free_port()
        tarvo = self.start_tarvo(port)
        tarvo.drop_mail("Z_000131", destination="\n  \n", subject="s", body="b")
        # While the server is away the folder waits, as a sound one would.
        self.assertTrue(self.status_becomes(lambda s: s.startswith("ERROR:SendCurrentFolder SMTP Connect:")))
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000131")))
        server = self.server(port=port, tls=self.certificate, user=SENDER, password=PASSWORD)
        self.assertTrue(tarvo.wait_moved("Z_000131", tarvo.errorbox, timeout=3 * PASS))
        self.assertEqual(tarvo.read("Mail", "ErrorBox", "Z_000131", "error.txt"),
                         "No destinations found in destination.txt")
        self.assertEqual(server.messages, [])

    def test_sent_folder_moves_without_a_second_send_and_unfinished_ones_stay(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port)
        tarvo.drop_mail("Z_000132", destination="contabil@firma-demo.ro", subject="s", body="b", extra={"sent": b""})
        tarvo.drop_mail("Z_000133", destination="contabil@firma-demo.ro", subject="s", body="b",
                        extra={"in_work": b""})
        os.makedirs(os.path.join(tarvo.outbox, "Z_000134"))
        self.assertTrue(tarvo.wait_moved("Z_000132", tarvo.sentbox))
        self.assertTrue(self.status_becomes(lambda s: s == "ALL SENT"))
        time.sleep(PASS + 1)
        self.assertEqual(server.messages, [])
        self.assertEqual(server.connections, 0)
        self.assertEqual(sorted(os.listdir(tarvo.outbox)), ["Z_000133", "Z_000134"])


    def test_mail_sent_but_not_moved_is_never_sent_again(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port)
        os.makedirs(os.path.dirname(tarvo.sentbox), exist_ok=True)
        with open(tarvo.sentbox, "w") as f:
            f.write("a file where SentBox should be")
        tarvo.drop_mail("Z_000135", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        marker = os.path.join(tarvo.outbox, "Z_000135", "sent")
        self.assertTrue(wait_for(lambda: os.path.exists(marker), 10))
        self.assertTrue(wait_for(lambda: tarvo.activity_log().count("MailThread: Nothing To Send") >= 2, 3 * PASS))
        self.assertEqual(len(server.messages), 1)
        self.assertEqual(len(self.error_lines("MailThread:MoveToSent:GetSentBoxFolder: Error Creating "
                                              "MailSentBoxFoderPath:")), 1, tarvo.error_log())
        os.remove(tarvo.sentbox)
        self.assertTrue(tarvo.wait_moved("Z_000135", tarvo.sentbox, timeout=2 * PASS + 5))
        self.assertEqual(len(server.messages), 1)


class Retries(MailTestCase):
    def check_goes_out_once_after(self, behaviour, counter):
        server = self.secure_server()
        server.behaviour = behaviour
        tarvo = self.start_tarvo(server.port)
        tarvo.drop_mail("Z_000140", destination="contabil@firma-demo.ro", subject="s", body="b",
                        attachments={"big.bin": BINARY * 8})
        self.assertTrue(wait_for(lambda: getattr(server, counter) >= 2, 3 * PASS + 10), tarvo.error_log())
        self.assertTrue(self.status_becomes(lambda s: s.startswith("ERROR:SendCurrentFolder SMTP Send:")))
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000140")))
        self.assertFalse(os.path.exists(os.path.join(tarvo.outbox, "Z_000140", "sent")))
        # The same failure is logged once; only a changed text (a lost connection
        # may read as a broken pipe or as a missing answer) makes a new line.
        lines = self.error_lines("SendCurrentFolder SMTP Send:")
        self.assertTrue(lines and all(a != b for a, b in zip(lines, lines[1:])), tarvo.error_log())
        self.assertLessEqual(len(lines), getattr(server, counter))
        server.behaviour = "accept"
        self.assertTrue(server.wait_for_messages(1, timeout=2 * PASS + 10))
        self.assertTrue(tarvo.wait_moved("Z_000140", tarvo.sentbox))
        time.sleep(PASS + 1)
        self.assertEqual(len(server.messages), 1)
        self.assertEqual(server.messages[0].message.get_payload()[1].get_content(), BINARY * 8)

    def test_message_refused_for_now_waits_and_goes_out_once(self):
        self.check_goes_out_once_after("defer", "refused")
        self.assertEqual(len(self.error_lines("SendCurrentFolder SMTP Send:")), 1, self.tarvo.error_log())
        self.assertIn("451", self.tarvo.error_log())

    def test_message_refused_for_good_goes_to_error_box_said_once_and_the_queue_moves_on(self):
        server = self.secure_server()
        server.refused_recipients["contabli@firma-demo.ro"] = "550 5.1.1 Adresa destinatarului nu exista"
        tarvo = self.start_tarvo(server.port)
        # A mistyped address from the final export window sorts before the Z reports.
        declaration = "Export_XML_Luna_02_2024_at_05_03_2024_10_15_42"
        tarvo.drop_mail(declaration, destination="contabli@firma-demo.ro", subject="declaratie", body="b")
        tarvo.drop_mail("Z_000145", destination="contabil@firma-demo.ro", subject="Z 145", body="b")
        self.assertTrue(tarvo.wait_moved(declaration, tarvo.errorbox), os.listdir(tarvo.outbox))
        self.assertTrue(server.wait_for_messages(1, timeout=3 * PASS), tarvo.error_log())
        self.assertTrue(tarvo.wait_moved("Z_000145", tarvo.sentbox))
        error_txt = tarvo.read("Mail", "ErrorBox", declaration, "error.txt")
        self.assertTrue(error_txt.startswith("SendCurrentFolder SMTP Send:"), error_txt)
        self.assertIn("550 5.1.1 Adresa destinatarului nu exista", error_txt)
        self.assertEqual([str(r.message["Subject"]) for r in server.messages], ["Z 145"])
        self.assertTrue(self.status_becomes(lambda s: s == "ALL SENT"))
        time.sleep(PASS + 1)
        self.assertEqual(server.refused_rcpts, ["contabli@firma-demo.ro"], "refused once, never tried again")
        # Said in red in the journal, once.
        said = [line for line in tarvo.read("tarvo.out").splitlines()
                if "EROARE (Mail)" in line and declaration in line]
        self.assertEqual(len(said), 1, tarvo.read("tarvo.out"))
        self.assertIn("550 5.1.1", said[0])

    def test_connection_dropped_during_data_waits_and_goes_out_once(self):
        self.check_goes_out_once_after("drop", "dropped")

    def test_server_down_for_many_passes_logs_one_line_and_sends_when_back(self):
        port = free_port()
        tarvo = self.start_tarvo(port)
        tarvo.drop_mail("Z_000141", destination="contabil@firma-demo.ro", subject="s", body="b")
        # Each failure doubles the pause: tries after 0, 5 and 15 seconds.
        self.assertTrue(wait_for(lambda: tarvo.activity_log().count("MailThread: SendCurrentFolder Z_000141") >= 3,
                                 6 * PASS))
        self.assertEqual(len(self.error_lines("SendCurrentFolder SMTP Connect:")), 1, tarvo.error_log())
        server = self.server(port=port, tls=self.certificate, user=SENDER, password=PASSWORD)
        # The next try comes after a pause of 20 seconds.
        self.assertTrue(server.wait_for_messages(1, timeout=6 * PASS + 10))
        self.assertTrue(tarvo.wait_moved("Z_000141", tarvo.sentbox))

    def test_wrong_password_waits_and_never_shows_the_password(self):
        server = self.server(tls=self.certificate, user=SENDER, password="the-right-one")
        tarvo = self.start_tarvo(server.port)
        tarvo.drop_mail("Z_000143", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(self.status_becomes(lambda s: s.startswith("ERROR:SendCurrentFolder SMTP Connect:")))
        self.assertIn("535", tarvo.status())
        self.assertNotIn(PASSWORD, tarvo.status())
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000143")))


class Accounts(MailTestCase):
    def test_built_in_account_missing_keeps_mail_queued_with_one_sentence(self):
        tarvo = self.start_tarvo(25, SMTP_USE_OWN_SERVER="0")
        tarvo.drop_mail("Z_000150", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(self.status_becomes(lambda s: "contul de mail implicit nu este configurat" in s))
        time.sleep(PASS + 1)
        self.assertEqual(len(self.error_lines("contul de mail implicit")), 1, tarvo.error_log())
        self.assertTrue(os.path.isdir(os.path.join(tarvo.outbox, "Z_000150")))

    def test_own_server_user_that_is_no_address_and_no_built_in_sender_waits(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port, SMTP_USER_NAME="magazin")
        tarvo.drop_mail("Z_000151", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(self.status_becomes(lambda s: "nu este o adresa de e-mail" in s))
        self.assertEqual(server.connections, 0)

    def test_built_in_sender_is_the_from_address_also_with_an_own_server(self):
        server = self.secure_server()
        tarvo = self.start_tarvo(server.port, SMTP_BUILTIN_SENDER="rapoarte@tarvo-demo.ro")
        tarvo.drop_mail("Z_000152", destination="contabil@firma-demo.ro", subject="s", body="b")
        self.assertTrue(server.wait_for_messages(1), tarvo.error_log())
        message = server.messages[0].message
        self.assertEqual(message["From"].addresses[0].addr_spec, "rapoarte@tarvo-demo.ro")
        self.assertEqual(message["Reply-To"].addresses[0].addr_spec, "rapoarte@tarvo-demo.ro")
        self.assertTrue(message["Message-ID"].endswith("@tarvo-demo.ro>"))
        self.assertEqual(server.messages[0].login, SENDER)


def parse_arguments():
    """--tarvo PATH, and the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvo", required=True)
    return parser.parse_known_args()


def main():
    global TARVO
    args, rest = parse_arguments()
    TARVO = args.tarvo
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
