"""Requests that must be refused, sent to zorva-fleet over loopback: without a
session, with the wrong role, without the CSRF token, with bad machine names
and revisions, with a body too large; a bounded burst of wrong passwords;
the cookie and the events' WebSocket under TLS; and where the service refuses
to listen. Besides, the actions it takes recorded under the callers' names.
Every load is bounded in count and time.

    security_test.py BUILD_DIR [unittest options]
"""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from shop import Shop, password  # noqa: E402

BUILD = None
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")


class Client:
    """One connection's worth of requests, with a session once logged in."""

    def __init__(self, url, context=None):
        scheme, rest = url.split("://")
        host, port = rest.split(":")
        self.connect = (lambda: http.client.HTTPSConnection(host, int(port), timeout=10,
                                                            context=context)) if scheme == "https" \
            else (lambda: http.client.HTTPConnection(host, int(port), timeout=10))
        self.origin = url
        self.cookie = ""
        self.csrf = ""

    def request(self, method, path, body=None, headers=None, csrf=True):
        h = {"Host": self.origin.split("://")[1]}
        if self.cookie:
            h["Cookie"] = self.cookie
        if body is not None:
            h["Content-Type"] = "application/json"
        if method != "GET" and csrf and self.csrf:
            h["X-CSRF-Token"] = self.csrf
        h.update(headers or {})
        c = self.connect()
        try:
            c.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
            r = c.getresponse()
            data = r.read()
            return r.status, dict(r.getheaders()), data
        finally:
            c.close()

    def login(self, user, secret=None):
        status, headers, data = self.request(
            "POST", "/api/login", {"user": user, "password": secret or password(user)})
        if status == 200:
            self.cookie = headers["Set-Cookie"].split(";")[0]
            self.csrf = json.loads(data)["csrf"]
        return status, headers


def refs(vault):
    return subprocess.run(["git", "-C", vault, "for-each-ref", "--format=%(refname)"],
                          capture_output=True, text=True, check=True).stdout


