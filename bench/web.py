"""zorva-fleet's page measured against its goals, with the service and the
many-machine simulator on loopback (tests/web/shop.py) and headless chromium:

  load     50 browser-like clients reading the overview while 10 backups run:
           every answer right, every backup stored, and every machine's
           keep-alive polls 5000 +- 150 ms apart in the simulator's log;
  paint    with 1000 machines, the overview's first paint: from the start of
           the page's navigation to the frame after its tiles are in (the
           page's own mark "zorva-overview");
  latency  with 1000 machines, a machine stopped and started again: from the
           service's link event (its timeMs) to the tile's text changing;
  idle     the service's CPU over the same length of time with 10 pages open,
           logged in and live, and with none.

Every load is bounded in count and time; everything started ends. Prints one
markdown table. Run by bench/web.sh, which builds what it needs.

    web.py BUILD [--machines N] [--idle-seconds N] [--runs N] [--clients N]
           [--backups N] [--reads N] [--only PART,...]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request
from http.client import HTTPConnection

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
from shop import Shop, password, program  # noqa: E402

PAGE = os.path.join(HERE, "..", "src", "web", "page")
TICK = os.sysconf("SC_CLK_TCK")
rows = []


def row(figure, measured, goal="—", result="—"):
    rows.append("| %s | %s | %s | %s |" % (figure, measured, goal, result))


def verdict(ok):
    return "PASS" if ok else "FAIL"


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Session:
    """HTTP on one keep-alive connection, logged in, as a browser keeps it."""

    def __init__(self, url, user="adela"):
        host, port = url.split("://")[1].split(":")
        self.conn = HTTPConnection(host, int(port), timeout=30)
        self.host = "%s:%s" % (host, port)
        self.cookie = ""
        self.csrf = ""
        self.waited = 0
        # As the page does: a login waits its turn while others' passwords
        # are being checked (503, Retry-After).
        for _ in range(60):
            status, headers, body = self.call("POST", "/api/login",
                                              {"user": user, "password": password(user)})
            if status != 503:
                break
            self.waited += 1
            time.sleep(int(headers.get("Retry-After", "1")))
        if status != 200:
            raise RuntimeError("login: %d %s" % (status, body[:200]))
        self.cookie = headers["Set-Cookie"].split(";")[0]
        self.csrf = json.loads(body)["csrf"]

    def call(self, method, path, body=None):
        headers = {"Host": self.host}
        if self.cookie:
            headers["Cookie"] = self.cookie
        if method != "GET":
            headers["Content-Type"] = "application/json"
            headers["X-CSRF-Token"] = self.csrf
        self.conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        r = self.conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()


def wait_connected(url, count, seconds):
    s = Session(url)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        machines = json.loads(s.call("GET", "/api/machines")[2])["machines"]
        if sum(1 for m in machines if m["connected"]) == count:
            return time.monotonic()
        time.sleep(0.2)
    raise TimeoutError("not all %d machines connected within %d s" % (count, seconds))


def poll_gaps(log, skip=()):
    """Each machine's gaps between polls (ms), from the simulator's log alone,
    leaving out any gap across a transfer of that machine."""
    last, gaps, busy = {}, [], set()
    for line in open(log):
        p = line.split()
        if len(p) < 4 or p[2] != "<-":
            continue
        h, m, s = p[0].split(":")
        t = (int(h) * 3600 + int(m) * 60) * 1000 + float(s) * 1000
        name = p[1]
        if p[3] == "upload":
            busy.add(name)
            last.pop(name, None)
        elif p[3] == "poll":
            if name in last and name not in busy:
                gaps.append(t - last[name] if t >= last[name] else t + 86400000 - last[name])
            busy.discard(name)
            last[name] = t
    return gaps


# ---------------------------------------------------------------- load

def load(build, clients, backups, reads):
    machines = max(20, backups * 2)
    shop = Shop(build, machines=machines, users={"adela": "admin"}, baud=9600).start()
    try:
        wait_connected(shop.url, machines, 30)
        files = {name: open(os.path.join(PAGE, name), "rb").read()
                 for name in ("index.html", "style.css", "app.js", "api.js", "texts.js")}
        wrong, answers, lock = [], [0], threading.Lock()
        names = ["m%04d" % n for n in range(1, machines + 1)]
        ready = threading.Barrier(clients + 1)

        waits = []

        def client(k):
            try:
                started = time.monotonic()
                s = Session(shop.url)
                waits.append((s.waited, time.monotonic() - started))
            except Exception as e:  # noqa: BLE001
                wrong.append("client %d: %s" % (k, e))
                ready.wait()
                return
            ready.wait()
            for path, want in [("/", files["index.html"])] + [("/" + f, files[f]) for f in files
                                                               if f != "index.html"]:
                status, _, body = s.call("GET", path)
                if status != 200 or body != want:
                    wrong.append("%s: %d" % (path, status))
            for _ in range(reads):
                status, _, body = s.call("GET", "/api/machines")
                ok = status == 200 and [m["machine"] for m in json.loads(body)["machines"]] == names
                with lock:
                    answers[0] += 1
                if not ok:
                    wrong.append("overview: %d" % status)
                time.sleep(0.5)

        threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
        for t in threads:
            t.start()
        ready.wait(120)
        started = time.monotonic()
        admin = Session(shop.url)
        backed = ["m%04d" % n for n in range(1, backups + 1)]
        for name in backed:
            status, _, body = admin.call("POST", "/api/machines/%s/backup" % name, {})
            if status != 202:
                wrong.append("backup %s: %d %s" % (name, status, body[:100]))
        for t in threads:
            t.join(300)
        # Every backup ends, stored: each machine's program is a version in the vault.
        end = time.monotonic() + 120
        stored = 0
        while time.monotonic() < end:
            stored = 0
            for name in backed:
                m = json.loads(admin.call("GET", "/api/machines/" + name)[2])
                report = m.get("lastTransfer") or {}
                stored += report.get("result") in ("done", "unchanged")
            if stored == backups:
                break
            time.sleep(1)
        took = time.monotonic() - started
        for n, name in enumerate(backed, 1):
            _, _, body = admin.call("GET", "/api/machines/%s/versions/head/program" % name)
            if body != program(n):
                wrong.append("%s's version is not its program" % name)
        gaps = poll_gaps(shop.sim_log)
        outside = sum(1 for g in gaps if abs(g - 5000) > 150)
        row("%d clients logging in at once (Argon2id, 2 checks at a time): in, the slowest after, "
            "told to try again (503)" % clients,
            "%d of %d, %.2f s, %d" % (len(waits), clients, max([t for _, t in waits] or [0]),
                                      sum(n for n, _ in waits)),
            "all", verdict(len(waits) == clients))
        row("The same clients, each the page's 5 files and %d reads of the overview (%d machines), "
            "while %d backups at 9600 bit/s run: answers right" % (reads, machines, backups),
            "%d of %d; wrong: %d%s" % (answers[0] - sum(w.startswith("overview") for w in wrong),
                                       answers[0], len(wrong), (" (" + wrong[0] + ")") if wrong else ""),
            "all", verdict(not wrong and answers[0] == clients * reads))
        row("The same: backups stored, byte for byte", "%d of %d in %.1f s" % (stored, backups, took),
            "all", verdict(stored == backups))
        row("The same: each machine's keep-alive polls in the simulator's log (%d gaps)" % len(gaps),
            "%.0f to %.0f ms; outside 5000 ± 150 ms: %d" % (min(gaps), max(gaps), outside),
            "0 outside", verdict(outside == 0 and gaps))
    finally:
        shop.stop()


# ---------------------------------------------------------------- the page

def chromium():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--user-data-dir=" + tempfile.mkdtemp(prefix="zorva-bench-"),
              "--window-size=1280,900", "--lang=en"):
        options.add_argument(a)
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    d.set_script_timeout(30)
    return d


def logged_in(d, url, user="adela"):
    d.get(url + "/")
    d.execute_async_script("""
        const [user, password, done] = arguments;
        fetch('/api/login', {method: 'POST', headers: {'Content-Type': 'application/json'},
                             body: JSON.stringify({user, password})}).then(r => done(r.status));""",
                           user, password(user))


def paint_and_latency(build, machines, runs):
    shop = Shop(build, machines=machines, users={"adela": "admin"}, baud=9600).start()
    d = None
    try:
        since = time.monotonic()
        wait_connected(shop.url, machines, 60)
        row("%d machines connected through the service" % machines,
            "in %.1f s of the service's start" % (time.monotonic() - since))
        d = chromium()
        logged_in(d, shop.url)
        times = []
        for run in range(runs + 1):
            # A page loaded anew each time (another query), not a hash change.
            d.get(shop.url + "/?run=%d#/" % run)
            mark = None
            end = time.monotonic() + 30
            while mark is None and time.monotonic() < end:
                mark = d.execute_script(
                    "const m = performance.getEntriesByName('zorva-overview')[0];"
                    "return m && document.querySelectorAll('.tile').length ? m.startTime : null;")
                time.sleep(0.02)
            times.append(mark)
        tiles = d.execute_script("return document.querySelectorAll('.tile').length")
        first = times[1:]  # after a warm-up
        median, longest = statistics.median(first), max(first)
        row("The overview's first paint with %d machines (%d tiles): navigation start to the frame "
            "after the tiles, median and longest of %d after a warm-up" % (machines, tiles, runs),
            "%.0f ms, %.0f ms" % (median, longest), "≤ 1000 ms", verdict(median <= 1000))

        # A tile's change, against the event as the service stamped it.
        d.execute_script("""
            window.seen = [];
            new MutationObserver(list => { for (const m of list) {
                const tile = m.target.parentElement && m.target.parentElement.closest('.tile');
                if (tile) window.seen.push([tile.dataset.machine, m.target.textContent, Date.now()]);
            }}).observe(document.getElementById('tiles'),
                        {subtree: true, characterData: true, childList: true});
            window.told = [];
            const ws = new WebSocket('ws://' + location.host + '/api/events');
            ws.onmessage = e => { const v = JSON.parse(e.data);
                if (v.event === 'connected' || v.event === 'disconnected') window.told.push(v); };""")
        time.sleep(1)
        picked = ["m%04d" % n for n in range(10, machines + 1, max(1, machines // 10))][:10]
        for name in picked:
            for mode in ("vanished", "none"):
                shop.fault(name, mode)
                want = "disconnected" if mode == "vanished" else "connected"
                end = time.monotonic() + 15
                while time.monotonic() < end and not d.execute_script(
                        "return window.told.some(v => v.machine === arguments[0] && "
                        "v.event === arguments[1])", name, want):
                    time.sleep(0.05)
                time.sleep(0.3)
        told = d.execute_script("return window.told")
        seen = d.execute_script("return window.seen")
        delays = []
        for v in told:
            text = " No connection " if v["event"] == "disconnected" else " In connection "
            after = [t for (m, s, t) in seen if m == v["machine"] and s == text and t >= v["timeMs"]]
            if after:
                delays.append(min(after) - v["timeMs"])
        if delays:
            row("A link event to its tile's new text, %d machines connected: %d events (%d machines "
                "stopped and started), median and longest" % (machines, len(delays), len(picked)),
                "%.0f ms, %.0f ms" % (statistics.median(delays), max(delays)), "≤ 200 ms",
                verdict(max(delays) <= 200))
        else:
            row("A link event to its tile's new text", "no events seen", "≤ 200 ms", "FAIL")
    finally:
        if d:
            d.quit()
        shop.stop()


def idle(build, seconds):
    shop = Shop(build, machines=10, users={"adela": "admin"}, baud=9600).start()
    d = None
    try:
        wait_connected(shop.url, 10, 30)
        time.sleep(2)

        def cpu_over(s):
            before = cpu_ticks(shop.fleet.pid)
            time.sleep(s)
            return (cpu_ticks(shop.fleet.pid) - before) / TICK / s * 100

        none = cpu_over(seconds)
        d = chromium()
        logged_in(d, shop.url)
        d.get(shop.url + "/?tab=0#/")
        for tab in range(1, 10):
            d.switch_to.new_window("tab")
            d.get(shop.url + "/?tab=%d#/" % tab)
        time.sleep(3)  # each page's requests are over, their WebSockets open
        ten = cpu_over(seconds)
        resolution = 100 / TICK / seconds
        row("The service's CPU, 10 machines connected and idle, over %d s each: no page open, then "
            "10 pages open and live (the figure's resolution: %.3f points)" % (seconds, resolution),
            "%.3f %% and %.3f %% of a core" % (none, ten), "the same within the resolution",
            verdict(abs(ten - none) <= resolution + 1e-9))
    finally:
        if d:
            d.quit()
        shop.stop()


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--machines", type=int, default=1000)
    a.add_argument("--idle-seconds", type=int, default=60)
    a.add_argument("--runs", type=int, default=7)
    a.add_argument("--clients", type=int, default=50)
    a.add_argument("--backups", type=int, default=10)
    a.add_argument("--reads", type=int, default=20)
    a.add_argument("--only", default="load,paint,idle")
    o = a.parse_args()
    parts = o.only.split(",")
    if "load" in parts:
        load(o.build, o.clients, o.backups, o.reads)
    if "paint" in parts:
        paint_and_latency(o.build, o.machines, o.runs)
    if "idle" in parts:
        idle(o.build, o.idle_seconds)
    print("| Figure | Measured | Goal | Result |")
    print("|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
