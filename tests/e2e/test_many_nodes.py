#!/usr/bin/python3
"""Many nodes at once on one host directory, with the host game writing too.

Each scenario runs nodes side by side on their own loopback lines (half
with the UART driver, half with FOSSIL), each from its own current
directory, each caller running for the exit a different number of times
(one health each, no shadow fight), on one shared players.dat:

- 16 nodes while the host game keeps rewriting its own players 17 to 24
  in place under the lock file;
- 16 nodes that find a lock left by a dead node at the start, and another
  one just before they all save at once;
- 8 nodes, one of them stopped (SIGSTOP) while it holds the lock and
  resumed once the host game holds it: it must not delete that lock;
- 12 nodes while the host game adds and removes players, so the callers'
  records move under them between the load and the save;
- 32 nodes logging in together on a players.dat of 1,000,000 records;
- 32 nodes leaving together while the host game holds the lock 2.5 s at a
  time with 50 ms between: every save done within 30 s.

After each: every record exact (the callers' holding just their own
changes, found by name), every visit ended with 1 and wrote its timeleft
file, no lock or temporary file left, no process left running. A table of
each scenario is printed.

Usage: test_many_nodes.py <build>/zot2 <source dir>
"""

import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import RECORD, Door, Failure, check, field, frozen_program  # noqa: E402
from wwhost import (HostGame, LockTaker, SharedHost, caller_record, check_timeleft, host_record,  # noqa: E402
                    leave, lobby_turns, print_table, result_row, stray_processes)

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
MINUTES = 30
VISIT_SECONDS = 240
SUMMARY = []


def runs_of(node):
    return 1 + node % 3


def expected_caller(n):
    return caller_record(n, health=str(80 - runs_of(n)))


def visit(door, seat, result, before_leaving=None, on_failure=None):
    try:
        door.connect()
        lobby_turns(door, "R" * runs_of(int(seat.node)))
        if before_leaving is not None:
            before_leaving(seat)
        leave(door)
        result["code"] = door.wait_exit()
    except Failure as failure:
        result["error"] = f"{failure}\n---- screen ----\n{door.text()}\n---- door ----\n{door.output()}"
    except Exception as error:  # a broken script must not hang the others
        result["error"] = repr(error)
    if "error" in result and on_failure is not None:
        on_failure()


class Nodes:
    """Visits on nodes of one shared host, each in a thread of its own."""

    def __init__(self, shared):
        self.shared = shared
        self.seats, self.doors, self.results, self.threads = [], [], [], []

    def start(self, numbers, before_leaving=None, on_failure=None):
        for n in numbers:
            seat = self.shared.seat(n, "0" if n % 2 else "fossil")
            seat.write_node_files(MINUTES)
            door = Door(ZOT2, seat, seed=str(100 + n))
            result = {}
            thread = threading.Thread(target=visit, args=(door, seat, result, before_leaving, on_failure))
            self.seats.append(seat)
            self.doors.append(door)
            self.results.append(result)
            self.threads.append(thread)
            thread.start()

    def door_of(self, n):
        return self.doors[[int(s.node) for s in self.seats].index(n)]

    def join(self, failures):
        for t in self.threads:
            t.join(timeout=VISIT_SECONDS)
            if t.is_alive():
                failures.append("a caller's script did not finish in time")

    def kill(self):
        for door in self.doors:
            door.kill()

    def check(self, failures):
        """Exit codes and timeleft files; the callers' records are checked by
        the scenario. Returns (exit codes, timeleft files written)."""
        codes, written = [], 0
        for seat, result in zip(self.seats, self.results):
            if "error" in result:
                failures.append(f"node {seat.node}: {result['error']}")
            elif result.get("code") != 1:
                failures.append(f"node {seat.node}: exit code {result.get('code')}")
            codes.append(result.get("code"))
            try:
                check_timeleft(seat, MINUTES)
                written += 1
            except Failure as failure:
                failures.append(str(failure))
        return codes, written


