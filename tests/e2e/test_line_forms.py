#!/usr/bin/python3
"""Whole visits over each form of host line, out of process.

The module runs node 1 with port 1 behind one host line form at a time: a
serial device (a pseudo terminal pair made here), the door's standard
streams, an inherited descriptor, and a loopback socket carrying telnet or
UTF-8. Each visit goes through the version line, the intro, the lobby, one
escape run and the goodbye, and must end with exit code 1, timeleft.1
written and the run's lost health saved in players.dat.

Usage: test_line_forms.py <build>/zot2 <source dir>
"""

import codecs
import fcntl
import os
import pty
import re
import select
import socket
import struct
import subprocess
import sys
import termios
import time
import tty

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (DO, DONT, IAC, SB, SE, STEP_SECONDS, WILL, WONT, CallerEnd,  # noqa: E402
                           ConsoleProcess, Door, Failure, LoggingDoor, PtyEnd, TelnetReader, check,
                           door_on_node, field, frozen_program, log_events, run_scenarios)
from wwhost import PAUSE, check_timeleft, lobby  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30
IDLE_SECONDS = 4

ECHO, SGA, TTYPE, NAWS, LINEMODE = 1, 3, 24, 31, 34
# The offer (and the question for the window size), and the refusals of
# what the caller below offers or asks for.
TELNET_FROM_THE_DOOR = {(WILL, ECHO), (WILL, SGA), (DO, SGA), (DO, NAWS), (DONT, TTYPE), (WONT, LINEMODE)}

INTRO_TOP = "\u2554" + "\u2550" * 72 + "\u2557"  # the intro's frame in PC glyphs
LOBBY_SIDE = "\u2502  The Lobby"


class StdioConsole(ConsoleProcess):
    """The door with a pseudo terminal as its controlling terminal (the one
    the sysop would watch) but the caller's socket as fd 0 and 1."""

    def __init__(self, argv, cwd, env, report, line_fd):
        self.screen = None
        self.returncode = None
        self.raw = bytearray()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                os.chdir(cwd)
                out = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 2)
                os.dup2(line_fd, 0)
                os.dup2(line_fd, 1)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)

    def pump(self, seconds=0.0):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            self.raw += data


class LineDoor(Door):
    """Door with port 1 behind the given line form. how says where the
    caller sits: "listen" (a loopback socket, form holds the options),
    "tty" (the master of a pseudo terminal pair), "fd" (a socketpair end
    inherited as descriptor N) or "stdio" (a socketpair end as fd 0 and 1).
    The caller's screen decodes encoding; with telnet the commands the door
    sends are taken out of the stream and kept in commands."""

    def __init__(self, zot2, node, form="", how="listen", telnet=False, encoding="cp437",
                 reports=False, window=None):
        """reports: the caller's terminal answers cursor position reports
        (as pyte, decoding encoding, finds the cursor); window: the
        (columns, rows) his telnet program tells when the door asks."""
        self.telnet = telnet
        self.encoding = encoding
        self.reports = reports
        self.window = window
        self.decoder = codecs.getincrementaldecoder(encoding)("strict")
        self.data = bytearray()  # what reached the screen
        self.commands = []  # (verb, option) from the door
        self.telnet_reader = TelnetReader(self.telnet_command)
        self.slave = -1
        if how == "listen":
            super().__init__(zot2, node, line_options=form)
            if reports:
                self.screen.write_process_input = lambda text: self.send_bytes(text.encode("ascii"))
            return
        self.port = None
        self.report = os.path.join(node.root, "door.out")
        env = {"PATH": "/usr/bin:/bin", "HOME": node.root, "WARDWHISTLE_SEED": "1",
               "TERM": "xterm"}
        argv = [zot2, node.node, node.host + "/", node.module]
        CallerEnd.__init__(self)  # the caller's end, without the listening door
        if how == "tty":
            master, self.slave = os.openpty()
            tty.setraw(self.slave)
            env["WARDWHISTLE_COM1"] = "tty:" + os.ttyname(self.slave) + form
            self.sock = PtyEnd(master)
            self.proc = self.spawn(argv, node, env, {})
        elif how == "fd":
            self.sock, theirs = socket.socketpair()
            number = theirs.fileno()
            env["WARDWHISTLE_COM1"] = f"fd:{number}{form}"
            try:
                self.proc = self.spawn(argv, node, env, dict(pass_fds=(number,)))
            finally:
                theirs.close()
        elif how == "stdio":
            self.sock, theirs = socket.socketpair()
            env["WARDWHISTLE_COM1"] = "stdio" + form
            try:
                self.proc = StdioConsole(argv, node.nodedir, env, self.report, theirs.fileno())
            finally:
                theirs.close()
        else:
            raise ValueError(how)

    def spawn(self, argv, node, env, extra):
        with open(self.report, "wb") as out:
            return subprocess.Popen(argv, cwd=node.nodedir, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True, **extra)

    def connect(self, rcvbuf=None):
        if self.port is not None:
            super().connect(rcvbuf)

    def let_go_of_the_device(self):
        """Closes the test's own descriptor of the pseudo terminal's slave,
        once the door has it open, so that the door's exit ends the line."""
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1

    def telnet_command(self, verb, option):
        self.commands.append((verb, option))
        if (verb, option) == (DO, NAWS) and self.window:
            self.send_bytes(bytes([IAC, WILL, NAWS, IAC, SB, NAWS])
                            + struct.pack(">HH", *self.window) + bytes([IAC, SE]))

    def feed(self, data):
        if self.telnet:
            data = self.telnet_reader.take(data)
        self.data += data
        try:
            text = self.decoder.decode(data)
        except UnicodeDecodeError as e:
            raise Failure(f"the door's output is not {self.encoding}: {e}")
        self.stream.feed(text)

    def send_bytes(self, data):
        self.sock.sendall(data)

    def key_prompt(self, what, key):
        """Answers one key prompt with the bytes key and waits until it has gone."""
        self.wait_prompt(what, PAUSE)
        self.send_bytes(key)
        self.wait_for(f"the end of {what}", lambda s: PAUSE not in self.cursor_line())

    def kill(self):
        super().kill()
        self.let_go_of_the_device()


