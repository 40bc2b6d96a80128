#!/usr/bin/python3
"""Whose terminal the console takes, out of process.

A door is often started from a shell or a launch script as a background
job (`zot2 1 HOST/ MOD </dev/null >/dev/null 2>err &`): its controlling
terminal belongs to another process group. A small shell of the test's own
plays that part on a pseudo terminal, with TOSTOP set so that a stray write
would stop the job: the program must never take that terminal nor stop (its
state is watched in /proc), its line must take the caller, the visit must
play, and `zot2 --attach` must reach it. The same for a job started in the
foreground that the shell then puts in the background, and for
WARDWHISTLE_CONSOLE=none on the door's own terminal. And consoles of every
size: the node's own and attached ones at 100x30, 60x20 and back at 80x25,
each rendered with pyte and checked cell by cell after every resize.

Usage: test_terminal.py <build>/zot2 <source dir>
"""

import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (STEP_SECONDS, Door, Failure, ForkedChild, Sysop, check, door_on_node,  # noqa: E402
                           frozen_program, run_scenarios)
from wwhost import leave, to_the_lobby  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
DETACH = b"\x1d"  # Ctrl-]


class JobShell(ForkedChild):
    """A shell with job control on a pseudo terminal of its own: it starts
    argv as a job in a process group of its own, in the foreground or the
    background, its standard input and output /dev/null and its stderr the
    file report; on the test's word it takes the terminal back, as a shell
    does when it puts a job in the background. It ends with the job's exit
    code, or 99 when the job was stopped."""

    def __init__(self, argv, cwd, env, report, foreground):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        command_r, self.command = os.pipe()
        job_r, job_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(self.master)
                os.close(self.command)
                self._shell(argv, cwd, env, report, foreground, slave, command_r, job_w)
            finally:
                os._exit(98)
        os.close(slave)
        os.close(command_r)
        os.close(job_w)
        self.job = int(os.read(job_r, 32))
        os.close(job_r)
        self.returncode = None
        self.drawn = bytearray()  # what reached the terminal

    @staticmethod
    def _shell(argv, cwd, env, report, foreground, slave, command_r, job_w):
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        attrs = termios.tcgetattr(slave)
        attrs[3] |= termios.TOSTOP
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # as a shell does around tcsetpgrp
        go_r, go_w = os.pipe()
        job = os.fork()
        if job == 0:
            try:
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                os.read(go_r, 1)
                os.chdir(cwd)
                null = os.open(os.devnull, os.O_RDWR)
                os.dup2(null, 0)
                os.dup2(null, 1)
                err = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(err, 2)
                os.closerange(3, 256)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        os.setpgid(job, job)
        if foreground:
            os.tcsetpgrp(slave, job)
        os.write(go_w, b"g")
        os.write(job_w, str(job).encode())
        while True:
            ready, _, _ = select.select([command_r], [], [], 0.02)
            if ready and os.read(command_r, 1) == b"b":
                os.tcsetpgrp(slave, os.getpgrp())
            pid, status = os.waitpid(job, os.WNOHANG | os.WUNTRACED)
            if pid and os.WIFSTOPPED(status):
                os.kill(job, signal.SIGKILL)
                os._exit(99)
            if pid:
                code = os.waitstatus_to_exitcode(status)
                os._exit(code if code >= 0 else 128 - code)

    def pump(self, seconds=0):
        while select.select([self.master], [], [], seconds)[0]:
            seconds = 0
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.drawn += data

    def state(self):
        """The job's state letter in /proc ("T" stopped), or None once it is gone."""
        try:
            stat = open(f"/proc/{self.job}/stat").read()
        except OSError:
            return None
        return stat[stat.rindex(")") + 2]

    def background(self):
        os.write(self.command, b"b")
        deadline = time.monotonic() + STEP_SECONDS
        while os.tcgetpgrp(self.master) == self.job and time.monotonic() < deadline:
            time.sleep(0.01)

    def poll(self):
        self.pump()
        return super().poll()

    def kill(self):
        if self.poll() is None:
            for pid in (self.job, self.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            os.waitpid(self.pid, 0)
            self.returncode = -9
        os.close(self.master)
        os.close(self.command)


class JobDoor(Door):
    """The door as a job of a JobShell; its state is looked at on every
    pump, so a stop at any moment of the visit is seen."""

    def __init__(self, zot2, node, foreground):
        self.foreground = foreground
        self.states = set()
        super().__init__(zot2, node)

    def start(self, argv, node, env):
        self.proc = JobShell(argv, node.nodedir, env, self.report, self.foreground)

    def pump(self, seconds):
        self.proc.pump()
        self.states.add(self.proc.state())
        return super().pump(seconds)

    def kill(self):
        self.proc.kill()
        if self.sock is not None:
            self.sock.close()


def watch_and_detach(node):
    sysop = Sysop(ZOT2, node.nodedir)
    try:
        sysop.wait_for("the lobby", lambda rows: any("Crawl to the nurses' station" in r for r in rows))
        sysop.keys(DETACH)
        code = sysop.wait(STEP_SECONDS)
        check(code == 0 and "the visit goes on" in sysop.said(), f"the attach ended with {code}: {sysop.said()}")
    finally:
        sysop.kill()


def play_and_leave(door, node):
    to_the_lobby(door)
    watch_and_detach(node)
    leave(door)
    code = door.wait_exit()
    check(code == 1, f"the visit ended with {code}: {door.output()}")


def never_stopped(door):
    check("T" not in door.states and "t" not in door.states, f"the door was stopped: states {door.states}")


def started_as_a_background_job():
    with door_on_node(ZOT2, SOURCE, door_class=JobDoor, foreground=False) as (node, _, door):
        door.connect()
        play_and_leave(door, node)
        never_stopped(door)
        check(door.proc.drawn == b"", f"the door drew on another job's terminal: {bytes(door.proc.drawn)[:200]!r}")


def put_in_the_background_by_its_shell():
    with door_on_node(ZOT2, SOURCE, door_class=JobDoor, foreground=True) as (node, _, door):
        door.connect()
        door.wait_prompt("the version line", "<HiTaNyKeY>")
        deadline = time.monotonic() + STEP_SECONDS
        while b"v2.50" not in door.proc.drawn and time.monotonic() < deadline:
            door.pump(0.05)
        check(b"\x1b[?1049h" in door.proc.drawn and b"v2.50" in door.proc.drawn,
              "the door did not take its own terminal")
        door.proc.background()
        time.sleep(0.2)
        door.proc.pump()
        drawn = len(door.proc.drawn)
        play_and_leave(door, node)
        never_stopped(door)
        later = bytes(door.proc.drawn[drawn:])
        check(later == b"", f"the door drew on the terminal after the shell took it back: {later[:200]!r}")


def no_console_on_a_terminal():
    no_console = {"WARDWHISTLE_CONSOLE": "none"}
    with door_on_node(ZOT2, SOURCE, console=True, extra_env=no_console) as (node, _, door):
        door.connect()
        play_and_leave(door, node)
        door.proc.pump_until_quiet(0.05)
        check(bytes(door.proc.raw) == b"", f"the door drew on its terminal: {bytes(door.proc.raw)[:200]!r}")


NOTICE = "The screen is 80x25, this terminal {}x{}."


def cell(screen, x, y):
    c = screen.buffer[y][x]
    return (c.data, c.fg, c.bg, c.bold, c.reverse)


BLANK = (" ", "default", "default", False, False)


def differences(console, reference):
    """Where the console's terminal (any size) differs from what it should
    show: the reference's 80x25 cells at its top left, as far as they fit
    above its last row when it is smaller, the notice on that row, and
    every other cell blank; each as (column, row, got, wanted)."""
    screen = console.screen
    columns, rows = screen.columns, screen.lines
    small = columns < 80 or rows < 25
    shown_rows = min(rows - 1, 25) if small else 25
    wrong = []
    for y in range(rows):
        for x in range(columns):
            got = cell(screen, x, y)
            if small and y == rows - 1:
                text = NOTICE.format(columns, rows)
                want = text[x] if x < len(text) else " "
                if got[0] != want:
                    wrong.append((x + 1, y + 1, got, want))
            elif x < 80 and y < shown_rows:
                want = cell(reference.screen, x, y)
                if got != want:
                    wrong.append((x + 1, y + 1, got, want))
            elif got != BLANK:
                wrong.append((x + 1, y + 1, got, BLANK))
    return wrong


def shows(console, reference, what):
    """Waits until console shows what reference shows, cell by cell (the
    status row's clock may tick meanwhile: both are read until quiet)."""
    deadline = time.monotonic() + STEP_SECONDS
    while True:
        console.pump_until_quiet(0.1)
        reference.pump_until_quiet(0.1)
        wrong = differences(console, reference)
        if not wrong:
            return
        if time.monotonic() > deadline:
            raise Failure(f"{what}: {len(wrong)} cells differ, the first {wrong[:5]}\n" +
                          "\n".join(console.screen.display))


def consoles_of_every_size():
    # The node's own console (a terminal the door started on) and two
    # attached ones: one of 80x25 to compare with, one that is resized.
    consoles = []
    with door_on_node(ZOT2, SOURCE, console=True) as (node, _, door):
        try:
            door.connect()
            to_the_lobby(door)
            local = door.proc
            reference = Sysop(ZOT2, node.nodedir)
            sysop = Sysop(ZOT2, node.nodedir, size=(100, 30))
            consoles += [reference, sysop]
            reference.wait_for("the lobby", lambda rows: any("Crawl to the nurses' station" in r for r in rows))
            shows(reference, local, "the attached console of 80x25")
            shows(sysop, reference, "the attached console of 100x30")
            for columns, rows in ((60, 20), (80, 25)):
                sysop.resize(columns, rows)
                shows(sysop, reference, f"the attached console resized to {columns}x{rows}")
            for columns, rows in ((100, 30), (60, 20), (80, 25)):
                local.resize(columns, rows)
                shows(local, reference, f"the node's console resized to {columns}x{rows}")
            # The visit goes on, and every console follows it.
            door.send("V")
            door.wait_for("the status screen", lambda s: "<HiTaNyKeY>" in s)
            shows(local, reference, "the status screen on the node's console")
            shows(sysop, reference, "the status screen on the attached console")
            door.pause_key("the status screen")
            leave(door)
            code = door.wait_exit()
            check(code == 1, f"the visit ended with {code}")
        finally:
            for console in consoles:
                console.kill()


if __name__ == "__main__":
    run_scenarios([
        ("started as a background job of a shell", started_as_a_background_job),
        ("put in the background by its shell", put_in_the_background_by_its_shell),
        ("WARDWHISTLE_CONSOLE=none on the door's terminal", no_console_on_a_terminal),
        ("consoles of every size, local and attached, resized", consoles_of_every_size),
    ])