def files(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, fs in os.walk(folder) for f in fs)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = Shop(BUILD).start()
        cls.url = cls.shop.url

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()

    def client(self, user=None):
        c = Client(self.url)
        if user:
            self.assertEqual(c.login(user)[0], 200)
        return c

    def test_without_a_session_every_call_is_401(self):
        c = self.client()
        for method, path, body in [
                ("GET", "/api/machines", None), ("GET", "/api/machines/m0001", None),
                ("GET", "/api/machines/m0001/versions", None),
                ("GET", "/api/machines/m0001/versions/head/program", None),
                ("GET", "/api/machines/m0001/compare?a=head&b=released", None),
                ("GET", "/api/session", None), ("GET", "/api/users", None),
                ("POST", "/api/machines/m0001/backup", {}), ("POST", "/api/machines/m0001/send", {}),
                ("POST", "/api/machines/m0001/release", {"revision": "head", "reason": "x"}),
                ("POST", "/api/backup-all", {}), ("POST", "/api/logout", {})]:
            status, _, data = c.request(method, path, body)
            self.assertEqual(status, 401, (method, path, data))
            self.assertIn(b'"error"', data)
        # A made-up session or token is no better.
        c.cookie = "zorva_session=" + "A" * 43
        self.assertEqual(c.request("GET", "/api/machines")[0], 401)
        c.cookie = ""
        status, _, _ = c.request("GET", "/api/machines", headers={"Authorization": "Bearer x" * 5})
        self.assertEqual(status, 401)
        # The events' WebSocket too: its handshake is refused.
        status, _, _ = c.request("GET", "/api/events", headers={
            "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="})
        self.assertEqual(status, 401)

    def test_the_wrong_role_is_403(self):
        for user, method, path, body in [
                ("vera", "POST", "/api/machines/m0002/backup", {}),
                ("vera", "POST", "/api/machines/m0002/send", {}),
                ("vera", "POST", "/api/backup-all", {}),
                ("oscar", "POST", "/api/machines/m0002/release", {"revision": "head", "reason": "x"}),
                ("oscar", "POST", "/api/machines/m0002/send", {"revision": "head"}),
                ("erik", "GET", "/api/users", None)]:
            status, _, data = self.client(user).request(method, path, body)
            self.assertEqual(status, 403, (user, path, data))
        self.assertEqual(self.client("adela").request("GET", "/api/users")[0], 200)

    def test_without_the_csrf_token_is_403(self):
        c = self.client("adela")
        for headers in ({}, {"X-CSRF-Token": c.csrf[:-1] + "x"}, {"X-CSRF-Token": ""}):
            status, _, data = c.request("POST", "/api/machines/m0003/backup", {}, headers, csrf=False)
            self.assertEqual(status, 403, (headers, data))
            self.assertIn(b"CSRF", data)
        # Nor from another site, token or not.
        status, _, _ = c.request("POST", "/api/machines/m0003/release",
                                 {"revision": "head", "reason": "x"},
                                 {"Origin": "http://evil.example"})
        self.assertEqual(status, 403)

    def test_each_action_is_recorded_under_its_callers_name(self):
        oscar, erik = self.client("oscar"), self.client("erik")
        url = "/api/machines/m0001"

        def versions():
            return json.loads(oscar.request("GET", url + "/versions")[2])["versions"]

        def idle():
            return json.loads(oscar.request("GET", url)[2])["transfer"] is None

        def until(what, check, seconds=30):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if check():
                    return
                time.sleep(0.2)
            self.fail("waited %d s for %s: %r" % (seconds, what, versions()))

        # m0001's vault holds its release, which the machine no longer holds:
        # a backup adds a version, and sending the release back adds another.
        self.assertEqual(len(versions()), 1)
        self.assertEqual(oscar.request("POST", url + "/backup", {})[0], 202)
        until("the backup", lambda: len(versions()) == 2 and idle())
        # The machine's link takes a moment after a transfer's end before it
        # takes the next: busy (409) meanwhile, nothing queued.
        sent = []
        until("the send taken", lambda: sent.append(
            oscar.request("POST", url + "/send", {})[0]) or sent[-1] == 202, 10)
        self.assertEqual(set(sent) - {409}, {202})
        print("\n  send taken after %d busy answers" % (len(sent) - 1))
        until("the send", lambda: len(versions()) == 3 and idle())
        status, _, data = erik.request("POST", url + "/release",
                                       {"revision": "head~1", "reason": "first article good"})
        self.assertEqual(status, 200, data)
        send, backup, _ = versions()
        self.assertEqual((backup["action"], backup["user"]), ("backup", "oscar"))
        self.assertEqual((send["action"], send["user"]), ("send", "oscar"))
        released = json.loads(oscar.request("GET", url)[2])["vault"]["released"]
        self.assertEqual((released["number"], released["user"], released["reason"]),
                         (2, "erik", "first article good"))

    def test_bad_names_and_revisions_are_4xx_and_build_nothing(self):
        vault = self.shop.path("vault")
        before_refs, before_files = refs(vault), files(self.shop.dir)
        c = self.client("adela")
        long = "m" * 65
        for method, path in [
                ("GET", "/api/machines/..%2F..%2Fetc/versions"), ("GET", "/api/machines/../versions"),
                ("GET", "/api/machines/m0001%00/versions"), ("GET", "/api/machines/%00"),
                ("GET", "/api/machines/" + long), ("GET", "/api/machines/" + long + "/versions"),
                ("GET", "/api/machines/m0001/versions/..%2F..%2Fconfig"),
                ("GET", "/api/machines/m0001/versions/HEAD%00/program"),
                ("GET", "/api/machines/m0001/versions/refs%2Fheads%2Fmachines%2Fm0002"),
                ("GET", "/api/machines/m0001/versions/" + "a" * 41),
                ("GET", "/api/machines/m0001/compare?a=head&b=..%2F..%2Fx"),
                ("GET", "/api/machines/m0001/compare?a=%00&b=head"),
                ("POST", "/api/machines/" + long + "/backup"),
                ("POST", "/api/machines/..%2Fx/release")]:
            status, _, data = c.request(method, path, {} if method == "POST" else None)
            self.assertTrue(400 <= status < 500, (path, status, data))
        for body in ({"revision": "../../etc/passwd"}, {"revision": "head\u0000"},
                     {"revision": "x" * 5000}, {"revision": "released/../1"}):
            status, _, data = c.request("POST", "/api/machines/m0003/send", body)
            self.assertTrue(400 <= status < 500, (body, status, data))
        status, _, _ = c.request("POST", "/api/machines/m0003/release",
                                 {"revision": "head;rm", "reason": "x"})
        self.assertTrue(400 <= status < 500)
        self.assertEqual(refs(vault), before_refs)
        self.assertEqual(files(self.shop.dir), before_files)

    def test_a_body_too_large_is_refused_before_it_is_read(self):
        c = self.client("adela")
        host, port = self.url.split("://")[1].split(":")
        before = rss_kb(self.shop.fleet.pid)
        import socket
        s = socket.create_connection((host, int(port)), timeout=5)
        s.sendall(("POST /api/machines/m0001/release HTTP/1.1\r\nHost: %s:%s\r\n"
                   "Cookie: %s\r\nX-CSRF-Token: %s\r\nContent-Type: application/json\r\n"
                   "Content-Length: 1000000000\r\n\r\n" % (host, port, c.cookie, c.csrf)).encode())
        answer = b""
        sent = 0
        chunk = b"x" * 65536
        end = time.monotonic() + 5
        s.settimeout(0.05)
        # The body keeps coming while the answer is awaited: at most 4 MB of it.
        while b"\r\n\r\n" not in answer and time.monotonic() < end:
            if sent < 4 << 20:
                try:
                    s.sendall(chunk)
                    sent += len(chunk)
                except OSError:
                    pass
            try:
                got = s.recv(4096)
                if not got:
                    break
                answer += got
            except socket.timeout:
                pass
            except OSError:
                break
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:200])
        grown = rss_kb(self.shop.fleet.pid) - before
        print("\n  413 after %d body bytes sent; the service grew by %d kB" % (sent, grown))
        self.assertLess(grown, 2048)
        # The service goes on.
        self.assertEqual(self.client("adela").request("GET", "/api/machines")[0], 200)

    def test_login_throttling_holds_under_a_burst_of_wrong_passwords(self):
        results = []
        lock = threading.Lock()
        stop = time.monotonic() + 8

        # Eight callers, each trying again 0.15 s after each answer: about 50
        # tries a second, 400 at most, for at most 8 s.
        def burst():
            c = Client(self.url)
            while time.monotonic() < stop and len(results) < 400:
                status, _ = c.login("tomas", "wrong password")
                with lock:
                    results.append(status)
                time.sleep(0.15)

        threads = [threading.Thread(target=burst) for _ in range(8)]
        for t in threads:
            t.start()
        # The machines' service answers meanwhile: the hashes run apart.
        slowest = 0
        while any(t.is_alive() for t in threads):
            started = time.monotonic()
            self.assertEqual(self.client().request("GET", "/")[0], 200)
            slowest = max(slowest, time.monotonic() - started)
            time.sleep(0.2)
        for t in threads:
            t.join()
        checked = results.count(401)
        print("\n  %d wrong passwords in 8 s: %d checked, %d held back (429), %d busy (503); "
              "slowest page meanwhile %.3f s" % (len(results), checked, results.count(429),
                                                  results.count(503), slowest))
        self.assertEqual(checked + results.count(429) + results.count(503), len(results))
        # 5 free, then waits of 1, 2 and 4 s: 9 checked in 8 s, and at most
        # one more each time a wait ends while two checks run at once.
        self.assertGreaterEqual(checked, 6)
        self.assertLessEqual(checked, 13)
        self.assertLess(slowest, 1.0)
        status, headers = Client(self.url).login("tomas")
        self.assertEqual(status, 429, "the right password waits its turn too")
        self.assertGreaterEqual(int(headers["Retry-After"]), 1)
        self.assertEqual(Client(self.url).login("erik")[0], 200, "other accounts are not held")


