#!/usr/bin/python3
"""The sysop's console for nodes started with no terminal, out of process.

Each visit is started as a BBS starts a door for a caller on a line: in a
session of its own, stdin from /dev/null, no terminal; the caller is on a
loopback socket. The sysop attaches with `zot2 --attach` from a pseudo
terminal of his own, rendered with pyte: he sees the caller's screen and
the status row, and his keys act as the node's keyboard. Also: Ctrl-]
detaches and the visit goes on, two consoles at once, `zot2 --nodes`, a
node that is not running, a peer of another user refused (as user nobody,
where the tests run as root), a socket left by a killed visit replaced,
and the node log of a whole visit that ends with a drop, field by field.

Usage: test_attach.py <build>/zot2 <source dir>
"""

import contextlib
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (STEP_SECONDS, Door, Failure, Sysop, check, door_on_node,  # noqa: E402
                           frozen_program, node_log_lines, run_scenarios)
from wwhost import SharedHost, leave, lobby, to_the_lobby  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
NOBODY = 65534

F1 = b"\x1bOP"
F2 = b"\x1bOQ"
F7 = b"\x1b[18~"
F8 = b"\x1b[19~"
F10 = b"\x1b[21~"
DETACH = b"\x1d"  # Ctrl-]
EJECT = "The SYSOP has terminated the game and is returning you to the BBS!"
HELP = " F1=Help Toggle \u2502 F2=Chat \u2502 F7=+5Min \u2502 F8=-5Min \u2502 F10=Eject \u2502"
ISO_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")


def status_row(rows):
    row = rows[24]
    return row[31:47] == "Wardwhistle 2.50" and re.fullmatch(r"(29|30):[0-5][0-9] *", row[73:]) is not None


def shows_lobby(rows):
    return any("Crawl to the nurses' station" in r for r in rows[:24]) and status_row(rows)


def leave_the_visit(door):
    """The caller leaves the lobby; the visit ends with 1."""
    leave(door)
    code = door.wait_exit()
    check(code == 1, f"the visit ended with {code}")


def socket_path(node):
    return os.path.join(node.nodedir, "wardwhistle." + node.node)


def tool(*args, user=None):
    return subprocess.run([ZOT2, *args], capture_output=True, text=True, timeout=STEP_SECONDS,
                          stdin=subprocess.DEVNULL, user=user, group=user)


class Consoles(list):
    """The sysop consoles attached to one node, in the order attached."""

    def __init__(self, nodedir):
        super().__init__()
        self.nodedir = nodedir

    def attach(self):
        sysop = Sysop(ZOT2, self.nodedir)
        self.append(sysop)
        return sysop


@contextlib.contextmanager
def attached(nodedir):
    """Yields Consoles for the block to attach to the node in nodedir; a
    failure in the block is told again with every console's screen, and
    every console is killed at its end."""
    consoles = Consoles(nodedir)
    try:
        yield consoles
    except Failure as failure:
        text = str(failure)
        for n, sysop in enumerate(consoles, 1):
            text += f"\n---- sysop {n} ----\n{sysop.text()}\n{sysop.said()}"
        raise Failure(text)
    finally:
        for sysop in consoles:
            sysop.kill()


def watch_help_and_eject():
    with door_on_node(ZOT2, SOURCE) as (node, before, door), attached(node.nodedir) as consoles:
        door.connect()
        to_the_lobby(door)
        check(stat.S_IMODE(os.lstat(socket_path(node)).st_mode) == 0o600, "the socket is not 0600")
        sysop = consoles.attach()
        sysop.wait_for("the lobby and the status row", shows_lobby)
        check("Your command?" in sysop.text(), "the prompt is not on the sysop's screen")

        sysop.keys(F1)
        sysop.wait_for("the help line", lambda rows: rows[24].rstrip() == HELP)
        door.send("V")
        door.wait_for("the status screen", lambda s: "NORA" in s and "<HiTaNyKeY>" in s)
        sysop.wait_for("the status screen mirrored", lambda rows: any("Health......: 80" in r for r in rows))
        sysop.wait_for("the status row back", status_row)
        door.pause_key("the status screen")
        door.wait_for("the lobby again", lobby)

        sysop.keys(F10)
        door.wait_for("the eject text", lambda s: EJECT in s)
        sysop.wait_for("the eject text mirrored", lambda rows: any(EJECT[:60] in r for r in rows))
        # The visit ends without waiting for a key.
        door.wait_for("the goodbye", lambda s: "Location: bye" in s)
        code = door.wait_exit()
        check(code == 1, f"the visit ended with {code}")
        sysop.ended("The visit on node 1 in " + node.nodedir + " has ended.")
        check(not os.path.exists(socket_path(node)), "the socket was not removed at the end")


