"""What the git benchmark drivers share: the tools under test, a scratch
folder kept between runs, the isolated git environment, the fixtures."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import measure  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Setup:
    def __init__(self, build_arg):
        build = measure.build_dir(build_arg)
        self.invoke = measure.need(os.path.join(build, "quorvex-invoke"), "quorvex-invoke")
        self.host = measure.need(os.path.join(build, "bench", "host", "bench-host"), "bench-host")
        self.root = os.path.join(os.environ.get("QUORVEX_BENCH_TMP", "/tmp"), "quorvex-bench-git")
        os.makedirs(self.root, exist_ok=True)
        self.env = measure.isolated_git_env(self.root)

    def fixture(self, name, files, sides=("a",)):
        path = os.path.join(self.root, f"{name}-{files}")
        subprocess.run([sys.executable, os.path.join(HERE, "fixture.py"), path, str(files), "--sides", *sides],
                       env=self.env, check=True)
        return path

    def git(self, repo, *args):
        return subprocess.run(["git", "-C", repo, *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout
