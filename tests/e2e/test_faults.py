#!/usr/bin/python3
"""Visits that meet faults: dropped lines, killed processes, stale locks,
missing or cut module files and ports that will not open.

Each case runs the module out of process on a scratch host and checks what
must hold afterwards: the exit code, the caller's record (saved or untouched
as it should be, byte for byte), the other player untouched, players.dat of
its old size, no lock file, no temporary file in the host or module
directory, no process left running. A table of the cases is printed at the
end. Random drop and kill moments come from FAULT_SEED (printed) so a
failing run can be repeated.

Usage: test_faults.py <build>/zot2 <source dir>
"""

import contextlib
import os
import random
import resource
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from drops import MINUTES, high_card_bux, unchanged_but  # noqa: E402
from serial_caller import (RECORD, STEP_SECONDS, Door, Node,  # noqa: E402
                           check, door_on_node, field, frozen_program)
from wwhost import (answer_until, case, check_timeleft, leave, lobby_turns, report,  # noqa: E402
                    side_by_side, stray_processes, walk_to_critters)

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
FAULT_SEED = int(os.environ.get("FAULT_SEED", str(int(time.time()))))
RNG = random.Random(FAULT_SEED)
# 55 ticks of the BIOS counter at 18.2 a second, less a margin for the
# tick that was already running when the wait began.
STALE_LOCK_WAIT = 55 / 18.2065 - 0.2

ROWS = []


class Dropped(Exception):
    """The caller hung up at the chosen moment."""


