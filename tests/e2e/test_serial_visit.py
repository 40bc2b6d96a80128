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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import Door, Failure, Node, check, field, run_scenarios  # noqa: E402

ZOT2 = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30


def lobby(s):
    return "Location: lobby" in s and "Your command?" in s and "Name....." not in s


def check_timeleft(node):
    data = node.timeleft()
    check(data is not None, "timeleft.1 was not written")
    lines = data.split(b"\r\n")
    check(len(lines) == 3 and lines[1] == b" 0" and lines[2] == b"",
          f"timeleft.1 is not two CR LF lines: {data!r}")
    check(re.fullmatch(rb"[1-9][0-9]*", lines[0]) is not None, f"minutes left {lines[0]!r}")
    check(MINUTES - 1 <= int(lines[0]) <= MINUTES, f"minutes left {lines[0]!r} of {MINUTES}")


def run_for_the_exit(door):
    """Runs for the exit twice: each run costs one health."""
    for run in (1, 2):
        door.send("R")
        door.wait_for("the run", lambda s: "Run like the wind" in s)
        for pause in ("the run's first pause", "the myopic line", "the glass doors"):
            door.pause_key(f"{pause} ({run})")
        door.wait_for(f"the lobby after run {run}", lobby)


def play_and_leave(driver):
    node = Node(SOURCE)
    node.node_files(driver=driver)
    before = node.players()
    door = Door(ZOT2, node)
    try:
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
        code = door.wait_exit()
        check(code == 1, f"the visit ended with {code}: {door.output()}")
        check(door.drain(), "the line stayed open after the visit")

        check_timeleft(node)
        after = node.players()
        check(len(after) == 2 and after[0] == before[0], "another player's record changed")
        check(field(after[1], "Health") == "78", f"health {field(after[1], 'Health')!r}, not 78")
        check(after[1][:58] == before[1][:58] and after[1][66:] == before[1][66:],
              "fields other than the health changed")
        check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")
    except Failure as failure:
        raise Failure(f"{failure}\n---- caller's screen ----\n{door.text()}\n"
                      f"---- door output ----\n{door.output()}")
    finally:
        door.kill()
        node.remove()


def caller_drops_mid_screen():
    # The IRQ override of the modem file reaches the driver: the device
    # raises IRQ 3 and the driver listens there.
    node = Node(SOURCE)
    node.node_files(irq="3")
    before = node.players()
    door = Door(ZOT2, node, line_options=",irq=3")
    try:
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
        code = door.wait_exit()
        check(code == 1, f"the visit ended with {code}: {door.output()}")
        check_timeleft(node)
        after = node.players()
        check(after[0] == before[0], "another player's record changed")
        check(field(after[1], "Health") == "79", f"health {field(after[1], 'Health')!r}, not 79")
        check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")
    except Failure as failure:
        raise Failure(f"{failure}\n---- caller's screen ----\n{door.text()}\n"
                      f"---- door output ----\n{door.output()}")
    finally:
        door.kill()
        node.remove()


def caller_drops_at_the_lobby_prompt():
    # The key wait of the command prompt finds the carrier gone: Enter
    # stands for the lobby's default, leaving, and the visit ends.
    node = Node(SOURCE)
    node.node_files()
    door = Door(ZOT2, node)
    try:
        door.connect()
        door.pause_key("the version line")
        door.pause_key("the intro")
        door.wait_for("the lobby", lobby)
        door.hang_up()
        code = door.wait_exit()
        check(code == 1, f"the visit ended with {code}: {door.output()}")
        check_timeleft(node)
    except Failure as failure:
        raise Failure(f"{failure}\n---- door output ----\n{door.output()}")
    finally:
        door.kill()
        node.remove()


def no_line_behind_the_port(driver):
    # Port 1 has no host line at all: no carrier from the start. The visit
    # must still run to its end and exit instead of waiting for ever.
    node = Node(SOURCE)
    node.node_files(driver=driver)
    before = node.players()
    door = Door(ZOT2, node, line=False)
    try:
        code = door.wait_exit(60)
        check(code == 1, f"the visit ended with {code}: {door.output()}")
        check_timeleft(node)
        check(node.players() == before, "players.dat changed without a caller")
    finally:
        door.kill()
        node.remove()


if __name__ == "__main__":
    run_scenarios([
        ("visit with the UART driver", lambda: play_and_leave("0")),
        ("visit with the FOSSIL driver", lambda: play_and_leave("fossil")),
        ("caller drops in the middle of a screen", caller_drops_mid_screen),
        ("caller drops at the lobby prompt", caller_drops_at_the_lobby_prompt),
        ("no line behind the UART port", lambda: no_line_behind_the_port("0")),
        ("no line behind the FOSSIL port", lambda: no_line_behind_the_port("fossil")),
    ])
