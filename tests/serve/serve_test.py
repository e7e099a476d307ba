#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""kesta serve as a client meets it: a real service on loopback, driven by
http.client and raw sockets, printing to a real socket printer."""
import http.client
import json
import os
import re
import shutil
import signal
import ssl
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ.get("KESTA_TOOL") or sys.argv.pop(1)
SOURCE = os.environ["KESTA_SOURCE_DIR"]
ORIGIN = "https://erp.example.com"
OTHER = "https://shop.example.com"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dead_printer(test):
    """A printer address that refuses: bound, never listening, so no other
    test's listener can take the port meanwhile."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    test.addCleanup(s.close)
    return "socket://127.0.0.1:%d" % s.getsockname()[1]


def invoice(number):
    with open(os.path.join(SOURCE, "examples/invoice/invoice.json"), encoding="utf-8") as f:
        report = json.load(f)
    report["header"]["values"]["发票号"] = number
    return report


def job_line(job, sequence, output, state, printer=""):
    """A line of job.json as the service writes it."""
    return json.dumps({"id": job, "sequence": sequence, "template": "invoice", "output": output,
                       "printer": printer, "dataFile": "data.json", "copies": 1, "firstPage": 0,
                       "lastPage": 0, "options": [], "state": state, "pages": 0, "errorCode": "",
                       "errorMessage": "", "errorWhere": "", "ended": 0})


