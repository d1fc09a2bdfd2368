"""Measuring helpers shared by the benchmark drivers.

Every comparison runs the two sides in alternating pairs in one run, so both
see the same machine; it reports the median with min and max of each side and
the ratio of the medians, and prints the machine's load beside the figures.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
SOURCE = os.path.dirname(BENCH)


def build_dir(argv_value=None):
    path = argv_value or os.environ.get("QUORVEX_BUILD") or os.path.join(SOURCE, "build")
    return os.path.abspath(path)


def need(path, what):
    if not os.access(path, os.X_OK):
        sys.exit(f"{what} not found at {path}: build first (scripts/build)")
    return path


def load():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f}, {five:.2f}, {fifteen:.2f} on {os.cpu_count()} cores"


def isolated_git_env(root):
    """An environment in which the git program and libgit2 see one small
    global configuration of our own and no system one."""
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".gitconfig"), "w") as out:
        out.write(
            "[user]\n\tname = bench\n\temail = bench@example.com\n"
            "[init]\n\tdefaultBranch = main\n[gc]\n\tauto = 0\n"
            "[advice]\n\tdetachedHead = false\n"
        )
    env = dict(os.environ)
    for key in list(env):
        if key.startswith("GIT_"):
            del env[key]
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), GIT_CONFIG_NOSYSTEM="1", LC_ALL="C")
    return env


class Ran:
    def __init__(self, ns, out, err, code):
        self.ns, self.out, self.err, self.code = ns, out, err, code


def run(argv, cwd=None, env=None, check=True):
    """Runs one process to its end: wall time, peak resident set, output."""
    start = time.perf_counter_ns()
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    ns = time.perf_counter_ns() - start
    if check and child.returncode != 0:
        raise RuntimeError(f"{argv!r} failed ({child.returncode}): {err.decode(errors='replace')}")
    return Ran(ns, out.decode(errors="replace"), err.decode(errors="replace"), child.returncode)


def run_timed(argv, env=None):
    """Runs one process, its output thrown away: wall time only."""
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, env if env is not None else os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                                        (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, _ = os.wait4(pid, 0)
    ns = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv!r} failed")
    return ns


TIME = "/usr/bin/time"
_PEAK_FILE = os.path.join(tempfile.gettempdir(), f"quorvex-bench-peak-{os.getpid()}")


def run_with_peak(argv, env=None):
    """Runs one process, its output thrown away: wall time and peak RSS (kB).

    The peak comes from GNU time, which forks the process from its own small
    image: a process spawned straight from this one would report this
    interpreter's resident set whenever its own peak is smaller. Both sides of
    a pair pay for time's fork and exec alike."""
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} (GNU time) is needed for peak memory")
    wrapped = [TIME, "-f", "%M", "-o", _PEAK_FILE, *argv]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(TIME, wrapped, env if env is not None else os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, _ = os.wait4(pid, 0)
    ns = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv!r} failed")
    with open(_PEAK_FILE) as peak:
        kb = int(peak.read().split()[-1])
    return ns, kb


class Host:
    """bench-host: the commands dispatched in one long-lived process."""

    def __init__(self, path, env=None):
        self.child = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                      text=True, bufsize=1)

    def call(self, command, args):
        self.child.stdin.write(f"{command} {json.dumps(args, ensure_ascii=False)}\n")
        self.child.stdin.flush()
        ns, ok, answer = self.child.stdout.readline().rstrip("\n").split(" ", 2)
        return int(ns), ok == "ok", json.loads(answer)

    def peak_kb(self):
        self.child.stdin.write("peak\n")
        self.child.stdin.flush()
        return int(self.child.stdout.readline())

    def reset_peak(self):
        self.child.stdin.write("reset-peak\n")
        self.child.stdin.flush()
        self.child.stdout.readline()

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def git_trace2_ns(trace_file):
    """The time git itself reports for its top-level processes (from its
    start-up to its exit, without exec and dynamic linking), summed."""
    total = 0.0
    with open(trace_file) as events:
        for line in events:
            event = json.loads(line)
            if event.get("event") == "exit" and "/" not in event.get("sid", "/"):
                total += event["t_abs"]
    return int(total * 1e9)


class Series:
    def __init__(self):
        self.values = []

    def add(self, value):
        self.values.append(value)

    def median(self):
        return statistics.median(self.values)

    def text(self, unit=1e6, suffix="ms"):
        return (f"median {self.median() / unit:8.2f} {suffix} "
                f"(min {min(self.values) / unit:.2f}, max {max(self.values) / unit:.2f}, n={len(self.values)})")


class Ratios:
    """Collects the comparisons of one run; printed together at the end."""

    def __init__(self):
        self.rows = []

    def add(self, label, ours, peer, goal=None, unit=1e6, suffix="ms"):
        ratio = ours.median() / peer.median()
        self.rows.append((label, ours, peer, ratio, goal, unit, suffix))
        print(f"  {label}\n    ours {ours.text(unit, suffix)}\n    peer {peer.text(unit, suffix)}\n"
              f"    ratio {ratio:.2f}", flush=True)
        return ratio

    def print(self, title):
        print(f"\n{title} ({load()})")
        for label, ours, peer, ratio, goal, unit, suffix in self.rows:
            verdict = "" if goal is None else ("  (goal <= %.2f: %s)" % (goal, "met" if ratio <= goal else "NOT met"))
            print(f"  {label:<64} {ours.median() / unit:9.2f} / {peer.median() / unit:9.2f} {suffix}"
                  f"   ratio {ratio:5.2f}{verdict}")


def scratch(prefix):
    root = tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("QUORVEX_BENCH_TMP", "/tmp"))
    return root


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
