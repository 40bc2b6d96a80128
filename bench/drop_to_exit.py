#!/usr/bin/python3
"""Measures the time from the end of a visit to the program's exit.

Each place of tests/e2e/drops.py (a pause inside an event, a delay, a line
prompt, a yes/no question, the race, the high-card game, the dice, the
chat, the sysop's eject) is run several times: a fresh zot2 on a scratch
node, the caller on a loopback line (WARDWHISTLE_COM1=listen:PORT), walked
to the place; the clock starts when the caller closes his socket (for the
eject: when the sysop's F10 is written to the node's console) and stops
when waitpid() sees the process gone. Every run also checks the exit code,
timeleft.1 and the saved record. Seeds vary from run to run, so the games
take different courses.

Prints a table per place and, last, the row for bench/README.md:
"drop-to-exit, worst place"; with --json PATH it also writes the figures
there (scripts/bench builds its row from them).

Usage: drop_to_exit.py <release build>/zot2 <source dir> [--runs N, 1 to 10] [--json PATH]
"""

import argparse
import json
import os
import statistics
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from drops import HIGH_CARD_BUX, PLACES, run_place  # noqa: E402
from wwhost import print_table  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zot2")
    parser.add_argument("source")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--json")
    args = parser.parse_args()
    if not 1 <= args.runs <= len(HIGH_CARD_BUX):
        # Run n has seed n; the high-card game's check knows the outcome of these.
        parser.error(f"--runs must be 1 to {len(HIGH_CARD_BUX)}")
    zot2, source = os.path.abspath(args.zot2), os.path.abspath(args.source)

    rows, figures = [], []
    for name, place, options in PLACES:
        times = []
        for run in range(args.runs):
            seconds, _ = run_place(zot2, source, place, options, seed=str(run + 1))
            times.append(seconds * 1000)
        median, top = statistics.median(times), max(times)
        rows.append([name, f"{median:.0f} ms", f"{top:.0f} ms", f"{min(times):.0f} ms"])
        figures.append((top, median, name))
    print_table(f"End of the visit to exit ({args.runs} runs a place)",
                ["place", "median", "max", "min"], rows)
    top, median, name = max(figures)
    # The eject waits its 500 ms on purpose, for the caller to read why.
    hang_up = max(f for f in figures if f[2] != "the sysop's eject")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "places": len(PLACES),
                       "worst": {"place": name, "max_ms": top, "median_ms": median},
                       "worst_hang_up": {"place": hang_up[2], "max_ms": hang_up[0], "median_ms": hang_up[1]}},
                      out)
    print(f"| drop-to-exit, worst place | {name}: max {top:.0f} ms, median {median:.0f} ms; "
          f"worst hang-up: {hang_up[2]}, max {hang_up[0]:.0f} ms, median {hang_up[1]:.0f} ms "
          f"({args.runs} runs at each of {len(PLACES)} places) | bench/drop_to_exit.py: "
          f"the caller hangs up (the sysop presses F10) at each place; from the close of the "
          f"caller's socket (the F10 written) to waitpid() seeing the exit |")


if __name__ == "__main__":
    main()