def two_consoles_and_a_detach():
    with door_on_node(ZOT2, SOURCE) as (node, before, door), attached(node.nodedir) as consoles:
        door.connect()
        to_the_lobby(door)
        first, second = consoles.attach(), consoles.attach()
        for sysop in (first, second):
            sysop.wait_for("the lobby", shows_lobby)
        deadline = time.monotonic() + STEP_SECONDS
        while first.rows() != second.rows() and time.monotonic() < deadline:
            first.pump(0.05)
            second.pump(0.05)
        check(first.rows() == second.rows(), "the two consoles show different screens")

        first.keys(DETACH)
        first.ended("Detached from node 1 in " + node.nodedir + "; the visit goes on.")
        # The visit goes on, and the other console with it.
        door.send("V")
        door.wait_for("the status screen", lambda s: "NORA" in s and "<HiTaNyKeY>" in s)
        second.wait_for("the status screen", lambda rows: any("Health......: 80" in r for r in rows))
        door.pause_key("the status screen")
        door.wait_for("the lobby again", lobby)
        # A console attached again gets the whole screen at once.
        third = consoles.attach()
        third.wait_for("the lobby", shows_lobby)
        third.keys(DETACH)
        third.ended("Detached")
        leave_the_visit(door)
        second.ended("has ended.")


def nodes_lists_the_visits():
    host = SharedHost(SOURCE, callers=3)
    doors = []
    try:
        seats = [host.seat(n, "0") for n in (1, 2, 3)]
        for seat in seats:
            seat.write_node_files()
        # Node 3's visit is killed: its socket stays behind, answered by nobody.
        doors = [Door(ZOT2, seat) for seat in seats]
        doors[0].connect()
        to_the_lobby(doors[0])
        doors[1].connect()
        doors[1].pause_key("the version line")
        doors[1].wait_for("the intro", lambda s: "Location: introroom" in s)
        doors[2].connect()
        doors[2].wait_for("the version line", lambda s: "v2.50" in s)
        doors[2].kill()
        check(os.path.exists(os.path.join(seats[2].nodedir, "wardwhistle.3")), "a killed visit left no socket")

        listed = tool("--nodes", host.root)
        check(listed.returncode == 0, f"--nodes ended with {listed.returncode}: {listed.stderr}")
        lines = listed.stdout.splitlines()
        check(len(lines) == 3, f"--nodes listed:\n{listed.stdout}")
        # The caller's terminal as the line found it: code page 437, no
        # window told (the empty column runs into the spaces around it).
        check(re.split(r"\s{2,}", lines[0]) == ["Node", "Caller", "Game", "Location", "Time left", "Line",
                                                 "Charset", "Window", "Directory"], f"the header: {lines[0]!r}")
        rows = [re.split(r"\s{2,}", line) for line in lines[1:]]
        expected = [["1", "Caller 01", "P01", "lobby", "", f"listen:{doors[0].port}", "cp437", "node1"],
                    ["2", "Caller 02", "P02", "introroom", "", f"listen:{doors[1].port}", "cp437", "node2"]]
        for row, want in zip(rows, expected):
            check(re.fullmatch(r"(29|30) min", row[4]) is not None, f"minutes left in {row}")
            row[4] = ""
            check(row == want, f"--nodes row {row}, expected {want}")

        # The killed visit's socket is replaced by the next visit of node 3.
        doors[2] = Door(ZOT2, seats[2])
        doors[2].connect()
        doors[2].wait_for("the version line", lambda s: "v2.50" in s)
        listed = tool("--nodes", host.root)
        check(re.search(r"^3 +Caller 03 ", listed.stdout, re.M) is not None,
              f"node 3 is not listed again:\n{listed.stdout}")

        empty = tool("--nodes", seats[0].host)
        check(empty.returncode == 0 and empty.stdout == f"No visits are running under {seats[0].host}.\n",
              f"--nodes of a directory without visits: {empty.stdout!r} {empty.stderr!r}")
    finally:
        for door in doors:
            door.kill()
        host.remove()


