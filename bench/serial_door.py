#!/usr/bin/python3
"""Measures a whole door process serving a caller on a loopback line.

1. CPU used by the door over ten seconds of waiting at the lobby prompt.
2. Echo time of a key: from the caller's send to the echoed key arriving
   (a key the lobby rejects, so it is echoed and the prompt comes again).
3. Bytes per second of a full display section: "?" at the lobby prompt
   shows the lobby's section again; from the send to the next prompt.

Usage: serial_door.py <release build>/zot2 <source dir> [uart|fossil]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from serial_caller import Door, Node  # noqa: E402

PROMPT_END = b"\x1b[1;33m] "  # the closing bracket of "Your command?  [...] "


def cpu_seconds(pid):
    """CPU time of the process so far, from the scheduler's nanoseconds."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except OSError:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_bytes(door, marker, start, seconds=30):
    deadline = time.monotonic() + seconds
    while marker not in door.received[start:]:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{marker!r} never arrived")
        door.pump(0.5)
    return time.monotonic()


def main():
    zot2, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    driver = "fossil" if len(sys.argv) > 3 and sys.argv[3] == "fossil" else "0"
    node = Node(source)
    node.node_files(driver=driver, minutes=60)
    door = Door(zot2, node)
    try:
        door.connect()
        door.pause_key("the version line")
        door.pause_key("the intro")
        wait_bytes(door, PROMPT_END, 0)
        time.sleep(0.5)
        door.pump(0.1)

        before = cpu_seconds(door.proc.pid)
        t0 = time.monotonic()
        while time.monotonic() - t0 < 10:
            door.pump(0.5)
        cpu = cpu_seconds(door.proc.pid) - before
        wall = time.monotonic() - t0
        print(f"idle at a prompt: {cpu * 1000:.1f} ms CPU in {wall:.1f} s "
              f"({100 * cpu / wall:.3f} % of one core)")

        echoes = []
        for _ in range(50):
            start = len(door.received)
            sent = time.monotonic()
            door.send("Z")
            got = wait_bytes(door, b"Z", start)
            echoes.append((got - sent) * 1000)
            wait_bytes(door, PROMPT_END, start)
        echoes.sort()
        print(f"key echo over loopback (50 keys): median {statistics.median(echoes):.2f} ms, "
              f"p95 {echoes[int(len(echoes) * 0.95) - 1]:.2f} ms, max {echoes[-1]:.2f} ms, "
              f"min {echoes[0]:.2f} ms")

        rates = []
        sizes = []
        for _ in range(10):
            start = len(door.received)
            sent = time.monotonic()
            door.send("?")
            got = wait_bytes(door, PROMPT_END, start)
            size = len(door.received) - start
            sizes.append(size)
            rates.append(size / (got - sent))
        print(f"lobby section to the caller: {statistics.median(sizes)} bytes, "
              f"median {statistics.median(rates):,.0f} bytes/s "
              f"(min {min(rates):,.0f}, max {max(rates):,.0f})")
    finally:
        door.kill()
        node.remove()


if __name__ == "__main__":
    main()