def by_name(records, failures):
    """The records of players.dat by name; a name twice is a failure."""
    named = {}
    for raw in records:
        name = field(raw, "Name")
        if name in named:
            failures.append(f"{name} is in players.dat twice")
        named[name] = raw
    return named


def check_callers(named, numbers, failures):
    exact = 0
    for n in numbers:
        got = named.get(f"P{n:02d}")
        if got == expected_caller(n):
            exact += 1
        else:
            failures.append(f"record P{n:02d} is {got!r}, expected {expected_caller(n)!r}")
    return exact


def check_left_over(shared, failures):
    if shared.leftovers():
        failures.append(f"files left behind: {shared.leftovers()}")
    strays = stray_processes(shared.root)
    if strays:
        failures.append(f"processes still running: {strays}")


def visits_beside_the_host(nodes, numbers, host_loop, args, failures):
    """The visits of numbers while host_loop(stop, *args) plays the host
    game in a thread of its own, stopped when they have ended."""
    stop = threading.Event()
    host = threading.Thread(target=host_loop, args=(stop,) + args)
    try:
        host.start()
        nodes.start(numbers)
        nodes.join(failures)
    finally:
        stop.set()
        host.join(timeout=30)
        nodes.kill()


def scenario(name, expected):
    def wrap(run):
        def attempt():
            # run goes on past what it finds wrong; all of it fails the row.
            failures = []
            try:
                observed = run(failures)
            except Failure as failure:
                failures.append(str(failure))
            check(not failures, "\n".join(failures))
            return [observed]

        def go():
            started = time.monotonic()
            observed, passed = result_row(name, attempt)
            SUMMARY.append([name, expected, observed, f"{time.monotonic() - started:.0f} s", passed])
            return passed == "yes"
        return go
    return wrap


# ---- the host game rewriting its own players in place ----

NODES = 16
HOST_PLAYERS = 8


def host_game_loop(stop, game, versions, errors):
    # Rewrites its own players round and round, each time with a new
    # version in the money field, holding the lock a little while.
    try:
        n = 0
        while not stop.is_set():
            index = NODES + n % HOST_PLAYERS
            version = versions[index] + 1
            game.rewrite(index, host_record(index + 1, version), hold_seconds=0.003)
            versions[index] = version
            n += 1
            time.sleep(0.004)
    except Exception as error:
        errors.append(repr(error))


@scenario("16 nodes, the host game rewriting", "every record exact, all exit 1")
def host_rewrites(failures):
    shared = SharedHost(SOURCE, NODES, HOST_PLAYERS)
    size_before = os.path.getsize(shared.players_path)
    nodes = Nodes(shared)
    game = HostGame(shared)
    versions = {i: 0 for i in range(NODES, NODES + HOST_PLAYERS)}
    host_errors = []
    visits_beside_the_host(nodes, range(1, NODES + 1), host_game_loop, (game, versions, host_errors), failures)

    codes, _ = nodes.check(failures)
    after = shared.players()
    rows = []
    for n, seat in enumerate(nodes.seats, 1):
        got = after[n - 1] if len(after) >= n else b""
        same = got == expected_caller(n)
        if not same:
            failures.append(f"node {n}: record P{n:02d} is {got!r}, expected {expected_caller(n)!r}")
        rows.append([n, "UART" if seat.driver == "0" else "FOSSIL", runs_of(n),
                     f"80 -> {field(got, 'Health') if got else '?'}", codes[n - 1],
                     getattr(nodes.doors[n - 1], "elevator_rides", 0), "yes" if same else "NO"])
    for index, version in versions.items():
        same = len(after) > index and after[index] == host_record(index + 1, version)
        if not same:
            failures.append(f"host player {index + 1}: record differs from version {version}")
        rows.append([index + 1, "host game", "-", f"version {version}", "-", "-", "yes" if same else "NO"])
    failures += host_errors
    if os.path.getsize(shared.players_path) != size_before:
        failures.append(f"players.dat is {os.path.getsize(shared.players_path)} bytes, was {size_before}")
    check_left_over(shared, failures)
    print_table(f"{NODES} nodes and the host game on one players.dat "
                f"({sum(versions.values())} host rewrites, {game.broken} stale locks broken)",
                ["record", "writer", "runs", "health / content", "exit", "elevator", "exact"], rows)
    shared.remove()
    return f"{sum(versions.values())} host rewrites, {len(nodes.seats)} visits"


