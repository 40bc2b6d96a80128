#!/usr/bin/python3
"""Whole visits of a caller on a serial line, out of process.

The module is started as Bonkara would start it for node 1, whose modem
file names port 1; port 1 is a loopback socket. The caller connects,
renders the ANSI in pyte, plays a few turns and leaves, once with the
internal UART driver and once with the FOSSIL driver. Then a caller who
drops the line in the middle of a screen, and a node whose line never
comes: both visits must end by themselves, save the record and write
timeleft.1.

Usage: test_serial_visit.py <build>/zot2 <source dir>
"""

import os
import re
import signal
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import (STEP_SECONDS, Failure, check, door_on_node, field,  # noqa: E402
                           frozen_program, run_scenarios)
from wwhost import lobby, to_the_lobby  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30


def check_timeleft(node):
    data = node.timeleft()
    check(data is not None, "timeleft.1 was not written")
    lines = data.split(b"\r\n")
    check(len(lines) == 3 and lines[1] == b" 0" and lines[2] == b"",
          f"timeleft.1 is not two CR LF lines: {data!r}")
    check(re.fullmatch(rb"[1-9][0-9]*", lines[0]) is not None, f"minutes left {lines[0]!r}")
    check(MINUTES - 1 <= int(lines[0]) <= MINUTES, f"minutes left {lines[0]!r} of {MINUTES}")


def visit(node_files=None, **door_options):
    """door_on_node for this build and source: (node, records before, door)."""
    return door_on_node(ZOT2, SOURCE, node_files, **door_options)


def check_visit_ended(door, node, seconds=STEP_SECONDS):
    """The visit ends by itself within seconds, with exit code 1, and writes timeleft.1."""
    code = door.wait_exit(seconds)
    check(code == 1, f"the visit ended with {code}: {door.output()}")
    check_timeleft(node)


def run_for_the_exit(door):
    """Runs for the exit twice: each run costs one health."""
    for run in (1, 2):
        door.send("R")
        door.wait_for("the run", lambda s: "Run like the wind" in s)
        for pause in ("the run's first pause", "the myopic line", "the glass doors"):
            door.pause_key(f"{pause} ({run})")
        door.wait_for(f"the lobby after run {run}", lobby)


def play_and_leave(driver):
    with visit(dict(driver=driver)) as (node, before, door):
        door.connect()
        door.wait_for("the version line", lambda s: "v2.50" in s and "<HiTaNyKeY>" in s)
        check("10:01...12/31/96" in door.text(), "the version line is not whole")
        door.pause_key("the version line")
        door.wait_for("the intro", lambda s: "Location: introroom" in s and "<HiTaNyKeY>" in s)
        check("The revolving door spins you round" in door.text(), "the intro text is missing")
        door.pause_key("the intro")
        door.wait_for("the lobby", lobby)
        check("Crawl to the nurses' station" in door.text(), "the lobby text is missing")
        # The prompt is coloured: the caller's terminal got ANSI colours.
        check(b"\x1b[1;37m" in door.received, "no colour sequences reached the caller")

        door.send("V")
        door.wait_for("the status screen", lambda s: "NORA" in s and "<HiTaNyKeY>" in s)
        check("Health......: 80" in door.text(), "the record's health is not shown")
        door.pause_key("the status screen")
        door.wait_for("the lobby again", lobby)

        run_for_the_exit(door)

        door.send("*")
        door.wait_for("the goodbye", lambda s: "Location: bye" in s and "<HiTaNyKeY>" in s)
        check("Please drive through." in door.text(), "the goodbye text is missing")
        door.pause_key("the goodbye")
        check_visit_ended(door, node)
        check(door.drain(), "the line stayed open after the visit")

        after = node.players()
        check(len(after) == 2 and after[0] == before[0], "another player's record changed")
        check(field(after[1], "Health") == "78", f"health {field(after[1], 'Health')!r}, not 78")
        check(after[1][:58] == before[1][:58] and after[1][66:] == before[1][66:],
              "fields other than the health changed")
        check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")


def caller_drops_mid_screen():
    # The IRQ override of the modem file reaches the driver: the device
    # raises IRQ 3 and the driver listens there.
    with visit(dict(irq="3"), line_options=",irq=3") as (node, before, door):
        door.connect(rcvbuf=1024)
        door.wait_for("the version line", lambda s: "v2.50" in s and "<HiTaNyKeY>" in s)
        door.pause_key("the version line")
        door.wait_for("the intro", lambda s: "Location: introroom" in s and "<HiTaNyKeY>" in s)
        door.pause_key("the intro")
        door.wait_for("the lobby", lobby)
        door.send("R")
        door.wait_for("the run", lambda s: "Run like the wind" in s)
        for pause in ("the run's first pause", "the myopic line", "the glass doors"):
            door.pause_key(pause)
        door.wait_for("the lobby again", lobby)
        # The status screen ends in the animated key prompt, which the door
        # writes piece by piece: the caller hangs up while it comes.
        door.send("V")
        door.wait_for("the key prompt starting", lambda s: "<H" in door.cursor_line())
        door.hang_up()
        check_visit_ended(door, node)
        after = node.players()
        check(after[0] == before[0], "another player's record changed")
        check(field(after[1], "Health") == "79", f"health {field(after[1], 'Health')!r}, not 79")
        check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")


