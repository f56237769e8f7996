"""The HTTP print service end to end: the real tarvo (its service on a free
loopback port) and tarvo-devsim as separate processes, requests sent with a
plain HTTP client or a raw socket, answers compared as raw text, and job files
placed in or read from the scan folder.

Groups (one ctest entry each):
  Service   routing, CORS, request bodies, readiness, connection limit; jobs are
            accepted but held in the folder (ExtensiiBon matches no ".bon")
  Folders   the driver stopped; job states read from files placed by hand
  Printing  jobs posted, printed by the simulator, read back
  Retries   the same request posted again with an Idempotency-Key
  Storm     the device sends SYN for seconds on end: the service and the
            console keep answering and say the device is busy
"""
import datetime
import http.client
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

from devsim import DevSim
from driver import Console, Driver, parse_binaries, wait_for
from openapi_check import OpenApi

ARGS = None
OPENAPI = OpenApi()

JSON_TYPE = "application/json; charset=utf-8"
# The point-of-sale page these tests stand for; the operator approved it.
TEST_ORIGIN = "http://127.0.0.1:5999"
CORS = {
    "access-control-allow-origin": TEST_ORIGIN,
    "vary": "Origin",
    "access-control-allow-methods": "GET, POST, OPTIONS",
    "access-control-allow-headers": "Content-Type, Accept, Origin, X-Requested-With, Idempotency-Key",
    "access-control-expose-headers": "Idempotent-Replayed",
    "access-control-max-age": "86400",
    "access-control-allow-private-network": "true",
}
MAX_BODY = 1048576
JOB_ID = r"http_\d{8}_\d{6}_\d{3}_(?:0|[1-9]\d{0,4})"

H = "1,______,_,__;"
SALE = f"S,{H}Paine;2.5;2;1;1;1;0;0;BUC"
CASH_PAY = f"T,{H}0;5;;;;"
X_REPORT = f"Z,{H}0;"
READY_HEALTH = ('{"ok":true,"service":"tarvo-driver","server":"running",'
                '"printer":{"ready":true,"status":"ready","error":""}}')
PC_MODE_MESSAGE = "Mod lucru NON conexiune PC, puneti casa in conexiune PC"


def quoted(text):
    """A JSON string as the service writes it: UTF-8, no \\u escapes."""
    return json.dumps(text, ensure_ascii=False)


def error_body(code, message):
    return json.dumps({"ok": False, "error": {"code": code, "message": message}}, separators=(",", ":"),
                      ensure_ascii=False)


def not_ready_health(message):
    return ('{"ok":true,"service":"tarvo-driver","server":"running","printer":{"ready":false,'
            '"status":"not_ready","error":' + quoted(message) + '}}')


def origin_refused_body(origin):
    return error_body("ORIGIN_NOT_APPROVED",
                      f"Origin {origin} may not use the print service until the operator allows it in the Tarvo console")


HOST_REFUSED = error_body("HOST_NOT_ALLOWED", "The print service answers only on the loopback address")
PRINT_API = [("GET", "/api/v1/health"), ("POST", "/api/v1/print"), ("GET", "/api/v1/status"),
             ("GET", "/api/v1/status?job_id=x"), ("GET", "/api/v1/last-receipt"), ("OPTIONS", "/api/v1/print")]


def rejected_body(message):
    return ('{"ok":false,"status":"rejected","error":{"code":"PRINTER_NOT_READY","message":'
            + quoted(message) + '}}')


def print_request(*commands, syntax="fprint"):
    return json.dumps({"syntax": syntax, "commands": list(commands)})


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.header_list = headers
        self.headers = {name.lower(): value for name, value in headers}
        self.body = body
        self.text = body.decode("utf-8")

    def json(self):
        return json.loads(self.text)

    def __repr__(self):
        return f"HTTP {self.status} {self.text[:400]!r}"


def request(port, method, path, body=None, headers=None, timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, str):
            body = body.encode("utf-8")
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return Answer(answer.status, answer.getheaders(), answer.read())
    finally:
        connection.close()


class World:
    """A simulator and a tarvo run in one temporary folder."""

    def __init__(self, settings=None, devsim_args=()):
        self.folder = tempfile.TemporaryDirectory()
        self.sim = DevSim(ARGS.devsim, self.folder.name, list(devsim_args))
        home = os.path.join(self.folder.name, "home")
        os.mkdir(home)
        settings = dict(settings or {})
        settings.setdefault("PrintOrigins", TEST_ORIGIN)
        try:
            self.driver = Driver(ARGS.tarvo, home, self.sim.link, settings)
        except BaseException:
            self.sim.stop()
            raise
        url = self.driver.base_url()
        self.port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", url).group(1))
        self.scan = self.driver.scan

    def restart_after_kill(self):
        """SIGKILL, as a crash or a power cut would, then the same home started again."""
        self.driver.process.kill()
        self.driver.process.wait(timeout=30)
        self.driver.output.close()
        self.driver = Driver(ARGS.tarvo, self.driver.home, self.sim.link, {"PrintOrigins": TEST_ORIGIN})
        self.port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", self.driver.base_url()).group(1))

    def stop(self):
        try:
            self.driver.stop()
        finally:
            self.sim.stop()
            self.folder.cleanup()


class PrintApiTest(unittest.TestCase):
    settings = None
    devsim_args = ()

    @classmethod
    def setUpClass(cls):
        cls.world = World(cls.settings, cls.devsim_args)
        cls.sim = cls.world.sim
        cls.driver = cls.world.driver
        cls.scan = cls.world.scan

    @classmethod
    def tearDownClass(cls):
        cls.world.stop()

    def tearDown(self):
        self.sim.control(op="reset_faults")

    # ---- requests ----

    def raw_call(self, method, path, body=None, headers=None, timeout=30):
        """Every answer of a documented path is also checked against docs/openapi.yaml."""
        answer = request(self.world.port, method, path, body, headers, timeout)
        problem = OPENAPI.problem(method, path, answer.status, answer.text)
        self.assertIsNone(problem, "the answer differs from docs/openapi.yaml")
        return answer

    def call(self, method, path, body=None, headers=None, timeout=30):
        """A print API request from the approved page: whatever the outcome,
        the answer carries the CORS headers for its origin, and every answer
        but a pre-flight is JSON and asks the client to close the connection."""
        answer = self.raw_call(method, path, body, {"Origin": TEST_ORIGIN, **(headers or {})}, timeout)
        for name, value in CORS.items():
            self.assertEqual(answer.headers.get(name), value, f"{name} on {method} {path}: {answer}")
        if method.upper() != "OPTIONS":
            self.assertEqual(answer.headers.get("content-type"), JSON_TYPE, f"{method} {path}: {answer}")
            self.assertEqual(answer.headers.get("connection", "").lower(), "close", f"{method} {path}")
        return answer

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.text), (status, body))

    def status_of(self, job_id):
        return self.call("GET", "/api/v1/status?job_id=" + quote(job_id, safe=""))

    def post(self, body, **kwargs):
        return self.call("POST", "/api/v1/print", body, {"Content-Type": "application/json"}, **kwargs)

    def post_queued(self, *commands, syntax="fprint"):
        answer = self.post(print_request(*commands, syntax=syntax))
        match = re.fullmatch('{"ok":true,"job_id":"(' + JOB_ID + ')","status":"queued","syntax":"' + syntax +
                             '","queued_file":"(.*)"}', answer.text)
        self.assertTrue(answer.status == 200 and match, answer)
        self.assertEqual(match.group(2), match.group(1) + ".bon")
        return match.group(1)

    def health(self):
        return self.call("GET", "/api/v1/health")

    def wait_for_health(self, body, timeout=30):
        last = wait_for(lambda: (lambda a: a if a.text == body else None)(self.health()), timeout=timeout,
                        interval=0.2)
        self.assertTrue(last, f"health never answered {body}: {self.health()}")

    def documents(self, kind):
        return [d for d in self.sim.documents() if d["kind"] == kind]