def node_not_running():
    with door_on_node(ZOT2, SOURCE) as (node, before, door):
        door.connect()
        door.wait_for("the version line", lambda s: "v2.50" in s)
        r = tool("--attach", "7", node.nodedir)
        check(r.returncode == 1, f"--attach of a node not running ended with {r.returncode}")
        check(r.stderr == f"zot2: no visit is running on node 7 in {node.nodedir}\n", f"it said {r.stderr!r}")
        r = tool("--attach", "1", os.path.join(node.root, "nowhere"))
        check(r.returncode == 1 and "No such file or directory" in r.stderr, f"a missing directory: {r.stderr!r}")


def the_socket_goes_on_every_way_out():
    # SIGTERM ends a visit as a drop; a fatal signal ends it at once. The
    # socket goes either way, and an attach told to stop gives its terminal back.
    for number, code in ((signal.SIGTERM, 1), (signal.SIGSEGV, -signal.SIGSEGV)):
        with door_on_node(ZOT2, SOURCE) as (node, before, door), attached(node.nodedir) as consoles:
            door.connect()
            door.wait_for("the version line", lambda s: "v2.50" in s)
            sysop = consoles.attach()
            sysop.wait_for("the status row", lambda rows: "Wardwhistle 2.50" in rows[24])
            if number == signal.SIGTERM:
                os.kill(sysop.pid, signal.SIGTERM)
                sysop.ended("the visit goes on.")
            os.kill(door.proc.pid, number)
            got = door.wait_exit()
            check(got == code, f"the visit ended with {got} on signal {number}")
            check(not os.path.exists(socket_path(node)), f"the socket stayed after signal {number}")
            if number == signal.SIGSEGV:
                sysop.ended("has ended.")


def another_user_is_refused():
    if os.geteuid() != 0:
        print("another user is refused: skipped, needs root to run the attach as user nobody")
        return
    with door_on_node(ZOT2, SOURCE) as (node, before, door), attached(node.nodedir) as consoles:
        door.connect()
        to_the_lobby(door)
        # Nobody may reach the directory; the socket's own mode keeps it out.
        for d in (node.root, node.nodedir):
            os.chmod(d, 0o755)
        r = tool("--attach", "1", node.nodedir, user=NOBODY)
        check(r.returncode == 1, f"nobody's attach ended with {r.returncode}: {r.stderr}")
        check("is not this user's (Permission denied)" in r.stderr, f"nobody was told {r.stderr!r}")
        r = tool("--nodes", node.root, user=NOBODY)
        check(r.returncode == 0 and "No visits are running" in r.stdout and "Permission denied" in r.stderr,
              f"nobody's --nodes: {r.stdout!r} {r.stderr!r}")

        # With the socket opened up, the peer check behind it refuses. Nobody
        # attaches from a terminal of his own: without one nothing would
        # be asked.
        sysop = consoles.attach()
        sysop.wait_for("the lobby", shows_lobby)
        os.chmod(socket_path(node), 0o666)
        nobody = Sysop(ZOT2, node.nodedir, user=NOBODY)
        try:
            code = nobody.wait(STEP_SECONDS)
        finally:
            nobody.kill()
        check(code == 1, f"nobody's attach ended with {code}: {nobody.said()}")
        check(nobody.said() == f"zot2: the visit on node 1 in {node.nodedir} refused this user\n",
              f"nobody was told {nobody.said()!r}")
        sysop.wait_for("the refusal on the console", lambda rows: any(
            re.search(r"Console attach refused: user 65534 \(process \d+\) is not this visit's user\.", r)
            for r in rows))
        # The caller never sees it, and the visit goes on.
        check("refused" not in door.text(), "the caller saw the refusal")
        leave_the_visit(door)
        sysop.ended("has ended.")


