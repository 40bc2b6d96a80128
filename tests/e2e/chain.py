"""The launch chain as a board runs it: a host directory made and the module
installed with the stand-in, and a caller who plays a short visit over
whatever line the board hands the module, telnet or plain bytes.

Used by test_launch_chain (the worked examples of docs/setup.md) and
test_install (the installed programs).
"""

import os
import shutil
import socket
import subprocess
import time

import pyte

from serial_caller import STEP_SECONDS, Failure, check, node_log_lines, take_from
from wwhost import PAUSE, check_timeleft_file, lobby

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA = 1, 3
# What a caller's telnet client agrees to; everything else it refuses.
AGREED = {(WILL, ECHO): DO, (WILL, SGA): DO, (DO, SGA): WILL}
REFUSAL = {WILL: DONT, DO: WONT}


class Caller:
    """A caller's terminal on a line (a socket, or a PtyEnd): what arrives is
    rendered in code page 437; with telnet, the door's option requests are
    answered as a client would and taken out of the stream."""

    def __init__(self, line, telnet):
        self.line = line
        self.telnet = telnet
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.received = bytearray()  # the bytes shown, telnet taken out
        self.commands = []  # (verb, option) from the door
        self.state = 0
        self.verb = 0
        self.closed = False

    @classmethod
    def dial(cls, port, telnet=True):
        deadline = time.monotonic() + STEP_SECONDS
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_SECONDS)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return cls(sock, telnet)
            except OSError:
                check(time.monotonic() < deadline, f"nobody answers on 127.0.0.1:{port}")
                time.sleep(0.05)

    def text(self):
        return "\n".join(self.screen.display)

    def cursor_line(self):
        return self.screen.display[self.screen.cursor.y]

    def answer(self, verb, option):
        if (verb, option) in self.commands:
            return  # asked again: answered already
        self.commands.append((verb, option))
        reply = AGREED.get((verb, option), REFUSAL.get(verb))
        if reply is not None:
            self.line.sendall(bytes([IAC, reply, option]))

    def take_telnet(self, data):
        out = bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    out.append(IAC)
                    self.state = 0
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, 2
                else:
                    self.state = 3 if b == SB else 0
            elif self.state == 2:
                self.answer(self.verb, b)
                self.state = 0
            elif self.state == 3:
                self.state = 4 if b == IAC else 3
            else:
                self.state = 0 if b == SE else 3
        return bytes(out)

    def pump(self, seconds):
        """Takes what has arrived, waiting at most seconds; False once the
        line is closed."""
        if self.closed:
            return False
        data = take_from(self.line, seconds)
        if data is None:
            return True
        if not data:
            self.closed = True
            return False
        if self.telnet:
            data = self.take_telnet(data)
        self.received += data
        self.stream.feed(data.decode("cp437"))
        return True

    def wait_for(self, what, predicate, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return
            if not self.pump(0.05):
                break
        check(predicate(self.text()), f"waiting for {what}: not on the caller's screen:\n{self.text()}")

    def send(self, keys):
        self.line.sendall(keys.encode("cp437"))

    def pause_key(self, what):
        self.wait_for(what, lambda s: PAUSE in self.cursor_line())
        self.send(" ")
        self.wait_for(f"the end of {what}", lambda s: PAUSE not in self.cursor_line())

    def to_the_lobby(self):
        """From the call to the lobby: the version line, the intro."""
        self.wait_for("the version line", lambda s: "v2.50" in s and PAUSE in s)
        self.pause_key("the version line")
        self.wait_for("the intro", lambda s: "Location: introroom" in s and PAUSE in s)
        self.pause_key("the intro")
        self.wait_for("the lobby", lobby)

    def leave(self):
        """Leaves the lobby, answers the goodbye and reads until the line
        closes; returns what arrived after the goodbye's key."""
        self.send("*")
        self.wait_for("the goodbye", lambda s: "Location: bye" in s and PAUSE in s)
        self.send(" ")
        after = len(self.received)
        deadline = time.monotonic() + STEP_SECONDS
        while self.pump(0.1):
            check(time.monotonic() < deadline, "the line stayed open after the goodbye")
        return bytes(self.received[after:])

    def close(self):
        self.line.close()


class Host:
    """A host directory made by the stand-in and a module directory whose
    zot2.exe is a link to zot2, installed into igm.dat by the stand-in."""

    def __init__(self, tool, zot2, root, texts, demo_host=None, env=None):
        self.tool = tool
        self.env = env
        self.dir = os.path.join(root, "bonkara")
        self.module = os.path.join(root, "zot2")
        create = ["create", self.dir] + (["--from", demo_host] if demo_host else [])
        self.created = self.run(*create)
        os.mkdir(self.module)
        for name in ("zot2.PHE", "zot2.she"):
            shutil.copy(os.path.join(texts, name), self.module)
        os.symlink(zot2, os.path.join(self.module, "zot2.exe"))
        self.run("install", self.dir, self.module)

    def run(self, *args):
        done = subprocess.run([self.tool, *args], capture_output=True, text=True, timeout=60,
                              env=self.env)
        check(done.returncode == 0, f"bonkara-host {args[0]} failed ({done.returncode}): {done.stderr}")
        return done.stdout

    def timeleft(self, node):
        path = os.path.join(self.dir, f"timeleft.{node}")
        return open(path, "rb").read() if os.path.exists(path) else None

    def check_timeleft(self, node, minutes):
        check_timeleft_file(node, self.timeleft(node), minutes)


def visits_in_log(path):
    """The node log's lines by node: {node: [(event, fields), ...]}."""
    check(os.path.exists(path), f"no node log at {path}: the setting did not reach the module")
    visits = {}
    for _, fields in node_log_lines(open(path, encoding="utf-8").read()):
        visits.setdefault(fields.get("node"), []).append((fields.get("event"), fields))
    return visits


def check_logged_visit(log, node, caller, line):
    """One whole visit of caller on node over line in the node log."""
    events = visits_in_log(log).get(node)
    check(events, f"nothing logged for node {node}: {visits_in_log(log)}")
    start = [f for e, f in events if e == "start"]
    check(len(start) == 1 and start[0].get("caller") == caller and start[0].get("line") == line,
          f"node {node}'s start line: {start}")
    check(events[-1][0] == "exit" and events[-1][1].get("code") == "1",
          f"node {node}'s last line is not exit code=1: {events[-1]}")
    check(any(e == "record-saved" for e, _ in events), f"node {node} saved no record: {events}")


def wait_exit(proc, what, seconds=STEP_SECONDS):
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} still runs {seconds} s later")
