#!/usr/bin/python3
"""The installed program, as a sysop gets it from `cmake --install`.

The build is installed into a scratch prefix; what the prefix must hold is
checked, the installed programs are run from there: zot2's options and
their exit codes, the manual page rendered without a warning, bonkara-host
making a host directory from its installed demo host while run from
another directory, refusing a module directory that is not there,
installing into igm.dat with the list's mode kept, its --help, and a
whole visit of the installed zot2, started by the installed stand-in from
igm.dat with the caller's telnet socket handed over as a descriptor.

Usage: test_install.py <build>/zot2 <source dir>   (cmake from WW_CMAKE, else the path)
"""

import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from chain import Caller, Host, check_logged_visit  # noqa: E402
from serial_caller import STEP_SECONDS, Failure, check, run_scenarios  # noqa: E402

BUILD = os.path.dirname(os.path.abspath(sys.argv[1]))
SOURCE = os.path.abspath(sys.argv[2])
CMAKE = os.environ.get("WW_CMAKE") or shutil.which("cmake") or "cmake"
SCRATCH = tempfile.mkdtemp(prefix="ww-install-")
PREFIX = os.path.join(SCRATCH, "prefix")
ENV = {"PATH": "/usr/bin:/bin", "HOME": SCRATCH, "TERM": "xterm"}  # no WW_SOURCE_DIR

INSTALLED = [
    "bin/zot2", "bin/bonkara-host",
    "share/wardwhistle/zot2.PHE", "share/wardwhistle/zot2.she",
    "share/wardwhistle/host/players.dat", "share/wardwhistle/host/namelist.dat",
    "share/wardwhistle/host/igm.dat", "share/wardwhistle/host/bonkara.exe",
    "share/man/man1/zot2.1",
    "share/doc/wardwhistle/README.md", "share/doc/wardwhistle/setup.md",
    "share/doc/wardwhistle/host.md", "share/doc/wardwhistle/logrotate.example",
]
PROGRAMS = ["bin/zot2", "bin/bonkara-host", "share/doc/wardwhistle/examples/bonkara-door",
            "share/doc/wardwhistle/examples/tiny-board", "share/doc/wardwhistle/examples/inetd-board"]


def installed(path):
    return os.path.join(PREFIX, path)


def run(argv, cwd=SCRATCH, env=ENV):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def install():
    done = run([CMAKE, "--install", BUILD, "--prefix", PREFIX])
    check(done.returncode == 0, f"cmake --install failed: {done.stdout}{done.stderr}")
    missing = [p for p in INSTALLED + PROGRAMS if not os.path.isfile(installed(p))]
    check(not missing, f"not installed: {missing}")
    not_programs = [p for p in PROGRAMS if not os.access(installed(p), os.X_OK)]
    check(not not_programs, f"installed without execute permission: {not_programs}")
    docs = sorted(n for n in os.listdir(os.path.join(SOURCE, "docs")) if n.endswith(".md"))
    missing = [n for n in docs if not os.path.isfile(installed(f"share/doc/wardwhistle/{n}"))]
    check(not missing, f"pages of docs/ not installed: {missing}")
    for name in ("zot2.PHE", "zot2.she"):
        check(open(installed(f"share/wardwhistle/{name}"), "rb").read()
              == open(os.path.join(SOURCE, "module", name), "rb").read(), f"{name} installed changed")


def options():
    zot2 = installed("bin/zot2")
    usage = "usage: zot2 "
    cases = [  # arguments, exit code, stdout holds, stderr holds ("" for nothing)
        (["--version"], 0, "Wardwhistle 2.50\n", ""),
        (["--help"], 0, usage, ""),
        (["--helpme"], 2, "", "zot2: unknown option --helpme\n" + usage),
        (["--attach"], 2, "", "zot2: wrong arguments for --attach\n" + usage),
        (["--nodes", "a", "b"], 2, "", "zot2: wrong arguments for --nodes\n" + usage),
        (["--version", "x"], 2, "", "zot2: wrong arguments for --version\n" + usage),
    ]
    for args, code, out, err in cases:
        done = run([zot2, *args])
        what = f"zot2 {' '.join(args)}"
        check(done.returncode == code, f"{what} ended with {done.returncode}, not {code}: {done.stderr}")
        for stream, said, wanted in (("stdout", done.stdout, out), ("stderr", done.stderr, err)):
            check(wanted in said if wanted else said == "", f"{what}: {stream} {said!r}, wanted {wanted!r}")
    help_text = run([zot2, "--help"]).stdout
    for mode in ("zot2 NODE HOSTDIR MODULEDIR", "--attach NODE", "--nodes", "--help", "--version"):
        check(mode in help_text, f"the usage does not name {mode}: {help_text}")


def manual_page():
    page = installed("share/man/man1/zot2.1")
    done = run(["groff", "-man", "-Tutf8", "-ww", "-z", page])
    check(done.returncode == 0 and done.stderr == "", f"groff warns about zot2.1: {done.stderr}")
    text = open(page, encoding="utf-8").read()
    check(text.startswith(".TH ZOT2 1 "), "zot2.1 does not start with its title line")
    version = run([installed("bin/zot2"), "--version"]).stdout.strip()
    check(f'"{version}"' in text.splitlines()[0], f"zot2.1's title line does not name {version!r}")
    # Every setting the README's table names is in the manual page, and
    # every option of the usage.
    readme = open(installed("share/doc/wardwhistle/README.md"), encoding="utf-8").read()
    settings = set(re.findall(r"WARDWHISTLE_[A-Z0-9_]+", readme))
    check(settings, "the README names no settings")
    page_text = text.replace("\\", "")
    missing = sorted(s for s in settings if s not in page_text and not s.endswith("_COM"))
    check(not missing, f"settings of the README missing from zot2.1: {missing}")
    for section in ("SYNOPSIS", "ENVIRONMENT", "FILES", "EXIT STATUS", "SEE ALSO"):
        check(f".SH {section}" in text, f"zot2.1 has no {section} section")
    for option in ("--attach", "--nodes", "--help", "--version"):
        check(option.replace("-", "\\-") in text, f"zot2.1 does not name {option}")