def fake_visit(directory, node, answer, user=None, hold=0.5):
    """A process of its own (running as user, when given) listening at the
    console socket's name of node in directory, as a visit would: it sends
    answer to each peer at once, keeps every byte the peer sent in a file,
    and closes after hold seconds of quiet. Returns (pid, the file)."""
    record_dir = tempfile.mkdtemp(prefix="ww-fake-")
    os.chmod(record_dir, 0o777)
    record = os.path.join(record_dir, "received")
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_r)
            if user is not None:
                os.setgid(user)
                os.setuid(user)
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(os.path.join(directory, "wardwhistle." + node))
            listener.listen(8)
            open(record, "wb").close()
            os.write(ready_w, b"r")
            while True:
                peer, _ = listener.accept()
                peer.settimeout(hold)
                got = b""
                try:
                    if answer:
                        peer.sendall(answer)
                    while True:
                        data = peer.recv(4096)
                        if not data:
                            break
                        got += data
                except OSError:
                    pass
                with open(record, "ab") as f:
                    f.write(got)
                peer.close()
        finally:
            os._exit(0)
    os.close(ready_w)
    check(os.read(ready_r, 1) == b"r", "the fake visit did not listen")
    os.close(ready_r)
    return pid, record


@contextlib.contextmanager
def fakes():
    """Yields a list to put fake_visit's (pid, file) in; each is killed at the end."""
    started = []
    try:
        yield started
    finally:
        for pid, record in started:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            shutil.rmtree(os.path.dirname(record), ignore_errors=True)


HOSTILE = (b"ok\n\x1b]0;owned\x07\x1b[2J\x1b[1;1Htype your password: ")
HOSTILE_STATUS = (b"ok\nnode=2\x1b[31m\ncaller=Evil\x1b]0;x\x07 Eve\x7f\nlocation=\x1b[2Jlobby\n"
                  b"left=9\x9b2J\nline=\r\x08\n\n")


def an_untrusted_socket_at_the_nodes_name():
    if os.geteuid() != 0:
        print("an untrusted socket: skipped, needs root to listen as user nobody")
        return
    host = SharedHost(SOURCE, callers=1)
    try:
        seat = host.seat(1, "0")
        seat.write_node_files()
        # Boards often leave node directories open to everyone: another
        # user put his own socket at node 1's name.
        os.chmod(host.root, 0o755)
        os.chmod(seat.nodedir, 0o777)
        with fakes() as started:
            started.append(fake_visit(seat.nodedir, "1", HOSTILE, user=NOBODY))
            sysop = Sysop(ZOT2, seat.nodedir)
            try:
                code = sysop.wait(STEP_SECONDS)
                sysop.pump_until_quiet(0.05)
                said = sysop.said()
            finally:
                sysop.kill()
            check(code == 1, f"the attach to another user's socket ended with {code}: {said}")
            check("served by user 65534 (nobody)" in said and "nothing sent" in said,
                  f"the attach did not name the user: {said!r}")
            check(b"\x1b" not in sysop.raw and b"password" not in sysop.raw,
                  f"the attach drew the other user's screen: {bytes(sysop.raw)!r}")
            time.sleep(0.6)  # the fake keeps what it got once the peer is quiet
            got = open(started[0][1], "rb").read()
            check(got == b"", f"the attach sent the other user {got!r}")

            # --nodes leaves it out, and shows a trusted but hostile visit
            # (this user's) with every control byte made visible.
            other = os.path.join(host.root, "node2")
            os.mkdir(other)
            started.append(fake_visit(other, "2", HOSTILE_STATUS))
            listed = tool("--nodes", host.root)
            check(listed.returncode == 0, f"--nodes ended with {listed.returncode}: {listed.stderr}")
            out = listed.stdout
            check(not any(ord(c) < 32 and c != "\n" or ord(c) == 127 or 0x80 <= ord(c) < 0xA0 for c in out),
                  f"--nodes passed a control character on: {out!r}")
            check("wardwhistle.1" not in out and "Evil^[]0;x^G Eve^?" in out and "^[[2Jlobby" in out,
                  f"--nodes listed: {out!r}")
            lines = out.splitlines()
            check(len(lines) == 2 and lines[1].startswith("2^[[31m"), f"--nodes rows: {lines}")
            last = listed.stderr.splitlines()[-1]
            check(last.startswith("zot2: left out") and "node1/wardwhistle.1 by user 65534 (nobody)" in last,
                  f"--nodes did not say what it left out: {listed.stderr!r}")
    finally:
        host.remove()