class LeaveTogether:
    """Visits that wait in the lobby until all of them (and the test) are
    there, then leave at once; a visit that failed never comes to the lobby
    and breaks both waits (abort)."""

    def __init__(self, visits):
        self.in_lobby, self.go = threading.Barrier(visits + 1), threading.Barrier(visits + 1)

    def seat(self, seat):
        self.in_lobby.wait(timeout=VISIT_SECONDS)
        self.go.wait(timeout=VISIT_SECONDS)

    def abort(self):
        self.in_lobby.abort()
        self.go.abort()

    def visit(self, nodes, seats, failures, meanwhile=lambda: None):
        """Starts the visits on seats, waits until all are in the lobby, runs
        meanwhile(), lets them leave and joins them: the seconds until all
        were in the lobby, and from then until all had ended."""
        started = time.monotonic()
        nodes.start(seats, self.seat, self.abort)
        self.in_lobby.wait(timeout=VISIT_SECONDS)
        loads = time.monotonic() - started
        meanwhile()
        self.go.wait(timeout=VISIT_SECONDS)
        saving = time.monotonic()
        nodes.join(failures)
        return loads, time.monotonic() - saving


# ---- a lock left by a dead node, at the start and before the saves ----

@scenario("16 nodes, a stale lock at the start and before the saves",
          "every record exact, none exit 2")
def stale_locks(failures):
    shared = SharedHost(SOURCE, NODES)
    nodes = Nodes(shared)
    together = LeaveTogether(NODES)
    open(shared.lock_path, "wb").close()  # a node died holding it

    def another_dies():
        open(shared.lock_path, "wb").close()  # just now, holding it

    try:
        loads, saves = together.visit(nodes, range(1, NODES + 1), failures, another_dies)
    except threading.BrokenBarrierError:
        failures.append("a visit never reached the lobby")
        loads = saves = float("nan")
        nodes.kill()
        nodes.join(failures)
    finally:
        together.abort()
        nodes.kill()
    codes, written = nodes.check(failures)
    named = by_name(shared.players(), failures)
    exact = check_callers(named, range(1, NODES + 1), failures)
    check(len(named) == NODES, f"players.dat holds {len(named)} records")
    check_left_over(shared, failures)
    shared.remove()
    return (f"{codes.count(1)} of {NODES} exit 1, {exact} exact; all in the lobby after {loads:.1f} s, "
            f"all saved {saves:.1f} s after the second lock")


# ---- a node stopped while it holds the lock ----

STOPPED = 1
BIG_FILE_RECORDS = 200000  # a load then holds the lock long enough to be caught


def filler(count, first=1):
    """count host players H0000001.., built fast."""
    template = bytearray(host_record(1, 0))
    out = bytearray()
    for i in range(first, first + count):
        template[0:15] = f"H{i:07d}".ljust(15).encode()
        out += template
    return bytes(out)


