#!/usr/bin/python3
"""The ends of a visit that come while the door waits, out of process.

Over a loopback line (serial_caller.Door): a caller who stops reading while
the door writes (WARDWHISTLE_STALL_SECONDS), one who presses no key
(WARDWHISTLE_IDLE_SECONDS), the same behind a modem file that names the
wrong IRQ (out within 3 s of the limit), one whose time runs out at a
prompt, and the signals a BBS ends a door with (SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1,
SIGALRM) at a prompt, in the wait for a caller, in the wait for the lock
and in the wait for sent bytes of a node whose modem file names the wrong
IRQ. Each visit must end with exit code 1 and timeleft.1 written, the
record saved when it was loaded (untouched when it was not), and the node
log saying why; the time to the exit is printed and held to generous
limits only.

Usage: test_visit_endings.py <build>/zot2 <source dir>
"""

import os
import re
import signal
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (STEP_SECONDS, LoggingDoor, check, door_on_node, frozen_program,  # noqa: E402
                           log_events)
from drops import EXIT_LIMIT, MINUTES, seconds_to_exit, to_the_lobby  # noqa: E402
from wwhost import answer_until, check_timeleft, lobby, report, result_row, side_by_side  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
SIGNALS = ["SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGALRM"]
ROWS = []


def logged(node, event, **fields):
    """True when the log has the event with these fields."""
    return any(e == event and all(f.get(k) == v for k, v in fields.items()) for e, f in log_events(node))


def run_visit(body, node_files=None, prepare=None, **door_options):
    """Runs body(node, before, door) on a fresh node; returns what it returns."""
    node_files = {"minutes": MINUTES, **(node_files or {})}
    with door_on_node(ZOT2, SOURCE, node_files, prepare, LoggingDoor, **door_options) as (node, before, door):
        return body(node, before, door)


def said(door, text):
    """True when text reached the caller, colours aside."""
    return text in re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", door.received.decode("cp437"))


def ended_with_save(node, before, code, minutes=MINUTES):
    check(code == 1, f"exit code {code}, expected 1")
    check_timeleft(node, minutes)
    check(node.players() == before, "players.dat changed")
    check(logged(node, "record-saved", record="2"), f"no record-saved in the log: {log_events(node)}")
    check(logged(node, "exit", code="1"), "no exit in the log")


def case(name, run):
    """Runs run() (returning (seconds, what)) and adds its row."""
    row = [name]
    ROWS.append(row)  # in the order of the cases, whenever each ends

    def cells():
        seconds, what = run()
        return f"{seconds:.2f} s", what
    row += result_row(name, cells, 2)


# ---- the caller who stops reading, the idle caller, the time ----

def stops_reading(node, before, door, keys, limit):
    """The caller asks for the lobby's text keys times and from then on reads
    nothing; the door must end within limit seconds, the record saved and
    the stall logged. The seconds from his last read to the door's end."""
    door.connect(rcvbuf=4096)
    answer_until(door, lobby, "the lobby")
    door.send("?" * keys)  # each shows the lobby's section again
    stopped = time.monotonic()  # from here on nothing is read
    deadline = stopped + limit
    while door.proc.poll() is None:
        check(time.monotonic() < deadline, f"still running {limit} s after the caller stopped reading")
        door.proc.pump(0.05)  # the sysop's console is read, the caller's line not
    seconds = time.monotonic() - stopped
    ended_with_save(node, before, door.proc.returncode)
    check(logged(node, "stalled-line", seconds="2"), f"no stalled-line in the log: {log_events(node)}")
    return seconds


def stalled_reader():
    """The caller asks for the lobby's text over and over and reads none of
    it: two seconds after the line stops taking bytes, it counts as hung up.
    The time printed runs from the caller's last read, so it includes the
    seconds the door's output takes to fill the loopback socket's buffers
    (megabytes, as TCP grows them)."""
    def body(node, before, door):
        seconds = stops_reading(node, before, door, 4000, 120)
        check(logged(node, "carrier-lost"), "no carrier-lost in the log")
        check(door.proc.ever_shown("The caller's line took nothing for 2 seconds: counted as hung up."),
              "the sysop's console did not say the line took nothing")
        return seconds, "stalled-line logged and shown, record saved"
    return run_visit(body, env={"WARDWHISTLE_STALL_SECONDS": "2"}, console=True)