def stand_in():
    tool = installed("bin/bonkara-host")
    host = os.path.join(SCRATCH, "made", "bonkara")
    done = run([tool, "create", host], cwd="/")
    shared = installed("share/wardwhistle/host")
    check(done.returncode == 0, f"bonkara-host create from / failed: {done.stderr}")
    check(f"made from {shared}" in done.stdout, f"create did not take the installed demo host: {done.stdout}")
    for name in os.listdir(shared):
        check(open(os.path.join(host, name), "rb").read() == open(os.path.join(shared, name), "rb").read(),
              f"{name} was not copied from the installed demo host")
    igm = open(os.path.join(host, "igm.dat"), "rb").read()
    listing = sorted(os.listdir(host))
    missing = os.path.join(SCRATCH, "no-such-module")
    done = run([tool, "install", host, missing])
    check(done.returncode == 2, f"install into a missing module directory ended with {done.returncode}")
    check(f"the module directory {missing} does not exist" in done.stderr, f"install said {done.stderr!r}")
    check(open(os.path.join(host, "igm.dat"), "rb").read() == igm, "the refused install changed igm.dat")
    check(sorted(os.listdir(host)) == listing, f"the refused install left {sorted(os.listdir(host))}")

    # The install keeps the list's mode, as the module's installer does,
    # and leaves nothing beside it.
    module = os.path.join(SCRATCH, "made", "zot2")
    os.mkdir(module)
    os.chmod(os.path.join(host, "igm.dat"), 0o640)
    done = run([tool, "install", host, module])
    check(done.returncode == 0, f"install ended with {done.returncode}: {done.stderr}")
    after = open(os.path.join(host, "igm.dat"), "rb").read()
    check(after.startswith(igm.rstrip(b"\x1a")) and
          after.endswith(f"`%W`7ardwhistle\r\n{module}\\zot2.exe * {host}/ {module}\r\n".encode()),
          f"install wrote {after!r}")
    mode = stat.S_IMODE(os.stat(os.path.join(host, "igm.dat")).st_mode)
    check(mode == 0o640, f"install left igm.dat with mode {mode:o}, not 640")
    check(sorted(os.listdir(host)) == sorted(os.listdir(shared)), f"install left {sorted(os.listdir(host))}")

    # --help prints the usage and succeeds; wrong arguments give it on stderr, exit 2.
    for args, code in ((["--help"], 0), (["--help", "x"], 2), ([], 2), (["frobnicate"], 2), (["run", host], 2)):
        done = run([tool, *args])
        said, other = (done.stdout, done.stderr) if code == 0 else (done.stderr, done.stdout)
        check(done.returncode == code and said.startswith("usage:\n") and "bonkara-host run DIR NODE" in said
              and other == "", f"bonkara-host {' '.join(args)}: {done.returncode} {done.stdout!r} {done.stderr!r}")


def installed_visit():
    tool, zot2 = installed("bin/bonkara-host"), installed("bin/zot2")
    root = os.path.join(SCRATCH, "board")
    os.mkdir(root)
    log = os.path.join(root, "wardwhistle.log")
    host = Host(tool, zot2, root, installed("share/wardwhistle"), env=ENV)
    check(installed("share/wardwhistle/host") in host.created, f"create said {host.created!r}")
    host.run("node", host.dir, "1", "--caller", "Rosie Ramirez", "--minutes", "30", "--port", "1")
    board_end, door_end = socket.socketpair()
    fd = door_end.fileno()
    env = dict(ENV, WARDWHISTLE_COM1=f"fd:{fd},telnet", WARDWHISTLE_SEED="1", WARDWHISTLE_LOG=log)
    with open(os.path.join(root, "run.out"), "wb") as out:
        door = subprocess.Popen([tool, "run", host.dir, "1"], env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, pass_fds=(fd,), start_new_session=True)
    door_end.close()
    caller = Caller(board_end, telnet=True)
    try:
        caller.to_the_lobby()
        caller.leave()
        code = door.wait(timeout=STEP_SECONDS)
    except (Failure, subprocess.TimeoutExpired) as failure:
        door.kill()
        raise Failure(f"{failure}\n{open(os.path.join(root, 'run.out')).read()}")
    finally:
        caller.close()
    said = open(os.path.join(root, "run.out")).read()
    check(code == 1 and "exit code: 1" in said, f"bonkara-host run ended with {code}: {said}")
    host.check_timeleft("1", 30)
    check_logged_visit(log, "1", "Rosie Ramirez", f"fd:{fd},telnet")


if __name__ == "__main__":
    try:
        install()  # the cases below all use what it installed
        run_scenarios([
            ("zot2's options and exit codes, installed", options),
            ("the manual page, installed", manual_page),
            ("bonkara-host create and install, installed", stand_in),
            ("a visit of the installed zot2 through the installed bonkara-host", installed_visit),
        ])
    except Failure as failure:
        print(f"FAIL install: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
