#!/usr/bin/python3
"""Measures whole door processes serving a caller on a loopback line, and
the baselines beside them in the same run.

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
   prompt comes again; from the send to the arrival of the echoed Z (the
   colour sequences before it included).
4. Display text: "?" at the lobby prompt shows the lobby's section again;
   its bytes over the time from the send to the read that ends the next
   prompt.
5. Peak memory of a visit: VmHWM from /proc/<pid>/status at the goodbye's
   key prompt (the record already saved), and ru_maxrss from wait4() after
   the exit; once with the two-record players.dat, once with 100,000
   records and the caller's the last.
6. Sixteen idle nodes: sixteen doors at the lobby prompt at once, their
   CPU together over ten seconds.
7. players.dat in a whole visit: from the key that ends the version line's
   pause to the first byte of the intro (the pause's animation and the
   search lie between), wall time and the door's CPU time, with 1,000,000
   records and the caller's the last, and with two.
Baselines, measured the same way in the same run: the start of a trivial
C++ program linked as zot2 is (bench/baseline_first_byte.cpp), the echo of
a plain C echo server (bench/baseline_echo_server.c) and the same server
answering "?" with as many bytes as the section's, and, when dosbox is
installed, Debian's DOSBox idle at its own prompt (cycles=max and auto).

Prints one JSON object; with --text, lines for people instead.
Usage: process.py <release build>/zot2 <source dir> [--text]
"""

import contextlib
import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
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


# Both echo loops rest this long before each key, so that the door and the
# baseline server are woken from the same kind of sleep (a key after a
# longer rest meets a CPU in a deeper idle state on either side).
KEY_REST = 0.005


# The echo loops run the client and the server under test on two fixed
# CPUs, the same two for the door and the baseline: a wake-up across the
# machine's caches costs more than one next door, and the scheduler would
# otherwise choose differently from run to run.
CLIENT_CPU, SERVER_CPU = 0, 1
ALL_CPUS = os.sched_getaffinity(0)


def pin(pid, cpu):
    try:
        os.sched_setaffinity(pid, {cpu})
    except OSError:
        pass  # fewer CPUs than that: left to the scheduler


def reply_times(sock, key, count, complete, after_reply, rest=0.0):
    """Sends key count times, each after rest seconds; for each, (the time
    from the send to the read that completed the reply, in ms, the reply's
    bytes), complete(reply) saying when it is whole. after_reply(reply)
    runs off the clock."""
    results = []
    for _ in range(count):
        time.sleep(rest)
        sent = time.monotonic()
        sock.sendall(key)
        reply = b""
        while not complete(reply):
            ready, _, _ = select.select([sock], [], [], STEP)
            got = time.monotonic()
            if not ready:
                raise RuntimeError("no reply")
            data = sock.recv(65536)
            if not data:
                raise RuntimeError("the line closed")
            reply += data
        results.append(((got - sent) * 1000, len(reply)))
        after_reply(reply)
    return results


def echo_times(sock, keys, after_reply):
    """Sends "Z" keys times; the time from the send to the read that brings
    the Z back. The door sends its colour sequences first, often in a read
    of their own: the clock runs on through them to the echoed key."""
    return [ms for ms, _ in reply_times(sock, b"Z", keys, lambda r: b"Z" in r, after_reply, KEY_REST)]


def section_summary(results):
    """The display-text figures of reply_times' results."""
    return {"bytes": int(statistics.median(size for _, size in results)),
            "bytes_per_s": summary([size / (ms / 1000) for ms, size in results], 0),
            "ms": summary([ms for ms, _ in results])}