# ---------------------------------------------------------------------------


class Service(PrintApiTest):
    # Jobs stay in the scan folder: this group checks what the service
    # answers and writes, not what the printer does with it.
    settings = {"ExtensiiBon": "inp"}

    def test_routing(self):
        cases = [
            # method, path, status, body
            ("GET", "/api/v1/health", 200, READY_HEALTH),
            ("GET", "/API/V1/Health", 200, READY_HEALTH),
            ("GET", "/api/v1/health?verbose=1", 200, READY_HEALTH),
            ("get", "/api/v1/health", 405, error_body("METHOD_NOT_ALLOWED", "Use GET for /api/v1/health")),
            ("POST", "/api/v1/health", 405, error_body("METHOD_NOT_ALLOWED", "Use GET for /api/v1/health")),
            ("GET", "/api/v1/print", 405, error_body("METHOD_NOT_ALLOWED", "Use POST for /api/v1/print")),
            ("post", "/api/v1/print", 405, error_body("METHOD_NOT_ALLOWED", "Use POST for /api/v1/print")),
            ("POST", "/api/v1/status", 405, error_body("METHOD_NOT_ALLOWED", "Use GET for /api/v1/status")),
            ("POST", "/API/V1/LAST-RECEIPT", 405,
             error_body("METHOD_NOT_ALLOWED", "Use GET for /api/v1/last-receipt")),
            ("PUT", "/api/v1/print", 405, error_body("METHOD_NOT_ALLOWED", "Unsupported HTTP method")),
            ("DELETE", "/api/v1/status", 405, error_body("METHOD_NOT_ALLOWED", "Unsupported HTTP method")),
            ("PATCH", "/no/such/path", 405, error_body("METHOD_NOT_ALLOWED", "Unsupported HTTP method")),
            ("GET", "/no/such/path", 404, error_body("NOT_FOUND", "Unknown endpoint")),
            ("GET", "/api/v1/health/", 404, error_body("NOT_FOUND", "Unknown endpoint")),
            ("GET", "/api/v1/healthz", 404, error_body("NOT_FOUND", "Unknown endpoint")),
            ("POST", "/api/v2/print", 404, error_body("NOT_FOUND", "Unknown endpoint")),
        ]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                self.assertAnswer(self.call(method, path), status, body)
        # HEAD is a known method, but no endpoint takes it.
        self.assertEqual(self.call("HEAD", "/api/v1/health").status, 405)

    def test_preflight_on_any_path(self):
        for method, path in [("OPTIONS", "/api/v1/print"), ("OPTIONS", "/api/v1/status?job_id=x"),
                             ("options", "/no/such/path"), ("OPTIONS", "/API/V1/HEALTH")]:
            with self.subTest(method=method, path=path):
                answer = self.call(method, path, headers={
                    "Origin": TEST_ORIGIN, "Access-Control-Request-Method": "POST",
                    "Access-Control-Request-Headers": "content-type"})
                self.assertEqual((answer.status, answer.body), (200, b""))
                self.assertEqual(answer.headers["content-type"], "text/plain")

    def test_console_paths_send_no_cors(self):
        host = {"Host": f"127.0.0.1:{self.world.port}"}
        # (The console's state request is left out: it counts as an open
        # console, which changes how the readiness probe reaches the device.)
        for path in ("/", "/console.js", "/console.css"):
            with self.subTest(path=path):
                answer = self.raw_call("GET", path, headers=host)
                self.assertEqual(answer.status, 200, answer)
                self.assertNotIn("access-control-allow-origin", answer.headers)
        # Even a refusal by the console's guard is the console's, without CORS.
        answer = self.raw_call("GET", "/api/v1/console/state", headers={"Host": "example.test"})
        self.assertEqual(answer.status, 403)
        self.assertNotIn("access-control-allow-origin", answer.headers)

    def test_a_program_without_origin_is_served_without_cors(self):
        answer = self.raw_call("GET", "/api/v1/health")
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(answer.headers.get("content-type"), JSON_TYPE)
        self.assertFalse([name for name in answer.headers if name.startswith("access-control")], answer)
        job = self.raw_call("POST", "/api/v1/print", print_request(SALE, CASH_PAY), {"Content-Type": "application/json"})
        self.assertEqual(job.status, 200, job)
        self.assertEqual(job.json()["status"], "queued")
        self.assertFalse([name for name in job.headers if name.startswith("access-control")], job)
        os.remove(os.path.join(self.scan, job.json()["queued_file"]))  # this group keeps its folder empty

    def test_a_foreign_host_is_refused_on_every_endpoint(self):
        before = self.queued_files()
        for host in ("attacker.example", f"attacker.example:{self.world.port}", f"127.0.0.1:{self.world.port + 1}",
                     f"localhost.attacker.example:{self.world.port}"):
            for method, path in PRINT_API:
                with self.subTest(host=host, method=method, path=path):
                    body = print_request(SALE, CASH_PAY) if method == "POST" else None
                    answer = self.raw_call(method, path, body, {"Host": host, "Origin": TEST_ORIGIN,
                                                                "Content-Type": "application/json"})
                    self.assertAnswer(answer, 403, HOST_REFUSED)
                    self.assertFalse([name for name in answer.headers if name.startswith("access-control")])
        self.assertEqual(self.queued_files(), before)

    def test_a_page_of_an_unapproved_origin_can_neither_print_nor_read(self):
        origin = "https://attacker.example"
        before = self.queued_files()
        for method, path in PRINT_API:
            with self.subTest(method=method, path=path):
                body = print_request(SALE, CASH_PAY) if method == "POST" else None
                answer = self.raw_call(method, path, body, {"Origin": origin, "Content-Type": "text/plain",
                                                            "Access-Control-Request-Method": "POST"})
                self.assertAnswer(answer, 403, origin_refused_body(origin))
                self.assertFalse([name for name in answer.headers if name.startswith("access-control")])
        self.assertEqual(self.queued_files(), before)
        # The operator is asked, once.
        question = f"Site-ul {origin} cere sa tipareasca bonuri fiscale"
        self.assertTrue(wait_for(lambda: question in self.driver.log(), timeout=10), self.driver.log())
        self.assertEqual(self.driver.log().count(question), 1)

    def test_print_refusals(self):
        long_blank = " \t\r\n" * 1000
        cases = [
            (None, 400, error_body("EMPTY_BODY", "Request body is empty")),
            (long_blank, 400, error_body("EMPTY_BODY", "Request body is empty")),
            ("[1,2]", 400, error_body("INVALID_JSON", "JSON root must be an object")),
            ('"text"', 400, error_body("INVALID_JSON", "JSON root must be an object")),
            (json.dumps({"commands": [SALE]}), 400, error_body("CONVERSION_ERROR", "Missing required field: syntax")),
            (json.dumps({"syntax": "fprint", "commands": [SALE + "\r\n" + X_REPORT, CASH_PAY]}), 400,
             error_body("CONVERSION_ERROR",
                        "commands[0] holds a line break; send each receipt line as a command of its own")),
            (json.dumps({"syntax": "tarvo", "commands": [SALE]}), 400,
             error_body("CONVERSION_ERROR", "Tarvo syntax conversion is not implemented yet")),
            (json.dumps({"syntax": "xml", "commands": [SALE]}), 400,
             error_body("CONVERSION_ERROR", "Invalid syntax. Allowed values are: fprint, simplu, tarvo")),
            (json.dumps({"syntax": "fprint", "commands": [SALE, 7]}), 400,
             error_body("CONVERSION_ERROR", "commands[1] must be a string")),
            (json.dumps({"syntax": "fprint", "commands": [SALE, "", CASH_PAY, "hello"]}), 400,
             error_body("CONVERSION_ERROR", "Line 3 is not a valid FPrint command: hello")),
            # A sale line short of its fields stays as written, and is too short for an FPrint line.
            (json.dumps({"syntax": "simplu", "commands": ["X^", "S^Apa^3^1^B"]}), 400,
             error_body("CONVERSION_ERROR",
                        "Simplu conversion failed. Line 2 is not a valid FPrint command: S^Apa^3^1^B")),
        ]
        for body, status, expected in cases:
            with self.subTest(body=(body or "")[:60]):
                self.assertAnswer(self.post(body), status, expected)
        # The parser's own words for text that is not JSON at all.
        for body in ("{", "not json", '{"syntax":"fprint",}'):
            with self.subTest(body=body):
                answer = self.post(body)
                self.assertEqual((answer.status, answer.json()["error"]["code"]), (400, "INVALID_JSON"), answer)
                self.assertTrue(answer.json()["error"]["message"])
        self.assertEqual(self.queued_files(), [])

    def test_deeply_nested_json_is_refused_and_the_service_keeps_answering(self):
        # About 600 KB of objects nested 100,000 deep: once enough to overflow
        # a connection thread's stack and take the driver down mid-receipt.
        depth = 100000
        deep = '{"syntax":"fprint","commands":["' + SALE + '"],"x":' + '{"a":' * depth + "1" + "}" * depth + "}"
        too_deep = error_body("INVALID_JSON", "JSON nesting is deeper than 64 levels")
        self.assertAnswer(self.post(deep), 400, too_deep)
        self.assertAnswer(self.post('{"x":' + "[" * 65 + "]" * 65 + "}"), 400, too_deep)
        # The console's actions read JSON too.
        console = request(self.world.port, "POST", "/api/v1/console/action", '{"action":' + "[" * depth + "]" * depth + "}",
                          {"Content-Type": "application/json", "X-Tarvo-Console": Console(self.driver.home).token})
        self.assertEqual(console.status, 400, console)
        self.assertEqual(self.health().status, 200)
        self.assertEqual(self.queued_files(), [])

    def queued_files(self):
        return sorted(name for name in os.listdir(self.scan) if name.startswith("http_"))

    def test_body_of_one_mebibyte_is_read_and_one_byte_more_is_refused(self):
        # Valid to its last byte: only a body read in full names the syntax
        # that the conversion then refuses.
        head = '{"syntax":"tarvo","commands":["x"]'
        body = head + " " * (MAX_BODY - len(head) - 1) + "}"
        self.assertEqual(len(body), MAX_BODY)
        self.assertAnswer(self.post(body), 400,
                          error_body("CONVERSION_ERROR", "Tarvo syntax conversion is not implemented yet"))
        too_large = error_body("REQUEST_BODY_ERROR", "Request body too large")
        self.assertAnswer(self.post(body + " "), 413, too_large)
        # A client that waits for "100 Continue" is refused without sending its body.
        with socket.create_connection(("127.0.0.1", self.world.port), timeout=10) as s:
            s.sendall(f"POST /api/v1/print HTTP/1.1\r\nHost: 127.0.0.1:{self.world.port}\r\nOrigin: {TEST_ORIGIN}\r\n"
                      "Content-Type: application/json\r\nContent-Length: 1048577\r\nExpect: 100-continue\r\n\r\n"
                      .encode("ascii"))
            head = s.recv(65536).decode("latin-1")
        self.assertTrue(head.startswith("HTTP/1.1 413 "), head)
        self.assertIn(f"\r\nAccess-Control-Allow-Origin: {TEST_ORIGIN}\r\n", head)

    def test_queued_job_file_and_answer(self):
        before = datetime.datetime.now()
        job_id = self.post_queued(SALE, "", "  ", "   " + CASH_PAY + "  ", syntax="fprint")
        after = datetime.datetime.now()
        stamp = datetime.datetime.strptime(job_id[5:20], "%Y%m%d_%H%M%S")
        self.assertTrue(before.replace(microsecond=0) <= stamp <= after, job_id)
        with open(os.path.join(self.scan, job_id + ".bon"), "rb") as f:
            self.assertEqual(f.read(), (SALE + "\r\n" + CASH_PAY + "\r\n").encode())
        self.assertFalse(os.path.exists(os.path.join(self.scan, job_id + ".tmp")))
        self.assertAnswer(self.status_of(job_id), 200,
                          '{"ok":true,"job_id":"' + job_id + '","status":"queued","result":{}}')

    def test_syntax_is_echoed_normalised(self):
        answer = self.post(json.dumps({"syntax": " FPrint ", "commands": [X_REPORT]}))
        self.assertEqual((answer.status, answer.json()["syntax"]), (200, "fprint"), answer)
        answer = self.post(json.dumps({"syntax": "SIMPLU", "commands": ["X^"]}))
        self.assertEqual((answer.status, answer.json()["syntax"]), (200, "simplu"), answer)
        with open(os.path.join(self.scan, answer.json()["queued_file"]), "rb") as f:
            self.assertEqual(f.read(), (X_REPORT + "\r\n").encode())

    def test_device_out_of_pc_mode(self):
        self.sim.control(op="fault", kind="pc_mode_off")
        self.assertAnswer(self.health(), 200, not_ready_health(PC_MODE_MESSAGE))
        before = self.queued_files()
        self.assertAnswer(self.post(print_request(SALE, CASH_PAY)), 409, rejected_body(PC_MODE_MESSAGE))
        self.assertAnswer(self.post(print_request(X_REPORT)), 409, rejected_body(PC_MODE_MESSAGE))
        self.assertEqual(self.queued_files(), before)
        self.sim.control(op="fault", kind="pc_mode_on")
        self.assertAnswer(self.health(), 200, READY_HEALTH)

    def test_device_that_does_not_answer(self):
        self.sim.control(op="fault", kind="disconnect", ms=3000)
        message = "Lipsa conexiune cu imprimanta fiscala"
        self.assertAnswer(self.health(), 200, not_ready_health(message))
        self.assertAnswer(self.post(print_request(SALE, CASH_PAY)), 409, rejected_body(message))
        self.wait_for_health(READY_HEALTH)

    def test_daily_z_overdue_lets_only_reports_through(self):
        self.sim.control(op="fault", kind="z_overdue")
        health = self.health().json()["printer"]
        self.assertFalse(health["ready"], health)
        message = health["error"].upper()
        self.assertTrue("24H" in message or "RAPORT Z" in message or ("Z" in message and "DEPASIRE" in message),
                        health)
        before = self.queued_files()
        self.assertAnswer(self.post(print_request(SALE, CASH_PAY)), 409, rejected_body(health["error"]))
        self.assertEqual(self.queued_files(), before)
        answer = self.post(print_request(X_REPORT, syntax="fprint"))
        match = re.fullmatch(
            '{"ok":true,"job_id":"(' + JOB_ID + ')","status":"queued","syntax":"fprint",'
            '"warning":{"code":"QUEUED_REPORT_WHILE_Z_REQUIRED","message":"Printer is not ready for receipts, '
            'but report command was allowed"},"queued_file":"(.*)"}', answer.text)
        self.assertTrue(answer.status == 200 and match, answer)
        queued = os.path.join(self.scan, match.group(2))
        self.assertTrue(os.path.exists(queued))
        os.remove(queued)  # the other tests of the group start with an empty queue

    def test_scan_folder_moved_away_is_made_again(self):
        # The driver makes a missing scan folder again (the readiness check
        # does, if the scan loop has not yet): the service stays ready and the
        # job is queued in the new folder rather than refused.
        aside = self.scan + ".aside"
        os.rename(self.scan, aside)
        try:
            self.assertAnswer(self.health(), 200, READY_HEALTH)
            job_id = self.post_queued(SALE, CASH_PAY)
            queued = os.path.join(self.scan, job_id + ".bon")
            self.assertTrue(os.path.isfile(queued))
            os.remove(queued)  # the other tests of the group start with an empty queue
            for folder in ("BonOK", "BonERR", "BonANSWER", "BonWORK"):
                self.assertTrue(os.path.isdir(os.path.join(self.scan, folder)), folder)
        finally:
            shutil.rmtree(aside)

    def test_ten_connections_still_sending_keep_no_client_waiting(self):
        # (Ten requests being served at once turn an eleventh away before any
        # handler runs: the listener's own tests hold ten handlers to show it.)
        self.assertAnswer(self.health(), 200, READY_HEALTH)
        before = self.queued_files()
        held = []
        try:
            for _ in range(10):
                s = socket.create_connection(("127.0.0.1", self.world.port), timeout=20)
                s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # headers not finished
                held.append(s)
            time.sleep(0.5)  # all ten accepted and waiting for the rest of their request
            body = print_request(SALE, CASH_PAY).encode()
            request = (b"POST /api/v1/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            with socket.create_connection(("127.0.0.1", self.world.port), timeout=20) as eleventh:
                eleventh.sendall(request)
                received = b""
                while True:
                    chunk = eleventh.recv(4096)
                    if not chunk:
                        break
                    received += chunk
            self.assertTrue(received.startswith(b"HTTP/1.1 200 "), received)
            queued = json.loads(received.split(b"\r\n\r\n", 1)[1])
            self.assertEqual(queued["status"], "queued")
            self.assertEqual(self.queued_files(), sorted(before + [queued["queued_file"]]))
            os.remove(os.path.join(self.scan, queued["queued_file"]))  # this group keeps its folder as it was
            # The ten held connections were kept: they finish and are served.
            for s in held:
                s.sendall(b"\r\n")
            for s in held:
                answer = b""
                while b"}}" not in answer:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
                self.assertTrue(answer.endswith(READY_HEALTH.encode()), answer)
        finally:
            for s in held:
                s.close()
        self.assertAnswer(wait_for(lambda: self.try_health(), timeout=10), 200, READY_HEALTH)

    def try_health(self):
        try:
            return self.health()
        except OSError:
            return None


# ---------------------------------------------------------------------------

ANSWER = "[Answer]\r\nCommandName=close_fiscal_receipt\r\nSlipNumber=7\r\nnFNum=3\r\nDeviceSerial=DY448120\r\n"
ANSWER_JSON = ('{"type":"receipt","CommandName":"close_fiscal_receipt","SlipNumber":"7","nFNum":"3",'
               '"DeviceSerial":"DY448120"}')
FAILED = (f"S,{H}Paine;2.5;1;1;1;1;0;0;BUC\r\n\r\n#Linia 1 | S,{H}Paine\r\n  #Lipsa hartie  \r\n"
          "#Bonul a fost anulat\r\n")
FAILED_TEXT = "#Linia 1 | S,1,______,_,__;Paine\n#Lipsa hartie\n#Bonul a fost anulat"
FAILED_WITHOUT_COMMENT = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n  six  \r\nseven\r\n"


def failed_body(job_id, message, result="{}"):
    return ('{"ok":true,"job_id":"' + job_id + '","status":"failed","result":' + result +
            ',"error":{"code":"PRINT_FAILED","message":' + quoted(message) + '}}')


def found_body(job_id, status, result="{}"):
    return '{"ok":true,"job_id":"' + job_id + '","status":"' + status + '","result":' + result + '}'


def not_found_body(job_id):
    return ('{"ok":false,"job_id":' + quoted(job_id) + ',"status":"not_found","result":{},'
            '"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}}')


def list_entry(job_id, status, result="{}", failure=None):
    entry = '{"job_id":"' + job_id + '","status":"' + status + '","result":' + result
    if failure is not None:
        entry += ',"error":{"code":"PRINT_FAILED","message":' + quoted(failure) + '}'
    return entry + "}"


def latest_body(entries):
    return '{"ok":true,"status":"latest","count":' + str(len(entries)) + ',"jobs":[' + ",".join(entries) + "]}"


class Folders(PrintApiTest):
    """The driver stopped, so nothing moves the files placed here."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.driver.console_action("stop_driver")
        off = not_ready_health("Fiscal Driver processing is off")
        assert wait_for(lambda: request(cls.world.port, "GET", "/api/v1/health").text == off, timeout=60), \
            cls.driver.log()

    def setUp(self):
        for sub in ("", "BonOK", "BonERR", "BonANSWER", "BonWORK"):
            folder = os.path.join(self.scan, sub)
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(folder):
                if os.path.isfile(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))

    def place(self, where, name, text=""):
        """A file as a program would leave it: text is written as UTF-8, bytes as they are."""
        with open(os.path.join(self.scan, where, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))

    def test_driver_stopped(self):
        message = "Fiscal Driver processing is off"
        self.assertAnswer(self.health(), 200, not_ready_health(message))
        self.assertAnswer(self.post(print_request(SALE, CASH_PAY)), 409, rejected_body(message))
        self.assertEqual([n for n in os.listdir(self.scan) if n.startswith("http_")], [])

    def test_job_states_by_id_and_in_the_list(self):
        # name suffix, files placed (folder -> text), answer by id, entry in the latest list
        cases = [
            ("01", {"": SALE}, found_body("%s", "queued"), list_entry("%s", "queued")),
            ("02", {"BonANSWER": ANSWER}, found_body("%s", "processing", ANSWER_JSON),
             list_entry("%s", "answer_available", ANSWER_JSON)),
            # By id the answer outranks the queued file, in the list it is the other way round.
            ("03", {"": SALE, "BonANSWER": ANSWER}, found_body("%s", "processing", ANSWER_JSON),
             list_entry("%s", "queued")),
            # Being printed: the scan loop holds it in BonWORK.
            ("04", {"BonWORK": SALE}, found_body("%s", "processing"), list_entry("%s", "processing")),
            ("05", {"BonWORK": SALE, "BonANSWER": ANSWER}, found_body("%s", "processing", ANSWER_JSON),
             list_entry("%s", "processing")),
            ("06", {"BonOK": SALE, "BonANSWER": ANSWER}, found_body("%s", "printed", ANSWER_JSON),
             list_entry("%s", "printed", ANSWER_JSON)),
            ("07", {"BonOK": SALE}, found_body("%s", "printed"), list_entry("%s", "printed")),
            # Failed: by id the answer still comes along, in the list it never does.
            ("08", {"BonERR": FAILED, "BonANSWER": ANSWER}, failed_body("%s", FAILED_TEXT, ANSWER_JSON),
             list_entry("%s", "failed", failure=FAILED_TEXT)),
            ("09", {"BonERR": FAILED, "BonOK": SALE, "": SALE}, failed_body("%s", FAILED_TEXT),
             list_entry("%s", "failed", failure=FAILED_TEXT)),
            ("10", {"BonERR": ""}, failed_body("%s", "Print job failed"),
             list_entry("%s", "failed", failure="Print job failed")),
            ("11", {"BonERR": FAILED_WITHOUT_COMMENT}, failed_body("%s", "three\nfour\nfive\nsix\nseven"),
             list_entry("%s", "failed", failure="three\nfour\nfive\nsix\nseven")),
            # Romanian letters arrive as UTF-8 whether the file holds UTF-8 or Windows-1250.
            ("12", {"BonERR": "#Lips\u0103 h\u00e2rtie \u0219i \u021bu\u0219\r\n"},
             failed_body("%s", "#Lips\u0103 h\u00e2rtie \u0219i \u021bu\u0219"),
             list_entry("%s", "failed", failure="#Lips\u0103 h\u00e2rtie \u0219i \u021bu\u0219")),
            ("13", {"BonERR": "#Lips\u0103 h\u00e2rtie, pune\u0163i rola\r\n".encode("cp1250")},
             failed_body("%s", "#Lips\u0103 h\u00e2rtie, pune\u0163i rola"),
             list_entry("%s", "failed", failure="#Lips\u0103 h\u00e2rtie, pune\u0163i rola")),
        ]
        entries = []
        for suffix, files, by_id, in_list in cases:
            job_id = "http_20250301_101500_0" + suffix + "_4711"
            for folder, text in files.items():
                self.place(folder, job_id + ".bon", text)
            entries.append(in_list.replace("%s", job_id))
        for suffix, files, by_id, in_list in cases:
            job_id = "http_20250301_101500_0" + suffix + "_4711"
            with self.subTest(job=suffix, files=sorted(files)):
                self.assertAnswer(self.status_of(job_id), 200, by_id.replace("%s", job_id))
                # The file name may be given with its extension.
                self.assertAnswer(self.status_of(job_id + ".bon"), 200,
                                  by_id.replace('"%s"', '"' + job_id + '.bon"').replace("%s", job_id))
        missing = "http_20250301_101500_099_1"
        self.assertAnswer(self.status_of(missing), 404, not_found_body(missing))
        self.assertAnswer(self.status_of("  " + missing + " "), 404, not_found_body(missing))
        self.assertAnswer(self.call("GET", "/api/v1/status?limit=20"), 200, latest_body(entries[::-1]))
        # An empty job_id asks for the list too.
        self.assertAnswer(self.call("GET", "/api/v1/status?job_id=&limit=20"), 200, latest_body(entries[::-1]))

    def test_answer_file_becomes_the_result_object(self):
        answer = ("[Answer]\r\n CommandName = reports \r\nnRep=12\r\n\r\nType=ignored\r\n[Device]\r\n"
                  'Note=say "hi" \\ bye\tnow\r\nNREP=13\r\nGone=1\r\ngone=\r\n=nameless\r\nno equals here\r\n'
                  "Text=P\u00e2ine = fresh\r\n")
        expected = ('{"type":"report","CommandName":"reports","nRep":"13",'
                    '"Note":"say \\"hi\\" \\\\ bye\\tnow","Text":"P\u00e2ine = fresh"}')
        job_id = "http_20250301_101500_000_1"
        self.place("BonOK", job_id + ".bon", SALE)
        self.place("BonANSWER", job_id + ".bon", answer)
        self.assertAnswer(self.status_of(job_id), 200, found_body(job_id, "printed", expected))
        self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 200,
                          '{"ok":true,"status":"printed","job_id":"' + job_id + '","result":' + expected +
                          ',"has_answer":true}')
        types = [("close_fiscal_receipt", "receipt"), ("Receipt_CashIn_CashOut", "receipt"), ("REPORTS", "report"),
                 ("reports_x", "command"), ("read_date_time", "command"), ("", "unknown")]
        for command_name, kind in types:
            with self.subTest(command_name=command_name):
                self.place("BonANSWER", job_id + ".bon", f"CommandName={command_name}\r\nA=1\r\n")
                name_member = f'"CommandName":"{command_name}",' if command_name else ""
                self.assertAnswer(self.status_of(job_id), 200,
                                  found_body(job_id, "printed", '{"type":"' + kind + '",' + name_member + '"A":"1"}'))

    def test_latest_jobs_limit(self):
        names = [f"http_20250302_0800{i // 60:02d}_{i % 60:03d}_{i}" for i in range(105)]
        for i, name in enumerate(names):
            folder = ("", "BonOK", "BonERR", "BonANSWER")[i % 4]
            self.place(folder, name + ".bon", SALE)
        # Not jobs of the service: other names, other extensions.
        self.place("", "receipt.bon", SALE)
        self.place("BonOK", "http_20991231_000000_000_1.txt", SALE)
        self.place("BonOK", "xhttp_20991231_000000_000_1.bon", SALE)
        newest_first = names[::-1]
        cases = [("", 10), ("limit=0", 1), ("limit=1", 1), ("limit=3", 3), ("limit=-7", 1), ("limit=abc", 10),
                 ("limit=", 10), ("limit=100", 100), ("limit=101", 100), ("limit=99999999999", 10),
                 ("limit=250", 100)]
        for query, count in cases:
            with self.subTest(query=query):
                answer = self.call("GET", "/api/v1/status?" + query)
                self.assertEqual(answer.status, 200, answer)
                self.assertEqual(re.match(r'{"ok":true,"status":"latest","count":(\d+),"jobs":\[',
                                          answer.text).group(1), str(count))
                self.assertEqual([job["job_id"] for job in answer.json()["jobs"]], newest_first[:count])

    def test_latest_jobs_sort_without_regard_to_case(self):
        self.place("", "http_20250303_090000_001_1.bon", SALE)
        self.place("BonOK", "HTTP_20250303_090000_002_1.BON", SALE)
        self.place("BonERR", "http_20250303_090000_003_1.bon", "#x")
        jobs = self.call("GET", "/api/v1/status?limit=0").json()["jobs"]
        self.assertEqual(jobs[0]["job_id"], "http_20250303_090000_003_1")
        answer = self.call("GET", "/api/v1/status")
        self.assertEqual([job["job_id"] for job in answer.json()["jobs"]],
                         ["http_20250303_090000_003_1", "HTTP_20250303_090000_002_1", "http_20250303_090000_001_1"])

    def test_last_receipt(self):
        none = error_body("LAST_RECEIPT_NOT_FOUND", "No completed HTTP receipt job was found")
        self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 404, none)
        # Queued, in progress, answer only, or not a job of the service: not completed.
        self.place("", "http_20250304_120000_000_1.bon", SALE)
        self.place("BonWORK", "http_20250304_120000_000_2.bon", SALE)
        self.place("BonANSWER", "http_20250304_120000_000_3.bon", ANSWER)
        self.place("BonOK", "receipt.bon", SALE)
        self.place("BonERR", "manual.bon", FAILED)
        self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 404, none)

        def printed(job_id, result, has_answer):
            return ('{"ok":true,"status":"printed","job_id":"' + job_id + '","result":' + result +
                    ',"has_answer":' + ("true" if has_answer else "false") + '}')

        def failed(job_id, message):
            return ('{"ok":true,"status":"failed","job_id":"' + job_id + '","result":{},'
                    '"error":{"code":"PRINT_FAILED","message":' + quoted(message) + '}}')

        steps = [  # file placed (folder, name, text), then the answer expected
            (("BonOK", "http_20250304_120001_000_1.bon", SALE),
             printed("http_20250304_120001_000_1", "{}", False)),
            (("BonANSWER", "http_20250304_120001_000_1.bon", ANSWER),
             printed("http_20250304_120001_000_1", ANSWER_JSON, True)),
            (("BonERR", "http_20250304_120002_000_1.bon", FAILED),
             failed("http_20250304_120002_000_1", FAILED_TEXT)),
            # The newest by name wins, not the newest file.
            (("BonOK", "http_20250304_115959_000_1.bon", SALE),
             failed("http_20250304_120002_000_1", FAILED_TEXT)),
            (("BonOK", "http_20250304_120003_000_1.bon", SALE),
             printed("http_20250304_120003_000_1", "{}", False)),
            # A name in both folders counts as failed.
            (("BonERR", "http_20250304_120003_000_1.bon", ""),
             failed("http_20250304_120003_000_1", "Print job failed")),
        ]
        for (folder, name, text), expected in steps:
            with self.subTest(placed=f"{folder}/{name}"):
                self.place(folder, name, text)
                self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 200, expected)

    def test_job_id_cannot_name_a_file_outside_the_scan_folder(self):
        # Files a path in the id would reach: each would answer something
        # other than "not found" if it were read.
        home = os.path.dirname(self.scan)
        secret = "#top secret\r\nCommandName=leaked\r\n"
        inside = os.path.join(self.scan, "BonOK", "sub")
        self.addCleanup(shutil.rmtree, inside, ignore_errors=True)
        for folder in (home, os.path.join(home, "BonOK"), inside):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "secret.bon"), "w") as f:
                f.write(secret)
            with open(os.path.join(folder, "http_outside.bon"), "w") as f:
                f.write(secret)
        with open(os.path.join(home, "settings.ini.bon"), "w") as f:
            f.write(secret)
        ids = ["../secret", "../../secret", "..\\..\\secret", "../settings.ini", "../../settings.ini",
               "sub/secret", "../BonOK/secret", os.path.join(home, "secret"), "..%2F..%2Fsecret",
               "../../http_outside", "..", ".", "/", "*", "?", 'a"b|c<d>e:f']
        for job_id in ids:
            with self.subTest(job_id=job_id):
                cleaned = re.sub(r'[\\/:*?"<>|]', "_", job_id)
                answer = self.status_of(job_id)
                self.assertAnswer(answer, 404, not_found_body(cleaned))
        # Files dropped into the job folders by hand are not the service's jobs,
        # whatever they hold.
        for folder in ("BonERR", "BonOK", "BonANSWER"):
            self.place(folder, "parola.bon", secret)
            self.addCleanup(os.remove, os.path.join(self.scan, folder, "parola.bon"))
        for job_id in ("parola", "parola.bon"):
            with self.subTest(job_id=job_id):
                self.assertAnswer(self.status_of(job_id), 404, not_found_body(job_id))
        for query in ("job_id=../../secret", "job_id=..%2f..%2fsecret", "job_id=%2E%2E%2F%2E%2E%2Fsecret"):
            with self.subTest(query=query):
                self.assertAnswer(self.call("GET", "/api/v1/status?" + query), 404,
                                  not_found_body(".._.._secret"))
        listing = self.call("GET", "/api/v1/status?limit=100")
        self.assertAnswer(listing, 200, latest_body([]))
        self.assertEqual(self.call("GET", "/api/v1/last-receipt").status, 404)


# ---------------------------------------------------------------------------


class Printing(PrintApiTest):
    def hold_jobs(self, held):
        """Keeps ".bon" jobs in the folder (the scan loop looks for another
        extension) or lets them through again."""
        self.assertEqual(self.driver.console_action("set_setting", key="ExtensiiBon",
                                                    value="inp" if held else "bon")["ok"], True)

    def wait_for_status(self, job_id, status, timeout=60):
        answer = wait_for(lambda: (lambda a: a if a.json()["status"] == status else None)(self.status_of(job_id)),
                          timeout=timeout, interval=0.1)
        self.assertTrue(answer, f"{job_id} never became {status}: {self.status_of(job_id)}")
        return answer

    def answer_json(self, job_id, kind):
        """The answer object of a job, built from the answer file the scan loop wrote."""
        members = ['"type":"' + kind + '"']
        with open(os.path.join(self.scan, "BonANSWER", job_id + ".bon"), encoding="utf-8") as f:
            for line in f.read().splitlines():
                if "=" in line and not line.startswith("["):
                    name, value = line.split("=", 1)
                    members.append(quoted(name) + ":" + quoted(value))
        return "{" + ",".join(members) + "}"

    def test_fprint_job_from_queued_to_printed(self):
        self.hold_jobs(True)
        try:
            job_id = self.post_queued(SALE, CASH_PAY)
            self.assertAnswer(self.status_of(job_id), 200, found_body(job_id, "queued"))
            time.sleep(1)  # several scan cycles: still waiting
            self.assertAnswer(self.status_of(job_id), 200, found_body(job_id, "queued"))
            self.assertEqual(self.call("GET", "/api/v1/status?limit=0").text,
                             latest_body([list_entry(job_id, "queued")]))
        finally:
            self.hold_jobs(False)
        self.wait_for_status(job_id, "printed")
        result = self.answer_json(job_id, "receipt")
        self.assertIn('"CommandName":"close_fiscal_receipt"', result)
        self.assertIn('"DeviceSerial":"DY448120"', result)
        self.assertAnswer(self.status_of(job_id), 200, found_body(job_id, "printed", result))
        self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 200,
                          '{"ok":true,"status":"printed","job_id":"' + job_id + '","result":' + result +
                          ',"has_answer":true}')
        printed = [d for d in self.documents("fiscal") if "PAINE" in d["lines"]]
        self.assertEqual(len(printed), 1)
        self.assertIn("TOTAL                                 5.00", printed[0]["lines"])

    def test_an_origin_approved_in_the_console_prints_until_it_is_removed(self):
        origin = "https://shop.example"
        headers = {"Origin": origin, "Content-Type": "application/json"}
        sale = print_request(f"S,{H}Ceai verde;3;1;1;1;1;0;0;BUC", f"T,{H}0;3;;;;")
        refused = self.raw_call("POST", "/api/v1/print", sale, headers)
        self.assertAnswer(refused, 403, origin_refused_body(origin))
        self.assertEqual(self.driver.console_action("origin_allow", origin=origin), {"ok": True})
        answer = self.raw_call("POST", "/api/v1/print", sale, headers)
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(answer.headers.get("access-control-allow-origin"), origin)
        job_id = answer.json()["job_id"]
        self.wait_for_status(job_id, "printed")
        self.assertEqual(self.driver.console_action("origin_remove", origin=origin), {"ok": True})
        self.assertAnswer(self.raw_call("GET", "/api/v1/status?job_id=" + job_id, headers=headers), 403,
                          origin_refused_body(origin))
        self.assertAnswer(self.raw_call("POST", "/api/v1/print", sale, headers), 403, origin_refused_body(origin))
        self.assertEqual(len([d for d in self.documents("fiscal") if "CEAI VERDE" in d["lines"]]), 1)
        # The setting keeps the list as it is now.
        with open(os.path.join(self.driver.home, "settings.ini")) as ini:
            self.assertIn(f"PRINTORIGINS={TEST_ORIGIN}\n", ini.read())

    def test_simplu_sale_and_report(self):
        sale_id = self.post_queued("S^Apa minerala^300^2000^buc^1", "TL^Multumim", "P^1^600", syntax="simplu")
        self.wait_for_status(sale_id, "printed")
        receipt = [d for d in self.documents("fiscal") if "APA MINERALA" in d["lines"]]
        self.assertEqual(len(receipt), 1)
        self.assertIn("TOTAL                                 6.00", receipt[0]["lines"])
        self.assertIn("Multumim", receipt[0]["lines"])
        reports = len(self.documents("report"))
        report_id = self.post_queued("X^", syntax="simplu")
        answer = self.wait_for_status(report_id, "printed")
        self.assertEqual(answer.text, found_body(report_id, "printed", self.answer_json(report_id, "report")))
        self.assertIn('"CommandName":"reports"', answer.text)
        self.assertEqual(len(self.documents("report")), reports + 1)
        self.assertEqual(self.call("GET", "/api/v1/last-receipt").json()["job_id"], report_id)

    def test_failed_job_reports_its_comment_lines(self):
        # More than the drawer holds: the driver refuses it before printing.
        job_id = self.post_queued(f"I,{H}1;100000;;;;")
        answer = self.wait_for_status(job_id, "failed")
        with open(os.path.join(self.scan, "BonERR", job_id + ".bon"), encoding="utf-8") as f:
            comments = [line.strip() for line in f.read().splitlines() if line.strip().startswith("#")]
        self.assertTrue(any("Numerar insuficient in casa" in line for line in comments), comments)
        message = "\n".join(comments)
        self.assertAnswer(answer, 200, failed_body(job_id, message))
        self.assertAnswer(self.call("GET", "/api/v1/last-receipt"), 200,
                          '{"ok":true,"status":"failed","job_id":"' + job_id + '","result":{},'
                          '"error":{"code":"PRINT_FAILED","message":' + quoted(message) + '}}')
        self.assertEqual(self.call("GET", "/api/v1/status?limit=0").text,
                         latest_body([list_entry(job_id, "failed", failure=message)]))

    def test_concurrent_posts_get_distinct_ids_and_print_once(self):
        # Rounds of simultaneous requests (below the connection limit, which
        # has its own test); each job is a deposit of its own amount, so the
        # roll shows which job printed how often.
        rounds, width = 3, 8
        ids = {}
        errors = []
        for round_number in range(rounds):
            barrier = threading.Barrier(width)

            def send(index):
                amount = f"{round_number * width + index + 1}.{round_number:02d}"
                try:
                    barrier.wait(timeout=30)
                    ids[amount] = self.post_queued(f"I,{H}0;{amount};;;;")
                except BaseException as e:  # reported below, with every thread joined
                    errors.append(f"{amount}: {e!r}")

            threads = [threading.Thread(target=send, args=(i,)) for i in range(width)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=60)
            time.sleep(0.2)  # the server side of the closed connections goes
        self.assertEqual(errors, [])
        self.assertEqual(len(ids), rounds * width)
        self.assertEqual(len(set(ids.values())), rounds * width, ids)
        for amount, job_id in ids.items():
            self.wait_for_status(job_id, "printed", timeout=120)
        deposits = [line for d in self.documents("cash") for line in d["lines"] if line.startswith("DEPUNERE")]
        for amount in ids:
            with self.subTest(amount=amount):
                printed = [line for line in deposits if line.split()[-1] == amount]
                self.assertEqual(len(printed), 1, deposits)
        self.assertEqual(len(deposits), rounds * width)
        self.assertEqual([n for n in os.listdir(self.scan) if n.startswith("http_")], [])



class Retries(PrintApiTest):
    def post_keyed(self, key, body):
        return self.call("POST", "/api/v1/print", body,
                         {"Content-Type": "application/json", "Idempotency-Key": key})

    def receipts_named(self, name):
        return [d for d in self.documents("fiscal") if name.upper() in d["lines"]]

    def wait_printed(self, job_id):
        Printing.wait_for_status(self, job_id, "printed")

    def test_a_repeated_request_prints_once_and_answers_with_the_first_job(self):
        body = print_request(f"S,{H}Ceai negru;4;1;1;1;1;0;0;BUC", f"T,{H}0;4;;;;")
        first = self.post_keyed("till-7-sale-1001", body)
        self.assertEqual(first.status, 200, first)
        self.assertNotIn("idempotent-replayed", first.headers)
        job_id = first.json()["job_id"]
        self.wait_printed(job_id)
        again = self.post_keyed("till-7-sale-1001", body)
        self.assertEqual(again.headers.get("idempotent-replayed"), "true", again)
        self.assertAnswer(again, 200, self.status_of(job_id).text)
        self.assertEqual(again.json()["status"], "printed")
        self.assertEqual(len(self.receipts_named("Ceai negru")), 1)

        # The same body without a key is a new receipt, as before keys existed.
        other = self.post(body)
        self.assertNotEqual(other.json()["job_id"], job_id)
        self.wait_printed(other.json()["job_id"])
        self.assertEqual(len(self.receipts_named("Ceai negru")), 2)

    def test_the_same_key_with_another_request_is_refused_and_prints_nothing(self):
        first = self.post_keyed("till-7-sale-1002", print_request(f"S,{H}Cafea;6;1;1;1;1;0;0;BUC", f"T,{H}0;6;;;;"))
        job_id = first.json()["job_id"]
        self.wait_printed(job_id)
        changed = self.post_keyed("till-7-sale-1002",
                                  print_request(f"S,{H}Cafea mare;9;1;1;1;1;0;0;BUC", f"T,{H}0;9;;;;"))
        self.assertEqual(changed.status, 422, changed)
        self.assertEqual(changed.json()["error"]["code"], "IDEMPOTENCY_KEY_REUSED")
        self.assertIn(job_id, changed.json()["error"]["message"])
        time.sleep(1)  # a few scan cycles
        self.assertEqual(self.receipts_named("Cafea mare"), [])
        self.assertEqual([n for n in os.listdir(self.scan) if n.startswith("http_")], [])

    def test_malformed_keys_are_refused(self):
        body = print_request(f"S,{H}Nu se tipareste;1;1;1;1;1;0;0;BUC", f"T,{H}0;1;;;;")
        for key in ["", "k" * 256, "sale\x01one", "vanzare-\u0219"]:
            with self.subTest(key=key[:20]):
                answer = self.raw_call("POST", "/api/v1/print", body.encode(),
                                       {"Content-Type": "application/json",
                                        "Idempotency-Key": key.encode("utf-8").decode("latin-1")})
                self.assertEqual(answer.status, 400, answer)
                self.assertEqual(answer.json()["error"]["code"], "INVALID_IDEMPOTENCY_KEY")
        self.assertEqual([n for n in os.listdir(self.scan) if n.startswith("http_")], [])
        self.assertEqual(self.receipts_named("Nu se tipareste"), [])

    def test_ten_requests_at_once_with_one_key_queue_one_job(self):
        body = print_request(f"S,{H}Apa plata;2;1;1;1;1;0;0;BUC", f"T,{H}0;2;;;;")
        barrier = threading.Barrier(10)
        answers, errors = [], []

        def send():
            try:
                barrier.wait(timeout=30)
                answers.append(self.post_keyed("till-7-sale-1003", body))
            except BaseException as e:  # reported below, with every thread joined
                errors.append(repr(e))

        threads = [threading.Thread(target=send) for _ in range(10)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        self.assertEqual(errors, [])
        self.assertEqual([a.status for a in answers], [200] * 10, answers)
        self.assertEqual(len({a.json()["job_id"] for a in answers}), 1, answers)
        self.assertEqual(sum(1 for a in answers if "idempotent-replayed" not in a.headers), 1)
        self.wait_printed(answers[0].json()["job_id"])
        time.sleep(1)
        self.assertEqual(len(self.receipts_named("Apa plata")), 1)

    def test_zz_a_key_outlives_a_crash_right_after_the_answer(self):
        body = print_request(f"S,{H}Suc portocale;7;1;1;1;1;0;0;BUC", f"T,{H}0;7;;;;")
        first = self.post_keyed("till-7-sale-1004", body)
        self.assertEqual(first.status, 200, first)
        self.world.restart_after_kill()
        self.__class__.driver = self.world.driver
        again = self.post_keyed("till-7-sale-1004", body)
        self.assertEqual(again.status, 200, again)
        self.assertEqual(again.headers.get("idempotent-replayed"), "true")
        self.assertEqual(again.json()["job_id"], first.json()["job_id"])
        settled = wait_for(lambda: self.status_of(first.json()["job_id"]).json()["status"] in ("printed", "failed"))
        self.assertTrue(settled)
        time.sleep(1)
        self.assertLessEqual(len(self.receipts_named("Suc portocale")), 1)
        self.assertEqual([n for n in os.listdir(self.scan) if n.startswith("http_")], [])


# ---------------------------------------------------------------------------

BUSY_MESSAGE = "Imprimanta fiscala este ocupata"
STORM_SECONDS = 8


class Storm(PrintApiTest):
    """A device that keeps sending SYN holds whoever talks to it; it must not
    hold the print service or the console, whatever the driver is doing."""

    def fiscal_receipts(self):
        return [d for d in self.documents("fiscal") if "BON FISCAL ANULAT" not in d["lines"]]

    def ride_out_storm(self, after=READY_HEALTH):
        """Starts a storm and polls health and the console state until it ends;
        each request must come back while the storm lasts (a client timeout
        far shorter than the storm), and both must say the device is busy."""
        console = Console(self.driver.home)
        self.sim.control(op="fault", kind="syn_storm", ms=STORM_SECONDS * 1000)
        ends = time.monotonic() + STORM_SECONDS
        health_busy = console_busy = False
        refused = None
        while time.monotonic() < ends - 1:
            answer = request(self.world.port, "GET", "/api/v1/health", timeout=STORM_SECONDS / 4)
            health_busy |= answer.text == not_ready_health(BUSY_MESSAGE)
            console_busy |= console.state().get("device_busy") is True
            if health_busy and refused is None:
                # A receipt asked for now is refused with the reason, not queued behind the storm.
                refused = self.post(print_request(SALE, CASH_PAY), timeout=STORM_SECONDS / 4)
            time.sleep(0.1)
        self.assertTrue(health_busy, "health never said the device is busy")
        self.assertTrue(console_busy, "the console never said the device is busy")
        self.assertAnswer(refused, 409, rejected_body(BUSY_MESSAGE))
        wait_for(lambda: self.sim.control(op="status")["faults"].get("syn_storm_ms", 0) == 0, timeout=30)
        self.wait_for_health(after, timeout=60)
        self.assertFalse(console.state().get("device_busy"))

    def test_storm_while_scanning_loses_and_doubles_nothing(self):
        self.wait_for_health(READY_HEALTH)
        before = len(self.fiscal_receipts())
        job_id = self.post_queued(SALE, CASH_PAY)
        self.ride_out_storm()
        answer = wait_for(lambda: (lambda a: a if a.json()["status"] == "printed" else None)(self.status_of(job_id)),
                          timeout=120, interval=0.2)
        self.assertTrue(answer, self.status_of(job_id))
        self.driver.drop("after_storm.bon", [SALE, CASH_PAY])
        self.assertEqual(self.driver.outcome("after_storm.bon", timeout=120), "ok")
        self.assertEqual(len(self.fiscal_receipts()), before + 2)

    def test_storm_while_stopped_and_while_starting(self):
        self.driver.console_action("stop_driver")
        stopped = not_ready_health("Fiscal Driver processing is off")
        self.wait_for_health(stopped, timeout=60)
        self.ride_out_storm(after=stopped)
        self.sim.control(op="fault", kind="syn_storm", ms=STORM_SECONDS * 1000)
        self.driver.console_action("start_driver")
        ends = time.monotonic() + STORM_SECONDS
        console = Console(self.driver.home)
        said_busy = wait_for(lambda: request(self.world.port, "GET", "/api/v1/health",
                                             timeout=STORM_SECONDS / 4).text == not_ready_health(BUSY_MESSAGE)
                             and console.state().get("device_busy") is True, timeout=STORM_SECONDS - 2)
        self.assertTrue(said_busy, "while starting, health and console never said the device is busy")
        self.assertLess(time.monotonic(), ends)
        self.wait_for_health(READY_HEALTH, timeout=90)
        before = len(self.fiscal_receipts())
        self.driver.drop("started.bon", [SALE, CASH_PAY])
        self.assertEqual(self.driver.outcome("started.bon", timeout=120), "ok")
        self.assertEqual(len(self.fiscal_receipts()), before + 1)


if __name__ == "__main__":
    ARGS, rest = parse_binaries()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