def reader_who_stops_after_a_screen():
    """The caller asks for the lobby's text a few times more and then reads
    nothing, with the idle limit off: all of it fits in the kernel's
    buffers, so the door holds nothing of its own and waits for his next
    key, but what the kernel holds for him never drains; two seconds on,
    the line counts as hung up."""
    def body(node, before, door):
        # About 12 KB: more than his window, less than the door's send buffer.
        seconds = stops_reading(node, before, door, 8, 60)
        check(seconds >= 1.5, f"taken for a stall after {seconds:.1f} s of a 2 s limit")
        return seconds, "stalled-line logged, record saved"
    return run_visit(body, env={"WARDWHISTLE_STALL_SECONDS": "2", "WARDWHISTLE_IDLE_SECONDS": "0"},
                     console=True)


def idle_caller():
    """No key at the lobby prompt: warned at 4 s, returned to the BBS at 8 s."""
    def body(node, before, door):
        to_the_lobby(door)
        quiet = time.monotonic()
        door.wait_for("the warning", lambda s: said(door, "Are you still there?"), seconds=STEP_SECONDS)
        warned = time.monotonic() - quiet
        seconds, code = seconds_to_exit(door, quiet, limit=8 + EXIT_LIMIT)
        check(3.5 <= warned <= 8, f"warned after {warned:.1f} s of 8")
        check(said(door, "Are you still there? Press a key within 4 seconds, or you go back to the BBS."),
              "no warning text")
        check(said(door, "You have pressed no key for 8 seconds. You are returned to the BBS."), "no limit text")
        ended_with_save(node, before, code)
        check(logged(node, "idle-limit", seconds="8"), f"no idle-limit in the log: {log_events(node)}")
        return seconds, f"warned at {warned:.1f} s, idle-limit logged, record saved"
    return run_visit(body, env={"WARDWHISTLE_IDLE_SECONDS": "8"})


def idle_caller_behind_a_wrong_irq():
    """Line 3 of the modem file names IRQ 3 for COM1 (which raises 4):
    nothing the driver sends leaves its ring. At the idle limit the limit's
    text and the goodbye fill the ring; the end's waits for bytes to leave
    share one bound of two seconds, so the program is out within three
    seconds of the limit (it took 4 s after it: each wait waited its own).
    The limit's moment is when the node log says idle-limit."""
    def body(node, before, door):
        door.connect()
        deadline = time.monotonic() + 8 + STEP_SECONDS
        while not logged(node, "idle-limit"):
            check(door.proc.poll() is None, "the door ended before its idle limit")
            check(time.monotonic() < deadline, "no idle-limit in the log")
            door.pump(0.005)
        seconds, code = seconds_to_exit(door, time.monotonic())
        check(seconds < 3.5, f"out {seconds:.2f} s after the idle limit, not within 3 s")
        check(not door.received, f"the caller received {len(door.received)} bytes")
        ended_with_save(node, before, code)
        return seconds, "out within 3 s of the idle limit, record saved"
    return run_visit(body, node_files={"irq": "3"}, env={"WARDWHISTLE_IDLE_SECONDS": "8"})


def time_runs_out_at_a_prompt():
    """A caller with one minute, waiting at the lobby prompt until it is gone."""
    def body(node, before, door):
        started = time.monotonic()
        to_the_lobby(door)
        lines = door.cursor_line()
        seconds, code = seconds_to_exit(door, started, limit=60 + 30)
        check(said(door, "Location: bye"), "no goodbye")
        check(seconds >= 55, f"the visit ended {seconds:.1f} s after the start of a one-minute visit")
        check("Your command?" in lines, "not at the lobby prompt")
        ended_with_save(node, before, code, minutes=1)
        check(node.timeleft().startswith(b"0\r\n"), f"timeleft.1 is {node.timeleft()!r}")
        check(logged(node, "time-up"), f"no time-up in the log: {log_events(node)}")
        return seconds, "ended at the minute, timeleft 0, record saved"
    return run_visit(body, node_files={"minutes": 1}, env={"WARDWHISTLE_IDLE_SECONDS": "0"})


# ---- signals ----

def signalled(node, door, name):
    """Sends the signal; the seconds to the exit and the exit code."""
    started = time.monotonic()
    os.kill(door.proc.pid, getattr(signal, name))
    seconds, code = seconds_to_exit(door, started)
    check(logged(node, "signal", name=name), f"no signal name={name} in the log: {log_events(node)}")
    return seconds, code


