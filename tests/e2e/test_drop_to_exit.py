#!/usr/bin/python3
"""From the end of a visit to the program's exit, at the worst places.

The caller hangs up (or the sysop ejects him) in a pause inside an event,
a delay, a line prompt, a yes/no question, the race, the high-card game,
the dice and the chat (tests/e2e/drops.py has the places). Each visit must
end with exit code 1, timeleft.1 written and the record as it should be;
the time from the end to the exit is printed and held to a generous limit
only (bench/drop_to_exit.py measures it).

Usage: test_drop_to_exit.py <build>/zot2 <source dir>
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from drops import EXIT_LIMIT, PLACES, run_place  # noqa: E402
from serial_caller import frozen_program  # noqa: E402
from wwhost import report, result_row, side_by_side  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])


def attempt(name, place, options):
    def cells():
        seconds, what = run_place(ZOT2, SOURCE, place, options)
        return f"{seconds * 1000:.0f} ms", what
    return result_row(name, cells, 2)


def main():
    # The visits share nothing but the program: they run side by side.
    rows = side_by_side([lambda name=name, place=place, options=options: [name, *attempt(name, place, options)]
                         for name, place, options in PLACES], 5)
    report(f"End of the visit to exit (limit {EXIT_LIMIT:.0f} s)", ["place", "to exit", "afterwards", "pass"], rows)


if __name__ == "__main__":
    main()