def caller_drops_at_the_lobby_prompt():
    # The key wait of the command prompt finds the carrier gone: Enter
    # stands for the lobby's default, leaving, and the visit ends.
    with visit() as (node, before, door):
        door.connect()
        to_the_lobby(door)
        door.hang_up()
        check_visit_ended(door, node)


def bbs_signals_the_hang_up():
    # A BBS tells its door that the caller has gone with SIGHUP.
    with visit() as (node, before, door):
        door.connect()
        to_the_lobby(door)
        os.kill(door.proc.pid, signal.SIGHUP)
        check_visit_ended(door, node)


def no_line_behind_the_port(driver):
    # Port 1 has no host line at all: no carrier from the start. The visit
    # must still run to its end and exit instead of waiting for ever.
    with visit(dict(driver=driver), line=False) as (node, before, door):
        check_visit_ended(door, node, 60)
        check(node.players() == before, "players.dat changed without a caller")


F1 = b"\x1bOP"
F10 = b"\x1b[21~"
HELP = " F1=Help Toggle \u2502 F2=Chat \u2502 F7=+5Min \u2502 F8=-5Min \u2502 F10=Eject \u2502"


def status_row_normal(rows):
    row = rows[24]
    return (row[31:47] == "Wardwhistle 2.50" and row[:31].strip() == ""
            and re.fullmatch(r"(29|30):[0-5][0-9] *", row[73:]) is not None)


def sysop_watches_helps_and_ejects():
    fossil_id = {"WARDWHISTLE_FOSSIL_ID": "Test FOSSIL rev 5"}
    with visit(dict(driver="fossil"), console=True, extra_env=fossil_id) as (node, before, door):
        sysop = door.proc
        try:
            door.connect()
            to_the_lobby(door)
            sysop.wait_for("the status row", status_row_normal)
            sysop.wait_for("the lobby mirrored",
                           lambda rows: any("Crawl to the nurses' station" in r for r in rows[:24]))
            check(b"Dos 5.0+ Detected" in sysop.raw, "the environment report was not shown")
            check(b"Test FOSSIL rev 5" in sysop.raw, "the FOSSIL driver's name was not shown")
            check(b"Detected" not in door.received and b"Test FOSSIL" not in door.received,
                  "the caller saw the environment report")

            sysop.keys(F1)
            sysop.wait_for("the help line", lambda rows: rows[24].rstrip() == HELP)
            door.send("V")
            door.wait_for("the status screen", lambda s: "NORA" in s and "<HiTaNyKeY>" in s)
            sysop.wait_for("the status row back", status_row_normal)
            door.pause_key("the status screen")
            door.wait_for("the lobby again", lobby)

            sysop.keys(F10)
            door.wait_for("the eject text", lambda s: "The SYSOP has terminated the game and is "
                          "returning you to the BBS!" in s)
            # The visit ends without waiting for a key; one typed now is
            # not carried out.
            door.send("S")
            door.wait_for("the goodbye", lambda s: "Location: bye" in s)
            check_visit_ended(door, node)
            check(b"You smile" not in door.received, "the key after the eject was carried out")
            check(node.players() == before, "the record changed after the eject")
        except Failure as failure:
            raise Failure(f"{failure}\n---- sysop's screen ----\n" + "\n".join(sysop.rows()))


def sysop_sees_the_hang_up():
    with visit(console=True) as (node, before, door):
        sysop = door.proc
        door.connect()
        door.pause_key("the version line")
        door.wait_prompt("the intro's key prompt", "<HiTaNyKeY>")
        door.hang_up()
        check_visit_ended(door, node)
        sysop.pump(0.2)
        check(sysop.ever_shown("Carrier Dropped, returning to BBS."), "the sysop was not told")


def fossil_that_does_not_open():
    with visit(dict(driver="fossil"), console=True, line=False) as (node, before, door):
        sysop = door.proc
        check_visit_ended(door, node, 60)
        sysop.pump(0.2)
        check(b"Fossil was not initialized properly! You should change to INTERNAL" in sysop.raw
              and b"communications routines." in sysop.raw, "the FOSSIL failure was not reported")


if __name__ == "__main__":
    run_scenarios([
        ("visit with the UART driver", lambda: play_and_leave("0")),
        ("visit with the FOSSIL driver", lambda: play_and_leave("fossil")),
        ("caller drops in the middle of a screen", caller_drops_mid_screen),
        ("caller drops at the lobby prompt", caller_drops_at_the_lobby_prompt),
        ("the BBS signals the hang-up", bbs_signals_the_hang_up),
        ("no line behind the UART port", lambda: no_line_behind_the_port("0")),
        ("no line behind the FOSSIL port", lambda: no_line_behind_the_port("fossil")),
        ("the sysop watches, asks for help and ejects", sysop_watches_helps_and_ejects),
        ("the sysop sees the caller hang up", sysop_sees_the_hang_up),
        ("a FOSSIL that does not open", fossil_that_does_not_open),
    ])