class LoggingLineDoor(LineDoor, LoggingDoor):
    """A LineDoor on a loopback socket that logs as a LoggingDoor does."""


def nothing(door):
    pass


def whole_visit(door, node, before, version_key=b" ", intro_key=b" ", at_lobby=nothing,
                leave_key=b"*", goodbye_key=b" ", on_first_screen=nothing, at_intro=nothing):
    """Plays the visit from the version line to the end of the door and
    checks how it ended."""
    door.connect()
    door.wait_for("the version line", lambda s: "v2.50" in s and PAUSE in s)
    on_first_screen(door)
    check("10:01...12/31/96" in door.text(), "the version line is not whole")
    door.key_prompt("the version line", version_key)
    door.wait_for("the intro", lambda s: "Location: introroom" in s and PAUSE in s)
    check("The revolving door spins you round" in door.text(), "the intro text is missing")
    at_intro(door)
    door.key_prompt("the intro", intro_key)
    door.wait_for("the lobby", lobby)
    check("Crawl to the nurses' station" in door.text(), "the lobby text is missing")
    at_lobby(door)

    door.send("R")
    door.wait_for("the run", lambda s: "Run like the wind" in s)
    for pause in ("the run's first pause", "the myopic line", "the glass doors"):
        door.pause_key(pause)
    door.wait_for("the lobby after the run", lobby)

    door.send_bytes(leave_key)
    door.wait_for("the goodbye", lambda s: "Location: bye" in s and PAUSE in s)
    check("Please drive through." in door.text(), "the goodbye text is missing")
    door.key_prompt("the goodbye", goodbye_key)

    code = door.wait_exit()
    check(code == 1, f"the visit ended with {code}: {door.output()}")
    check_timeleft(node, MINUTES)
    check(door.drain(), "the line stayed open after the visit")
    after = node.players()
    check(len(after) == 2 and after[0] == before[0], "another player's record changed")
    check(field(after[1], "Health") == "79", f"health {field(after[1], 'Health')!r}, not 79")
    check(after[1][:58] == before[1][:58] and after[1][66:] == before[1][66:],
          "fields other than the health changed")
    check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")


def line_visit(door_class=LineDoor, **door_options):
    return door_on_node(ZOT2, SOURCE, door_class=door_class, **door_options)


# ---- tty:DEVICE ----------------------------------------------------------------

def idle_at_the_lobby(door):
    # Nobody types for a while: a serial device with no input has not hung up.
    deadline = time.monotonic() + IDLE_SECONDS
    while time.monotonic() < deadline:
        door.pump(0.1)
        check(not door.closed and door.proc.poll() is None,
              f"the visit ended while the caller sat idle at the lobby ({door.proc.poll()})")
    check(lobby(door.text()), "the lobby prompt went away while the caller sat idle")


