#!/usr/bin/python3
"""PCs for many simulated machines, on loopback connections, for bench/fleet.sh.

  fleet_client.py programs DIR COUNT
      writes COUNT programs of 21793 bytes, m0001.R74 ..., each its own
  fleet_client.py run --ports FILE --programs DIR --pid PID [--seconds S] [--uploads N] [--baud B]
      connects to every machine in FILE ("NAME PORT" lines), polls all of
      them at once and again every 5 s for S seconds; then asks the first N machines for their programs all at
      once, while the others are still polled, and checks each data frame
      against DIR/NAME.R74 byte for byte and its time against the line's.
      PID is the simulator's: its CPU is taken from /proc. Prints
      key=value lines.

Everything is bounded: it ends by itself after S seconds, the uploads' line
time and 30 s more, whatever the machines do.
"""
import heapq
import os
import random
import resource
import selectors
import socket
import statistics
import sys
import time

POLL = bytes.fromhex("AA050000FF51")
REQUEST = bytes.fromhex("AA200000FF36")
ACK = bytes.fromhex("AA060000FF50")
PERIOD = 5.0
PROGRAM_SIZE = 21793


def data_frame(program):
    """The machine's answer to an upload request, worked out here."""
    frame = bytes([0xAA, 0x40]) + (len(program) - 16).to_bytes(2, "big") + program + b"\0"
    return frame + ((0x10000 - sum(frame) % 0x10000) % 0x10000).to_bytes(2, "big")


def make_programs(folder, count):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(74)
    for n in range(1, count + 1):
        comment = b"FLEET BENCH %04d" % n
        image = bytes(rng.getrandbits(8) for _ in range(PROGRAM_SIZE - 16))
        with open(os.path.join(folder, "m%04d.R74" % n), "wb") as f:
            f.write(comment + image)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Machine:
    def __init__(self, name, port):
        self.name = name
        self.port = port
        self.sock = None
        self.inbox = bytearray()
        self.polled_at = []  # times of polls not yet answered
        self.latencies = []
        self.acks = 0
        self.bad = 0
        self.expected = None  # the data frame, while uploading
        self.requested = self.first = self.last = None


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "programs":
        make_programs(args[1], int(args[2]))
        return 0
    if not args or args[0] != "run":
        print(__doc__, file=sys.stderr)
        return 2
    opts = dict(zip(args[1::2], args[2::2]))
    ports_file, programs, pid = opts["--ports"], opts["--programs"], int(opts["--pid"])
    seconds = float(opts.get("--seconds", 60))
    uploads = int(opts.get("--uploads", 100))
    baud = float(opts.get("--baud", 9600))

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    machines = []
    with open(ports_file) as f:
        for line in f:
            name, port = line.split()
            machines.append(Machine(name, int(port)))
    line_time = (PROGRAM_SIZE + 7) * 10 / baud
    deadline = time.monotonic() + 5 + seconds + line_time + 30

    sel = selectors.DefaultSelector()
    began = time.monotonic()
    for m in machines:
        m.sock = socket.create_connection(("127.0.0.1", m.port), timeout=5)
        m.sock.setblocking(False)
        sel.register(m.sock, selectors.EVENT_READ, m)
    connected = time.monotonic() - began

    due = []  # (time, index): the next poll of each polled machine

    def poll(m, now):
        m.sock.send(POLL)
        m.polled_at.append(now)

    def receive(m, now):
        try:
            chunk = m.sock.recv(65536)
        except BlockingIOError:
            return
        if not chunk:
            raise SystemExit("fleet_client: %s closed the connection" % m.name)
        if m.expected is not None:
            m.inbox += chunk
            if m.first is None:
                m.first = now
            m.last = now
            return
        m.inbox += chunk
        while len(m.inbox) >= 6:
            frame, m.inbox = bytes(m.inbox[:6]), m.inbox[6:]
            if frame == ACK and m.polled_at:
                m.acks += 1
                m.latencies.append(now - m.polled_at.pop(0))
            else:
                m.bad += 1

    def run_until(stop):
        while not stop():
            now = time.monotonic()
            if now > deadline:
                raise SystemExit("fleet_client: out of time")
            while due and due[0][0] <= now:
                at, i = heapq.heappop(due)
                poll(machines[i], now)
                heapq.heappush(due, (at + PERIOD, i))
            timeout = max(0.0, min(due[0][0] if due else now + 0.1, now + 0.1) - now)
            for key, _ in sel.select(timeout):
                receive(key.data, time.monotonic())

    # A poll to every machine at once, and again every 5 s, as a service that
    # started all its links together polls them: the heaviest rhythm.
    start = time.monotonic()
    for m in machines:
        poll(m, start)
    run_until(lambda: all(m.acks for m in machines))
    all_answered = time.monotonic() - start
    for i in range(len(machines)):
        heapq.heappush(due, (start + PERIOD, i))

    # Idle: every machine polled every 5 s.
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    run_until(lambda: time.monotonic() - t0 >= seconds)
    idle_cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0) * 100
    rss_mb = rss_kb(pid) / 1024
    idle_acks = sum(m.acks for m in machines)

    # Uploads from the first ones, all at once; the others are still polled.
    uploading = machines[:uploads]
    due = [(at, i) for at, i in due if i >= uploads]
    heapq.heapify(due)
    run_until(lambda: not any(m.polled_at for m in uploading))
    for m in uploading:
        with open(os.path.join(programs, m.name + ".R74"), "rb") as f:
            m.expected = data_frame(f.read())
        m.inbox = bytearray()
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    for m in uploading:
        m.requested = time.monotonic()
        m.sock.send(REQUEST)
    run_until(lambda: all(len(m.inbox) >= len(m.expected) for m in uploading))
    upload_cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0) * 100
    # The last polls are answered before the count is taken.
    due = []
    run_until(lambda: not any(m.polled_at for m in machines))

    exact = sum(bytes(m.inbox) == m.expected for m in uploading)
    took = [m.last - m.requested for m in uploading]
    spans = [m.last - m.first for m in uploading]
    byte = 10 / baud
    latencies = [x for m in machines for x in m.latencies]
    report = {
        "machines": len(machines),
        "connect_s": "%.3f" % connected,
        "all_answered_s": "%.3f" % all_answered,
        "idle_s": "%.0f" % seconds,
        "idle_cpu_pct": "%.2f" % idle_cpu,
        "rss_mb": "%.1f" % rss_mb,
        "acks": sum(m.acks for m in machines),
        "idle_acks": idle_acks,
        "unanswered": sum(len(m.polled_at) for m in machines),
        "bad_frames": sum(m.bad for m in machines),
        "ack_ms_median": "%.1f" % (statistics.median(latencies) * 1000),
        "ack_ms_max": "%.1f" % (max(latencies) * 1000),
        "uploads": uploads,
        "uploads_exact": exact,
        "line_s": "%.3f" % ((PROGRAM_SIZE + 7) * byte),
        "upload_s_median": "%.3f" % statistics.median(took),
        "upload_s_max": "%.3f" % max(took),
        "upload_s_min": "%.3f" % min(took),
        # First byte to last against the line's time for all bytes but one:
        # below 0 the bytes came faster than the line carries them.
        "span_over_line_ms_min": "%+.1f" % (min(s - (PROGRAM_SIZE + 6) * byte for s in spans) * 1000),
        "upload_cpu_pct": "%.2f" % upload_cpu,
        "client_cpu_s": "%.1f" % sum(os.times()[:2]),
    }
    for key, value in report.items():
        print("%s=%s" % (key, value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
