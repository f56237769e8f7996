"""A real SMTP server on loopback for the mail tests (aiosmtpd, Debian's
python3-aiosmtpd, so run under /usr/bin/python3).

    server = SmtpTestServer(tls=Certificate(folder), user="u@x.ro", password="p")
    server.start()          # server.port is the port it listens on
    ...                     # server.messages: every mail accepted, parsed
    server.behaviour = "refuse"   # 550 to every mail; "defer": 451; "drop": closed in the middle of DATA
    server.refused_recipients = {"gresit@firma.ro": "550 5.1.1 ..."}   # one address refused, as RCPT's answer
    server.stop()

With a certificate the server offers STARTTLS and requires it before
anything else; with a user it requires AUTH (PLAIN or LOGIN). Each accepted
mail is kept with how it came (TLS, login) and parsed with the email package
(policy.default), so tests compare its fields, not its bytes.

Run as a program it serves until killed and writes each accepted mail to
--maildir as NNNN.eml (for the browser tests and the benchmark):
    /usr/bin/python3 smtp_server.py --port 0 [--tls DIR] [--user U --password P] [--refuse]
        [--refuse-recipient ADDR] [--defer-recipient ADDR] --maildir DIR
It prints "PORT <n>" once it listens; with --tls the certificate is DIR/server-cert.pem.
"""
import argparse
import email
import email.policy
import logging
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# The tests make failed handshakes and logins on purpose: the server's own
# tracebacks would only be noise.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)


class Certificate:
    """A throwaway self-signed certificate for localhost and 127.0.0.1, made
    with the openssl tool. `cert` doubles as the CA file a client trusts."""

    def __init__(self, folder, name="server"):
        self.cert = os.path.join(folder, name + "-cert.pem")
        self.key = os.path.join(folder, name + "-key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
             "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-addext", "basicConstraints=critical,CA:TRUE"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def context(self):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.cert, self.key)
        return context


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Received:
    """One accepted mail: the envelope, how the session was made, the parsed message."""

    def __init__(self, envelope, session, transport):
        self.mail_from = envelope.mail_from
        self.rcpt_tos = list(envelope.rcpt_tos)
        self.raw = envelope.original_content or envelope.content
        # STARTTLS marks the session; implicit TLS shows only on the transport.
        self.tls = session.ssl is not None or transport.get_extra_info("ssl_object") is not None
        auth = session.auth_data
        self.login = auth.login.decode() if isinstance(auth, LoginPassword) else None

    @property
    def message(self):
        return email.message_from_bytes(self.raw, policy=email.policy.default)


REFUSED_FOR_GOOD = "550 5.1.1 Adresa destinatarului nu exista"
REFUSED_FOR_NOW = "451 4.2.0 Casuta destinatarului este plina, reveniti"


class _Handler:
    def __init__(self, server):
        self.server = server

    async def handle_RCPT(self, smtp, session, envelope, address, rcpt_options):
        answer = self.server.refused_recipients.get(address.lower())
        if answer:
            with self.server._lock:
                self.server.refused_rcpts.append(address)
            return answer
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, smtp, session, envelope):
        if self.server.behaviour == "refuse":
            self.server.refused += 1
            return "550 5.7.1 Mesaj refuzat pentru test"
        if self.server.behaviour == "defer":
            self.server.refused += 1
            return "451 4.3.0 Serverul este ocupat, reveniti"
        self.server._accept(Received(envelope, session, smtp.transport))
        return "250 OK"


class _Smtp(SMTP):
    """aiosmtpd's session, able to hang up halfway through a message."""

    def __init__(self, test_server, *args, **kwargs):
        # unittest shows every warning again; the two here are about the
        # logins in the clear the tests make on purpose.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            super().__init__(*args, **kwargs)
        self.test_server = test_server

    async def smtp_AUTH(self, arg):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            return await super().smtp_AUTH(arg)

    def connection_made(self, transport):
        # STARTTLS makes the same session again over the TLS transport: one connection.
        if not getattr(self, "_counted", False):
            self._counted = True
            self.test_server.connections += 1
        super().connection_made(transport)

    async def smtp_DATA(self, arg):
        if self.test_server.behaviour != "drop":
            return await super().smtp_DATA(arg)
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.read(512)  # the start of the message, then the line goes dead
        self.test_server.dropped += 1
        self.transport.close()


class _Controller(Controller):
    def __init__(self, test_server, **kwargs):
        self.test_server = test_server
        super().__init__(_Handler(test_server), **kwargs)

    def factory(self):
        return _Smtp(self.test_server, self.handler, **self.SMTP_kwargs)


class SmtpTestServer:
    def __init__(self, port=None, host="127.0.0.1", tls=None, implicit_tls=False, user=None, password=None,
                 maildir=None, size_limit=None):
        """size_limit: the largest mail taken, in bytes (aiosmtpd's default, 32 MiB, when None; 0: no limit)."""
        self.host = host
        self.size_limit = size_limit
        self.port = port or free_port(host)
        self.tls = tls
        self.implicit_tls = implicit_tls
        self.user = user
        self.password = password
        self.maildir = maildir
        self.behaviour = "accept"
        # address (lower case) -> the answer to its RCPT
        self.refused_recipients = {}
        self.refused_rcpts = []
        self.messages = []
        self.connections = 0
        self.refused = 0
        self.dropped = 0
        self.failed_logins = 0
        self._lock = threading.Lock()
        self._controller = None

    def _authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == self.user
              and auth_data.password.decode() == self.password)
        if not ok:
            self.failed_logins += 1
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def _accept(self, received):
        with self._lock:
            self.messages.append(received)
            if self.maildir:
                path = os.path.join(self.maildir, "%04d.eml" % len(self.messages))
                with open(path + ".tmp", "wb") as f:
                    f.write(received.raw)
                os.rename(path + ".tmp", path)

    def start(self):
        kwargs = dict(hostname=self.host, port=self.port, ready_timeout=10)
        smtp = dict(auth_require_tls=self.tls is not None and not self.implicit_tls)
        if self.size_limit is not None:
            smtp["data_size_limit"] = self.size_limit or None
        if self.tls is not None and self.implicit_tls:
            kwargs["ssl_context"] = self.tls.context()
        elif self.tls is not None:
            smtp.update(tls_context=self.tls.context(), require_starttls=True)
        if self.user:
            smtp.update(authenticator=self._authenticate, auth_required=True)
        self._controller = _Controller(self, **kwargs, **smtp)
        self._controller.start()
        self.connections = 0  # the controller's own readiness probe does not count
        return self

    def stop(self):
        if self._controller is not None:
            self._controller.stop()
            self._controller = None

    def wait_for_messages(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while len(self.messages) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return len(self.messages) >= count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", help="folder for a throwaway certificate (STARTTLS required)")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--refuse", action="store_true", help="answer 550 to every mail")
    parser.add_argument("--refuse-recipient", action="append", default=[], help="answer 550 to this RCPT")
    parser.add_argument("--defer-recipient", action="append", default=[], help="answer 451 to this RCPT")
    args = parser.parse_args()
    certificate = Certificate(args.tls) if args.tls else None
    server = SmtpTestServer(port=args.port or None, tls=certificate, user=args.user, password=args.password,
                            maildir=args.maildir)
    if args.refuse:
        server.behaviour = "refuse"
    for address in args.refuse_recipient:
        server.refused_recipients[address.lower()] = REFUSED_FOR_GOOD
    for address in args.defer_recipient:
        server.refused_recipients[address.lower()] = REFUSED_FOR_NOW
    server.start()
    print("PORT %d" % server.port, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
