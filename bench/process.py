#!/usr/bin/python3
"""Measures whole door processes serving a caller on a loopback line.

Each door is build/zot2 started the way Bonkara starts it for a serial
node: node number, host directory and module directory as arguments, no
terminal, port 1 a TCP socket on 127.0.0.1 (WARDWHISTLE_COM1=listen:PORT),
scratch node files and host files from tests/e2e/serial_caller.py.

1. Start to first byte: from just before the process is started to the
   first byte the connected caller receives (the caller connects as soon as
   the port listens, retrying every millisecond).
2. Idle CPU: utime + stime from /proc/<pid>/stat (and the scheduler's
   nanoseconds from /proc/<pid>/schedstat) over ten seconds at the lobby
   prompt, the caller connected and silent.
3. Key echo: a key the lobby rejects ("Z") is echoed back in green and the
   prompt comes again; from the send to the first byte of the reply.
4. Display text: "?" at the lobby prompt shows the lobby's section again;
   its bytes over the time from the send to the end of the next prompt.
5. Peak memory of a visit: VmHWM from /proc/<pid>/status at the goodbye's
   key prompt (the record already saved), and ru_maxrss from wait4() after
   the exit; once with the two-record players.dat, once with 100,000
   records and the caller's the last.

Prints one JSON object; with --text, lines for people instead.
Usage: process.py <release build>/zot2 <source dir> [--text]
"""

import json
import os
import select
import signal
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from serial_caller import Door, Node, record  # noqa: E402

PROMPT_END = b"\x1b[1;33m] "  # the closing bracket of "Your command?  [...] "
STEP = 30  # seconds: a bound for anything one step waits for


def percentile(values, p):
    ordered = sorted(values)
    index = max(0, min(len(ordered) - 1, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[index]


def summary(values, digits=3):
    return {"median": round(statistics.median(values), digits),
            "p99": round(percentile(values, 99), digits),
            "min": round(min(values), digits), "max": round(max(values), digits),
            "count": len(values)}


def proc_cpu(pid):
    """(utime + stime in seconds, scheduler run time in seconds)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            run = int(f.read().split()[0]) / 1e9
    except OSError:
        run = ticks
    return ticks, run


def proc_status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def wait_bytes(door, marker, start, seconds=STEP):
    deadline = time.monotonic() + seconds
    while marker not in door.received[start:]:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{marker!r} never arrived")
        if not door.pump(0.5) and door.proc.poll() is not None:
            raise RuntimeError(f"the door ended ({door.proc.returncode}) waiting for {marker!r}")
    return time.monotonic()


def first_reply(door, seconds=STEP):
    """Time the next bytes arrive on the caller's socket."""
    ready, _, _ = select.select([door.sock], [], [], seconds)
    got = time.monotonic()
    if not ready:
        raise RuntimeError("no reply")
    data = door.sock.recv(65536)
    if not data:
        raise RuntimeError("the line closed")
    door.received += data
    door.stream.feed(data.decode("cp437"))
    return got


def to_lobby(door):
    door.pause_key("the version line")
    door.pause_key("the intro")
    wait_bytes(door, PROMPT_END, 0)
    time.sleep(0.3)
    door.pump(0.05)


def start_to_first_byte(zot2, source, runs):
    times, listens = [], []
    for _ in range(runs):
        node = Node(source)
        node.node_files(minutes=60)
        door = None
        try:
            started = time.monotonic()
            door = Door(zot2, node)
            deadline = started + STEP
            while True:
                if door.proc.poll() is not None:
                    raise RuntimeError(f"the door ended ({door.proc.returncode}): {door.output()}")
                s = socket.socket()
                try:
                    s.connect(("127.0.0.1", door.port))
                    break
                except OSError:
                    s.close()
                    if time.monotonic() > deadline:
                        raise RuntimeError("the door never listened")
                    time.sleep(0.001)
            listening = time.monotonic()
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            door.sock = s
            got = first_reply(door)
            times.append((got - started) * 1000)
            listens.append((listening - started) * 1000)
        finally:
            if door is not None:
                door.kill()
            node.remove()
    return {"first_byte_ms": summary(times), "connected_ms": summary(listens)}


def at_the_prompt(zot2, source, idle_seconds, keys, sections):
    node = Node(source)
    node.node_files(minutes=60)
    door = Door(zot2, node)
    out = {}
    try:
        door.connect()
        to_lobby(door)
        pid = door.proc.pid

        ticks0, run0 = proc_cpu(pid)
        t0 = time.monotonic()
        while time.monotonic() - t0 < idle_seconds:
            door.pump(0.5)
        ticks1, run1 = proc_cpu(pid)
        wall = time.monotonic() - t0
        out["idle"] = {"seconds": round(wall, 2),
                       "cpu_ms_stat": round((ticks1 - ticks0) * 1000, 1),
                       "cpu_ms_schedstat": round((run1 - run0) * 1000, 2),
                       "percent_of_core": round(100 * (run1 - run0) / wall, 4)}

        echoes, green = [], 0
        for _ in range(keys):
            start = len(door.received)
            sent = time.monotonic()
            door.send("Z")
            got = first_reply(door)
            echoes.append((got - sent) * 1000)
            if b"\x1b[0;32mZ" in door.received[start:]:
                green += 1
            wait_bytes(door, PROMPT_END, start)
        out["echo_ms"] = summary(echoes)
        out["echo_ms"]["echoed"] = green

        rates, sizes, spans = [], [], []
        for _ in range(sections):
            start = len(door.received)
            sent = time.monotonic()
            door.send("?")
            got = wait_bytes(door, PROMPT_END, start)
            size = len(door.received) - start
            sizes.append(size)
            spans.append((got - sent) * 1000)
            rates.append(size / (got - sent))
        out["section"] = {"bytes": int(statistics.median(sizes)),
                          "bytes_per_s": summary(rates, 0),
                          "ms": summary(spans)}
        out["at_prompt_vmhwm_kb"] = proc_status_kb(pid, "VmHWM")
    finally:
        door.kill()
        node.remove()
    return out


def visit_memory(zot2, source, records):
    """A visit to its end: version line, intro, lobby, leave, goodbye."""
    node = Node(source)
    node.node_files(minutes=60)
    if records > 2:
        path = os.path.join(node.host, "players.dat")
        other = record(dict(Name="OTTO", Bux="1", Sex="M", Awake="Y", Health="7", Level="1"))
        with open(path, "wb") as f:
            for _ in range(records - 1):
                f.write(other)
            f.write(record(node.character))
    door = Door(zot2, node)
    try:
        door.connect()
        to_lobby(door)
        door.send("*")
        door.wait_prompt("the goodbye", "<HiTaNyKeY>")
        pid = door.proc.pid
        hwm = proc_status_kb(pid, "VmHWM")
        door.send(" ")
        deadline = time.monotonic() + STEP
        while True:
            done, status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                door.proc.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the visit did not end")
            door.pump(0.02)
        saved = node.players()[-1]
        return {"records": records, "exit_code": door.proc.returncode,
                "vmhwm_kb": hwm, "maxrss_kb": usage.ru_maxrss,
                "caller_record_last": saved[:4] == b"NORA"}
    finally:
        door.kill()
        node.remove()


def main():
    zot2, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # A lost child must never outlive the measurement.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    result = {"start": start_to_first_byte(zot2, source, 20)}
    result.update(at_the_prompt(zot2, source, 10, 200, 20))
    result["visit"] = [visit_memory(zot2, source, 2), visit_memory(zot2, source, 100000)]
    if "--text" in sys.argv:
        for key, value in result.items():
            print(f"{key}: {value}")
    else:
        print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
