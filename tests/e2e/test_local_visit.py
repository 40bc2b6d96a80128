#!/usr/bin/python3
"""A whole local visit out of process, the way a sysop would play it.

A host directory is made with the stand-in, the module is installed into its
igm.dat by the real installer (driven on a pseudo terminal), the node files
of local node 0 are written, and the stand-in runs the installed command
line. Keys are typed on the pseudo terminal as the screens appear; pyte
renders what the module draws. At the end the exit code, timeleft.0 and
players.dat are checked.

Usage: test_local_visit.py <build>/zot2 <source dir>
"""

import os
import re
import select
import shutil
import signal
import sys
import tempfile
import time

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import frozen_program, start_on_pty  # noqa: E402
from wwhost import lobby  # noqa: E402

STEP_SECONDS = 30  # generous bound for one screen to appear
CALLER = "Sysop Sam"
MINUTES = 30
# A fixed seed gives the same draws every run: with this one no elevator
# starts the visit and Dr. Hammer does not interrupt.
SEED = "1"


class Terminal:
    """A program on a pseudo terminal that is its controlling terminal."""

    def __init__(self, argv, cwd, env, report):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.code = None
        self.pid, self.fd = start_on_pty(argv, cwd, env, report)

    def text(self):
        return "\n".join(self.screen.display)

    def pump(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the program has gone and the terminal with it
            data = b""
        if data:
            self.stream.feed(data)
        else:
            self.poll_exit(block=True)

    def poll_exit(self, block=False):
        if self.code is None:
            pid, status = os.waitpid(self.pid, 0 if block else os.WNOHANG)
            if pid:
                self.code = os.waitstatus_to_exitcode(status)
        return self.code

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return
            if self.poll_exit() is not None:
                self.drain()
                if predicate(self.text()):
                    return
                fail(self, f"the program ended (code {self.code}) while waiting for {what}")
            self.pump(0.1)
        fail(self, f"timed out waiting for {what}")

    def drain(self):
        while True:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if not ready:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.stream.feed(data)

    def send(self, keys):
        os.write(self.fd, keys.encode("ascii"))

    def wait_exit(self):
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            if self.poll_exit() is not None:
                return self.code
            self.pump(0.1)
        fail(self, "the program did not end")

    def kill(self):
        if self.poll_exit() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.poll_exit(block=True)


RUNNING = []


def fail(term, message):
    print("FAIL:", message, file=sys.stderr)
    if term is not None:
        print("---- screen ----", file=sys.stderr)
        print(term.text(), file=sys.stderr)
    for t in RUNNING:
        t.kill()
    sys.exit(1)


def check(condition, message, term=None):
    if not condition:
        fail(term, message)


def run_tool(tool, *args):
    import subprocess

    done = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"bonkara-host {args[0]} failed: {done.stderr}")


def visit_to_the_lobby(tool, host, scratch, env, report):
    """Local node 0's visit, started by the stand-in as Bonkara would, past
    the version line and the intro."""
    term = Terminal([tool, "run", host, "0"], scratch, env, report)
    RUNNING.append(term)
    term.wait_for("the version line", lambda s: "v2.50" in s and "<HiTaNyKeY>" in s)
    term.send(" ")
    term.wait_for("the intro", lambda s: "Location: introroom" in s and "<HiTaNyKeY>" in s)
    term.send(" ")
    term.wait_for("the lobby", lobby)
    return term