class Tls(unittest.TestCase):
    @staticmethod
    def handshake(url, context, cookie):
        """The status line of a WebSocket handshake for the events."""
        host = url.split("://")[1]
        name, port = host.split(":")
        with context.wrap_socket(socket.create_connection((name, int(port)), timeout=10),
                                 server_hostname=name) as s:
            s.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\n"
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "%s\r\n" % (host, url, "Cookie: %s\r\n" % cookie if cookie else ""))
                      .encode())
            return s.recv(200).split(b"\r\n")[0]

    def test_the_session_cookie_is_secure_under_tls(self):
        shop = Shop(BUILD, machines=1, users={"adela": "admin"},
                    tls=(os.path.join(FIXTURES, "tls/test-cert.pem"),
                         os.path.join(FIXTURES, "tls/test-key.pem"))).start()
        try:
            self.assertTrue(shop.url.startswith("https://"), shop.url)
            context = ssl.create_default_context(cafile=os.path.join(FIXTURES, "tls/test-cert.pem"))
            c = Client(shop.url, context)
            status, headers = c.login("adela")
            self.assertEqual(status, 200)
            cookie = headers["Set-Cookie"]
            for flag in ("HttpOnly", "SameSite=Strict", "Secure"):
                self.assertIn(flag, cookie)
            self.assertEqual(c.request("GET", "/api/machines")[0], 200)
            # The events' WebSocket over TLS: its handshake taken with the
            # session, refused without.
            for cookie, status in ((c.cookie, b" 101 "), ("", b" 401 ")):
                self.assertIn(status, self.handshake(shop.url, context, cookie))
            plain = Client(shop.url.replace("https", "http"))
            with self.assertRaises((http.client.HTTPException, ConnectionError, OSError)):
                status = plain.request("GET", "/")[0]
                if status >= 400:
                    raise ConnectionError(status)
        finally:
            shop.stop()


class Listening(unittest.TestCase):
    def refusal(self, users, extra):
        shop = Shop(BUILD, machines=1, users=users, listen="0.0.0.0")
        shop.tls = False
        try:
            with self.assertRaises(RuntimeError) as ended:
                shop.extra = extra
                shop.start()
            return str(ended.exception)
        finally:
            shop.stop()

    def test_the_network_needs_users_and_tls_or_plain_http_on_purpose(self):
        self.assertIn("add a user first", self.refusal({}, ""))
        self.assertIn("set tls-certificate and tls-key, or plain-http on-purpose",
                      self.refusal({"adela": "admin"}, ""))


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
