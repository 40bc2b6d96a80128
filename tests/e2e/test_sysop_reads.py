#!/usr/bin/python3
"""What a sysop reads when a node ends early, and a node log that is rotated.

Startup errors: the module started as a board starts it, with no terminal,
its stderr kept apart; each message that ends the program (a node file
missing, a number in one that does not read, a line setting that does not
read, a port that does not open, a corrupted players.dat) is one line on
stderr naming the file or setting and the reason, with the exit code the
program ends with. The same on a terminal (a pseudo terminal that is also
its stderr): the line comes after the program has left its screen, so it
stays on the terminal.

The node log in the middle of a visit: moved aside and made anew as
logrotate does, then cut to nothing in place as its copytruncate does;
every event of the visit after each is found in the log at the name, the
lines before the rename in the moved file, no line lost or torn, no hole.
A FIFO at the log's name: the visit goes on, said once on stderr.

Usage: test_sysop_reads.py <build>/zot2 <source dir>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (STEP_SECONDS, ConsoleProcess, Failure, LoggingDoor, Node, check,  # noqa: E402
                           crlf_lines, door_on_node, frozen_program, node_log_lines)
from wwhost import check_timeleft, leave, lobby_turns, report, result_row  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30
ROWS = []
SCREEN_LEFT = b"\x1b[?1049l"  # the terminal back on its main screen


def corrupt_players(node):
    path = os.path.join(node.host, "players.dat")
    data = bytearray(open(path, "rb").read())
    data[55] = ord(" ")  # the first record's marker
    open(path, "wb").write(bytes(data))


def no_modem_file(node):
    os.remove(os.path.join(node.nodedir, "modem.1"))


def bad_number(node):
    node.write(node.nodedir, "timeleft.1", crlf_lines(["thirty"]))


# (what, prepare(node), environment, exit code, what stderr's line holds)
STARTUP_ERRORS = [
    ("a node file missing", no_modem_file, {}, 2,
     ["Cannot open ", "/node/modem.1: No such file or directory"]),
    ("a number that does not read", bad_number, {}, 106, ["A number in /", "/node/timeleft.1 does not read"]),
    ("a line setting that does not read", None, {"WARDWHISTLE_COM1": "listen:x"}, 1,
     ["COM1: WARDWHISTLE_COM1=listen:x does not read: listen:PORT needs a port number"]),
    ("a port that does not open", None, {"WARDWHISTLE_COM1": "tty:/nonexistent/ttyS9"}, 1,
     ["COM1: cannot open /nonexistent/ttyS9: No such file or directory"]),
    ("a seconds setting that does not read", None, {"WARDWHISTLE_IDLE_SECONDS": "soon"}, 1,
     ["WARDWHISTLE_IDLE_SECONDS \"soon\" is not a whole number of seconds"]),
    ("players.dat corrupted", corrupt_players, {}, 0,
     ["Player.dat is corrupted! Record 1 of ", "/host/players.dat has no \"|\" in column 56"]),
]


def prepared_node(prepare):
    node = Node(SOURCE)
    node.node_files(minutes=MINUTES)
    if prepare is not None:
        prepare(node)
    return node


def argv(node):
    return [ZOT2, node.node, node.host + "/", node.module]


def environment(node, extra):
    return dict({"PATH": "/usr/bin:/bin", "HOME": node.root, "TERM": "xterm", "WARDWHISTLE_COM1": "stdio"},
                **extra)


def without_a_terminal(prepare, env, code, parts):
    node = prepared_node(prepare)
    try:
        # A caller who sends nothing and hangs up at once: the visit, where
        # one starts, ends at the first wait.
        done = subprocess.run(argv(node), cwd=node.nodedir, env=environment(node, env), stdin=subprocess.DEVNULL,
                              capture_output=True, start_new_session=True, timeout=STEP_SECONDS)
        err = done.stderr.decode("utf-8", "replace")
        check(done.returncode == code, f"exit code {done.returncode}, expected {code}; stderr: {err!r}")
        lines = [line for line in err.splitlines() if all(p in line for p in parts)]
        check(len(lines) == 1, f"stderr has no single line with {parts}: {err!r}")
        return lines[0]
    finally:
        node.remove()


def on_a_terminal(prepare, env, code, parts):
    """The program on a pseudo terminal that is its controlling terminal,
    its stderr and its stdin, so the console draws there: the caller's line
    a connection to a loopback port where nobody listens (no caller comes,
    the visit ends at its first wait)."""
    node = prepared_node(prepare)
    env = dict(environment(node, {"WARDWHISTLE_COM1": "tcp:127.0.0.1:1"}), **env)
    terminal = ConsoleProcess(argv(node), node.nodedir, env, None)
    try:
        status = terminal.wait(STEP_SECONDS)
        terminal.pump_until_quiet(0.1)
    except subprocess.TimeoutExpired:
        raise Failure(f"still running: {terminal.raw[-300:]!r}")
    finally:
        terminal.kill()
        os.close(terminal.fd)
        node.remove()
    raw = terminal.raw
    check(status == code, f"exit code {status}, expected {code}")
    check(SCREEN_LEFT in raw, "the program never left its screen")
    after = bytes(raw[raw.rindex(SCREEN_LEFT):]).decode("utf-8", "replace")
    check(all(p in after for p in parts), f"not on the terminal after its screen: {after!r}")
    return "after the screen"


def startup_error(what, prepare, env, code, parts):
    def run():
        line = without_a_terminal(prepare, env, code, parts)
        where = on_a_terminal(prepare, env, code, parts) if code != 0 else "-"
        return [f"exit {code}: {line[:70]}", where]
    observed = result_row(what, run, cells=2)
    ROWS.append([what, *observed])


# ---- the node log rotated in the middle of a visit ----

def events_in(path):
    try:
        text = open(path, encoding="utf-8").read()
    except FileNotFoundError:
        return []
    check("\0" not in text, f"{path} has a hole")
    check(text == "" or text.endswith("\n"), f"{path} ends in a torn line")
    return [(fields.get("event"), fields.get("visit")) for _, fields in node_log_lines(text)]


F7, F8 = b"\x1b[18~", b"\x1b[19~"  # the sysop's five minutes more, and less


def sysop_key(door, key, log, count):
    """A function key on the node's console; waits until the log at the name
    has count events."""
    door.proc.keys(key)
    deadline = time.monotonic() + STEP_SECONDS
    while len(events_in(log)) < count:
        check(time.monotonic() < deadline, f"the log never got its event: {events_in(log)}")
        door.pump(0.05)


def rotation():
    with door_on_node(ZOT2, SOURCE, dict(minutes=MINUTES), None, LoggingDoor, console=True) as (node, before, door):
        door.connect()
        lobby_turns(door, "R")
        sysop_key(door, F7, door.log, 3)
        rotated = door.log + ".1"
        os.rename(door.log, rotated)  # logrotate: the log moved aside ...
        open(door.log, "wb").close()   # ... and made anew (create)
        os.chmod(door.log, 0o640)
        sysop_key(door, F7, door.log, 1)
        # copytruncate: the log copied, then cut to nothing in place.
        copied = open(door.log, "rb").read()
        os.truncate(door.log, 0)
        sysop_key(door, F8, door.log, 1)
        leave(door)
        code = door.wait_exit()
        check(code == 1, f"exit code {code}")
        check_timeleft(node, MINUTES + 5)  # F7, F7, F8
        old, now = events_in(rotated), events_in(door.log)
        between = [fields.get("event") for _, fields in node_log_lines(copied.decode())]
        check([e for e, _ in old] == ["start", "record-loaded", "time-changed"], f"before the rename: {old}")
        check(between == ["time-changed"], f"between the rename and the cut: {between}")
        check([e for e, _ in now] == ["time-changed", "record-saved", "exit"], f"after the cut: {now}")
        visits = {v for _, v in old + now}
        check(len(visits) == 1, f"the lines name {len(visits)} visits: {visits}")
        mode = os.stat(door.log).st_mode & 0o777
        check(mode == 0o640, f"the log's mode changed to {mode:o}")
        return [f"{len(old)} lines before the rename, {len(between)} before the cut, {len(now)} after; "
                "one visit, no hole"]


def fifo_at_the_log():
    def prepare(node):
        os.mkfifo(os.path.join(node.root, "node.log"))
    with door_on_node(ZOT2, SOURCE, dict(minutes=MINUTES), prepare, LoggingDoor) as (node, before, door):
        door.connect()
        lobby_turns(door, "R")
        leave(door)
        code = door.wait_exit()
        check(code == 1, f"exit code {code}")
        said = [line for line in door.output().splitlines() if "WARDWHISTLE_LOG" in line]
        check(len(said) == 1 and "is a FIFO or a device" in said[0], f"stderr: {door.output()!r}")
        check(node.players()[1] != before[1], "the visit's record was not saved")
        return ["the visit played and saved; said once: " + said[0][said[0].index(" is "):][:40]]


def main():
    for what, prepare, env, code, parts in STARTUP_ERRORS:
        startup_error(what, prepare, env, code, parts)
    for what, run in (("the log rotated by rename, then by truncation", rotation),
                      ("a FIFO at the log's name", fifo_at_the_log)):
        observed, passed = result_row(what, run)
        ROWS.append([what, observed, "", passed])
    report("What the sysop reads", ["case", "observed", "on a terminal", "pass"], ROWS)


if __name__ == "__main__":
    main()
