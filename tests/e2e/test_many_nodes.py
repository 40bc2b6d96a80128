#!/usr/bin/python3
"""Sixteen nodes at once on one host directory, with the host game writing too.

Nodes 1 to 16 each run a visit on their own loopback line (half with the
UART driver, half with FOSSIL), each from its own current directory, each
caller running for the exit a different number of times (one health each,
no shadow fight). Meanwhile a stand-in for Bonkara keeps rewriting the
records of its own players 17 to 24 under the lock file. At the end every
record must hold exactly its own changes, players.dat its old size, no
lock or temporary file may be left, every visit must have ended with 1 and
written its timeleft file, and no process may be left running.

Usage: test_many_nodes.py <build>/zot2 <source dir>
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from serial_caller import Door, Failure, check, field  # noqa: E402
from wwhost import (HostGame, SharedHost, caller_record, check_timeleft, host_record,  # noqa: E402
                    leave, lobby_turns, print_table, stray_processes)

ZOT2 = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
NODES = 16
HOST_PLAYERS = 8
MINUTES = 30


def runs_of(node):
    return 1 + node % 3


def visit(door, seat, result):
    try:
        door.connect()
        lobby_turns(door, "R" * runs_of(int(seat.node)))
        leave(door)
        result["code"] = door.wait_exit()
    except Failure as failure:
        result["error"] = f"{failure}\n---- screen ----\n{door.text()}\n---- door ----\n{door.output()}"
    except Exception as error:  # a broken script must not hang the others
        result["error"] = repr(error)


def host_game_loop(game, stop, versions, errors):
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


def main():
    shared = SharedHost(SOURCE, NODES, HOST_PLAYERS)
    size_before = os.path.getsize(shared.players_path)
    seats, doors, results, threads = [], [], [], []
    game = HostGame(shared)
    versions = {i: 0 for i in range(NODES, NODES + HOST_PLAYERS)}
    stop, host_errors = threading.Event(), []
    host_thread = threading.Thread(target=host_game_loop, args=(game, stop, versions, host_errors))
    failures = []
    try:
        host_thread.start()
        for n in range(1, NODES + 1):
            seat = shared.seat(n, "0" if n % 2 else "fossil")
            seat.write_node_files(MINUTES)
            seats.append(seat)
            doors.append(Door(ZOT2, seat, seed=str(100 + n)))
            results.append({})
        for door, seat, result in zip(doors, seats, results):
            threads.append(threading.Thread(target=visit, args=(door, seat, result)))
            threads[-1].start()
        for t in threads:
            t.join(timeout=240)
            if t.is_alive():
                failures.append("a caller's script did not finish in time")
    finally:
        stop.set()
        host_thread.join(timeout=30)
        for door in doors:
            door.kill()

    after = shared.players()
    rows = []
    for n, (seat, door, result) in enumerate(zip(seats, doors, results), 1):
        expected = caller_record(n, health=str(80 - runs_of(n)))
        got = after[n - 1] if len(after) >= n else b""
        same = got == expected
        timeleft_ok = True
        try:
            check_timeleft(seat, MINUTES)
        except Failure as failure:
            timeleft_ok = False
            failures.append(str(failure))
        if "error" in result:
            failures.append(f"node {n}: {result['error']}")
        elif result.get("code") != 1:
            failures.append(f"node {n}: exit code {result.get('code')}")
        if not same:
            failures.append(f"node {n}: record P{n:02d} is {got!r}, expected {expected!r}")
        rows.append([n, "UART" if seat.driver == "0" else "FOSSIL", runs_of(n),
                     f"80 -> {field(got, 'Health') if got else '?'}", result.get("code", "-"),
                     "yes" if timeleft_ok else "no", getattr(door, "elevator_rides", 0),
                     "yes" if same else "NO"])
    for index, version in versions.items():
        expected = host_record(index + 1, version)
        same = len(after) > index and after[index] == expected
        if not same:
            failures.append(f"host player {index + 1}: record differs from version {version}")
        rows.append([index + 1, "host game", "-", f"version {version}", "-", "-", "-",
                     "yes" if same else "NO"])
    failures += host_errors
    if os.path.getsize(shared.players_path) != size_before:
        failures.append(f"players.dat is {os.path.getsize(shared.players_path)} bytes, "
                        f"was {size_before}")
    if shared.leftovers():
        failures.append(f"files left behind: {shared.leftovers()}")
    strays = stray_processes(shared.root)
    if strays:
        failures.append(f"processes still running: {strays}")
    print_table(f"{NODES} nodes and the host game on one players.dat "
                f"({sum(versions.values())} host rewrites, {game.broken} stale locks broken)",
                ["record", "writer", "runs", "health / content", "exit", "timeleft", "elevator", "exact"],
                rows)
    shared.remove()
    for failure in failures:
        print(f"FAIL {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