def serial_device():
    with line_visit(how="tty") as (node, before, door):
        whole_visit(door, node, before, on_first_screen=LineDoor.let_go_of_the_device,
               at_lobby=idle_at_the_lobby)


# ---- stdio ---------------------------------------------------------------------

def standard_streams():
    with line_visit(how="stdio") as (node, before, door):
        whole_visit(door, node, before)
        sysop = door.proc
        sysop.pump(0.2)
        check(b"Detected" not in door.received,
              "the console's environment report reached the caller")
        check(b"Crawl to the nurses'" not in sysop.raw and b"Detected" not in sysop.raw,
              "the console drew on the controlling terminal: " + repr(bytes(sysop.raw[:200])))


# ---- fd:N ----------------------------------------------------------------------

def inherited_descriptor():
    with line_visit(how="fd") as (node, before, door):
        whole_visit(door, node, before)


# ---- listen:PORT,telnet --------------------------------------------------------

def wait_commands(door, what, wanted):
    deadline = time.monotonic() + STEP_SECONDS
    while not wanted <= set(door.commands):
        check(time.monotonic() < deadline and (door.pump(0.05) or door.proc.poll() is None),
              f"waiting for {what}: the door sent only {door.commands}")


def telnet_negotiation(door):
    wait_commands(door, "the door's offer", {(WILL, ECHO), (WILL, SGA)})
    # Agree to both (and to suppress go-ahead our way too, which the door
    # asks for), offer a terminal type and ask for line mode: the last two
    # are refused.
    door.send_bytes(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA,
                           IAC, WILL, TTYPE, IAC, DO, LINEMODE]))
    wait_commands(door, "the refusals", {(DONT, TTYPE), (WONT, LINEMODE)})
    check(set(door.commands) <= TELNET_FROM_THE_DOOR,
          f"unexpected telnet commands: {door.commands}")


def lobby_echoes_0xff(door):
    # The lobby prompt shows the key it read: IAC IAC from the caller is the
    # byte 0xFF, and its echo goes back doubled. Had the LF of the intro's
    # CR LF slipped through as a key of its own, the prompt would have read
    # and shown it first (and stepped back over it before the next one).
    prompt = door.data.rfind(b"Your command?")
    sent = len(door.received)
    door.send_bytes(bytes([IAC, IAC]))
    door.wait_for("the echo of 0xFF", lambda s: "] \u00a0" in s)
    check(b"\xff\xff" in door.received[sent:], "0xFF was not sent as IAC IAC")
    tail = bytes(door.data[prompt:])
    echo = tail.index(b"\xff")
    check(b"\x1b[1D" not in tail[:echo] and b"\n" not in tail[tail.index(b"] "):echo]
          and b"\x00" not in tail[:echo],
          f"a key other than 0xFF reached the lobby prompt first: {tail[:echo + 1]!r}")
    check(door.text().count("\u00a0") == 1, "a 0xFF showed up elsewhere on the screen")


def telnet_caller():
    with line_visit(form=",telnet", telnet=True) as (node, before, door):
        # The version line's key is Enter as CR NUL, the intro's as CR LF;
        # the lobby is left with Enter (its default, leaving) as CR LF.
        whole_visit(door, node, before, on_first_screen=telnet_negotiation,
               version_key=b"\r\x00", intro_key=b"\r\n", at_lobby=lobby_echoes_0xff,
               leave_key=b"\r\n", goodbye_key=b"\r\x00")
        check(set(door.commands) <= TELNET_FROM_THE_DOOR,
              f"stray telnet commands during the visit: {door.commands}")


# ---- listen:PORT,utf8 ----------------------------------------------------------

def intro_frame(door):
    check(any(row.rstrip() == INTRO_TOP for row in door.screen.display),
          "the intro's frame is not drawn with \u2554\u2550\u2557")


def lobby_frame_and_a_key(door):
    check(any(row.startswith(LOBBY_SIDE) and row.rstrip().endswith("\u2502")
              for row in door.screen.display), "the lobby's frame is not drawn with \u2502")
    # A key typed in UTF-8 reaches the door as code page 437 (0x82), and the
    # prompt's echo of it comes back in UTF-8.
    sent = len(door.received)
    door.send_bytes("\u00e9".encode("utf-8"))
    door.wait_for("the echo of \u00e9", lambda s: "] \u00e9" in s)
    check(b"\xc3\xa9" in door.received[sent:], "the echo is not UTF-8")


