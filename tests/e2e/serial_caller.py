"""A caller on a serial node, out of process.

Builds a host directory and the node files of a node whose port 1 is a
loopback socket (WARDWHISTLE_COM1=listen:PORT), starts the module the way
Bonkara would, with no terminal of its own, connects as the caller and
renders what arrives in a real terminal emulator (pyte, code page 437).
Used by the end-to-end tests and by the benchmarks in bench/.
"""

import atexit
import contextlib
import fcntl
import os
import pty
import random
import select
import shlex
import shutil
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import termios
import time

import pyte

STEP_SECONDS = 30  # generous bound for one screen to arrive
RECORD = 240

# (field, first column, width) of the players.dat fields the tests use.
LAYOUT = {
    "Name": (1, 15), "Bux": (16, 8), "Sex": (32, 1), "Awake": (38, 1),
    "Stage": (42, 1), "Marker": (56, 1), "Weapon": (57, 1), "Armour": (58, 1),
    "Health": (59, 8), "Experience": (67, 8), "Level": (75, 2),
    "ShadowFights": (87, 2), "UserBattles": (89, 1),
}


class Failure(Exception):
    pass


_FROZEN = []


def frozen_program(path):
    """A private copy of a built program, made when a test script starts and
    removed when it ends. The script starts the program many times over
    minutes; a rebuild of the build directory meanwhile (the linker writes
    the program anew, without execute bits until it is done) would make a
    start fail with a permission error, or mix two builds in one run."""
    if not _FROZEN:
        _FROZEN.append(tempfile.mkdtemp(prefix="ww-programs-"))
        atexit.register(shutil.rmtree, _FROZEN[0], True)
        os.chmod(_FROZEN[0], 0o755)  # the cases that run it as another user
    copy = os.path.join(_FROZEN[0], os.path.basename(path))
    shutil.copyfile(os.path.abspath(path), copy)
    os.chmod(copy, 0o755)
    return copy


def check(condition, message):
    if not condition:
        raise Failure(message)


def record(fields):
    raw = bytearray(b" " * RECORD)
    for name, text in dict(fields, Marker="|").items():
        first, width = LAYOUT[name]
        data = text.encode("cp437")[:width]
        raw[first - 1:first - 1 + len(data)] = data
    return bytes(raw)


def field(raw, name):
    first, width = LAYOUT[name]
    return raw[first - 1:first - 1 + width].decode("cp437").rstrip()


def crlf_lines(texts):
    return b"".join(t.encode("cp437") + b"\r\n" for t in texts)


def node_log_lines(text):
    """Each line of a node log (WARDWHISTLE_LOG) as (time, {field: value}):
    the log is written to split as a shell would split it."""
    lines = []
    for line in text.splitlines():
        time_text, *fields = shlex.split(line)
        lines.append((time_text, dict(f.partition("=")[::2] for f in fields)))
    return lines


