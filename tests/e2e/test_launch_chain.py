#!/usr/bin/python3
"""The worked examples of docs/setup.md, run as a sysop would run them.

The example scripts of docs/examples/ are run as they stand, with the host
stand-in in Bonkara's place: the board's door script (bonkara-door) writes
the node files and has `bonkara-host run` start the module from igm.dat,
and the caller's line reaches the module as WARDWHISTLE_COM1 inherited
through both. Each board below plays whole visits through it:

- tiny-board hands each telnet caller's socket over as descriptor 3
  (fd:3,telnet), two callers at once on nodes 1 and 2;
- an inetd of the test's own starts inetd-board for each connection with
  the socket as standard input and output (stdio,telnet), two at once;
- a board that runs its door on a pseudo terminal (stdio);
- the door script alone, its line on a loopback port (listen:PORT,telnet).

Every visit must reach the lobby and the goodbye, end with exit code 1,
write timeleft.NODE, and log its start and exit with the node, caller and
line, which shows the settings were inherited through the chain. The
stand-in's report of the module's end never reaches the caller: it goes to
standard error, and where that is the caller's too (the pty), nowhere.

Usage: test_launch_chain.py <build>/zot2 <source dir>
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from chain import Caller, Host, check_logged_visit, wait_exit  # noqa: E402
from serial_caller import (STEP_SECONDS, ConsoleProcess, Failure, PtyEnd, check, free_port,  # noqa: E402
                           frozen_program, run_scenarios)
from wwhost import stray_processes  # noqa: E402

ZOT2 = frozen_program(sys.argv[1])
TOOL = frozen_program(os.path.join(os.path.dirname(sys.argv[1]), "bonkara-host"))
SOURCE = os.path.abspath(sys.argv[2])
EXAMPLES = os.path.join(SOURCE, "docs", "examples")


class Board:
    """A scratch host and module directory, the environment a board's
    processes have (the stand-in and the example scripts on the path, the
    node log), and the board's own processes, stopped at the end."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ww-chain-")
        self.log = os.path.join(self.root, "wardwhistle.log")
        self.env = {"PATH": os.pathsep.join([os.path.dirname(TOOL), EXAMPLES, "/usr/bin", "/bin"]),
                    "HOME": self.root, "TERM": "xterm", "WARDWHISTLE_SEED": "1",
                    "WARDWHISTLE_LOG": self.log}
        self.host = Host(TOOL, ZOT2, self.root, os.path.join(SOURCE, "module"),
                         demo_host=os.path.join(SOURCE, "demo", "host"), env=self.env)
        self.processes = []
        self.callers = []

    def start(self, argv, **options):
        options.setdefault("stdin", subprocess.DEVNULL)
        err = open(os.path.join(self.root, f"board{len(self.processes)}.err"), "wb")
        options.setdefault("stdout", err)
        proc = subprocess.Popen(argv, env=self.env, stderr=err, start_new_session=True, **options)
        proc.err_path = err.name
        err.close()
        self.processes.append(proc)
        return proc

    def said(self, proc):
        return open(proc.err_path, encoding="utf-8", errors="replace").read()

    def close(self):
        for caller in self.callers:
            caller.close()
        for proc in self.processes:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        stray = stray_processes(self.root)
        for pid in stray:
            os.kill(pid, signal.SIGKILL)
        subprocess.run(["rm", "-rf", self.root])
        check(not stray, f"processes outlived the board: {stray}")


def on_a_board(play):
    def scenario():
        board = Board()
        try:
            play(board)
        finally:
            board.close()
    return scenario


def wait_said(board, proc, pattern, what):
    deadline = time.monotonic() + STEP_SECONDS
    while time.monotonic() < deadline:
        found = re.search(pattern, board.said(proc))
        if found:
            return found
        check(proc.poll() is None, f"{what}: the board ended ({proc.returncode}): {board.said(proc)}")
        time.sleep(0.05)
    raise Failure(f"{what}: the board never said it: {board.said(proc)}")


def two_callers(board, dial):
    """Two callers at once: the first waits at the lobby while the second
    comes in; then both leave. Returns what each got after the goodbye."""
    first = dial()
    first.to_the_lobby()
    second = dial()
    second.to_the_lobby()
    return first.leave(), second.leave()


# ---- fd:3,telnet: a board that hands over its telnet socket ---------------------

def descriptor_board(board):
    tiny = board.start(["tiny-board", "--port", "0", "--caller", "Rosie Ramirez", "--minutes", "30",
                        "bonkara-door", board.host.dir])
    port = int(wait_said(board, tiny, r"listening on 127\.0\.0\.1:(\d+)", "the board's port").group(1))

    def dial():
        caller = Caller.dial(port)
        board.callers.append(caller)
        return caller

    two_callers(board, dial)
    for node in ("1", "2"):
        wait_said(board, tiny, rf"node {node}: the door ended with exit code 1", f"node {node}'s end")
        board.host.check_timeleft(node, 30)
        check_logged_visit(board.log, node, "Rosie Ramirez", "fd:3,telnet")
    tiny.send_signal(signal.SIGTERM)
    check(wait_exit(tiny, "tiny-board after SIGTERM") == 0, f"tiny-board ended with {tiny.returncode}")


# ---- stdio,telnet: inetd or a systemd socket unit with Accept=yes -----------------