def ends_whole(data):
    """True when data does not end inside an escape sequence (the caller's
    terminal would take what comes after for the rest of it)."""
    tail = bytes(data[-32:])
    start = tail.rfind(b"\x1b")
    return start < 0 or re.fullmatch(rb"\x1b(\[[\x20-\x3f]*[\x40-\x7e]|[\x20-\x2f]*[\x30-\x7e]).*",
                                     tail[start:], re.S) is not None


def signal_at_a_prompt(name):
    """The caller waits at the lobby: his stream ends with what he was
    shown, never inside an escape sequence of what the door began after."""
    def body(node, before, door):
        to_the_lobby(door)
        seconds, code = signalled(node, door, name)
        ended_with_save(node, before, code)
        check(door.drain(), "the line stayed open after the exit")
        check(ends_whole(door.received), f"the caller's stream ends inside a sequence: {bytes(door.received[-16:])!r}")
        return seconds, "record saved, the stream ends whole"
    return run_visit(body)


def signal_before_a_caller(name):
    """Nobody has called yet: the door listens on its port."""
    def body(node, before, door):
        deadline = time.monotonic() + STEP_SECONDS
        while "waiting for a caller" not in door.output():
            check(time.monotonic() < deadline, "the door never listened")
            time.sleep(0.01)
        seconds, code = signalled(node, door, name)
        ended_with_save(node, before, code)
        return seconds, "record saved"
    return run_visit(body)


def signal_in_the_lock_wait(name):
    """The host game holds players.daX while the door would load."""
    lock = {}

    def hold_the_lock(node):
        lock["path"] = os.path.join(node.host, "players.daX")
        open(lock["path"], "wb").close()

    def body(node, before, door):
        door.connect()
        door.pause_key("the version line")
        time.sleep(0.3)  # into the wait
        seconds, code = signalled(node, door, name)
        check(code == 1, f"exit code {code}, expected 1")
        check_timeleft(node, MINUTES)
        check(node.players() == before, "players.dat changed")
        check(os.path.exists(lock["path"]), "the host game's lock was deleted")
        check(logged(node, "record-not-loaded"), f"no record-not-loaded in the log: {log_events(node)}")
        os.remove(lock["path"])
        return seconds, "nothing loaded, nothing saved, the lock kept"
    return run_visit(body, prepare=hold_the_lock)


def signal_in_the_wait_for_sent_bytes(name):
    """Line 3 of the modem file names IRQ 3 for COM1 (which raises 4): the
    caller gets nothing; the idle limit ends the visit, and the signal comes
    while the end waits for the bytes that never leave (the limit's text and
    the goodbye fill the driver's ring, whose wait is the end's two
    seconds)."""
    def body(node, before, door):
        door.connect()
        deadline = time.monotonic() + STEP_SECONDS
        while not logged(node, "idle-limit"):
            check(time.monotonic() < deadline, "the visit never reached its end")
            door.pump(0.005)
        seconds, code = signalled(node, door, name)
        check(not door.received, f"the caller received {len(door.received)} bytes")
        ended_with_save(node, before, code)
        check(logged(node, "idle-limit"), "no idle-limit in the log")
        return seconds, "nothing received, record saved"
    return run_visit(body, node_files={"irq": "3"}, env={"WARDWHISTLE_IDLE_SECONDS": "1"})


def main():
    cases = [("a caller who stops reading", stalled_reader),
             ("a caller who stops reading after a screen, no idle limit", reader_who_stops_after_a_screen),
             ("an idle caller", idle_caller),
             ("an idle caller behind a wrong IRQ", idle_caller_behind_a_wrong_irq),
             ("the time running out at a prompt", time_runs_out_at_a_prompt)]
    for name in SIGNALS:
        cases += [(f"{name} at a prompt", lambda n=name: signal_at_a_prompt(n)),
                  (f"{name} before a caller came", lambda n=name: signal_before_a_caller(n)),
                  (f"{name} in the wait for the lock", lambda n=name: signal_in_the_lock_wait(n)),
                  (f"{name} in the wait for sent bytes, a wrong IRQ",
                   lambda n=name: signal_in_the_wait_for_sent_bytes(n))]
    # The visits share nothing but the program: they run side by side, the
    # minute-long one first.
    side_by_side([lambda name=name, run=run: case(name, run) for name, run in cases], 6)
    report(f"Ends of a visit while the door waits (exit limit {EXIT_LIMIT:.0f} s after the signal)",
           ["case", "to exit", "afterwards", "pass"], ROWS)


if __name__ == "__main__":
    main()
