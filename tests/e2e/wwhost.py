"""One host directory shared by many nodes, and the host game beside them.

Builds on serial_caller: its Door runs the module for one seat here. A seat
is a node with a current directory of its own (node files are opened by
bare name), all seats sharing the host directory and the module directory.
HostGame plays Bonkara's part on players.dat under the same lock-file
convention as the module. The caller's script answers every pause, types a
disease into the elevator's list when the ride comes, and walks the given
lobby commands, so a seed that draws the elevator or Dr. Hammer's
interjection does not upset it.
"""

import concurrent.futures
import errno
import os
import shutil
import sys
import tempfile
import threading
import time

from serial_caller import RECORD, STEP_SECONDS, Failure, check, crlf_lines, record

PAUSE = "<HiTaNyKeY>"
STALE_LOCK_SECONDS = 3.0  # the host game breaks a lock older than this


def lobby(s):
    return "Location: lobby" in s and "Your command?" in s and "Name....." not in s


def to_the_lobby(door):
    """Answers the version line's and the intro's pauses and waits for the lobby."""
    door.pause_key("the version line")
    door.pause_key("the intro")
    door.wait_for("the lobby", lobby)


def caller_record(index, health="80"):
    return record(dict(
        Name=f"P{index:02d}", Bux=str(1000 + index), Sex="F" if index % 2 else "M",
        Awake="Y", Stage="B", Weapon="C", Armour="B", Health=health,
        Experience=str(500 * index), Level="5", ShadowFights="12", UserBattles="1"))


def host_record(index, version):
    return record(dict(Name=f"H{index:02d}", Bux=str(version), Sex="M", Awake="Y",
                       Health="50", Level="3", ShadowFights="7"))


class Seat:
    """One node of the shared host: what serial_caller.Door expects of a node."""

    def __init__(self, host, number, caller, driver):
        self.node = str(number)
        self.host = host.host
        self.module = host.module
        self.root = os.path.join(host.root, f"node{number}")
        self.nodedir = self.root
        self.caller = caller
        self.driver = driver
        os.mkdir(self.nodedir)

    def write_node_files(self, minutes=30, port="1"):
        def put(name, data):
            with open(os.path.join(self.nodedir, name), "wb") as f:
                f.write(data)
        put("timeleft." + self.node, crlf_lines([str(minutes)]))
        put("bonkara." + self.node, crlf_lines(["Test BBS", "Sysop", "1", "ANSI", "0"]))
        put("modem." + self.node, crlf_lines(
            [self.caller, port, "0", "COM1", "8N1", "ATZ", "38400", "locked", self.driver]))

    def timeleft(self):
        path = os.path.join(self.nodedir, "timeleft." + self.node)
        return open(path, "rb").read() if os.path.exists(path) else None


class SharedHost:
    """A scratch host directory with callers P01.. and host-only players H..,
    or, given records (bytes), that players.dat instead."""

    def __init__(self, source, callers, host_players=0, records=None):
        self.root = tempfile.mkdtemp(prefix="ww-host-")
        self.host = os.path.join(self.root, "host")
        self.module = os.path.join(self.root, "module")
        os.mkdir(self.host)
        os.mkdir(self.module)
        for name in ("zot2.PHE", "zot2.she"):
            shutil.copy(os.path.join(source, "module", name), self.module)
        self.callers = callers
        if records is None:
            records = b"".join([caller_record(i) for i in range(1, callers + 1)] +
                               [host_record(i, 0) for i in range(callers + 1, callers + host_players + 1)])
        self.players_path = os.path.join(self.host, "players.dat")
        self.lock_path = os.path.join(self.host, "players.daX")
        with open(self.players_path, "wb") as f:
            f.write(records)
        names = [f"Caller {i:02d} ~P{i:02d}" for i in range(1, callers + 1)]
        with open(os.path.join(self.host, "namelist.dat"), "wb") as f:
            f.write(crlf_lines(names))

    def seat(self, number, driver):
        return Seat(self, number, f"Caller {number:02d}", driver)

    def players(self):
        data = open(self.players_path, "rb").read()
        return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]

    def leftovers(self, allowed_host=("players.dat", "namelist.dat"),
                  allowed_module=("zot2.PHE", "zot2.she")):
        """Files in the host and module directories that should not be there."""
        extra = [f"host/{n}" for n in os.listdir(self.host) if n not in allowed_host]
        extra += [f"module/{n}" for n in os.listdir(self.module) if n not in allowed_module]
        return sorted(extra)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def create_lock(path):
    """Takes the lock file path as Bonkara does, by an exclusive create;
    False while another holds it."""
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        return True
    except FileExistsError:
        return False


