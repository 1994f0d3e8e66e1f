"""A shop for the web tests: the many-machine simulator on loopback ports and
zorva-fleet in front of it, in a scratch folder of their own, with users made
by `zorva-fleet user add` and, for m0001, a version already in the vault that
differs from what the machine holds (so that a backup adds a version, and two
versions can be compared) and is released. Everything it starts ends with
stop(), and nothing listens beyond 127.0.0.1."""

import os
import random
import re
import shutil
import subprocess
import tempfile
import time

PROGRAM_SIZE = 21793
BAUD = 115200  # an upload of 21800 bytes takes 1.9 s on the line
# Where m0001's vault version differs from what the machine holds.
CHANGED = {300: b"\x11\x22", 5000: b"\x33"}

USERS = {"adela": "admin", "erik": "engineer", "oscar": "operator", "vera": "viewer",
         # held back by the throttling test, and logged in by nothing else
         "tomas": "viewer"}


def password(user):
    return "pw-%s-secret" % user


def program(n, changed=False):
    """Machine n's program: a comment of 16 bytes, then its own image."""
    rng = random.Random(n)
    comment = (b"PART %04d V%d" % (n, 1 if changed else 2)).ljust(16)
    data = bytearray(comment + bytes(rng.getrandbits(8) for _ in range(PROGRAM_SIZE - 16)))
    if changed:
        for offset, new in CHANGED.items():
            data[offset:offset + len(new)] = new
    return bytes(data)


class Shop:
    def __init__(self, build, machines=3, users=USERS, tls=False, listen="127.0.0.1", baud=BAUD):
        self.build = build
        self.machines = machines
        self.baud = baud
        self.users = users
        self.tls = tls
        self.listen = listen
        self.sim = None
        self.fleet = None
        self.dir = tempfile.mkdtemp(prefix="zorva-shop-")
        self.fleet_log = os.path.join(self.dir, "fleet.log")
        self.sim_log = os.path.join(self.dir, "sim.log")

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool(self, name):
        for sub in ("src", "tools"):
            p = os.path.join(self.build, sub, name)
            if os.path.exists(p):
                return p
        raise FileNotFoundError(name)

    def start(self):
        os.makedirs(self.path("programs"))
        for n in range(1, self.machines + 1):
            with open(self.path("programs/m%04d.R74" % n), "wb") as f:
                f.write(program(n))
        self.sim = subprocess.Popen(
            [self.tool("zorva-r74sim"), "--tcp", "127.0.0.1:0", "--machines", str(self.machines),
             "--baud", str(self.baud), "--programs", self.path("programs"), "--store", self.path("store"),
             "--ports", self.path("ports"), "--log", self.sim_log],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        self._wait(lambda: os.path.exists(self.path("ports")), 10, "the simulator's ports")
        with open(self.path("ports")) as f:
            ports = dict(line.split() for line in f)

        # m0001 already has a version, released, that the machine no longer holds.
        old = self.path("m0001-old.R74")
        with open(old, "wb") as f:
            f.write(program(1, changed=True))
        vault = self.path("vault")
        env = dict(os.environ, ZORVA_VAULT=vault, ZORVA_USER="erik")
        subprocess.run([self.tool("zorva-vault"), "store", "m0001", old, "--action", "receive"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([self.tool("zorva-vault"), "release", "m0001", "head", "--reason",
                        "trial run passed"], env=env, check=True, stdout=subprocess.DEVNULL)

        conf = ["vault " + vault, "listen %s:0" % self.listen, "control " + self.path("control"),
                "users " + self.path("users")]
        if self.tls:
            conf += ["tls-certificate " + self.tls[0], "tls-key " + self.tls[1]]
        for name in sorted(ports):
            conf.append("machine %s tcp://127.0.0.1:%s %d,n,8,1" % (name, ports[name], self.baud))
        with open(self.path("fleet.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")
        for user, role in self.users.items():
            subprocess.run([self.tool("zorva-fleet"), "user", "add", user, "--role", role,
                            "--config", self.path("fleet.conf")],
                           input=password(user) + "\n", text=True, check=True,
                           stdout=subprocess.DEVNULL)

        with open(self.fleet_log, "w") as log:
            self.fleet = subprocess.Popen(
                [self.tool("zorva-fleet"), "--config", self.path("fleet.conf")],
                stdout=subprocess.DEVNULL, stderr=log)
        found = {}

        def listening():
            m = re.search(r"API on (https?)://[^ ]*:(\d+)/api/", self.log())
            if m:
                found["url"] = "%s://127.0.0.1:%s" % (m.group(1), m.group(2))
            return bool(found) or self.fleet.poll() is not None

        self._wait(listening, 15, "zorva-fleet to listen")
        if self.fleet.poll() is not None:
            raise RuntimeError("zorva-fleet ended: " + self.log())
        self.url = found["url"]
        return self

    def log(self):
        with open(self.fleet_log) as f:
            return f.read()

    def fault(self, machine, mode):
        self.sim.stdin.write("fault %s=%s\n" % (machine, mode))
        self.sim.stdin.flush()

    def stop(self):
        for p in (self.fleet, self.sim):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.sim and self.sim.stdin:
            self.sim.stdin.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def _wait(condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return
            time.sleep(0.05)
        raise TimeoutError("waited %s s for %s" % (seconds, what))