def catch_holding_the_lock(shared, door, seconds=60):
    """Stops the door the moment its load holds the lock (it runs alone);
    returns the identity of the lock it holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            info = os.lstat(shared.lock_path)
        except FileNotFoundError:
            continue
        os.kill(door.proc.pid, signal.SIGSTOP)
        try:
            again = os.lstat(shared.lock_path)
            if (again.st_ino, again.st_mtime_ns) == (info.st_ino, info.st_mtime_ns):
                return (info.st_ino, info.st_mtime_ns)
        except FileNotFoundError:
            pass
        os.kill(door.proc.pid, signal.SIGCONT)  # it had let go just then: next time
    raise Failure("never caught the node holding the lock")


@scenario("8 nodes, one stopped while it holds the lock",
          "its lock broken after ~3 s; resumed, it deletes no other's")
def stopped_holder(failures):
    callers = 8
    records = filler(BIG_FILE_RECORDS) + b"".join(caller_record(i) for i in range(1, callers + 1))
    shared = SharedHost(SOURCE, callers, records=records)
    nodes = Nodes(shared)
    game = HostGame(shared)
    observed = "not reached"
    try:
        nodes.start([STOPPED])
        stopped = nodes.door_of(STOPPED)
        # Its version line's pause taken by its script, the load begins.
        caught = catch_holding_the_lock(shared, stopped)
        stopped_at = time.monotonic()
        nodes.start(range(2, callers + 1))
        # The others break the stopped node's lock once it is 55 ticks old.
        while os.path.exists(shared.lock_path) and \
                (os.lstat(shared.lock_path).st_ino, os.lstat(shared.lock_path).st_mtime_ns) == caught:
            check(time.monotonic() - stopped_at < 30, "the stopped node's lock was never broken")
            time.sleep(0.01)
        broken_after = time.monotonic() - stopped_at
        check(broken_after > 2.8, f"a live lock was broken after {broken_after:.1f} s")
        game.lock()  # the host game holds it when the stopped node resumes
        held = os.lstat(shared.lock_path)
        os.kill(stopped.proc.pid, signal.SIGCONT)
        # Its own thread reads its line: here the screen is only looked at.
        deadline = time.monotonic() + 30
        while not any(t in stopped.text() for t in ("Location: introroom", "Location: lobby", "elevato")):
            check(time.monotonic() < deadline, "the resumed node never finished its load")
            time.sleep(0.02)
        now = os.lstat(shared.lock_path) if os.path.exists(shared.lock_path) else None
        check(now is not None and (now.st_ino, now.st_mtime_ns) == (held.st_ino, held.st_mtime_ns),
              "the resumed node deleted the host game's lock")
        game.unlock()
        observed = f"its lock broken after {broken_after:.1f} s; resumed, it left the host's lock alone"
        nodes.join(failures)
    finally:
        nodes.kill()
    codes, _ = nodes.check(failures)
    named = by_name(shared.players(), failures)
    exact = check_callers(named, range(1, callers + 1), failures)
    if shared.players()[:BIG_FILE_RECORDS] != [records[i:i + RECORD] for i in range(0, BIG_FILE_RECORDS * RECORD, RECORD)]:
        failures.append("a host player's record changed")
    check_left_over(shared, failures)
    shared.remove()
    return f"{observed}; {codes.count(1)} of {callers} exit 1, {exact} exact"


# ---- the host game adding and removing players during the visits ----

def host_reshuffles(stop, game, host_players, counts, errors, rng):
    """Adds a player at a random place or removes one of its own, over and
    over: the callers' records move between their load and their save."""
    try:
        n = 1000
        while not stop.is_set():
            if rng.random() < 0.5 or not host_players:
                n += 1
                raw = host_record(n, n)
                name = field(raw, "Name")

                def add(records, raw=raw):
                    records.insert(rng.randrange(len(records) + 1), raw)
                    return records
                game.edit(add)
                host_players[name] = raw
                counts["added"] += 1
            else:
                name = rng.choice(sorted(host_players))
                game.edit(lambda records, name=name: [r for r in records if field(r, "Name") != name])
                del host_players[name]
                counts["removed"] += 1
            time.sleep(0.01)
    except Exception as error:
        errors.append(repr(error))


@scenario("12 nodes, the host game adding and removing players",
          "every caller's record exact wherever it moved")
def host_moves_records(failures):
    callers = 12
    shared = SharedHost(SOURCE, callers)
    game = HostGame(shared)
    nodes = Nodes(shared)
    host_players, errors, counts = {}, [], {"added": 0, "removed": 0}
    rng = random.Random(int(os.environ.get("FAULT_SEED", "12")))
    visits_beside_the_host(nodes, range(1, callers + 1), host_reshuffles,
                           (game, host_players, counts, errors, rng), failures)
    failures += errors
    codes, _ = nodes.check(failures)
    named = by_name(shared.players(), failures)
    exact = check_callers(named, range(1, callers + 1), failures)
    hosts = {name: raw for name, raw in named.items() if not name.startswith("P")}
    if hosts != host_players:
        failures.append(f"the host game's players differ: {sorted(hosts)} against {sorted(host_players)}")
    check_left_over(shared, failures)
    shared.remove()
    return (f"{codes.count(1)} of {callers} exit 1, {exact} exact; the host added {counts['added']} "
            f"players and removed {counts['removed']}")