def inetd_board(board):
    locks = os.path.join(board.root, "locks")
    os.mkdir(locks)
    server = socket.create_server(("127.0.0.1", 0))
    doors = []

    def dial():
        # What inetd does for each connection: the accepted socket is the
        # service's standard input and output.
        caller = Caller.dial(server.getsockname()[1])
        board.callers.append(caller)
        conn, _ = server.accept()
        with conn:
            doors.append(board.start(["inetd-board", board.host.dir, "Billy Bones", "20", locks],
                                     stdin=conn, stdout=conn))
        return caller

    with server:
        reports = two_callers(board, dial)
    for node, door, report in zip(("1", "2"), doors, reports):
        code = wait_exit(door, f"inetd-board of node {node}")
        check(code == 1, f"inetd-board of node {node} ended with {code}: {board.said(door)}")
        # The stand-in's report goes to its standard error, never to its
        # standard output: that is the caller's.
        check(b"exit code" not in report and b"bonkara-host" not in report,
              f"node {node}'s caller got the stand-in's report after the goodbye: {report!r}")
        said = board.said(door)
        check("exit code: 1" in said and f"timeleft.{node} line 1:" in said,
              f"the stand-in did not report node {node}'s end on its stderr: {said!r}")
        board.host.check_timeleft(node, 20)
        check_logged_visit(board.log, node, "Billy Bones", "stdio,telnet")


# ---- stdio: a board that runs its doors on a pty ---------------------------------

def pty_board(board):
    # The board's side: the door on a pseudo terminal of its own, the caller
    # (here the test) on the other end, plain bytes both ways.
    env = dict(board.env, WARDWHISTLE_COM1="stdio", WARDWHISTLE_CONSOLE="none")
    door = ConsoleProcess([os.path.join(EXAMPLES, "bonkara-door"), board.host.dir, "3", "Maggie May", "20"],
                          board.root, env, None)
    caller = Caller(PtyEnd(door.fd), telnet=False)
    board.callers.append(caller)
    try:
        caller.to_the_lobby()
        report = caller.leave()
        code = door.wait(STEP_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure(f"the door on the pty still runs {STEP_SECONDS} s after the goodbye")
    finally:
        door.kill()
    check(code == 1, f"the door on the pty ended with {code}")
    # Standard error is the pty as well: the report is not written there.
    check(b"exit code" not in report and b"bonkara-host" not in report,
          f"the stand-in's report reached the caller on the pty: {report!r}")
    board.host.check_timeleft("3", 20)
    check_logged_visit(board.log, "3", "Maggie May", "stdio")


# ---- listen:PORT,telnet: trying the chain before a board is in it ----------------

def loopback_try(board):
    port = free_port()
    board.env["WARDWHISTLE_COM1"] = f"listen:{port},telnet"
    door = board.start(["bonkara-door", board.host.dir, "1", "Rosie Ramirez", "30"],
                       stdout=subprocess.PIPE)
    wait_said(board, door, rf"waiting for a caller on 127\.0\.0\.1:{port}", "the door's wait")
    caller = Caller.dial(port)
    board.callers.append(caller)
    caller.to_the_lobby()
    caller.leave()
    try:
        out = door.communicate(timeout=STEP_SECONDS)[0].decode()
    except subprocess.TimeoutExpired:
        raise Failure("bonkara-door still runs after the visit")
    check(door.returncode == 1, f"bonkara-door ended with {door.returncode}")
    check(out == "", f"the stand-in wrote on its standard output: {out!r}")
    check("exit code: 1" in board.said(door), f"the stand-in did not report the exit code: {board.said(door)!r}")
    board.host.check_timeleft("1", 30)
    check_logged_visit(board.log, "1", "Rosie Ramirez", f"listen:{port},telnet")


# ---- the door script's own refusal ----------------------------------------------

def door_without_a_line(board):
    done = subprocess.run(["bonkara-door", board.host.dir, "1", "Rosie Ramirez", "30"],
                          env=board.env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 2 and "WARDWHISTLE_COM1 is not set" in done.stderr,
          f"bonkara-door without a line: {done.returncode} {done.stderr!r}")
    check(board.host.timeleft("1") is None, "bonkara-door wrote node files without a line")


# ---- the door script as setup.md shows it ---------------------------------------

def script_as_shown():
    """setup.md shows bonkara-door whole but for its comments: the lines run
    here are the lines a sysop reads."""
    def code(lines):
        return [line for line in lines if line.strip() and not line.lstrip().startswith("#")]
    script = code(open(os.path.join(EXAMPLES, "bonkara-door")).read().splitlines())
    page = open(os.path.join(SOURCE, "docs", "setup.md")).read().splitlines()
    check("    #!/bin/sh" in page, "setup.md does not show the door script")
    start = page.index("    #!/bin/sh")
    block = []
    for line in page[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    check(code(block) == script, "setup.md's door script differs from docs/examples/bonkara-door:\n"
          + "\n".join(code(block)))


if __name__ == "__main__":
    run_scenarios([
        ("tiny-board: fd:3,telnet, two callers through bonkara-host run", on_a_board(descriptor_board)),
        ("inetd-board: stdio,telnet, two callers through bonkara-host run", on_a_board(inetd_board)),
        ("a door on a pty: stdio through bonkara-host run", on_a_board(pty_board)),
        ("bonkara-door with listen:PORT,telnet", on_a_board(loopback_try)),
        ("bonkara-door without WARDWHISTLE_COM1", on_a_board(door_without_a_line)),
        ("the door script as setup.md shows it", script_as_shown),
    ])
