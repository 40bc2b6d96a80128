#!/usr/bin/python3
"""Waits for players.daX while another process keeps taking it, out of process.

The host game's part is played by a thread of this script under Bonkara's
convention (an exclusive create, a delete at the end): it takes the lock
again every second, either leaving a short gap between two holds or, as a
queue of holders would, handing it on without one (a new lock moved over
the old, so the name is never free). The caller hangs up while the door
waits for it:

- at the load: the visit ends at once, nothing loaded, nothing saved;
- at the save, with gaps: the record is saved as soon as the lock is had
  (the time from the host's release to the door's take is printed);
- at the save, without a gap: the save gives up after 30 s in all, the
  record not saved, said on the console, on stderr and in the node log
  (record-not-saved reason=lock-busy);
- SIGTERM at the save while one holder keeps the lock a while: the save
  goes on and is done once the holder lets go.

In every case the live lock is never broken, timeleft.1 is written and the
exit code is 1. Usage: test_lock_waits.py <build>/zot2 <source dir>
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from drops import seconds_to_exit  # noqa: E402
from serial_caller import (STEP_SECONDS, LoggingDoor, check, door_on_node,  # noqa: E402
                           frozen_program, log_events)
from wwhost import (LockTaker, case, check_timeleft, lobby_turns, report, side_by_side,  # noqa: E402
                    stray_processes)

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30
SAVE_BOUND = 30.0
ROWS = []


def finished(node, door, code):
    check(code == 1, f"exit code {code}: {door.output()}")
    check_timeleft(node, MINUTES)
    check(not stray_processes(node.root), "a process of the visit still runs")
    events = [e for e, _ in log_events(node)]
    check(events[:1] == ["start"] and events[-1:] == ["exit"], f"the log's events: {events}")
    return events


def run_visit(body, console=False):
    """body(node, players.dat's records before, door) on a logging door
    whose caller is connected."""
    with door_on_node(ZOT2, SOURCE, dict(minutes=MINUTES), None, LoggingDoor, console=console) as (node, before, door):
        door.connect()
        return body(node, before, door)


@case(ROWS, "the caller hangs up while the load waits; the lock handed on every second",
      "out within 3 s, nothing loaded or saved")
def hang_up_at_the_load():
    def body(node, before, door):
        # Never free: the door cannot have it before the hang-up.
        taker = LockTaker(os.path.join(node.host, "players.daX"), hold=1.0)
        taker.start()
        try:
            door.pause_key("the version line")
            time.sleep(1.5)  # the load waits, the lock changing hands meanwhile
            door.hang_up()
            took, code = seconds_to_exit(door, time.monotonic(), 3.0)
        finally:
            taker.let_go()
        events = finished(node, door, code)
        check(node.players() == before, "players.dat changed")
        check("record-not-loaded" in events and "record-saved" not in events, f"the log's events: {events}")
        check(taker.broken == 0, "a live lock was broken")
        return f"exit 1 {took:.2f} s after the hang-up, nothing saved, lock never broken"
    return run_visit(body)


def hang_up_at_the_save(door, taker, seconds):
    """A turn in the lobby, then the taker starts, the caller leaves and
    hangs up at the goodbye, while the save waits; the door run to its end
    within seconds (seconds_to_exit's seconds and exit code)."""
    try:
        lobby_turns(door, "R")
        taker.start()
        time.sleep(0.2)
        door.send("*")
        door.wait_for("the goodbye", lambda s: "Location: bye" in s)
        door.hang_up()
        return seconds_to_exit(door, time.monotonic(), seconds)
    finally:
        taker.let_go()


@case(ROWS, "the caller hangs up while the save waits; the lock taken again every second, 10 ms gaps",
      "saved as soon as the lock is had")
def hang_up_at_the_save_with_gaps():
    def body(node, before, door):
        taker = LockTaker(os.path.join(node.host, "players.daX"), hold=1.0, gap=0.010)
        took, code = hang_up_at_the_save(door, taker, 5.0)
        finished(node, door, code)
        check(node.players()[1] != before[1], "the record was not saved")
        check(node.players()[0] == before[0], "the other player's record changed")
        check(taker.broken == 0, "a live lock was broken")
        check(taker.handovers, "the door never took the lock in a gap")
        handover = min(taker.handovers)
        return (f"saved, exit 1 {took:.2f} s after the hang-up; taken {handover * 1000:.1f} ms "
                f"after the release")
    return run_visit(body)


@case(ROWS, "the caller hangs up while the save waits; the lock handed on without a gap every second",
      "given up after 30 s: console, stderr, log")
def hang_up_at_the_save_without_a_gap():
    def body(node, before, door):
        taker = LockTaker(os.path.join(node.host, "players.daX"), hold=1.0)
        took, code = hang_up_at_the_save(door, taker, SAVE_BOUND + 10)
        door.proc.pump_until_quiet(0.2)  # what the console drew last
        events = finished(node, door, code)
        check(node.players() == before, "players.dat changed")
        check(taker.broken == 0, "a live lock was broken")
        check(SAVE_BOUND - 1 <= took <= SAVE_BOUND + 5, f"the save gave up after {took:.1f} s")
        said = "stayed locked for 30 s"
        # The line is wider than the console: its words come apart.
        check(b"Player record not saved:" in door.proc.raw and b"for 30 s" in door.proc.raw,
              "the console did not say the record was not saved")
        check("Player record not saved: " in door.output() and said in door.output(),
              f"stderr did not say it: {door.output()}")
        reasons = [f.get("reason") for e, f in log_events(node) if e == "record-not-saved"]
        check(reasons == ["lock-busy"], f"record-not-saved reasons {reasons}, events {events}")
        return f"given up {took:.1f} s after the hang-up; console, stderr and log said so"
    return run_visit(body, console=True)


@case(ROWS, "SIGTERM while the save waits on a live lock, let go 1.5 s later", "saved once the holder lets go")
def sigterm_at_the_save():
    def body(node, before, door):
        lock = os.path.join(node.host, "players.daX")
        lobby_turns(door, "R")
        open(lock, "wb").close()  # the host game's, for a while
        held = os.lstat(lock).st_ino, os.lstat(lock).st_mtime_ns
        door.send("*")
        door.wait_for("the goodbye", lambda s: "Location: bye" in s)
        time.sleep(0.3)
        os.kill(door.proc.pid, signal.SIGTERM)
        time.sleep(1.5)
        info = os.lstat(lock)
        check((info.st_ino, info.st_mtime_ns) == held, "the live lock was broken")
        os.unlink(lock)
        took, code = seconds_to_exit(door, time.monotonic(), STEP_SECONDS)
        finished(node, door, code)
        check(node.players()[1] != before[1], "the record was not saved")
        return f"saved, exit 1 {took:.2f} s after the holder let go"
    return run_visit(body)


def main():
    cases = [hang_up_at_the_load, hang_up_at_the_save_with_gaps, hang_up_at_the_save_without_a_gap,
             sigterm_at_the_save]
    side_by_side(cases, 4)
    report("Lock waits", ["case", "expected", "observed", "time", "pass"], ROWS)


if __name__ == "__main__":
    main()