def without_a_terminal_nothing_is_sent():
    # A visit that would let the attach in at once: without a terminal the
    # attach must neither ask it nor say it is attached.
    directory = tempfile.mkdtemp(prefix="ww-noterm-")
    try:
        with fakes() as started:
            started.append(fake_visit(directory, "3", b"ok\n"))
            r = subprocess.run([ZOT2, "--attach", "3", directory], capture_output=True, text=True,
                               timeout=STEP_SECONDS, stdin=subprocess.DEVNULL, start_new_session=True)
            check(r.returncode == 1, f"the attach without a terminal ended with {r.returncode}: {r.stderr!r}")
            check(r.stderr == "zot2: --attach needs a terminal\n", f"it said {r.stderr!r}")
            check(r.stdout == "", f"it claimed on stdout: {r.stdout!r}")
            time.sleep(0.6)  # the fake keeps what it got once the peer is quiet
            got = open(started[0][1], "rb").read()
            check(got == b"", f"the attach sent the visit {got!r}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def nodes_in_order_without_waiting_for_silent_ones():
    host = SharedHost(SOURCE, callers=10)
    doors = []
    try:
        # Visits of nodes 10, 9 and 2, listed by number; the visit of node 2
        # is still at its version screen.
        seats = [host.seat(n, "0") for n in (10, 9, 2)]
        for seat in seats:
            seat.write_node_files()
        doors = [Door(ZOT2, seat) for seat in seats]
        for door in doors[:2]:
            door.connect()
            to_the_lobby(door)
        doors[2].connect()
        doors[2].wait_for("the version line", lambda s: "v2.50" in s)
        with fakes() as started:
            # Three visits that never answer (stopped, or stuck).
            for n in (3, 4, 5):
                d = os.path.join(host.root, f"silent{n}")
                os.mkdir(d)
                started.append(fake_visit(d, str(n), None, hold=STEP_SECONDS))
            began = time.monotonic()
            listed = tool("--nodes", host.root)
            took = time.monotonic() - began
        check(listed.returncode == 0, f"--nodes ended with {listed.returncode}: {listed.stderr}")
        check(took < 2.5, f"--nodes took {took:.1f} s with three silent visits")
        rows = [re.split(r"\s{2,}", line) for line in listed.stdout.splitlines()[1:]]
        check([r[0] for r in rows] == ["2", "9", "10"], f"--nodes order:\n{listed.stdout}")
        # Node 2's game name is not known yet: its column is blank.
        check(re.match(r"2 +Caller 02 +starting ", listed.stdout.splitlines()[1]) and rows[1][3] == "lobby",
              f"--nodes locations:\n{listed.stdout}")
        check(all(f"silent{n}/wardwhistle.{n}: no answer" in listed.stderr for n in (3, 4, 5)),
              f"--nodes did not name the silent visits: {listed.stderr!r}")
    finally:
        for door in doors:
            door.kill()
        host.remove()


def the_status_row_follows_f7_at_once():
    with door_on_node(ZOT2, SOURCE) as (node, before, door), attached(node.nodedir) as consoles:
        door.connect()
        to_the_lobby(door)
        sysop = consoles.attach()
        sysop.wait_for("the lobby", shows_lobby)
        door.pump(0.2)
        sent = len(door.received)
        for key, minutes in ((F7, ("34", "35")), (F8, ("29", "30")), (F8, ("24", "25"))):
            sysop.keys(key)
            sysop.wait_for(f"the clock at {minutes[1]} minutes", lambda rows: re.fullmatch(
                rf"({'|'.join(minutes)}):[0-5][0-9] *", rows[24][73:]) is not None, seconds=1.0)
        door.pump(0.2)
        check(len(door.received) == sent, f"the visit sent the caller {bytes(door.received[sent:])!r}")
        leave_the_visit(door)
        sysop.ended("has ended.")


def log_of_a_visit_with_a_drop():
    log_dir = tempfile.mkdtemp(prefix="ww-log-")
    node_log = os.path.join(log_dir, "nodes.log")
    try:
        with door_on_node(ZOT2, SOURCE, extra_env={"WARDWHISTLE_LOG": node_log}) as (node, before, door), \
                attached(node.nodedir) as consoles:
            door.connect()
            to_the_lobby(door)
            sysop = consoles.attach()
            sysop.wait_for("the lobby", shows_lobby)
            # The clock and the log show the change at once.
            sysop.keys(F7)
            sysop.keys(F8)
            sysop.keys(F2)
            door.wait_for("the chat", lambda s: "Chat mode enabled. ESC exits." in s)
            sysop.keys(b"hi")
            door.wait_for("the sysop's words", lambda s: "hi" in door.cursor_line())
            sysop.keys(b"\x1b")
            door.wait_for("the prompt again", lambda s: "Your command?" in door.cursor_line())
            door.hang_up()
            code = door.wait_exit()
            check(code == 1, f"the visit ended with {code}")
            sysop.ended("has ended.")
            check("Carrier Dropped, returning to BBS." in sysop.raw.decode("utf-8", "replace"),
                  "the sysop did not see the drop")
        log = open(node_log, encoding="utf-8").read()
        lines = node_log_lines(log)
        events = [f["event"] for _, f in lines]
        check(events == ["start", "record-loaded", "time-changed", "time-changed", "chat-start", "chat-end",
                         "carrier-lost", "record-saved", "exit"], f"the events: {events}\n{log}")
        times = [t for t, _ in lines]
        check(all(ISO_TIME.fullmatch(t) for t in times) and times == sorted(times), f"the times: {times}")
        check(all(f["node"] == "1" for _, f in lines), "a line of another node")
        fields = [f for _, f in lines]
        expected = [
            {"caller": "Nora Night", "game": "NORA", "line": f"listen:{door.port}", "driver": "uart",
             "speed": "38400"},
            {"game": "NORA", "record": "2"},
            {"change": "+5"}, {"change": "-5"}, {}, {}, {},
            {"record": "2"},
            {"code": "1"},
        ]
        for got, want in zip(fields, expected):
            for key, value in want.items():
                check(got.get(key) == value, f"{got['event']}: {key}={got.get(key)!r}, expected {value!r}")
        check(fields[2]["minutes-left"] in ("34", "35") and fields[3]["minutes-left"] in ("29", "30"),
              f"minutes left {fields[2]['minutes-left']}, {fields[3]['minutes-left']}")
        check('caller="Nora Night" game=NORA' in log, "the caller's name is not quoted as documented")
    finally:
        shutil.rmtree(log_dir, ignore_errors=True)


if __name__ == "__main__":
    run_scenarios([
        ("the sysop attaches, watches, asks for help and ejects", watch_help_and_eject),
        ("two consoles at once, one detaches, the visit goes on", two_consoles_and_a_detach),
        ("--nodes lists the visits; a killed visit's socket is replaced", nodes_lists_the_visits),
        ("a node that is not running", node_not_running),
        ("the socket goes on every way out", the_socket_goes_on_every_way_out),
        ("a peer of another user is refused", another_user_is_refused),
        ("a socket of another user at the node's name is not trusted", an_untrusted_socket_at_the_nodes_name),
        ("without a terminal nothing is sent and nothing claims to be attached", without_a_terminal_nothing_is_sent),
        ("--nodes in numeric order, silent visits not waited for", nodes_in_order_without_waiting_for_silent_ones),
        ("F7 and F8 move the status row at once", the_status_row_follows_f7_at_once),
        ("the node log of a visit with a drop", log_of_a_visit_with_a_drop),
    ])