def free_port():
    """A port free now, below the system's ephemeral range: a port bind()
    chose from that range could be taken, before the door listens on it, as
    the source port of any test's outgoing connection."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral = int(f.read().split()[0])
    while True:
        port = random.randrange(max(1024, ephemeral // 2), ephemeral)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


class PtyEnd:
    """The caller's end of a pseudo terminal, with the socket calls a
    caller's line is used with."""

    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd

    def recv(self, size):
        return os.read(self.fd, size)

    def sendall(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def take_from(line, seconds):
    """What arrives on the caller's line (a socket or a PtyEnd) within
    seconds: None when nothing did, b"" once the line is closed."""
    ready, _, _ = select.select([line], [], [], seconds)
    if not ready:
        return None
    try:
        return line.recv(65536)
    except OSError:  # a pty whose other side has gone
        return b""


class Node:
    """A scratch host directory, module directory and node directory."""

    def __init__(self, source, caller="Nora Night", character=None):
        self.root = tempfile.mkdtemp(prefix="ww-serial-")
        self.host = os.path.join(self.root, "host")
        self.module = os.path.join(self.root, "module")
        self.nodedir = os.path.join(self.root, "node")
        for d in (self.host, self.module, self.nodedir):
            os.mkdir(d)
        for name in ("zot2.PHE", "zot2.she"):
            shutil.copy(os.path.join(source, "module", name), self.module)
        self.caller = caller
        self.character = character or dict(
            Name="NORA", Bux="5000", Sex="F", Awake="Y", Stage="B", Weapon="C",
            Armour="B", Health="80", Experience="9000", Level="5",
            ShadowFights="12", UserBattles="1")
        other = record(dict(Name="OTTO", Bux="1", Sex="M", Awake="Y", Health="7",
                            Level="1", ShadowFights="3"))
        self.write(self.host, "players.dat", other + record(self.character))
        self.write(self.host, "namelist.dat",
                   crlf_lines(["Otto Other ~OTTO", f"{caller} ~{self.character['Name']}"]))

    def write(self, directory, name, data):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)

    def node_files(self, node="1", minutes=30, port="1", irq="0", speed="38400", driver="0"):
        self.node = node
        self.write(self.nodedir, "timeleft." + node, crlf_lines([str(minutes)]))
        self.write(self.nodedir, "bonkara." + node,
                   crlf_lines(["Test BBS", "Sysop", "1", "ANSI", "0"]))
        self.write(self.nodedir, "modem." + node, crlf_lines(
            [self.caller, port, irq, "COM1", "8N1", "ATZ", speed, "locked", driver]))

    def players(self):
        data = open(os.path.join(self.host, "players.dat"), "rb").read()
        return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]

    def timeleft(self):
        path = os.path.join(self.nodedir, "timeleft." + self.node)
        return open(path, "rb").read() if os.path.exists(path) else None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start_on_pty(argv, cwd, env, report, preexec=None, size=(80, 25)):
    """Starts argv in cwd on a new pseudo terminal of size (columns, rows)
    that is its controlling terminal, its output to the file report (None:
    to the terminal too), preexec() run in the child just before the exec;
    returns (pid, fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))
            os.chdir(cwd)
            if report is not None:
                out = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 1)
                os.dup2(out, 2)
            if preexec is not None:
                preexec()
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    return pid, fd


class RowHistoryScreen(pyte.Screen):
    """A pyte screen that remembers every state of each row drawn on, so a
    test can ask for a line that a later screen has already replaced (the
    console draws only changed cells: a line's words arrive apart)."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.rows_drawn = set()

    def draw(self, data):
        super().draw(data)
        row = self.buffer[self.cursor.y]
        self.rows_drawn.add("".join(row[x].data for x in range(self.columns)))


class ForkedChild:
    """A child forked as self.pid, with the calls of subprocess.Popen the
    tests make; a wait reads its terminal meanwhile (pump(seconds))."""

    returncode = None

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired("zot2", timeout)
            self.pump(0.05)
        return self.returncode


class ConsoleProcess(ForkedChild):
    """The door on a pseudo terminal that is its controlling terminal; what
    it draws there is rendered like the caller's screen (the console sends
    UTF-8 glyphs)."""

    def __init__(self, argv, cwd, env, report, preexec=None, size=(80, 25)):
        self.screen = RowHistoryScreen(*size)
        self.stream = pyte.ByteStream(self.screen)
        self.returncode = None
        self.raw = bytearray()  # everything drawn, for texts a clear removed
        self.pid, self.fd = start_on_pty(argv, cwd, env, report, preexec, size)

    def resize(self, columns, rows):
        """The window is made that size, as a terminal emulator's is: what
        fits stays shown, and the kernel tells the program (SIGWINCH)."""
        self.pump_until_quiet(0.05)
        self.screen.resize(rows, columns)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def pump(self, seconds=0.0):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if data:
                self.raw += data
                self.stream.feed(data)

    def pump_until_quiet(self, seconds, reads=20):
        """Reads until a wait of seconds brings nothing (at most reads
        times): what the console drew last may take several reads."""
        for _ in range(reads):
            drawn = len(self.raw)
            self.pump(seconds)
            if len(self.raw) == drawn:
                return

    def rows(self):
        return self.screen.display

    def ever_shown(self, text):
        """True when text stood whole on a row at some moment."""
        return any(text in row for row in self.screen.rows_drawn)

    def keys(self, data):
        os.write(self.fd, data)

    def wait_for(self, what, predicate, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(0.05)
            if predicate(self.rows()):
                return
        raise Failure(f"waiting for {what}: not on the sysop's screen:\n" + "\n".join(self.rows()))

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.returncode = -9


class Sysop(ConsoleProcess):
    """zot2 --attach on a pseudo terminal of its own of size (columns, rows),
    run as user when given; its messages (stdout and stderr) go to a file
    attachN.out beside nodedir."""

    count = 0

    def __init__(self, zot2, nodedir, node="1", user=None, size=(80, 25)):
        Sysop.count += 1
        self.report = os.path.join(os.path.dirname(nodedir), f"attach{Sysop.count}.out")
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm"}
        preexec = None if user is None else lambda: (os.setgid(user), os.setuid(user))
        super().__init__([zot2, "--attach", node, nodedir], nodedir, env, self.report, preexec, size)

    def said(self):
        return open(self.report, encoding="utf-8", errors="replace").read()

    def text(self):
        return "\n".join(self.rows())

    def ended(self, what, seconds=STEP_SECONDS):
        code = self.wait(seconds)
        self.pump_until_quiet(0.05)
        check(code == 0, f"the attach ended with {code}: {self.said()}")
        check(what in self.said(), f"the attach did not say {what!r}: {self.said()}")
        # The terminal was given back: main screen, cursor shown.
        check(self.raw.endswith(b"\x1b[0m\x1b[?25h\x1b[?1049l"), "the terminal was not restored")


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class TelnetReader:
    """Takes telnet's commands out of the bytes a door sends: take(data) is
    data without them (IAC IAC kept as one 0xFF); on_command(verb, option)
    hears each, option None for a command without one and for the end of a
    subnegotiation (verb SB)."""

    def __init__(self, on_command):
        self.on_command = on_command
        self.state = 0  # 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 after IAC in SB
        self.verb = 0

    def take(self, data):
        out = bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    out.append(IAC)
                    self.state = 0
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    self.on_command(b, None)
                    self.state = 0
            elif self.state == 2:
                self.on_command(self.verb, b)
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.on_command(SB, None)
                self.state = 0 if b == SE else 3
        return bytes(out)


class CallerEnd:
    """The caller's end of a line, self.sock (a socket or a PtyEnd; None
    until he is connected): what arrives is rendered on his 80x25 screen in
    code page 437, and he answers prompts."""

    def __init__(self, sock=None):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.sock = sock
        self.received = bytearray()
        self.closed = False

    def text(self):
        return "\n".join(self.screen.display)

    def cursor_line(self):
        return self.screen.display[self.screen.cursor.y]

    def pump(self, seconds):
        """Takes what has arrived, waiting at most seconds; False at the end
        (or before the caller has connected)."""
        if self.closed or self.sock is None:
            time.sleep(seconds)
            return False
        data = take_from(self.sock, seconds)
        if data is None:
            return True
        if not data:
            self.closed = True
            return False
        self.received += data
        self.feed(data)
        return True

    def feed(self, data):
        """Renders bytes from the door: code page 437 on the caller's screen."""
        self.stream.feed(data.decode("cp437"))

    def far_end_gone(self):
        """True when nothing more can come once the line has closed."""
        return True

    def wait_for(self, what, predicate, seconds=STEP_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return
            if not self.pump(0.05) and self.far_end_gone():
                break
        if predicate(self.text()):
            return
        raise Failure(f"waiting for {what}: not on the caller's screen")

    def wait_prompt(self, what, marker):
        """Waits until the line of the cursor shows marker: a prompt is up."""
        self.wait_for(what, lambda s: marker in self.cursor_line())

    def send(self, keys):
        self.sock.sendall(keys.encode("cp437"))

    def pause_key(self, what):
        """Answers one key prompt and waits until it has gone."""
        self.wait_prompt(what, "<HiTaNyKeY>")
        self.send(" ")
        self.wait_for(f"the end of {what}", lambda s: "<HiTaNyKeY>" not in self.cursor_line())

    def drain(self, seconds=STEP_SECONDS):
        """Reads until the door closes the line; False if it stays open."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.pump(0.1):
                return True
        return False


class Door(CallerEnd):
    """The module on a node, and the caller connected to its port 1."""

    def __init__(self, zot2, node, line_options="", seed="1", line=True, console=False,
                 extra_env=None, preexec=None):
        """preexec() runs in the door's process just before the exec (a
        resource limit, another user)."""
        self.port = free_port()
        self.seed = seed
        self.report = os.path.join(node.root, "door.out")
        env = {"PATH": "/usr/bin:/bin", "HOME": node.root, "WARDWHISTLE_SEED": seed,
               "TERM": "xterm"}
        if line:
            env["WARDWHISTLE_COM1"] = f"listen:{self.port}{line_options}"
        env.update(extra_env or {})
        self.console = console
        self.preexec = preexec
        self.start([zot2, node.node, node.host + "/", node.module], node, env)
        super().__init__()

    def start(self, argv, node, env):
        """Starts the door's process as self.proc."""
        if self.console:
            # The node's own console: a pseudo terminal the sysop watches.
            self.proc = ConsoleProcess(argv, node.nodedir, env, self.report, self.preexec)
        else:
            with open(self.report, "wb") as out:
                # A session of its own: the door has no controlling terminal,
                # as when a BBS starts it for a caller on a line.
                self.proc = subprocess.Popen(
                    argv, cwd=node.nodedir, env=env, stdin=subprocess.DEVNULL, stdout=out,
                    stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=self.preexec)

    def connect(self, rcvbuf=None):
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, f"the door ended ({self.proc.returncode}) before "
                  f"the caller could connect: {self.output()}")
            s = socket.socket()
            if rcvbuf:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            try:
                s.connect(("127.0.0.1", self.port))
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.sock = s
                return
            except OSError:
                s.close()
                time.sleep(0.05)
        raise Failure("the door never listened on its port")

    def output(self):
        try:
            return open(self.report, encoding="cp437").read()
        except OSError:
            return ""

    def failure_with_screen(self, failure):
        """failure told again with the caller's screen and the door's output."""
        return Failure(f"{failure}\n---- caller's screen ----\n{self.text()}\n"
                       f"---- door output ----\n{self.output()}")

    def pump(self, seconds):
        if isinstance(self.proc, ConsoleProcess):
            self.proc.pump()  # a console nobody reads would stall the door
        return super().pump(seconds)

    def far_end_gone(self):
        return self.proc.poll() is not None

    def hang_up(self):
        self.sock.close()
        self.closed = True

    def wait_exit(self, seconds=STEP_SECONDS):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the door still runs {seconds} s later: {self.output()}")

    def kill(self):
        if isinstance(self.proc, ConsoleProcess):
            self.proc.kill()
        elif self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.sock is not None:
            self.sock.close()


class LoggingDoor(Door):
    """A door that logs to node.log in its node's root (self.log), with env
    added to its environment."""

    def __init__(self, zot2, node, env=None, **options):
        self.log = os.path.join(node.root, "node.log")
        super().__init__(zot2, node, extra_env=dict(env or {}, WARDWHISTLE_LOG=self.log), **options)


def log_events(node):
    """The lines of node.log in the node's root as (event, fields) pairs;
    none while there is no log."""
    try:
        text = open(os.path.join(node.root, "node.log"), encoding="utf-8").read()
    except OSError:
        return []
    return [(fields.get("event"), fields) for _, fields in node_log_lines(text)]


@contextlib.contextmanager
def door_on_node(zot2, source, node_files=None, prepare=None, door_class=None, **door_options):
    """A scratch Node with its node files, prepare(node) run on it, and the
    door started there; yields (node, its players.dat records from before the
    door started, door), then kills the door and removes the node. A failure
    in the block is told again with the caller's screen and the door's
    output."""
    node = Node(source)
    node.node_files(**(node_files or {}))
    if prepare is not None:
        prepare(node)
    before = node.players()
    door = (door_class or Door)(zot2, node, **door_options)
    try:
        yield node, before, door
    except Failure as failure:
        raise door.failure_with_screen(failure)
    finally:
        door.kill()
        node.remove()


def run_scenarios(scenarios):
    """Runs each (name, function) and reports; exit status 1 if any failed."""
    failed = 0
    for name, scenario in scenarios:
        try:
            scenario()
            print(f"{name}: ok")
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}", file=sys.stderr)
    sys.exit(1 if failed else 0)