def main():
    built = os.path.abspath(sys.argv[1])
    source = os.path.abspath(sys.argv[2])
    tool = os.path.join(os.path.dirname(built), "bonkara-host")
    check(os.path.exists(tool), f"no stand-in at {tool}")
    zot2, tool = frozen_program(built), frozen_program(tool)

    scratch = tempfile.mkdtemp(prefix="ww-e2e-")
    try:
        host = os.path.join(scratch, "host")
        module = os.path.join(scratch, "module")
        os.mkdir(module)
        for name in ("zot2.PHE", "zot2.she"):
            shutil.copy(os.path.join(source, "module", name), module)
        os.symlink(zot2, os.path.join(module, "zot2.exe"))
        run_tool(tool, "create", host, "--from", os.path.join(source, "demo", "host"))
        players_before = open(os.path.join(host, "players.dat"), "rb").read()

        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": scratch, "WARDWHISTLE_SEED": SEED}

        # The installer, as the sysop starts it: from the module's directory.
        report = os.path.join(scratch, "installer.out")
        term = Terminal([zot2], module, env, report)
        RUNNING.append(term)
        term.wait_for("the installer menu", lambda s: "A Bonkara In Game Module" in s)
        term.send("2")
        term.send(host + "/\r")
        term.wait_for("the install message", lambda s: "Thank you, drive through." in s)
        term.send(" ")
        term.wait_for("the menu again", lambda s: "Thank you" not in s and "Master Directory: " + host in s)
        term.send("0")
        check(term.wait_exit() == 0, f"the installer ended with {term.code}", term)
        RUNNING.remove(term)

        igm = open(os.path.join(host, "igm.dat"), "rb").read().decode("cp437")
        wanted = f"`%W`7ardwhistle\r\n{module}\\zot2.exe * {host}/ {module}\r\n"
        check(igm.endswith(wanted), f"igm.dat lacks the module's lines: {igm!r}")
        check(igm.startswith("`%T`7he `%P`7ie `%S`7hop"), "the other module's lines were lost")

        run_tool(tool, "node", host, "0", "--caller", CALLER, "--minutes", str(MINUTES))

        # The visit, started by the stand-in as Bonkara would.
        report = os.path.join(scratch, "visit.out")
        term = visit_to_the_lobby(tool, host, scratch, env, report)
        check("Crawl to the nurses' station" in term.text(), "the lobby text is not shown", term)
        term.send("V")
        term.wait_for("the status screen", lambda s: "SAMSON" in s and "<HiTaNyKeY>" in s)
        status = term.text()
        check("Health......: 650" in status, "the record's health is not shown", term)
        check("Crazee Bux: 250000" in status, "the record's money is not shown", term)
        term.send(" ")
        term.wait_for("the lobby again", lobby)
        term.send("*")
        term.wait_for("the goodbye", lambda s: "Location: bye" in s and "<HiTaNyKeY>" in s)
        term.send(" ")
        code = term.wait_exit()
        RUNNING.remove(term)
        output = open(report, encoding="cp437").read()
        check(code == 1, f"the visit ended with {code}: {output}", term)
        check("exit code: 1" in output, f"the stand-in did not report the exit code: {output}")

        lines = open(os.path.join(host, "timeleft.0"), "rb").read().split(b"\r\n")
        check(len(lines) == 3 and lines[2] == b"", f"timeleft.0 is not two CR LF lines: {lines!r}")
        check(re.fullmatch(rb"[1-9][0-9]*", lines[0]) is not None, f"minutes left {lines[0]!r}")
        check(MINUTES - 1 <= int(lines[0]) <= MINUTES, f"minutes left {lines[0]!r} of {MINUTES}")
        check(lines[1] == b" 0", f"second line {lines[1]!r}")
        check(f"timeleft.0 line 1: {int(lines[0])}" in output, f"timeleft not reported: {output}")

        players_after = open(os.path.join(host, "players.dat"), "rb").read()
        check(players_after == players_before, "a visit without changes altered players.dat")
        check(not os.path.exists(os.path.join(host, "players.daX")), "the lock file was left behind")
        print("local visit through the stand-in: ok")

        # A sysop who leaves a local visit at the lobby prompt: the time
        # running out ends the wait for his key as it ends a caller's.
        run_tool(tool, "node", host, "0", "--caller", CALLER, "--minutes", "1")
        term = visit_to_the_lobby(tool, host, scratch, env, report)
        started = time.monotonic()
        deadline = started + 90
        while term.poll_exit() is None:
            check(time.monotonic() < deadline, "a local visit outlived its minute at the lobby prompt", term)
            term.pump(0.1)
        seconds = time.monotonic() - started
        RUNNING.remove(term)
        check(term.code == 1, f"the timed-out visit ended with {term.code}", term)
        lines = open(os.path.join(host, "timeleft.0"), "rb").read().split(b"\r\n")
        check(lines[0] == b"0", f"minutes left after the time ran out: {lines!r}")
        check(open(os.path.join(host, "players.dat"), "rb").read() == players_before,
              "the timed-out visit altered players.dat")
        print(f"local visit idle at the lobby until its minute ran out: ended {seconds:.1f} s later, ok")
    finally:
        for t in RUNNING:
            t.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