# ---- 1,000,000 records, 32 nodes logging in together ----

MILLION = 1000000
CROWD = 32


@scenario("32 nodes on 1,000,000 records", "no live lock broken, every record exact")
def million_records(failures):
    # The callers' records spread over the file, the last one at its end.
    places = {n: (n * MILLION) // CROWD - 1 for n in range(1, CROWD + 1)}
    parts, at = [], 0
    for n in sorted(places, key=places.get):
        parts.append(filler(places[n] - at, first=at + 1))
        parts.append(caller_record(n))
        at = places[n] + 1
    expected = bytearray(b"".join(parts))
    del parts
    shared = SharedHost(SOURCE, CROWD, records=expected)
    for n, place in places.items():
        expected[place * RECORD:(place + 1) * RECORD] = expected_caller(n)
    nodes = Nodes(shared)
    started = time.monotonic()
    try:
        nodes.start(range(1, CROWD + 1))
        nodes.join(failures)
    finally:
        nodes.kill()
    took = time.monotonic() - started
    codes, _ = nodes.check(failures)
    after = open(shared.players_path, "rb").read()
    if after != expected:
        wrong = [i for i in range(0, len(expected), RECORD) if after[i:i + RECORD] != expected[i:i + RECORD]]
        failures.append(f"{len(wrong)} records differ, the first at record {wrong[0] // RECORD + 1 if wrong else '?'}"
                        f" (players.dat {len(after)} bytes)")
    check_left_over(shared, failures)
    shared.remove()
    return (f"{codes.count(1)} of {CROWD} exit 1, {codes.count(2)} exit 2, "
            f"{'every record exact' if after == expected else 'records differ'}, {took:.0f} s")


# ---- 32 nodes saving against a host game that keeps the lock most of the time ----

HOST_HOLD, HOST_GAP = 2.5, 0.05


@scenario(f"32 nodes saving while the host holds the lock {HOST_HOLD} s with {HOST_GAP * 1000:.0f} ms gaps",
          "all saved within 30 s, every record exact")
def host_keeps_the_lock(failures):
    shared = SharedHost(SOURCE, CROWD)
    nodes = Nodes(shared)
    together = LeaveTogether(CROWD)
    # Bonkara holding players.daX 2.5 s at a time with 50 ms between.
    host = LockTaker(shared.lock_path, hold=HOST_HOLD, gap=HOST_GAP)
    saves = float("nan")
    try:
        host.start()
        _, saves = together.visit(nodes, range(1, CROWD + 1), failures)
    except threading.BrokenBarrierError:
        failures.append("a visit never reached the lobby")
    finally:
        together.abort()
        host.let_go()
        nodes.kill()
    codes, _ = nodes.check(failures)
    named = by_name(shared.players(), failures)
    exact = check_callers(named, range(1, CROWD + 1), failures)
    if saves > 30 + HOST_HOLD:
        failures.append(f"the saves took {saves:.1f} s")
    check_left_over(shared, failures)
    shared.remove()
    return (f"{codes.count(1)} of {CROWD} exit 1, {exact} exact, all saved {saves:.1f} s after they left; "
            f"the host took the lock {host.holds} times")


def main():
    passed = [run() for run in (host_rewrites, stale_locks, stopped_holder, host_moves_records,
                                million_records, host_keeps_the_lock)]
    print_table("Many nodes on one players.dat", ["scenario", "expected", "observed", "time", "pass"], SUMMARY)
    sys.exit(0 if all(passed) else 1)


if __name__ == "__main__":
    main()