class DroppingDoor(Door):
    """A door whose caller hangs up once drop_at bytes have arrived."""

    def __init__(self, *args, drop_at=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.drop_at = drop_at
        self.sent = ""

    def pump(self, seconds):
        alive = super().pump(seconds)
        if self.drop_at is not None and not self.closed and len(self.received) >= self.drop_at:
            self.hang_up()
            raise Dropped()
        return alive

    def send(self, keys):
        super().send(keys)
        self.sent += keys


def with_health(raw, health):
    out = bytearray(raw)
    out[58:66] = health.encode().ljust(8)
    return bytes(out)


def host_files_left(node):
    extra = [f"host/{n}" for n in os.listdir(node.host) if n not in ("players.dat", "namelist.dat")]
    extra += [f"module/{n}" for n in os.listdir(node.module) if n not in ("zot2.PHE", "zot2.she")]
    return extra


def common_checks(node, door, before, expected_code=1, timeleft=True):
    """What every case must leave behind; returns the observed exit code."""
    code = door.wait_exit(60)
    check(code == expected_code, f"exit code {code}, expected {expected_code}: {door.output()}")
    after = node.players()
    check(sum(len(r) for r in after) == sum(len(r) for r in before), "players.dat changed size")
    check(after[0] == before[0], "the other player's record changed")
    check(not os.path.exists(os.path.join(node.host, "players.daX")), "the lock file stayed")
    check(not host_files_left(node), f"files left behind: {host_files_left(node)}")
    check(not stray_processes(node.root), "a process of the visit still runs")
    if timeleft:
        check_timeleft(node, MINUTES)
    else:
        check(node.timeleft() == b"30\r\n", "timeleft.1 was rewritten")
    return code


def scratch(driver="0"):
    node = Node(SOURCE)
    node.node_files(minutes=MINUTES, driver=driver)
    return node, node.players()


def finish(node, door):
    door.kill()
    node.remove()


@contextlib.contextmanager
def connected(driver="0", prepare=None, door_class=None, **door_options):
    """The caller connected to the door on a scratch node as scratch() makes
    it, prepare(node) run first; yields (node, records before, door)."""
    node_files = dict(minutes=MINUTES, driver=driver)
    with door_on_node(ZOT2, SOURCE, node_files, prepare, door_class, **door_options) as visit:
        visit[2].connect()
        yield visit


def check_run_saved(node, before):
    """The caller's record is the one from before with the run's health lost."""
    check(node.players()[1] == with_health(before[1], "79"), "the run was not saved")


# ---- dropped lines ----

def random_drop(driver, drop_at):
    # drop_at is a random byte of a whole visit's output: the version line,
    # the intro, the run, the lobby or the goodbye.
    with connected(driver, door_class=DroppingDoor, drop_at=drop_at) as (node, before, door):
        try:
            lobby_turns(door, "R")
            leave(door)
        except Dropped:
            pass
        common_checks(node, door, before)
        ran = "R" in door.sent
        expected = with_health(before[1], "79") if ran else before[1]
        check(node.players()[1] == expected,
              f"record after a drop at byte {door.drop_at}: health {field(node.players()[1], 'Health')}")
        return f"drop at byte {door.drop_at}: exit 1, health {field(node.players()[1], 'Health')}"


def measure_full_visit():
    with connected() as (_, _, door):
        lobby_turns(door, "R")
        leave(door)
        door.wait_exit()
        return len(door.received)


@case(ROWS, "drop at the lobby prompt", "exit 1, the run's health saved")
def drop_at_prompt():
    with connected() as (node, before, door):
        lobby_turns(door, "R")
        door.hang_up()
        common_checks(node, door, before)
        check_run_saved(node, before)
        return "exit 1, health 79"


def drop_in_critter_room(driver, start_game, bux_after=("5000",)):
    """Walks to the critter room, starts a game there with start_game(door)
    and hangs up: the caller's bux must be one of bux_after, the rest of his
    record as it was."""
    with connected(driver) as (node, before, door):
        lobby_turns(door, "")
        walk_to_critters(door)
        start_game(door)
        door.hang_up()
        common_checks(node, door, before)
        after = node.players()[1]
        bux = field(after, "Bux")
        check(bux in bux_after, f"bux {bux}, not one of {', '.join(bux_after)}")
        check(unchanged_but(before[1], after, "Bux"), "more than the bux changed")
        return f"exit 1, record unchanged but for bux {bux}"


@case(ROWS, "drop while typing the race stake", "exit 1, no stake taken")
def drop_in_stake():
    def type_a_stake(door):
        door.send("S")
        door.wait_for("the stake question", lambda s: "How much ya wanta play for" in s)
        door.wait_for("the stake line", lambda s: door.cursor_line().strip() == "")
        door.send("25")
        door.wait_for("the typed stake echoed", lambda s: "25" in door.cursor_line())
    return drop_in_critter_room("0", type_a_stake)


# Seated, the game is under way: it is played out on the caller's behalf
# (no trade-ins) and settled at what the door's seed, 1, deals.
@case(ROWS, "drop during the high-card game", "exit 1, the game played out and settled")
def drop_in_game():
    def start_high_card(door):
        door.send("E")
        answer_until(door, lambda s: "How much ya wanta play for" in s, "the stake question")
        door.wait_for("the stake line", lambda s: door.cursor_line().strip() == "")
        door.send("100\r")
        mark = len(door.received)
        door.wait_for("the game under way", lambda s: len(door.received) > mark + 200)
    return drop_in_critter_room("fossil", start_high_card, (high_card_bux("1"),))


# ---- killed in the save ----

@case(ROWS, "SIGKILL at random moments of the save, 6 times", "players.dat whole: old or new record")
def kill_during_save():
    node, before = scratch()
    lock = os.path.join(node.host, "players.daX")
    rng = random.Random(FAULT_SEED + 1)
    outcomes = {"old": 0, "new": 0, "lock left": 0, "aside left": 0}
    current = before[1]
    try:
        for attempt in range(6):
            door = Door(ZOT2, node, seed=str(attempt + 1))
            try:
                door.connect()
                lobby_turns(door, "R")
                # The host game holds the lock: the save waits for it and
                # breaks it after 55 ticks, then writes; the kill comes at a
                # random moment of that.
                open(lock, "wb").close()
                ours = os.stat(lock).st_ino
                door.send("*")
                door.wait_for("the goodbye", lambda s: "Location: bye" in s)
                time.sleep(rng.uniform(2.6, 3.6))
                os.killpg(door.proc.pid, signal.SIGKILL)
                door.proc.wait(timeout=STEP_SECONDS)
            finally:
                door.kill()
            after = node.players()
            check(len(after) == 2 and all(len(r) == RECORD for r in after), "players.dat torn")
            check(after[0] == before[0], "the other player's record changed")
            new = with_health(current, str(int(field(current, "Health")) - 1))
            check(after[1] in (current, new), f"record torn: {after[1]!r}")
            outcomes["new" if after[1] == new else "old"] += 1
            current = after[1]
            try:
                if os.stat(lock).st_ino == ours:
                    os.remove(lock)  # still the host game's own: the kill came in the wait
                else:
                    outcomes["lock left"] += 1
                    os.remove(lock)  # the dead visit's: broken by the last visit below
            except FileNotFoundError:
                pass
            # A lock is deleted by moving it to a name of the visit's own
            # and deleting that: a kill between the two leaves the empty
            # file under that name, and nothing else can.
            aside = os.path.join(node.host, f".players.daX.{door.proc.pid}")
            if os.path.exists(aside):
                outcomes["aside left"] += 1
                os.remove(aside)
        check(not host_files_left(node) or host_files_left(node) == ["host/players.daX"],
              f"files left behind: {host_files_left(node)}")
        check(not stray_processes(node.root), "a killed visit still runs")
        # A lock left by a dead visit is broken by the next visit's load.
        open(lock, "wb").close()
        door = Door(ZOT2, node)
        try:
            door.connect()
            lobby_turns(door, "")
            leave(door)
            check(door.wait_exit() == 1, "the visit after the kills failed")
            check(not os.path.exists(lock), "the left-over lock stayed")
            check(node.players()[1] == current, "the visit after the kills changed the record")
        finally:
            door.kill()
        return (f"{outcomes['old']} old, {outcomes['new']} new, never torn; "
                f"dead visit's lock left {outcomes['lock left']}x, moved aside "
                f"{outcomes['aside left']}x; next visit broke a lock")
    finally:
        node.remove()


# ---- locks ----

@case(ROWS, "lock left by a dead node", "the load waits ~3 s, then goes on")
def stale_lock():
    def leave_a_lock(node):
        open(os.path.join(node.host, "players.daX"), "wb").close()
    with connected(prepare=leave_a_lock) as (node, before, door):
        door.pause_key("the version line")
        started = time.monotonic()
        door.wait_for("the intro", lambda s: "Location: introroom" in s)
        waited = time.monotonic() - started
        # The load must have honoured the lock for its 55 ticks.
        check(waited >= STALE_LOCK_WAIT, f"the load went on after {waited:.1f} s")
        lobby_turns(door, "R")
        leave(door)
        common_checks(node, door, before)
        check_run_saved(node, before)
        return f"waited {waited:.1f} s, lock broken, health 79 saved"


# ---- what stands at the lock's name, and the signals of a BBS in its wait ----

def lock_path(node):
    return os.path.join(node.host, "players.daX")


def identity(path):
    info = os.lstat(path)
    return (info.st_dev, info.st_ino, info.st_mtime_ns)


def sysop_saw(door, *texts):
    """Runs the door to its end (the caller's line and the sysop's console
    pumped); True when every text was drawn on the sysop's console."""
    deadline = time.monotonic() + STEP_SECONDS
    while door.proc.poll() is None and time.monotonic() < deadline:
        door.pump(0.05)
    door.proc.pump_until_quiet(0.2)
    return all(t.encode() in door.proc.raw for t in texts)


def untouched(node, before, lock_left):
    """The checks of a visit that ended before it saved anything."""
    check(node.players() == before, "players.dat changed")
    check(os.path.lexists(lock_path(node)) == lock_left,
          "the lock file stayed" if not lock_left else "the lock file was deleted")
    extra = [f for f in host_files_left(node) if f != "host/players.daX"]
    check(not extra, f"files left behind: {extra}")
    check(not stray_processes(node.root), "a process of the visit still runs")


@case(ROWS, "players.daX is a directory", "exit 5 after the lock's ~3 s, a console line")
def lock_is_a_directory():
    with connected(prepare=lambda node: os.mkdir(lock_path(node)), console=True) as (node, before, door):
        door.pause_key("the version line")
        started = time.monotonic()
        saw = sysop_saw(door, "players.daX: Is a directory")
        code = door.wait_exit()
        waited = time.monotonic() - started
        check(code == 5, f"exit code {code}, expected 5")
        check(saw, "no console line said the lock could not be deleted")
        check(STALE_LOCK_WAIT <= waited < STALE_LOCK_WAIT + 10, f"ended after {waited:.1f} s")
        untouched(node, before, lock_left=True)
        check(node.timeleft() == b"30\r\n", "timeleft.1 was rewritten")
        return f"exit 5 after {waited:.1f} s, 'Is a directory' on the console"


@case(ROWS, "players.daX is a link to nowhere", "the link deleted after ~3 s, the visit goes on")
def lock_is_a_dangling_link():
    with connected(prepare=lambda node: os.symlink("nowhere", lock_path(node))) as (node, before, door):
        door.pause_key("the version line")
        started = time.monotonic()
        door.wait_for("the intro", lambda s: "Location: introroom" in s)
        waited = time.monotonic() - started
        check(waited >= STALE_LOCK_WAIT, f"the load went on after {waited:.1f} s")
        check(not os.path.lexists(lock_path(node)), "the link is still there")
        lobby_turns(door, "R")
        leave(door)
        common_checks(node, door, before)
        check_run_saved(node, before)
        return f"link deleted after {waited:.1f} s, health 79 saved"


def end_in_lock_wait(door, node, lock):
    """SIGTERM to the door waiting on the live lock; returns the seconds
    until it ended and its exit code, and checks the lock is still the one
    it waited on."""
    held = identity(lock)
    time.sleep(0.3)
    started = time.monotonic()
    os.kill(door.proc.pid, signal.SIGTERM)
    code = door.wait_exit()
    took = time.monotonic() - started
    check(os.path.lexists(lock) and identity(lock) == held, "the live lock was broken or deleted")
    check(took < 2.0, f"the door ended {took:.1f} s after SIGTERM")
    os.remove(lock)  # the host game lets go
    return took, code


@case(ROWS, "SIGTERM while the load waits on a live lock", "exit 1 within 2 s, nothing saved")
def hangup_in_the_loads_wait():
    with connected(prepare=lambda node: open(lock_path(node), "wb").close()) as (node, before, door):
        door.pause_key("the version line")
        took, code = end_in_lock_wait(door, node, lock_path(node))
        check(code == 1, f"exit code {code}")
        check(node.players() == before, "players.dat changed")
        check_timeleft(node, MINUTES)
        untouched(node, before, lock_left=False)
        return f"exit 1 {took:.2f} s after SIGTERM, lock kept, timeleft written"


# SIGTERM while the save waits: tests/e2e/test_lock_waits.py (the save goes
# on for a live lock, at most 30 s in all).


# ---- files that cannot be written ----

def as_nobody():
    """Runs the door as user nobody when the tests run as root, for whom a
    file's mode would change nothing."""
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def read_only_players(node):
    os.chmod(os.path.join(node.host, "players.dat"), 0o444)
    if os.getuid() == 0:
        os.chmod(node.root, 0o755)
        for d in (node.host, node.nodedir, node.module):
            os.chmod(d, 0o777)


@case(ROWS, "players.dat read-only", "exit 5, the lock let go")
def players_read_only():
    with connected(prepare=read_only_players, preexec=as_nobody) as (node, before, door):
        door.pause_key("the version line")
        code = door.wait_exit()
        check(code == 5, f"exit code {code}, expected 5: {door.output()}")
        untouched(node, before, lock_left=False)
        check(node.timeleft() == b"30\r\n", "timeleft.1 was rewritten")
        return "exit 5 at the load, no lock left"


def file_size_limit(size):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                      (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


@case(ROWS, "file size limit inside the caller's record", "exit 101, record whole, lock let go")
def save_past_the_size_limit():
    # The caller's record is bytes 240 to 479: the save's write stops half way.
    with connected(console=True, preexec=file_size_limit(400)) as (node, before, door):
        lobby_turns(door, "R")
        door.send("*")
        saw = sysop_saw(door, "Cannot write", "players.dat: File too large")
        code = door.wait_exit()
        check(code == 101, f"exit code {code}, expected 101")
        check(saw, "the console did not name players.dat")
        untouched(node, before, lock_left=False)
        check(node.timeleft() == b"30\r\n", "timeleft.1 was rewritten")
        return "exit 101, record as before, 'File too large' on the console"


@case(ROWS, "disk full for timeleft.1 (/dev/full)", "exit 101 after the save, a console line")
def timeleft_on_a_full_disk():
    with connected(console=True) as (node, before, door):
        lobby_turns(door, "R")
        timeleft = os.path.join(node.nodedir, "timeleft.1")
        os.remove(timeleft)
        os.symlink("/dev/full", timeleft)
        door.send("*")
        door.wait_for("the goodbye", lambda s: "Location: bye" in s)
        door.pause_key("the goodbye")
        saw = sysop_saw(door, "timeleft.1: No space left on device")
        code = door.wait_exit()
        check(code == 101, f"exit code {code}, expected 101")
        check(saw, "the console did not name timeleft.1")
        check(os.path.islink(timeleft) and os.readlink(timeleft) == "/dev/full", "the link was changed")
        check_run_saved(node, before)
        check(not os.path.exists(lock_path(node)), "the lock file stayed")
        check(not host_files_left(node), f"files left behind: {host_files_left(node)}")
        return "exit 101, the run saved, 'No space left on device' on the console"


@case(ROWS, "installer with no terminal", "a line on stderr, exit 1")
def installer_without_terminal():
    node = Node(SOURCE)
    try:
        done = subprocess.run([ZOT2], cwd=node.module, stdin=subprocess.DEVNULL, capture_output=True,
                              env={"PATH": "/usr/bin:/bin", "HOME": node.root}, start_new_session=True,
                              timeout=STEP_SECONDS)
        check(done.returncode == 1, f"exit code {done.returncode}")
        check(b"needs a terminal" in done.stderr, f"stderr: {done.stderr!r}")
        return f"exit 1: {done.stderr.decode().strip()[:60]}"
    finally:
        node.remove()


# ---- module files ----

def without(name):
    """A prepare step for connected(): the module file name removed."""
    return lambda node: os.remove(os.path.join(node.module, name))


def cut_display(node, keep):
    path = os.path.join(node.module, "zot2.PHE")
    data = open(path, "rb").read()
    with open(path, "wb") as f:
        f.write(keep(data))


@case(ROWS, "zot2.PHE missing", "MISSING line, the visit goes on")
def display_missing():
    with connected(prepare=without("zot2.PHE")) as (node, before, door):
        answer_until(door, lambda s: "zot2.PHE MISSING ERROR!  ALERT SYSOP!" in s, "the MISSING line")
        door.pause_key("the intro")
        # No lobby text: the menu alone.
        answer_until(door, lambda s: "Your command?" in s and "MISSING ERROR" in s, "the lobby menu")
        door.send("R")
        door.wait_for("the run", lambda s: "Run like the wind" in s)
        answer_until(door, lambda s: "Your command?" in s and "MISSING ERROR" in s, "the lobby again")
        door.send("*")
        answer_until(door, lambda s: door.closed, "the end of the visit")
        host_files_left_ok = sorted(os.listdir(node.module)) == ["zot2.she"]
        check(host_files_left_ok, f"module directory holds {os.listdir(node.module)}")
        os.close(os.open(os.path.join(node.module, "zot2.PHE"), os.O_CREAT))  # for the checks
        common_checks(node, door, before)
        check_run_saved(node, before)
        return "MISSING line at each location, exit 1, health 79 saved"


@case(ROWS, "zot2.PHE cut before the lobby", "'LOBBY display not found in', goes on")
def display_truncated():
    def cut_before_the_lobby(node):
        cut_display(node, lambda d: d[:d.index(b"@#LOBBY") + 5])
    with connected(prepare=cut_before_the_lobby) as (node, before, door):
        answer_until(door, lambda s: "LOBBY display not found in" in s and "Your command?" in s,
                     "the lobby's missing section")
        door.send("R")
        door.wait_for("the run", lambda s: "Run like the wind" in s)
        answer_until(door, lambda s: "LOBBY display not found in" in s and "Your command?" in s,
                     "the lobby again")
        leave(door)
        common_checks(node, door, before)
        check_run_saved(node, before)
        return "not-found line, exit 1, health 79 saved"


@case(ROWS, "zot2.she missing, no elevator drawn", "visit unaffected, no zot2.she made")
def disease_list_missing():
    with connected(prepare=without("zot2.she")) as (node, before, door):
        lobby_turns(door, "R")
        leave(door)
        check(not os.path.exists(os.path.join(node.module, "zot2.she")), "zot2.she was created")
        open(os.path.join(node.module, "zot2.she"), "wb").close()  # for the checks
        common_checks(node, door, before)
        check_run_saved(node, before)
        return "exit 1, health 79 saved"


# ---- ports ----

def port_fails(driver, line, expect_in_output, port="1"):
    node, before = scratch(driver)
    node.node_files(minutes=MINUTES, driver=driver, port=port)
    started = time.monotonic()
    door = Door(ZOT2, node, line=line is not None or port != "1")
    if line is not None:
        door.proc.kill()
        door.proc.wait()
        env = {"PATH": "/usr/bin:/bin", "HOME": node.root, "WARDWHISTLE_SEED": "1",
               "WARDWHISTLE_COM1": line}
        with open(door.report, "wb") as out:
            door.proc = subprocess.Popen(
                [ZOT2, node.node, node.host + "/", node.module], cwd=node.nodedir, env=env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
    try:
        common_checks(node, door, before)
        check(node.players() == before, "the record changed without a caller")
        for text in expect_in_output:
            check(text in door.output(), f"{text!r} not on the local screen: {door.output()}")
        return f"exit 1 after {time.monotonic() - started:.1f} s, record unchanged, timeleft written"
    finally:
        finish(node, door)


@case(ROWS, "UART port 1 with no line", "exit 1, record unchanged, no hang")
def uart_no_line():
    return port_fails("0", None, [])


@case(ROWS, "FOSSIL port 1 with no line", "exit 1 after the pause, record unchanged")
def fossil_no_line():
    return port_fails("fossil", None, [])


@case(ROWS, "UART port 5, not in the port table", "exit 1 after the pause, record unchanged")
def uart_port_five():
    return port_fails("0", None, [], port="5")


@case(ROWS, "FOSSIL port 5, no such port", "exit 1 after the pause, record unchanged")
def fossil_port_five():
    return port_fails("fossil", None, [], port="5")


@case(ROWS, "port 1's listening port already taken", "exit 1, record unchanged, no hang")
def port_taken():
    blocker = socket.socket()
    blocker.bind(("127.0.0.1", 0))
    blocker.listen(1)
    try:
        return port_fails("0", f"listen:{blocker.getsockname()[1]}", [])
    finally:
        blocker.close()


def main():
    print(f"FAULT_SEED={FAULT_SEED}")
    total = measure_full_visit()
    drops = [case(ROWS, f"caller drops at random moment {n}", "exit 1, changes so far saved")(
        lambda d=RNG.choice(["0", "fossil"]), at=RNG.randrange(1, total): random_drop(d, at))
        for n in range(1, 5)]
    cases = [kill_during_save] + drops + [
        drop_at_prompt, drop_in_stake, drop_in_game, stale_lock, lock_is_a_directory,
        lock_is_a_dangling_link, hangup_in_the_loads_wait,
        players_read_only, save_past_the_size_limit, timeleft_on_a_full_disk,
        installer_without_terminal, display_missing, display_truncated, disease_list_missing,
        uart_no_line, fossil_no_line, uart_port_five, fossil_port_five, port_taken]
    # The cases share nothing but the program: they run side by side.
    side_by_side(cases, 6)
    report("Faults", ["case", "expected", "observed", "time", "pass"], ROWS)


if __name__ == "__main__":
    main()