class SocketPrinter:
    """An AppSocket printer: a connection is one job, read to its end; while
    held, the printer keeps the connection open after the job's last byte,
    as a printer still busy with it does."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.uri = "socket://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.jobs = []
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.released.set()
        threading.Thread(target=self._serve, daemon=True).start()

    def hold(self):
        self.released.clear()

    def release(self):
        self.released.set()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._job, args=(conn,), daemon=True).start()

    def _job(self, conn):
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        if data:  # a connection that sends nothing is a look at the printer
            with self.lock:
                self.jobs.append(data)
        self.released.wait()
        conn.close()

    def printed(self, marker):
        with self.lock:
            return sum(job.count(marker.encode()) for job in self.jobs)

    def count(self):
        with self.lock:
            return len(self.jobs)


class Service:
    def __init__(self, extra="", env=None):
        self.env = {**os.environ, **(env or {})}
        self.dir = tempfile.mkdtemp(prefix="kesta-serve-")
        self.port = free_port()
        templates = os.path.join(self.dir, "templates")
        os.mkdir(templates)
        shutil.copy(os.path.join(SOURCE, "examples/invoice/invoice.fmt"), templates)
        self.config = os.path.join(self.dir, "serve.conf")
        with open(self.config, "w") as f:
            f.write("# a test service\nlisten = 127.0.0.1\nport = %d\ntemplates = %s\nstate = %s\n"
                    "max_body = 65536\nrequest_timeout = 2\n%s\n"
                    % (self.port, templates, os.path.join(self.dir, "state"), extra))
        self.token = self.pair(ORIGIN)
        self.other_token = self.pair(OTHER)
        self.proc = None

    def kesta(self, *args):
        return subprocess.run([TOOL, "serve", *args, "--config", self.config],
                              capture_output=True, text=True, timeout=60)

    def pair(self, origin):
        r = self.kesta("pair", origin)
        assert r.returncode == 0, r.stderr
        return r.stdout.strip()

    def start(self):
        if self.proc:
            self.log.close()
        self.log = open(os.path.join(self.dir, "log"), "a")
        self.proc = subprocess.Popen([TOOL, "serve", "--config", self.config], stderr=self.log, env=self.env)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("the service did not start: " + self.log_text())

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=60)
        return self.proc.returncode

    def log_text(self):
        with open(os.path.join(self.dir, "log")) as f:
            return f.read()

    def request(self, method, path, body=None, headers=None, token=True, origin=None):
        h = {"Host": "127.0.0.1:%d" % self.port}
        if token:
            h["Authorization"] = "Bearer " + (self.token if token is True else token)
        if origin:
            h["Origin"] = origin
        h.update(headers or {})
        if getattr(self, "tls", None):
            c = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30, context=self.tls)
        else:
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        data = json.dumps(body) if isinstance(body, dict) else body
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        raw = r.read()
        c.close()
        value = json.loads(raw) if r.getheader("Content-Type") == "application/json" and raw else raw
        return r.status, dict(r.getheaders()), value

    def submit(self, **job):
        status, _, v = self.request("POST", "/v1/jobs", job)
        assert status == 202, (status, v)
        return v["id"]

    def wait(self, job_id, states=("done", "failed", "cancelled", "interrupted"), timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            status, _, v = self.request("GET", "/v1/jobs/" + job_id)
            if status == 200 and v["state"] in states:
                return v
            time.sleep(0.05)
        raise AssertionError("job %s not in %s: %s" % (job_id, states, v))

    def close(self):
        self.stop(signal.SIGKILL)
        if self.proc:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.printer = SocketPrinter()
        self.service = Service("printer = " + self.printer.uri)
        self.service.start()

    def tearDown(self):
        self.printer.release()
        log = self.service.log_text() if self.service.proc else ""
        for token in (self.service.token, self.service.other_token):
            self.assertNotIn(token, log, "a token reached the log")
        # A service that crashed shows as a reset connection only: say why.
        rc = self.service.proc.poll() if self.service.proc else None
        crashed = rc is not None and rc not in (0, -signal.SIGKILL, -signal.SIGTERM)
        for sign in ("Assertion", "Sanitizer", "runtime error:"):
            crashed = crashed or sign in log
        self.service.close()
        self.assertFalse(crashed, "the service crashed (exit %s); its log:\n%s" % (rc, log))


class AccessTest(ServiceTest):
    def test_who_may_ask(self):
        s = self.service
        cases = [
            # (what, request keywords, status, error code)
            ("script with its token", {}, 200, None),
            ("site with its token", {"origin": ORIGIN}, 200, None),
            ("no token", {"token": False}, 401, "token_missing"),
            ("site without token", {"token": False, "origin": ORIGIN}, 401, "token_missing"),
            ("wrong token", {"token": "0" * 64}, 401, "token_invalid"),
            ("another site's token", {"token": s.other_token, "origin": ORIGIN}, 401, "token_invalid"),
            ("refused origin", {"origin": "https://evil.example.net"}, 403, "origin_not_allowed"),
            ("origin with a path", {"origin": ORIGIN + "/x"}, 403, "origin_not_allowed"),
            ("forged Host", {"headers": {"Host": "evil.example.net:%d" % s.port}}, 403, "host_not_allowed"),
        ]
        for what, kw, status, code in cases:
            with self.subTest(what):
                got, headers, v = s.request("GET", "/v1/printers", **kw)
                self.assertEqual(got, status, v)
                if code:
                    self.assertEqual(v["error"]["code"], code)
                else:
                    self.assertIn("printers", v)
                allowed = kw.get("origin") == ORIGIN
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), ORIGIN if allowed else None)

    def test_preflight_answers_allowed_origins_only(self):
        s = self.service
        ask = {"Access-Control-Request-Method": "POST",
               "Access-Control-Request-Private-Network": "true"}
        status, h, _ = s.request("OPTIONS", "/v1/jobs", token=False, origin=ORIGIN, headers=ask)
        self.assertEqual(status, 204)
        self.assertEqual(h["Access-Control-Allow-Origin"], ORIGIN)
        self.assertEqual(h["Access-Control-Allow-Private-Network"], "true")
        self.assertIn("Authorization", h["Access-Control-Allow-Headers"])
        status, h, _ = s.request("OPTIONS", "/v1/jobs", token=False, origin="https://evil.example.net",
                                 headers=ask)
        self.assertEqual(status, 403)
        self.assertNotIn("Access-Control-Allow-Origin", h)
        self.assertNotIn("Access-Control-Allow-Private-Network", h)

    def test_a_new_pairing_counts_while_running(self):
        s = self.service
        late = "http://localhost:8080"
        self.assertEqual(s.request("GET", "/v1/printers", origin=late)[0], 403)
        token = s.pair(late)
        self.assertEqual(s.request("GET", "/v1/printers", origin=late, token=token)[0], 200)

    def test_limits_of_a_request(self):
        s = self.service
        status, _, v = s.request("POST", "/v1/jobs", "x" * 70000, {"Content-Type": "application/json"})
        self.assertEqual((status, v["error"]["code"]), (413, "body_too_large"))
        # A client that sends half a request and waits is cut at request_timeout.
        raw = socket.create_connection(("127.0.0.1", s.port))
        raw.sendall(b"GET /v1/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        raw.settimeout(10)
        begun = time.time()
        self.assertEqual(raw.recv(100), b"")
        self.assertLess(time.time() - begun, 8)
        raw.close()
        # The service still serves.
        self.assertEqual(s.request("GET", "/v1/printers")[0], 200)

    def test_openapi_document(self):
        status, _, v = self.service.request("GET", "/v1/openapi.json", token=False)
        self.assertEqual(status, 200)
        self.assertIn("/v1/jobs/{id}", v["paths"])


class JobsTest(ServiceTest):
    def test_documents(self):
        s = self.service
        pdf = s.submit(template="invoice", output="pdf", data=invoice("No.1"))
        text = s.submit(template="invoice", output="text", data=invoice("No.2"))
        png = s.submit(template="invoice", output="png", data=invoice("No.3"))
        self.assertEqual(s.wait(pdf)["state"], "done")
        status, h, body = s.request("GET", "/v1/jobs/%s/document" % pdf)
        self.assertEqual((status, h["Content-Type"], body[:5]), (200, "application/pdf", b"%PDF-"))
        self.assertEqual(s.wait(text)["state"], "done")
        status, _, body = s.request("GET", "/v1/jobs/%s/document" % text)
        self.assertIn("No.2".encode(), body)
        v = s.wait(png)
        self.assertEqual((v["state"], v["pages"]), ("done", 1))
        status, h, body = s.request("GET", "/v1/jobs/%s/pages/1.png" % png)
        self.assertEqual((status, body[:4]), (200, b"\x89PNG"))
        self.assertEqual(s.request("GET", "/v1/jobs/%s/pages/2.png" % png)[0], 404)

    def test_csv_data_and_a_coded_failure(self):
        s = self.service
        job = s.submit(template="invoice", output="text", dataFormat="csv", data="品名,数量\n\"unclosed\n")
        v = s.wait(job)
        self.assertEqual(v["state"], "failed")
        self.assertEqual(v["error"]["code"], "data")
        self.assertTrue(v["error"]["message"])

    def test_refused_submissions(self):
        s = self.service
        good = {"template": "invoice", "output": "pdf", "data": invoice("No.1")}
        cases = [
            ("a path as template", {"template": "../templates/invoice"}, 400, "bad_template"),
            ("an absolute path", {"template": "/etc/passwd"}, 400, "bad_template"),
            ("unknown template", {"template": "nothing"}, 404, "unknown_template"),
            ("unknown output", {"output": "/tmp/out.pdf"}, 400, "bad_output"),
            ("a printer of the client's own", {"output": "printer", "printer": "/dev/null"}, 404,
             "unknown_printer"),
            ("text data without a format", {"data": "a,b\n"}, 400, "bad_data"),
            ("copies of a document", {"copies": 3}, 400, "bad_option"),
            ("no copies", {"output": "printer", "printer": self.printer.uri, "copies": 0}, 400, "bad_option"),
            ("copies as text", {"output": "printer", "printer": self.printer.uri, "copies": "2"}, 400,
             "bad_option"),
            ("a page range backwards", {"output": "png", "pageRange": "3-2"}, 400, "bad_option"),
            ("a page range of nothing", {"output": "png", "pageRange": "-"}, 400, "bad_option"),
            ("a page range from 0", {"output": "png", "pageRange": "0-2"}, 400, "bad_option"),
            ("a page range of a pdf", {"pageRange": "1-2"}, 400, "bad_option"),
            # job options: no path of the client's reaches the file system
            ("a background", {"options": {"background": "/etc/passwd"}}, 400, "background_refused"),
            ("a printed background", {"options": {"print_background": True}}, 400,
             "background_refused"),
            ("a paper unknown", {"options": {"paper": "A7"}}, 400, "bad_option"),
            ("an option unknown", {"options": {"copies": 2}}, 400, "bad_option"),
            ("an option of a list", {"options": {"margins": [1, 2]}}, 400, "bad_option"),
            ("options as a list", {"options": ["paper", "A4"]}, 400, "bad_option"),
        ]
        for what, change, status, code in cases:
            with self.subTest(what):
                got, _, v = s.request("POST", "/v1/jobs", {**good, **change})
                self.assertEqual((got, v["error"]["code"]), (status, code))
        got, _, v = s.request("POST", "/v1/jobs", "{not json")
        self.assertEqual((got, v["error"]["code"]), (400, "bad_request"))
        self.assertEqual(s.request("GET", "/v1/jobs/00000000-ffffffffffff")[0], 404)
        self.assertEqual(s.request("GET", "/v1/jobs/..%2F..%2Ftokens")[0], 404)

    def test_job_options_make_an_a4_pdf(self):
        s = self.service
        job = s.submit(template="invoice", output="pdf", data=invoice("No.A4"),
                       options={"paper": "A4", "landscape": True, "margins": 100, "fit": "width",
                                "empty_numbers": "blank"})
        v = s.wait(job)
        self.assertEqual(v["state"], "done", v)
        self.assertEqual(v["options"], {"paper": "A4", "landscape": "true", "margins": "100",
                                        "fit": "width", "empty_numbers": "blank"})
        status, _, body = s.request("GET", "/v1/jobs/%s/document" % job)
        self.assertEqual(status, 200)
        with tempfile.TemporaryDirectory() as folder:
            pdf = os.path.join(folder, "a4.pdf")
            with open(pdf, "wb") as f:
                f.write(body)
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True,
                                  check=True).stdout
        size = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info).groups()
        self.assertEqual([round(float(x) * 25.4 / 72) for x in size], [297, 210])

    def test_a_client_that_disconnects_leaves_its_job_running(self):
        s = self.service
        body = json.dumps({"template": "invoice", "output": "printer", "printer": self.printer.uri,
                           "data": invoice("No.GONE")}).encode()
        raw = socket.create_connection(("127.0.0.1", s.port))
        raw.sendall(b"POST /v1/jobs HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                    b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                    % (s.port, s.token.encode(), len(body)) + body)
        raw.close()
        deadline = time.time() + 30
        while self.printer.printed("No.GONE") == 0 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.printer.printed("No.GONE"), 1)

    def test_a_stalled_printer_holds_its_queue_only(self):
        s = self.service
        self.printer.hold()
        first = s.submit(template="invoice", output="printer", printer=self.printer.uri, data=invoice("No.P1"))
        second = s.submit(template="invoice", output="printer", printer=self.printer.uri, data=invoice("No.P2"))
        s.wait(first, ("running",))
        pdf = s.submit(template="invoice", output="pdf", data=invoice("No.D"))
        self.assertEqual(s.wait(pdf)["state"], "done")
        self.assertEqual(s.request("GET", "/v1/jobs/" + second)[2]["state"], "queued")
        status, _, v = s.request("DELETE", "/v1/jobs/" + second)
        self.assertEqual((status, v["state"]), (200, "cancelled"))
        # The printer has the whole first job: a cancel now is too late to stop it.
        deadline = time.time() + 30
        while self.printer.count() == 0 and time.time() < deadline:
            time.sleep(0.05)
        status, _, v = s.request("DELETE", "/v1/jobs/" + first)
        self.assertEqual((status, v["state"], v["cancelling"]), (202, "running", True))
        self.printer.release()
        self.assertEqual(s.wait(first)["state"], "done")
        status, _, v = s.request("DELETE", "/v1/jobs/" + first)
        self.assertEqual((status, v["error"]["code"]), (409, "not_cancellable"))
        self.assertEqual((self.printer.printed("No.P1"), self.printer.printed("No.P2")), (1, 0))

    def test_options(self):
        s = self.service
        job = s.wait(s.submit(template="invoice", output="printer", printer=self.printer.uri, copies=2,
                              data=invoice("No.C2")))
        self.assertEqual((job["state"], job["copies"]), ("done", 2))
        self.assertEqual(self.printer.printed("No.C2"), 2)
        report = invoice("No.R")
        report["body"] = report["body"] * 12
        whole = s.wait(s.submit(template="invoice", output="png", data=report))
        self.assertGreaterEqual(whole["pages"], 4)
        part = s.wait(s.submit(template="invoice", output="png", data=report, pageRange="2-3"))
        self.assertEqual((part["state"], part["pageRange"]), ("done", "2-3"))
        got = [s.request("GET", "/v1/jobs/%s/pages/%d.png" % (part["id"], n))[0] for n in range(1, 5)]
        self.assertEqual(got, [404, 200, 200, 404])

    def test_a_printer_that_refuses(self):
        s = self.service
        s.stop()
        dead = dead_printer(self)
        with open(s.config, "a") as f:
            f.write("printer = %s\n" % dead)
        s.start()
        v = s.wait(s.submit(template="invoice", output="printer", printer=dead, data=invoice("No.X")))
        self.assertEqual((v["state"], v["error"]["code"]), ("failed", "output"))
        self.assertIn("127.0.0.1", v["error"]["message"])


class DeafPrinter:
    """A printer that takes connections and never reads a byte."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.uri = "socket://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        for c in self.held:
            c.close()
        self.sock.close()