@contextlib.contextmanager
def baseline_server(build, *args):
    """bench/baseline_echo_server started with args; yields the caller's socket."""
    server = subprocess.Popen([os.path.join(build, "baseline_echo_server"), "0", *args],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        with socket.create_connection(("127.0.0.1", port), timeout=STEP) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            yield server, sock
    finally:
        server.kill()
        server.wait()


def echo_server_baseline(build, keys):
    with baseline_server(build) as (server, sock):
        pin(server.pid, SERVER_CPU)
        pin(0, CLIENT_CPU)
        times = echo_times(sock, keys, lambda data: None)
        os.sched_setaffinity(0, ALL_CPUS)
        return summary(times)


def section_baseline(build, size, sections):
    """The display-text loop against the baseline server answering each key
    with size bytes."""
    with baseline_server(build, str(size)) as (_, sock):
        return section_summary(reply_times(sock, b"?", sections, lambda r: len(r) >= size,
                                           lambda data: None))


def to_lobby(door):
    door.pause_key("the version line")
    door.pause_key("the intro")
    wait_bytes(door, PROMPT_END, 0)
    time.sleep(0.3)
    door.pump(0.05)


def starts_side_by_side(zot2, baseline, source, runs):
    """Starts of zot2 and of the baseline taken in turns, one of each at a
    time, so that both meet the machine in the same state."""
    mine, theirs = [], []
    for _ in range(runs):
        mine.append(start_to_first_byte(zot2, source, 1))
        theirs.append(start_to_first_byte(baseline, source, 1))

    def merged(results):
        return {key: summary([r[key]["median"] for r in results]) for key in results[0]}

    return merged(mine), merged(theirs)


def start_to_first_byte(zot2, source, runs):
    """zot2 may also be the baseline, which takes the same setting."""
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
                    time.sleep(0.0001)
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


def at_the_prompt(zot2, source, idle_seconds, keys, sections, driver="0"):
    node = Node(source)
    node.node_files(minutes=60, driver=driver)
    door = Door(zot2, node)
    out = {}
    try:
        door.connect()
        to_lobby(door)
        pid = door.proc.pid

        if idle_seconds > 0:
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

        def shown(data):
            door.received += data
            door.feed(data)

        green = 0

        def rest_of_reply(data):
            nonlocal green
            start = len(door.received)
            shown(data)
            if b"\x1b[0;32mZ" in door.received[start:]:
                green += 1
            wait_bytes(door, PROMPT_END, start)

        if keys > 0:
            pin(pid, SERVER_CPU)
            pin(0, CLIENT_CPU)
            out["echo_ms"] = summary(echo_times(door.sock, keys, rest_of_reply))
            os.sched_setaffinity(0, ALL_CPUS)
            out["echo_ms"]["echoed"] = green

        out["section"] = section_summary(reply_times(
            door.sock, b"?", sections, lambda r: PROMPT_END in r, shown))
        out["at_prompt_vmhwm_kb"] = proc_status_kb(pid, "VmHWM")
    finally:
        door.kill()
        node.remove()
    return out


def sections_only(zot2, source, sections, driver):
    """The display-text measure alone, for the FOSSIL driver."""
    return at_the_prompt(zot2, source, 0, 0, sections, driver)["section"]


def idle_nodes(zot2, source, count, seconds):
    """count doors at the lobby prompt at once; their CPU together."""
    nodes, doors = [], []
    try:
        for _ in range(count):
            node = Node(source)
            node.node_files(minutes=60)
            nodes.append(node)
            doors.append(Door(zot2, node))
        for door in doors:
            door.connect()
            to_lobby(door)
        time.sleep(0.5)
        for door in doors:
            door.pump(0.01)
        before = [proc_cpu(d.proc.pid)[1] for d in doors]
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            for door in doors:
                door.pump(0.02)
        wall = time.monotonic() - t0
        after = [proc_cpu(d.proc.pid)[1] for d in doors]
        cpu = sum(a - b for a, b in zip(after, before))
        return {"nodes": count, "seconds": round(wall, 2), "cpu_ms": round(cpu * 1000, 2),
                "percent_of_core": round(100 * cpu / wall, 4)}
    finally:
        for door in doors:
            door.kill()
        for node in nodes:
            node.remove()


def players_file(node, records):
    """players.dat of records records, the caller's the last."""
    path = os.path.join(node.host, "players.dat")
    other = record(dict(Name="OTTO", Bux="1", Sex="M", Awake="Y", Health="7", Level="1"))
    block = other * 10000
    with open(path, "wb") as f:
        left = records - 1
        while left >= 10000:
            f.write(block)
            left -= 10000
        f.write(other * left)
        f.write(record(node.character))


def key_to_intro(zot2, source, records, runs):
    """From the key ending the version line's pause to the intro's first byte."""
    node = Node(source)
    node.node_files(minutes=60)
    if records > 2:
        players_file(node, records)
    times, cpu = [], []
    try:
        for _ in range(runs):
            door = Door(zot2, node)
            try:
                door.connect()
                door.wait_prompt("the version line", "<HiTaNyKeY>")
                start = len(door.received)
                _, run0 = proc_cpu(door.proc.pid)
                sent = time.monotonic()
                door.send(" ")
                while b"\x1b[2J" not in door.received[start:]:
                    got = first_reply(door)
                _, run1 = proc_cpu(door.proc.pid)
                times.append((got - sent) * 1000)
                cpu.append((run1 - run0) * 1000)
            finally:
                door.kill()
    finally:
        node.remove()
    return {"wall_ms": summary(times), "cpu_ms": summary(cpu)}


DOSBOX_CONF = """[sdl]
output=surface
[cpu]
cycles={cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
"""


def dosbox_idle(cycles, seconds):
    """Debian's DOSBox idle at its own prompt; None without dosbox."""
    dosbox = shutil.which("dosbox")
    if dosbox is None:
        return None
    root = tempfile.mkdtemp(prefix="ww-dosbox-")
    conf = os.path.join(root, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF.format(cycles=cycles))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=root)
    proc = subprocess.Popen([dosbox, "-conf", conf], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        if proc.poll() is not None:
            return None
        _, run0 = proc_cpu(proc.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        _, run1 = proc_cpu(proc.pid)
        wall = time.monotonic() - t0
        return {"cycles": cycles, "seconds": round(wall, 2),
                "percent_of_core": round(100 * (run1 - run0) / wall, 3)}
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


def visit_memory(zot2, source, records):
    """A visit to its end: version line, intro, lobby, leave, goodbye."""
    node = Node(source)
    node.node_files(minutes=60)
    if records > 2:
        players_file(node, records)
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
    build = os.path.dirname(zot2)
    # A lost child must never outlive the measurement.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    start, start_baseline = starts_side_by_side(
        zot2, os.path.join(build, "baseline_first_byte"), source, 20)
    result = {"start": start, "start_baseline": start_baseline}
    result.update(at_the_prompt(zot2, source, 10, 200, 20))
    result["echo_baseline_ms"] = echo_server_baseline(build, 200)
    result["section_baseline"] = section_baseline(build, result["section"]["bytes"], 20)
    result["section_fossil"] = sections_only(zot2, source, 20, "fossil")
    result["idle16"] = idle_nodes(zot2, source, 16, 10)
    result["dosbox"] = [d for d in (dosbox_idle("max", 10), dosbox_idle("auto", 10)) if d]
    result["key_to_intro"] = {"records_2": key_to_intro(zot2, source, 2, 5),
                              "records_1000000": key_to_intro(zot2, source, 1000000, 5)}
    result["visit"] = [visit_memory(zot2, source, 2), visit_memory(zot2, source, 100000)]
    if "--text" in sys.argv:
        for key, value in result.items():
            print(f"{key}: {value}")
    else:
        print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
