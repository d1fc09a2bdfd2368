#!/usr/bin/env python3
"""clone_repo beside `git clone` over the same loopback transports, in
alternating pairs in one run.

  bench/git/clone.py [BUILD_DIR] [--files 20000] [--runs 9]

The origin (FILES notes in one commit, plus 50 small commits on top) is
served by `git daemon` (git://) and by git's http-backend behind a loopback
HTTP server (smart HTTP). Timed, for each transport:
  process against process: quorvex-invoke clone_repo / git clone;
  in process against in process: clone_repo in one long-lived process
    (bench-host) / the time git clone reports for itself (trace2).
Every clone must hold origin's commit, a clean working tree and the same
files as git's clone. The ratios come last.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Setup, measure  # noqa: E402


def git(env, repo, *args):
    return subprocess.run(["git", "-C", repo, *args], env=env, check=True, capture_output=True, text=True).stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on {port}")


def add_history(env, fixture, origin):
    """Fifty more commits, so the pack holds deltas as a used notes repository's does."""
    stamp = os.path.join(fixture, ".history")
    if os.path.exists(stamp):
        return
    work = os.path.join(fixture, "work-a")
    for n in range(50):
        for i in range(20):
            path = os.path.join(work, f"topic-{(n * 20 + i) % 100:04d}", "note-000.md")
            if os.path.exists(path):
                with open(path, "a") as out:
                    out.write(f"revision {n}\n")
        git(env, work, "commit", "-q", "-a", "-m", f"revision {n}")
    git(env, work, "push", "-q", "origin", "main")
    git(env, origin, "repack", "-q", "-a", "-d")
    open(stamp, "w").close()


def check_clone(env, dest, origin, files_expected, who):
    head = git(env, dest, "rev-parse", "HEAD").strip()
    if head != git(env, origin, "rev-parse", "main").strip():
        sys.exit(f"{who}: HEAD is not origin's main")
    if git(env, dest, "status", "--porcelain=v1").strip():
        sys.exit(f"{who}: the working tree is not clean")
    files = set(git(env, dest, "ls-files", "-z").split("\0")) - {""}
    if files != files_expected:
        sys.exit(f"{who}: {len(files)} files, {len(files ^ files_expected)} differ from git's clone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--files", type=int, nargs="*", default=[20000])
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    setup = Setup(args.build)
    invoke, host_path, root, env = setup.invoke, setup.host, setup.root, setup.env
    trace = os.path.join(root, "trace2-clone.json")
    ratios = measure.Ratios()
    print(f"clone_repo beside git clone; {measure.load()}")

    for files in args.files:
        fixture = setup.fixture("clone", files)
        origin = os.path.join(fixture, "origin-a.git")
        add_history(env, fixture, origin)
        git(env, origin, "config", "uploadpack.allowFilter", "false")

        daemon_port = free_port()
        daemon = subprocess.Popen(["git", "daemon", "--reuseaddr", "--export-all", f"--base-path={fixture}",
                                   "--listen=127.0.0.1", f"--port={daemon_port}", fixture],
                                  env=env, stderr=subprocess.DEVNULL)
        port_file = os.path.join(root, "http.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        http = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_backend.py"), fixture, port_file], env=env)
        try:
            wait_for_port(daemon_port)
            while not os.path.exists(port_file):
                time.sleep(0.05)
            http_port = int(open(port_file).read())
            wait_for_port(http_port)
            transports = {"git daemon": f"git://127.0.0.1:{daemon_port}/origin-a.git",
                          "smart HTTP": f"http://127.0.0.1:{http_port}/origin-a.git"}
            host = measure.Host(host_path, env)
            dest_q, dest_g = os.path.join(root, "clone-q"), os.path.join(root, "clone-g")
            print(f"\n{files} notes ({measure.load()})")
            for name, url in transports.items():
                measure.remove(dest_g)
                measure.run(["git", "clone", "-q", url, dest_g], env=env)
                expected = set(git(env, dest_g, "ls-files", "-z").split("\0")) - {""}
                ours_p, peer_p, ours_i, peer_i = (measure.Series() for _ in range(4))
                for run in range(args.runs + 1):  # the first round warms up and is not counted
                    for mode in ("process", "in process"):
                        measure.remove(dest_q)
                        measure.remove(dest_g)
                        request = {"url": url, "dest": dest_q, "token": None}
                        if mode == "process":
                            ran = measure.run([invoke, "clone_repo", measure.json.dumps(request)], env=env,
                                              check=False)
                            ns, ok, answer = ran.ns, ran.out.startswith("ok "), ran.out
                        else:
                            ns, ok, answer = host.call("clone_repo", request)
                        if not ok:
                            sys.exit(f"clone_repo failed: {answer}")
                        check_clone(env, dest_q, origin, expected, f"clone_repo over {name}")
                        if mode == "process":
                            peer_ns = measure.run_timed(["git", "clone", "-q", url, dest_g], env)
                        else:
                            if os.path.exists(trace):
                                os.remove(trace)
                            measure.run_timed(["git", "clone", "-q", url, dest_g], dict(env, GIT_TRACE2_EVENT=trace))
                            peer_ns = measure.git_trace2_ns(trace)
                        check_clone(env, dest_g, origin, expected, f"git clone over {name}")
                        if run > 0:
                            (ours_p if mode == "process" else ours_i).add(ns)
                            (peer_p if mode == "process" else peer_i).add(peer_ns)
                ratios.add(f"clone {files} notes over {name}, process / git clone", ours_p, peer_p, goal=1.0)
                ratios.add(f"clone {files} notes over {name}, in process / git clone in process", ours_i, peer_i,
                           goal=1.0)
            host.close()
            measure.remove(dest_q)
            measure.remove(dest_g)
        finally:
            daemon.send_signal(signal.SIGTERM)
            http.send_signal(signal.SIGTERM)
            daemon.wait()
            http.wait()

    ratios.print("clone_repo / git clone: medians and ratios")


if __name__ == "__main__":
    main()
