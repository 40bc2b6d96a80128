"""The worst places of a visit for the caller to hang up, out of process.

Each place walks a caller on a loopback line (serial_caller.Door) to one
moment of the game, ends the visit there (the caller hangs up, or the
sysop ejects him from the node's console) and measures the time from that
moment to the program's exit. One place is a node whose modem file names
the wrong IRQ: nothing reaches the caller, and he hangs up. Afterwards the exit code, timeleft.1 and the
caller's record are checked: what was already done is saved, a question
never answered decides nothing, a game under way is settled.

Used by tests/e2e/test_drop_to_exit.py and bench/drop_to_exit.py.
"""

import time

from serial_caller import LAYOUT, Failure, check, door_on_node, field
from wwhost import PAUSE, answer_until, check_timeleft, lobby, walk_to_critters

MINUTES = 30
EXIT_LIMIT = 10.0  # generous: the aim is well under 2 s
F2 = b"\x1bOQ"
F10 = b"\x1b[21~"
# The seed deals the cards: the bux after the high-card game with a stake of
# 100, played out on the caller's behalf once he hangs up, for each seed the
# tests and the benchmark use.
HIGH_CARD_BUX = {"1": "4900", "2": "4900", "3": "5200", "4": "4950", "5": "4900",
                 "6": "4950", "7": "4900", "8": "4950", "9": "4900", "10": "5200"}


def high_card_bux(seed):
    """The bux a high-card game with seed settles at."""
    check(seed in HIGH_CARD_BUX, f"the high-card game's outcome is not known for seed {seed}")
    return HIGH_CARD_BUX[seed]


def unchanged_but(before, after, *names):
    """True when the records differ at most in the fields names."""
    keep = bytearray(after)
    for name in names:
        first, width = LAYOUT[name]
        keep[first - 1:first - 1 + width] = before[first - 1:first - 1 + width]
    return bytes(keep) == before


def to_the_lobby(door):
    door.connect()
    answer_until(door, lobby, "the lobby")


def seconds_to_exit(door, started, limit=EXIT_LIMIT):
    """Waits for the program's end, taking what reaches the caller and the
    sysop's console meanwhile (a console nobody reads would stall the door);
    the time since started, and the exit code."""
    deadline = started + limit
    while door.proc.poll() is None:
        if time.monotonic() > deadline:
            raise Failure(f"still running {limit:.0f} s after the end of the visit: {door.output()}")
        door.pump(0.001)
    return time.monotonic() - started, door.proc.returncode


def hang_up_and_time(door):
    started = time.monotonic()
    door.hang_up()
    return seconds_to_exit(door, started)


def ended_well(node, code):
    check(code == 1, f"exit code {code}, expected 1")
    check_timeleft(node, MINUTES)


# ---- the places: each takes (node, before, door), returns (seconds, what) ----

def in_an_events_pause(node, before, door):
    """At the first pause of the smile, the rest of the event still to come."""
    to_the_lobby(door)
    door.send("S")
    door.wait_prompt("the smile's first pause", PAUSE)
    check("You smile REAL REAL big!" in door.text(), "no smile")
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    after = node.players()[1]
    check(field(after, "ShadowFights") == "11", "the smile's shadow fight was not saved")
    return seconds, f"shadow fights {field(after, 'ShadowFights')}"


def in_a_delay(node, before, door):
    """While the intro's key prompt is drawn piece by piece, 50 ms apart."""
    door.connect()
    answer_until(door, lambda s: "Location: introroom" in s, "the intro")
    door.wait_for("the intro's prompt starting",
                  lambda s: "<H" in door.cursor_line() and ">" not in door.cursor_line())
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    check(node.players()[1] == before[1], "the record changed")
    return seconds, "record unchanged"


def to_lucys_question(door):
    to_the_lobby(door)
    door.send("L")
    answer_until(door, lambda s: "Location: lucy" in s and "Your command?" in door.cursor_line(), "Lucy")
    door.send("A")
    door.wait_prompt("Lucy's question", "[Y/N]")


def at_a_line_prompt(node, before, door):
    """At Lucy's line prompt for the caller's name."""
    to_lucys_question(door)
    door.send("Y")
    door.wait_for("the name question", lambda s: "Comment t'appelle-tu?" in s)
    door.send("Pierre")
    door.wait_for("the name typed", lambda s: "Pierre" in door.cursor_line())
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    check(node.players()[1] == before[1], "the record changed")
    return seconds, "record unchanged"


def at_a_yes_no_question(node, before, door):
    """At Lucy's question, where a no would have wounded."""
    to_lucys_question(door)
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    check(node.players()[1] == before[1], f"health {field(node.players()[1], 'Health')}: Lucy decided")
    return seconds, "health 80, no wound"