class CancelTest(ServiceTest):
    def setUp(self):
        self.printer = SocketPrinter()
        self.deaf = DeafPrinter()
        self.service = Service("printer = %s" % self.deaf.uri, env={"KESTA_PRINTER_TIMEOUT": "3"})
        self.service.start()

    def tearDown(self):
        super().tearDown()
        self.deaf.close()

    def test_a_running_job_stalled_on_a_printer_is_cancelled(self):
        s = self.service
        stalled = s.submit(template="invoice", output="printer", printer=self.deaf.uri, data=invoice("No.S1"))
        nxt = s.submit(template="invoice", output="printer", printer=self.deaf.uri, data=invoice("No.S2"))
        s.wait(stalled, ("running",))
        time.sleep(0.5)
        status, _, v = s.request("DELETE", "/v1/jobs/" + stalled)
        self.assertEqual((status, v["state"], v["cancelling"]), (202, "running", True))
        v = s.wait(stalled)
        self.assertEqual((v["state"], v["error"]["code"]), ("cancelled", "cancelled"))
        # The queue goes on with the next job, which fails on its own.
        v = s.wait(nxt)
        self.assertEqual((v["state"], v["error"]["code"]), ("failed", "output"))


class Events:
    """A WebSocket client of /v1/events, enough of RFC 6455 to read text."""

    def __init__(self, service, protocols=None, origin=ORIGIN):
        self.sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
        offered = protocols or "kesta.v1, kesta.token." + service.token
        self.sock.sendall(("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: %s\r\n"
                           "Sec-WebSocket-Protocol: %s\r\n\r\n" % (service.port, origin, offered)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.head = head.decode("latin-1")
        self.status = int(self.head.split(" ")[1])

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def next(self):
        first, second = self._read(2)
        n = second & 127
        if n == 126:
            n = int.from_bytes(self._read(2), "big")
        elif n == 127:
            n = int.from_bytes(self._read(8), "big")
        payload = self._read(n)
        return json.loads(payload) if first & 15 == 1 else self.next()

    def until(self, test):
        while True:
            event = self.next()
            if test(event):
                return event

    def close(self):
        self.sock.close()


class EventsTest(ServiceTest):
    def test_a_page_follows_its_job(self):
        s = self.service
        events = Events(s)
        self.assertEqual(events.status, 101, events.head)
        self.assertIn("Sec-WebSocket-Protocol: kesta.v1", events.head)
        self.assertNotIn(s.token, events.head)
        job = s.submit(template="invoice", output="pdf", data=invoice("No.E"))
        seen = []
        events.until(lambda e: e.get("id") == job and (seen.append(e["state"]) or e["state"] == "done"))
        self.assertEqual(seen[0], "queued")
        self.assertIn("running", seen)
        events.close()

    def test_clients_that_come_while_events_flow(self):
        """A client that connects while events are being sent gets whole frames."""
        s = self.service
        stop = threading.Event()

        failed = []

        def submit():
            try:
                while not stop.is_set():
                    s.submit(template="invoice", output="pdf", data=invoice("No.F"))
            except Exception as e:  # the crash check below says why
                failed.append(e)

        feeder = threading.Thread(target=submit)
        feeder.start()
        try:
            for _ in range(40):
                events = Events(s)
                self.assertEqual(events.status, 101, events.head)
                self.assertIn(events.next()["type"], ("job", "printer"))
                events.close()
        finally:
            stop.set()
            feeder.join()
        self.assertEqual((failed, s.proc.poll()), ([], None), s.log_text())

    def test_a_failing_printer_is_told(self):
        s = self.service
        s.stop()
        dead = dead_printer(self)
        with open(s.config, "a") as f:
            f.write("printer = %s\n" % dead)
        s.start()
        events = Events(s)
        s.submit(template="invoice", output="printer", printer=dead, data=invoice("No.X"))
        event = events.until(lambda e: e["type"] == "printer" and e["state"] == "failing")
        self.assertEqual(event["printer"], dead)
        events.close()

    def test_refused_like_any_request(self):
        s = self.service
        cases = [("refused origin", None, "https://evil.example.net", 403),
                 ("no token", "kesta.v1", ORIGIN, 401),
                 ("another site's token", "kesta.v1, kesta.token." + s.other_token, ORIGIN, 401)]
        for what, protocols, origin, status in cases:
            with self.subTest(what):
                events = Events(s, protocols, origin)
                self.assertEqual(events.status, status)
                events.close()
        self.assertEqual(s.request("GET", "/v1/events")[0], 400)


APP = "https://app.example.com"


class PairTest(ServiceTest):
    """A page of an allowed site pairs by POST /v1/pair; the user answers locally."""

    def setUp(self):
        self.printer = SocketPrinter()
        self.service = Service("allow_origin = %s\npair_expiry = 3" % APP)
        self.service.start()

    def ask(self, origin=APP):
        return self.service.request("POST", "/v1/pair", token=False, origin=origin)

    def poll(self, pair_id, origin=APP):
        return self.service.request("GET", "/v1/pair/" + pair_id, token=False, origin=origin)

    def answer(self, verb, code):
        return self.service.kesta(verb, code)

    def test_a_page_pairs_once(self):
        s = self.service
        status, h, v = self.ask()
        self.assertEqual(status, 202, v)
        self.assertEqual(h["Access-Control-Allow-Origin"], APP)
        self.assertRegex(v["id"], "^[0-9a-f]{32}$")
        self.assertRegex(v["code"], "^[0-9]{6}$")
        self.assertEqual(v["expires_in"], 3)
        self.assertIn(APP, s.log_text())
        self.assertIn(v["code"], s.log_text())
        self.assertEqual(self.poll(v["id"])[2], {"state": "pending"})
        # The origin is not paired yet: it is told it needs a token, with CORS.
        status, h, e = s.request("GET", "/v1/printers", token=False, origin=APP)
        self.assertEqual((status, e["error"]["code"], h["Access-Control-Allow-Origin"]),
                         (401, "token_missing", APP))
        r = self.answer("confirm", v["code"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(APP, r.stdout)
        status, h, paired = self.poll(v["id"])
        self.assertEqual((status, paired["state"]), (200, "paired"))
        token = paired["token"]
        self.assertEqual(s.request("GET", "/v1/printers", origin=APP, token=token)[0], 200)
        status, _, e = self.poll(v["id"])
        self.assertEqual((status, e["error"]["code"]), (410, "pair_expired"))
        self.assertNotIn(token, s.log_text())
        self.assertNotIn(v["id"], s.log_text())
        with open(os.path.join(s.dir, "state", "tokens")) as f:
            self.assertNotIn(token, f.read())

    def test_refused_and_expired(self):
        s = self.service
        _, _, refused = self.ask()
        _, _, late = self.ask()
        self.assertNotEqual(refused["code"], late["code"])
        self.assertEqual(self.answer("refuse", refused["code"]).returncode, 0)
        status, _, e = self.poll(refused["id"])
        self.assertEqual((status, e["error"]["code"]), (403, "pair_refused"))
        # A refused code is answered; it cannot be confirmed after.
        r = self.answer("confirm", refused["code"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("no pairing waits", r.stderr)
        time.sleep(3.3)
        status, _, e = self.poll(late["id"])
        self.assertEqual((status, e["error"]["code"]), (410, "pair_expired"))
        self.assertEqual(self.answer("confirm", late["code"]).returncode, 1)

    def test_what_a_page_may_not_do(self):
        s = self.service
        _, _, v = self.ask()
        cases = [
            ("a site not on the list", lambda: self.ask("https://evil.example.net"), 403, "origin_refused"),
            ("no Origin", lambda: s.request("POST", "/v1/pair", token=False), 403, "origin_refused"),
            ("another site polls", lambda: self.poll(v["id"], ORIGIN), 404, "not_found"),
            ("an unknown id", lambda: self.poll("0" * 32), 410, "pair_expired"),
            ("a page answers", lambda: s.request("POST", "/v1/local/pair", {"answer": "confirm", "code": v["code"],
                                                                           "proof": "0" * 64},
                                                 token=False, origin=APP), 403, "local_only"),
            ("no local secret", lambda: s.request("POST", "/v1/local/pair", {"answer": "confirm", "code": v["code"],
                                                                            "proof": "0" * 64},
                                                  token=False), 403, "bad_proof"),
        ]
        for what, call, status, code in cases:
            with self.subTest(what):
                got, _, e = call()
                self.assertEqual((got, e["error"]["code"]), (status, code))
        self.assertEqual(self.poll(v["id"])[2], {"state": "pending"})
        # A site may keep a few pairings waiting, no more.
        statuses = [self.ask()[0] for _ in range(3)]
        self.assertEqual(statuses, [202, 202, 429])
        mode = os.stat(os.path.join(s.dir, "state", "local-secret")).st_mode & 0o777
        self.assertEqual(mode, 0o600)
        # Preflight of a page not yet paired.
        status, h, _ = s.request("OPTIONS", "/v1/pair", token=False, origin=APP,
                                 headers={"Access-Control-Request-Method": "POST"})
        self.assertEqual((status, h["Access-Control-Allow-Origin"]), (204, APP))


class PrinterStateTest(ServiceTest):
    def setUp(self):
        self.printer = SocketPrinter()
        self.service = Service("printer = %s\nprinter_poll = 1" % self.printer.uri)
        self.service.start()

    def state(self):
        printers = self.service.request("GET", "/v1/printers")[2]["printers"]
        return [p["state"] for p in printers if p["name"] == self.printer.uri][0]

    def test_states_as_they_change(self):
        s = self.service
        events = Events(s)
        mine = lambda state: lambda e: e["type"] == "printer" and e["printer"] == self.printer.uri \
            and e["state"] == state
        deadline = time.time() + 10
        while self.state() != "idle" and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.state(), "idle")
        self.printer.hold()
        job = s.submit(template="invoice", output="printer", printer=self.printer.uri, data=invoice("No.S"))
        events.until(mine("printing"))
        self.assertEqual(self.state(), "printing")
        self.printer.release()
        self.assertEqual(s.wait(job)["state"], "done")
        events.until(mine("idle"))
        # The printer goes away: the next look says so.
        self.printer.sock.close()
        begun = time.time()
        events.until(mine("unreachable"))
        self.assertLess(time.time() - begun, 8)
        self.assertEqual(self.state(), "unreachable")
        events.close()


class NothingLostTest(ServiceTest):
    def test_sigkill_with_jobs_queued_then_a_restart(self):
        s = self.service
        self.printer.hold()
        ids = [s.submit(template="invoice", output="printer", printer=self.printer.uri,
                        data=invoice("No.K%d" % n)) for n in range(4)]
        s.wait(ids[0], ("running",))
        deadline = time.time() + 30
        while self.printer.count() == 0 and time.time() < deadline:
            time.sleep(0.05)
        s.stop(signal.SIGKILL)
        self.printer.release()
        s.start()
        first = s.wait(ids[0])
        self.assertEqual(first["state"], "interrupted")
        for job in ids[1:]:
            self.assertEqual(s.wait(job)["state"], "done")
        for n in range(4):
            self.assertEqual(self.printer.printed("No.K%d" % n), 1, "job %d" % n)

    def test_sigterm_finishes_the_running_job_and_keeps_the_queue(self):
        s = self.service
        self.printer.hold()
        running = s.submit(template="invoice", output="printer", printer=self.printer.uri, data=invoice("No.T1"))
        queued = s.submit(template="invoice", output="printer", printer=self.printer.uri, data=invoice("No.T2"))
        # A document made before on a worker thread does not spoil the exit.
        self.assertEqual(s.wait(s.submit(template="invoice", output="pdf", data=invoice("No.T3")))["state"], "done")
        s.wait(running, ("running",))
        s.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        self.printer.release()
        self.assertEqual(s.proc.wait(timeout=60), 0)
        self.assertEqual(self.printer.printed("No.T1"), 1)
        self.assertEqual(self.printer.printed("No.T2"), 0)
        s.start()
        self.assertEqual(s.wait(running)["state"], "done")
        self.assertEqual(s.wait(queued)["state"], "done")
        self.assertEqual(self.printer.printed("No.T2"), 1)


    def test_sigkill_during_a_burst_of_accepts(self):
        """Every job answered 202 is there after the restart, also one whose
        folder a power cut took or left with half its data (written without a
        sync: the journal has it)."""
        s = self.service
        accepted, refused, lock, stop = [], [], threading.Lock(), threading.Event()

        def client(n):
            c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
            body = json.dumps({"template": "invoice", "output": "pdf", "data": invoice("No.B%d" % n)})
            headers = {"Host": "127.0.0.1:%d" % s.port, "Authorization": "Bearer " + s.token}
            try:
                while not stop.is_set():
                    c.request("POST", "/v1/jobs", body=body, headers=headers)
                    r = c.getresponse()
                    raw = r.read()
                    if r.status == 202:
                        with lock:
                            accepted.append(json.loads(raw)["id"])
                    elif r.status != 429:  # a full queue is the only refusal
                        refused.append((r.status, raw))
            except (OSError, http.client.HTTPException):
                pass  # the service is gone

        threads = [threading.Thread(target=client, args=(n,)) for n in range(16)]
        for t in threads:
            t.start()
        deadline = time.time() + 60
        while len(accepted) < 150 and time.time() < deadline:
            time.sleep(0.01)
        s.stop(signal.SIGKILL)
        stop.set()
        for t in threads:
            t.join()
        self.assertGreaterEqual(len(accepted), 150)
        self.assertEqual(refused, [])
        journal = os.path.join(s.dir, "state", "journal")
        held = set()
        for name in os.listdir(journal):
            with open(os.path.join(journal, name), encoding="utf-8") as f:
                held.update(json.loads(line)["id"] for line in f if line.endswith("\n"))
        lost = sorted(set(accepted) & held)[::3]
        self.assertTrue(lost)
        jobs = os.path.join(s.dir, "state", "jobs")
        for n, job in enumerate(lost):
            if n % 3 == 0:
                shutil.rmtree(os.path.join(jobs, job))
            else:  # written in place: a crash may cut the data or the record short
                with open(os.path.join(jobs, job, ("data.json", "job.json")[n % 3 - 1]), "r+b") as f:
                    f.truncate(40)
        s.start()
        for job in accepted:
            self.assertEqual(s.wait(job)["state"], "done", job)
        self.assertIn("written again from the journal", s.log_text())
        self.assertEqual(len(os.listdir(journal)), 1, "the segments read are removed")

    def test_a_state_folder_of_the_earlier_layout_resumes(self):
        """Per-job folders alone (no journal): queued jobs run, a document that
        was running runs again, a printer's job that was running is interrupted."""
        s = self.service
        s.stop(signal.SIGKILL)
        state = os.path.join(s.dir, "state")
        shutil.rmtree(os.path.join(state, "journal"))
        jobs = {"00000901-aaaaaaaaaaaa": ("pdf", "queued", "No.L1"),
                "00000902-bbbbbbbbbbbb": ("pdf", "running", "No.L2"),
                "00000903-cccccccccccc": ("printer", "running", "No.L3"),
                "00000904-dddddddddddd": ("printer", "queued", "No.L4")}
        for n, (job, (output, state_name, number)) in enumerate(sorted(jobs.items())):
            folder = os.path.join(state, "jobs", job)
            os.makedirs(folder)
            with open(os.path.join(folder, "data.json"), "w", encoding="utf-8") as f:
                json.dump(invoice(number), f, ensure_ascii=False)
            printer = self.printer.uri if output == "printer" else ""
            with open(os.path.join(folder, "job.json"), "w") as f:
                f.write(job_line(job, 901 + n, output, state_name, printer) + "\n")
        s.start()
        self.assertEqual(s.wait("00000901-aaaaaaaaaaaa")["state"], "done")
        self.assertEqual(s.wait("00000902-bbbbbbbbbbbb")["state"], "done")
        self.assertEqual(s.wait("00000903-cccccccccccc")["state"], "interrupted")
        self.assertEqual(s.wait("00000904-dddddddddddd")["state"], "done")
        self.assertEqual(self.printer.printed("No.L3"), 0)
        self.assertEqual(self.printer.printed("No.L4"), 1)
        # Accepted after them, numbered after them.
        self.assertGreater(s.submit(template="invoice", output="pdf", data=invoice("No.L5")), "00000904")

    def test_a_state_line_a_crash_cut_short(self):
        """job.json gains a line a state: one a crash cut short or left holding
        what the disk had before is passed over, the state before it standing,
        and so are the lines after it read at the next start."""
        s = self.service
        s.stop(signal.SIGKILL)
        uri = self.printer.uri

        def cut(line):
            return line[:len(line) // 2]

        cases = {  # id: (output, the lines after the first, the state after the restart)
            # The end cut short, or its bytes never written: the document runs again.
            "00000911-aaaaaaaaaaaa": ("pdf", lambda r: [cut(r("done"))], "done"),
            "00000912-bbbbbbbbbbbb": ("pdf", lambda r: ["\0" * 300], "done"),
            # Killed between the document taking its place and its end.
            "00000913-cccccccccccc": ("pdf", lambda r: [], "done"),
            # A printer's job: running on disk, then its end cut short.
            "00000914-dddddddddddd": ("printer", lambda r: [r("running"), cut(r("done"))], "interrupted"),
            # Its running cut short: the printer had not had a byte yet.
            "00000915-eeeeeeeeeeee": ("printer", lambda r: [cut(r("running"))], "done"),
            # Another job's line (a block the disk held before): not this one's.
            "00000916-ffffffffffff": ("printer", lambda r: [job_line("00000901-aaaaaaaaaaaa", 901, "printer",
                                                                     "running", uri)], "done"),
        }
        jobs = os.path.join(s.dir, "state", "jobs")
        for n, (job, (output, after, _)) in enumerate(sorted(cases.items())):
            folder = os.path.join(jobs, job)
            os.makedirs(folder)
            with open(os.path.join(folder, "data.json"), "w", encoding="utf-8") as f:
                json.dump(invoice("No.S%d" % n), f, ensure_ascii=False)
            printer = uri if output == "printer" else ""

            def line(state):
                return job_line(job, 911 + n, output, state, printer)

            rest = after(line)
            with open(os.path.join(folder, "job.json"), "w") as f:
                f.write(line("queued") + "\n" + "".join("\n" + l for l in rest) + ("\n" if rest else ""))
            if output == "pdf":
                with open(os.path.join(folder, "document.pdf"), "w") as f:
                    f.write("%PDF-1.4 cut")
        # The printer jobs torn last: nothing follows their torn line yet.
        for n, job in enumerate(sorted(cases)):
            if job in ("00000911-aaaaaaaaaaaa", "00000914-dddddddddddd", "00000915-eeeeeeeeeeee"):
                path = os.path.join(jobs, job, "job.json")
                with open(path, "rb+") as f:
                    f.truncate(os.path.getsize(path) - 1)
        printed = {"00000914-dddddddddddd": 0, "00000915-eeeeeeeeeeee": 1, "00000916-ffffffffffff": 1}
        for restart in range(2):
            s.start()
            for n, (job, (output, _, state)) in enumerate(sorted(cases.items())):
                with self.subTest(job=job, restart=restart):
                    self.assertEqual(s.wait(job)["state"], state)
                    self.assertEqual(s.log_text().count("job %s template=" % job), 0 if state == "interrupted" else 1)
                    if output == "pdf":
                        body = s.request("GET", "/v1/jobs/%s/document" % job)[2]
                        self.assertTrue(body.startswith(b"%PDF-") and b"%%EOF" in body[-32:])
                    else:
                        self.assertEqual(self.printer.printed("No.S%d" % n), printed[job])
            s.stop(signal.SIGKILL)

    def test_a_done_document_that_did_not_reach_the_disk_runs_again(self):
        """A document job's files are not synced: a power cut may keep its
        "done" and lose its document.  The restart checks each one: missing,
        empty, cut short or without its end, it runs again."""
        s = self.service
        cases = {  # name: (output, what the crash left, the job.json of an earlier version)
            "whole": ("pdf", None, False),
            "pdf cut short": ("pdf", lambda f: f.truncate(os.path.getsize(f.name) // 2), False),
            "pdf without its end, no size recorded": ("pdf", lambda f: f.truncate(os.path.getsize(f.name) - 7), True),
            "png page empty": ("png", lambda f: f.truncate(0), False),
            "text one byte short": ("text", lambda f: f.truncate(os.path.getsize(f.name) - 1), False),
            "text missing": ("text", "missing", False),
        }
        jobs = {name: s.submit(template="invoice", output=output, data=invoice("No.C%d" % n))
                for n, (name, (output, _, _)) in enumerate(cases.items())}
        state = os.path.join(s.dir, "state", "jobs")
        document = {"pdf": "document.pdf", "png": "page-0001.png", "text": "document.txt"}
        whole = {}
        for name, job in jobs.items():
            self.assertEqual(s.wait(job)["state"], "done", name)
            with open(os.path.join(state, job, document[cases[name][0]]), "rb") as f:
                whole[name] = f.read()
        s.stop(signal.SIGKILL)
        for name, (output, damage, earlier) in cases.items():
            path = os.path.join(state, jobs[name], document[output])
            if damage == "missing":
                os.unlink(path)
            elif damage:
                with open(path, "r+b") as f:
                    damage(f)
            record_path = os.path.join(state, jobs[name], "job.json")
            with open(record_path) as f:
                record = json.loads(f.read().splitlines()[-1])  # a line a state, the last one stands
            self.assertEqual(record.get("documentBytes"), len(whole[name]), name)
            if earlier:
                del record["documentBytes"]
                with open(record_path, "w") as f:
                    f.write(json.dumps(record) + "\n")
        s.start()
        for name, (output, damage, _) in cases.items():
            with self.subTest(name):
                job = jobs[name]
                self.assertEqual(s.wait(job)["state"], "done")
                runs = s.log_text().count("job %s template=" % job)
                self.assertEqual(runs, 1 if damage is None else 2)
                path = os.path.join(state, job, document[output])
                with open(path, "rb") as f:
                    body = f.read()
                self.assertEqual(body, whole[name])
                served = "/v1/jobs/%s/%s" % (job, "pages/1.png" if output == "png" else "document")
                self.assertEqual(s.request("GET", served)[2], body)
        self.assertEqual(s.log_text().count("did not reach the disk whole"), 1)
        self.assertIn(": 5 done jobs whose documents did not reach the disk whole run again",
                      s.log_text())

    def test_ended_jobs_are_forgotten_after_keep_hours(self):
        s = self.service
        ended = s.submit(template="invoice", output="pdf", data=invoice("No.OLD"))
        s.wait(ended)
        s.stop(signal.SIGKILL)
        with open(s.config, "a") as f:
            f.write("keep_hours = 0\n")
        time.sleep(1.1)
        s.start()
        self.assertEqual(s.request("GET", "/v1/jobs/" + ended)[0], 404)
        self.assertFalse(os.path.exists(os.path.join(s.dir, "state", "jobs", ended)))


def self_signed(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class TlsTest(unittest.TestCase):
    def test_tls_on_loopback(self):
        d = tempfile.mkdtemp(prefix="kesta-tls-")
        cert, key = self_signed(d)
        s = Service("tls_certificate = %s\ntls_key = %s\nallow_origin = %s" % (cert, key, APP))
        try:
            s.start()
            s.tls = ssl.create_default_context(cafile=cert)
            status, _, v = s.request("GET", "/v1/printers")
            self.assertEqual(status, 200, v)
            self.assertEqual(s.request("GET", "/v1/printers", token=False)[0], 401)
            # Pairing answered over TLS too.
            _, _, asked = s.request("POST", "/v1/pair", token=False, origin=APP)
            r = s.kesta("confirm", asked["code"])
            self.assertEqual(r.returncode, 0, r.stderr)
            status, _, paired = s.request("GET", "/v1/pair/" + asked["id"], token=False, origin=APP)
            self.assertEqual(paired["state"], "paired")
            # Plain HTTP gets no answer.
            raw = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            raw.sendall(b"GET /v1/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            try:
                self.assertNotIn(b"printers", raw.recv(1000))
            except ConnectionResetError:
                pass
            raw.close()
        finally:
            s.close()
            shutil.rmtree(d, ignore_errors=True)

    def test_beyond_loopback(self):
        d = tempfile.mkdtemp(prefix="kesta-tls-")
        cert, key = self_signed(d)
        other = os.path.join(d, "other")
        os.mkdir(other)
        _, other_key = self_signed(other)
        try:
            cases = [
                ("no TLS", "", 1, "listening beyond loopback (0.0.0.0) needs TLS"),
                ("a certificate alone", "tls_certificate = %s\n" % cert, 1, "needs both"),
                ("a key not the certificate's", "tls_certificate = %s\ntls_key = %s\n" % (cert, other_key),
                 1, "not the key of tls_certificate"),
                ("a key that is no key", "tls_certificate = %s\ntls_key = %s\n" % (cert, cert), 1,
                 "not a PEM private key"),
                ("TLS", "tls_certificate = %s\ntls_key = %s\n" % (cert, key), 0, "usable"),
            ]
            for what, tls, status, message in cases:
                with self.subTest(what):
                    path = os.path.join(d, "c.conf")
                    with open(path, "w") as f:
                        f.write("listen = 0.0.0.0\ntemplates = %s\nstate = %s/s\n%s" % (d, d, tls))
                    r = subprocess.run([TOOL, "serve", "--config", path, "--check-config"],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(message, r.stdout + r.stderr)
                    if status:  # the service refuses to start for the same reason
                        r = subprocess.run([TOOL, "serve", "--config", path], capture_output=True,
                                           text=True, timeout=30)
                        self.assertEqual(r.returncode, 1)
                        self.assertIn(message, r.stderr)
        finally:
            shutil.rmtree(d, ignore_errors=True)


class CommandTest(unittest.TestCase):
    def test_check_config(self):
        d = tempfile.mkdtemp(prefix="kesta-serve-")
        try:
            cases = [
                ("port = 9180\ntemplates = %s\nstate = %s/s\n" % (d, d), 0, "usable"),
                ("port = 99999\n", 1, ":1: bad value for port"),
                ("# comment\nmax_bodies = 3\n", 1, ":2: unknown key \"max_bodies\""),
                ("templates = %s/missing\n" % d, 1, "template folder"),
            ]
            for text, status, message in cases:
                with self.subTest(text):
                    path = os.path.join(d, "c.conf")
                    with open(path, "w") as f:
                        f.write(text)
                    r = subprocess.run([TOOL, "serve", "--config", path, "--check-config"],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(message, r.stdout + r.stderr)
            r = subprocess.run([TOOL, "serve", "pair", "erp.example.com", "--config", path],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("not an origin", r.stderr)
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
