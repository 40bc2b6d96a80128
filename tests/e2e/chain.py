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

from serial_caller import (DO, DONT, IAC, STEP_SECONDS, WILL, WONT, CallerEnd, Failure, TelnetReader,
                           check, node_log_lines)
from wwhost import PAUSE, check_timeleft_file, lobby

ECHO, SGA = 1, 3
# What a caller's telnet client agrees to; everything else it refuses.
AGREED = {(WILL, ECHO): DO, (WILL, SGA): DO, (DO, SGA): WILL}
REFUSAL = {WILL: DONT, DO: WONT}


class Caller(CallerEnd):
    """A caller's terminal on a line (a socket, or a PtyEnd); with telnet,
    the door's option requests are answered as a client would and taken out
    of what is shown."""

    def __init__(self, line, telnet):
        super().__init__(line)
        self.telnet = TelnetReader(self.answer) if telnet else None
        self.commands = []  # (verb, option) from the door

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

    def answer(self, verb, option):
        if option is None or (verb, option) in self.commands:
            return  # not an option, or asked again: answered already
        self.commands.append((verb, option))
        reply = AGREED.get((verb, option), REFUSAL.get(verb))
        if reply is not None:
            self.sock.sendall(bytes([IAC, reply, option]))

    def feed(self, data):
        super().feed(self.telnet.take(data) if self.telnet else data)

    def wait_for(self, what, predicate, seconds=STEP_SECONDS):
        try:
            super().wait_for(what, predicate, seconds)
        except Failure as failure:
            raise Failure(f"{failure}:\n{self.text()}")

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
        check(self.drain(), "the line stayed open after the goodbye")
        return bytes(self.received[after:])

    def close(self):
        self.sock.close()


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