def utf8_caller():
    with line_visit(form=",utf8", encoding="utf-8") as (node, before, door):
        whole_visit(door, node, before, at_intro=intro_frame, at_lobby=lobby_frame_and_a_key)


# ---- listen:PORT,utf8=auto and the caller's window ------------------------------

def start_event(node):
    """The fields of the node log's start event."""
    for event, fields in log_events(node):
        if event == "start":
            return fields
    raise Failure(f"no start event in the node log: {log_events(node)}")


def asked_caller(terminal):
    """A caller whose terminal is asked which character set it shows: one
    that answers the cursor reports as a UTF-8 terminal would, one that
    answers as a code page 437 terminal would (the question's character two
    columns wide), one that never answers. The door speaks what it found:
    the intro's frame is checked on the wire and on his screen, a key he
    typed in the wait comes through, and the node log names the set."""
    encoding, reports, corner = {
        "utf8": ("utf-8", True, "\u2554".encode("utf-8")),
        "cp437": ("cp437", True, b"\xc9"),
        "silent": ("cp437", False, b"\xc9"),
    }[terminal]
    charset = "utf8" if terminal == "utf8" else "cp437"

    def frame_on_the_wire(door):
        intro_frame(door)
        screen = bytes(door.data[door.data.rfind(b"\x1b[2J"):])
        check(corner in screen, f"the frame's corner is not {corner!r} on the wire")

    def answered_at_once(door):
        question = bytes(door.data).find(b"\x1b[6n\xc3\xa9\x1b[6n")
        check(question == 0, f"the door did not ask first: {bytes(door.data[:40])!r}")
        check(b"\x1b[2J" in door.data[question:], "nothing after the question")

    def scenario():
        with line_visit(LoggingLineDoor, form=",utf8=auto", encoding=encoding, reports=reports) as (node, before, door):
            whole_visit(door, node, before, on_first_screen=answered_at_once, at_intro=frame_on_the_wire)
            fields = start_event(node)
            check(fields.get("charset") == charset, f"the start event's charset is {fields.get('charset')!r}")
    return scenario


def told(door):
    """How often the caller was told his window is smaller than the game."""
    plain = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", bytes(door.data)).decode("cp437")
    return plain.count("This game is drawn for 80x25; your window is 40x20.")


def telnet_window(columns, rows):
    """A telnet caller whose program tells his window when the door asks:
    at 40x20 he is told once (whatever screens follow), at 80x25 never; the
    size is in the node log."""
    def answer(door):
        telnet_negotiation(door)

    def listed(node):
        def check_listing(door):
            nodes = subprocess.run([ZOT2, "--nodes", node.nodedir], capture_output=True, text=True, timeout=10)
            check(f"{columns}x{rows}" in nodes.stdout.split(), f"zot2 --nodes does not show the window:\n{nodes.stdout}")
        return check_listing

    def scenario():
        with line_visit(LoggingLineDoor, form=",telnet", telnet=True, window=(columns, rows)) as (node, before, door):
            whole_visit(door, node, before, on_first_screen=answer, version_key=b"\r\x00", intro_key=b"\r\n",
                   leave_key=b"\r\n", goodbye_key=b"\r\x00", at_lobby=listed(node))
            expected = 1 if columns < 80 or rows < 24 else 0
            check(told(door) == expected, f"told of the window {told(door)} times, not {expected}")
            fields = start_event(node)
            check(fields.get("window") == f"{columns}x{rows}", f"the start event's window is {fields.get('window')!r}")
    return scenario


if __name__ == "__main__":
    run_scenarios([
        ("visit over tty: (a pseudo terminal), idle at the lobby", serial_device),
        ("visit over stdio", standard_streams),
        ("visit over fd:N", inherited_descriptor),
        ("visit over listen:PORT,telnet", telnet_caller),
        ("visit over listen:PORT,utf8", utf8_caller),
        ("visit over listen:PORT,utf8=auto, a UTF-8 terminal", asked_caller("utf8")),
        ("visit over listen:PORT,utf8=auto, a code page 437 terminal", asked_caller("cp437")),
        ("visit over listen:PORT,utf8=auto, a terminal that never answers", asked_caller("silent")),
        ("visit over listen:PORT,telnet, a 40x20 window", telnet_window(40, 20)),
        ("visit over listen:PORT,telnet, an 80x25 window", telnet_window(80, 25)),
    ])