class HostGame:
    """Bonkara's side of players.dat: the same lock file, records in place."""

    def __init__(self, shared):
        self.players_path = shared.players_path
        self.lock_path = shared.lock_path
        self.broken = 0

    def lock(self, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if create_lock(self.lock_path):
                return
            try:
                if time.time() - os.stat(self.lock_path).st_mtime > STALE_LOCK_SECONDS:
                    os.unlink(self.lock_path)
                    self.broken += 1
                    continue
            except OSError as e:
                if e.errno != errno.ENOENT:
                    raise
            time.sleep(0.002)
        raise Failure("the host game never got the lock of players.dat")

    def unlock(self):
        try:
            os.unlink(self.lock_path)
        except FileNotFoundError:
            pass

    def edit(self, change):
        """Rewrites players.dat whole under the lock: records = change(records),
        as the host game does when it adds players or compacts the file."""
        self.lock()
        try:
            with open(self.players_path, "r+b") as f:
                data = f.read()
                records = change([data[i:i + RECORD] for i in range(0, len(data), RECORD)])
                f.seek(0)
                f.write(b"".join(records))
                f.truncate()
        finally:
            self.unlock()

    def rewrite(self, index, raw, hold_seconds=0.0):
        """Writes record index (from 0) in place under the lock."""
        self.lock()
        try:
            fd = os.open(self.players_path, os.O_WRONLY)
            try:
                check(os.pwrite(fd, raw, index * RECORD) == RECORD, "short write by the host")
            finally:
                os.close(fd)
            if hold_seconds:
                time.sleep(hold_seconds)
        finally:
            self.unlock()


class LockTaker(threading.Thread):
    """The host game taking the lock file again every hold seconds until
    stopped. With a gap, it lets go, waits gap seconds and takes it again as
    Bonkara does (an exclusive create, tried every millisecond while another
    holds it); without one, each new hold is a new file moved over the old.
    Counts its holds, and those that were not its own when it let go (a live
    lock broken), and notes how soon after a release of its the lock was
    taken."""

    def __init__(self, lock, hold, gap=None):
        super().__init__(daemon=True)
        self.lock, self.hold, self.gap = lock, hold, gap
        self.stop = threading.Event()
        self.holds = 0
        self.broken = 0
        self.handovers = []  # seconds from a release to the next take by another
        self.held = None

    def take(self):
        while not self.stop.is_set():
            if create_lock(self.lock):
                self.took()
                return True
            time.sleep(0.001)
        return False

    def took(self):
        info = os.lstat(self.lock)
        self.held = info.st_ino, info.st_mtime_ns
        self.holds += 1

    def mine(self):
        try:
            info = os.lstat(self.lock)
        except FileNotFoundError:
            return False
        return (info.st_ino, info.st_mtime_ns) == self.held

    def run(self):
        if not self.take():
            return
        while not self.stop.wait(self.hold):
            if not self.mine():
                self.broken += 1
            if self.gap is None:
                fresh = self.lock + ".next"
                check(create_lock(fresh), f"{fresh} was there already")
                os.rename(fresh, self.lock)
                self.took()
                continue
            self.watch_the_gap()
            if not self.take():
                return

    def watch_the_gap(self):
        """Lets go for the gap, looking all the while for another's take."""
        released = time.monotonic()
        os.unlink(self.lock)
        while time.monotonic() < released + self.gap:
            if os.path.lexists(self.lock):
                self.handovers.append(time.monotonic() - released)
                break
        time.sleep(max(0.0, released + self.gap - time.monotonic()))

    def let_go(self):
        self.stop.set()
        self.join(timeout=10)
        if self.mine():
            os.unlink(self.lock)


def stray_processes(root):
    """Process ids whose command line names something under root."""
    found = []
    needle = root.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if needle in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def answer_until(door, done, what, seconds=STEP_SECONDS * 4, elevator_entry="flu"):
    """Answers pauses and the elevator's list until done(screen) holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        screen, line = door.text(), door.cursor_line()
        if done(screen):
            return
        if PAUSE in line:
            door.pause_key(f"a pause before {what}")
            continue
        if "riding the elevato" in screen and line.strip() == ":":
            door.elevator_rides = getattr(door, "elevator_rides", 0) + 1
            door.send(elevator_entry + "\r")
            door.wait_for("the end of the elevator", lambda s: "riding the elevato" not in s)
            continue
        if not door.pump(0.05) and door.proc.poll() is not None:
            break
    check(done(door.text()), f"waiting for {what}: not on the caller's screen")


def lobby_turns(door, commands):
    """From the start of the visit, plays each lobby command and returns to the lobby."""
    answer_until(door, lobby, "the lobby")
    for n, key in enumerate(commands, 1):
        door.send(key)
        door.wait_for(f"lobby command {key} ({n}) taken", lambda s: not lobby(s))
        answer_until(door, lobby, f"the lobby after command {key} ({n})")


def leave(door):
    """Leaves the lobby and answers every pause until the door closes the line."""
    door.send("*")
    door.wait_for("the goodbye", lambda s: "Location: bye" in s)
    deadline = time.monotonic() + STEP_SECONDS
    while time.monotonic() < deadline:
        if PAUSE in door.cursor_line():
            door.send(" ")
            door.wait_for("the goodbye pause gone", lambda s: PAUSE not in door.cursor_line())
        if not door.pump(0.05):
            return
    raise Failure("the line stayed open after the goodbye")


def walk_to_critters(door):
    """From the lobby down the slides to the critter room's menu."""
    keys = {"funslide": "U", "upslide": "U", "topslide": "A", "bottomslide": "P"}
    door.send("P")
    for _ in range(40):  # the up slide sends a caller up only every other time
        mark = len(door.received)
        answer_until(door, lambda s: "Your command?" in s and b"command?" in door.received[mark:],
                     "a slide's menu")
        here = next((k for k in list(keys) + ["critters"] if f"Location: {k}" in door.text()), None)
        check(here is not None, "lost on the slides")
        if here == "critters":
            return
        door.send(keys[here])
        door.wait_for("the key taken", lambda s: len(door.received) > mark)
    raise Failure("never reached the critter room")


def check_timeleft_file(node, data, minutes):
    """data, what timeleft.node holds (None: no such file), is what the door
    writes at the end of a visit that had minutes."""
    check(data is not None, f"timeleft.{node} was not written")
    lines = data.split(b"\r\n")
    check(len(lines) == 3 and lines[1] == b" 0" and lines[2] == b"",
          f"timeleft.{node} is not two CR LF lines: {data!r}")
    check(lines[0].isdigit() and minutes - 1 <= int(lines[0]) <= minutes,
          f"timeleft.{node} says {lines[0]!r} of {minutes}")


def check_timeleft(seat, minutes):
    check_timeleft_file(seat.node, seat.timeleft(), minutes)


def result_row(name, run, cells=1):
    """The cells of a table row that run() returns (cells of them), and
    "yes"; when run fails or breaks, "-" in all but the last, what went
    wrong in that, and "NO", the failure printed whole."""
    try:
        return [*run(), "yes"]
    except Failure as failure:
        print(f"FAIL {name}: {failure}", file=sys.stderr)
        said = f"FAILED: {str(failure).splitlines()[0][:70]}"
    except Exception as error:  # a broken case must not hide the others
        print(f"ERROR {name}: {error!r}", file=sys.stderr)
        said = f"ERROR: {error!r}"[:80]
    return ["-"] * (cells - 1) + [said, "NO"]


def case(rows, name, expected):
    """A decorator: the case becomes a call that appends its row to rows (in
    the order the cases start, whenever each ends) and fills it with what
    the case returned, the time it took and whether it passed."""
    def wrap(run):
        def go():
            started = time.monotonic()
            row = [name, expected]
            rows.append(row)
            observed, passed = result_row(name, lambda: [run()])
            row += [observed, f"{time.monotonic() - started:.0f} s", passed]
        go.__name__ = run.__name__
        return go
    return wrap


def side_by_side(calls, workers):
    """What each of calls() gives, run workers at a time; none may take
    more than 280 s."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return [future.result(timeout=280) for future in [pool.submit(call) for call in calls]]


def report(title, header, rows):
    """Prints the table of rows and exits: 0 when there are rows and every
    one passed (its last cell "yes")."""
    print_table(title, header, rows)
    sys.exit(0 if rows and all(row[-1] == "yes" for row in rows) else 1)


def print_table(title, header, rows):
    cells = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    print(title)
    for n, row in enumerate(cells):
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
        if n == 0:
            print("-+-".join("-" * w for w in widths))
    print(flush=True)