def hang_up_and_settle(node, before, door, bux_after, game):
    """Hangs up in a game under way: it must be settled, only the bux changed."""
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    after = node.players()[1]
    bux = field(after, "Bux")
    check(bux in bux_after, f"bux {bux}: the {game} was not settled")
    check(unchanged_but(before[1], after, "Bux"), "more than the bux changed")
    return seconds, f"{game} settled, bux {bux}"


def critter_game(door, key):
    to_the_lobby(door)
    walk_to_critters(door)
    door.send(key)


def in_the_race(node, before, door):
    """Seated at the race, at the caller's first style question."""
    critter_game(door, "S")
    door.wait_for("the stake question", lambda s: "How much ya wanta play for" in s)
    door.wait_for("the stake line", lambda s: door.cursor_line().strip() == "")
    door.send("100\r")
    door.wait_for("the count question", lambda s: "How many thingies" in s)
    door.wait_for("the count line", lambda s: door.cursor_line().strip() == "")
    door.send("1\r")
    door.pause_key("the positions")
    door.wait_for("the style question", lambda s: "Would you like to" in s)
    return hang_up_and_settle(node, before, door, ("4900", "5100"), "race")


def in_the_high_card_game(node, before, door):
    """Seated at the high-card table, at its first pause."""
    critter_game(door, "E")
    answer_until(door, lambda s: "How much ya wanta play for" in s, "the stake question")
    door.wait_for("the stake line", lambda s: door.cursor_line().strip() == "")
    door.send("100\r")
    door.wait_prompt("the draw's pause", PAUSE)
    return hang_up_and_settle(node, before, door, (high_card_bux(door.seed),), "game")


def in_the_dice(node, before, door):
    """The wager down, the caller gone before the dice have stopped."""
    critter_game(door, "D")
    door.wait_for("the wager line", lambda s: "House limit" in s and door.cursor_line().startswith(":"))
    door.send("50\r")
    return hang_up_and_settle(node, before, door, ("4950", "5050"), "round")


def in_the_chat(node, before, door):
    """The sysop chats with the caller, who hangs up."""
    sysop = door.proc
    to_the_lobby(door)
    sysop.keys(F2)
    door.wait_for("the chat", lambda s: "Chat mode enabled. ESC exits." in s)
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    check(node.players()[1] == before[1], "the record changed")
    return seconds, "record unchanged"


def at_the_sysops_eject(node, before, door):
    """F10 at the lobby prompt; the caller's next key comes too late."""
    sysop = door.proc
    to_the_lobby(door)
    started = time.monotonic()
    sysop.keys(F10)
    door.wait_for("the eject text", lambda s: "The SYSOP has terminated the game" in s)
    door.send("S")
    seconds, code = seconds_to_exit(door, started)
    ended_well(node, code)
    check(b"You smile" not in door.received, "the key after the eject was carried out")
    check(node.players()[1] == before[1], "the record changed")
    return seconds, "record unchanged, no smile"


def with_output_stuck(node, before, door):
    """Line 3 of the modem file names IRQ 3 for COM1, which raises 4: the
    transmit interrupt never comes, the caller receives nothing and hangs
    up while the door's output sits in the driver's ring."""
    door.connect()
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        door.pump(0.05)
    check(not door.received, f"the caller received {len(door.received)} bytes")
    seconds, code = hang_up_and_time(door)
    ended_well(node, code)
    check(node.players()[1] == before[1], "the record changed")
    return seconds, "nothing received, record unchanged"


# (name, place, Door options; "node_files" among them goes to the node files)
PLACES = [
    ("a pause inside an event", in_an_events_pause, {}),
    ("a delay", in_a_delay, {}),
    ("a line prompt", at_a_line_prompt, {}),
    ("a yes/no question", at_a_yes_no_question, {}),
    ("the race", in_the_race, {}),
    ("the high-card game", in_the_high_card_game, {}),
    ("the dice", in_the_dice, {}),
    ("the chat", in_the_chat, {"console": True}),
    ("the sysop's eject", at_the_sysops_eject, {"console": True}),
    ("output stuck, a wrong IRQ", with_output_stuck, {"node_files": {"irq": "3"}}),
]


def run_place(zot2, source, place, options, seed="1"):
    """One visit ended at place; (seconds from the end to the exit, what was seen)."""
    options = dict(options)
    node_files = dict(minutes=MINUTES, **options.pop("node_files", {}))
    with door_on_node(zot2, source, node_files, seed=seed, **options) as (node, before, door):
        return place(node, before, door)

