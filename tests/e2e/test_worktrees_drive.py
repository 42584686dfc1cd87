"""worktrees-drive against real git and bash: branch names against git check-ref-format,
quoting round trips through bash, probes against git's own counts, and the driver's answers
for make, state, merge, landed and remove."""
import json
import os
import pathlib
import random
import shutil
import subprocess
import tempfile

import pytest

from daemon_util import make_repo

BUILD = os.environ.get("HALVORN_BUILD", "")
DRIVE = os.path.join(BUILD, "drivers", "worktrees-drive")


class Env:
    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="wt-", dir="/tmp"))
        self.home = self.root / "home"
        self.home.mkdir()
        (self.root / "gitconfig").write_text(
            "[user]\n\tname = T\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n")
        self.env = dict(os.environ, HOME=str(self.home), TANDREL_HALVORN_DATA=str(self.root / "data"),
                        GIT_CONFIG_GLOBAL=str(self.root / "gitconfig"), GIT_CONFIG_NOSYSTEM="1")

    def drive(self, *args, code=0):
        p = subprocess.run([DRIVE, *args], env=self.env, capture_output=True, timeout=300)
        assert p.returncode == code, (args, p.stdout, p.stderr)
        assert p.stdout.endswith(b"\n") or p.stdout == b""
        return p.stdout.decode()[:-1]

    def git(self, cwd, *args):
        return subprocess.run(["git", *args], cwd=cwd, env=self.env, capture_output=True,
                              text=True, check=True).stdout

    def virtual(self, real):
        return "/home/ubuntu/" + str(pathlib.Path(real).relative_to(self.home))

    def repo(self, name="proj"):
        return make_repo(self.home / name, self.git)


@pytest.fixture
def env():
    e = Env()
    yield e
    shutil.rmtree(e.root, ignore_errors=True)


def git_accepts(name):
    return subprocess.run(["git", "check-ref-format", "--branch", name],
                          capture_output=True).returncode == 0


NAMES = ["main", "feature/x-1", "wt/fix-2", "v1.2", "a@b", "release/2024.01", "", "-x", "/a",
         "@", "a..b", "a//b", "a/", "a.", "a.lock", "a/.b", ".a", "x.lock/y", "a b", "a~1", "a^",
         "a:b", "a?", "a*", "a[b", "a\\b", "a@{1}", "a\tb", "a\x7fb", "@{-1}", "a/b/c",
         "ünïcode", "a.lock/b", "x" * 255, "x" * 256]


# "HEAD" passes the check though git 2.39 refuses it as a branch name; nothing makes a branch
# of an outside name, so the check keeps its own rules.
def test_safe_names_are_names_git_accepts(env):
    rnd = random.Random(7)
    alphabet = "ab./-@{}~^:?*[\\ \t.lock"
    generated = ["".join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 8)))
                 for _ in range(150)]
    for name in NAMES + generated:
        safe = env.drive("safe", name) == "true"
        if safe:
            assert git_accepts(name), name
    for refused in ["", "-x", "@", "a..b", "a//b", "a/", "a.lock", "a/.b", "x.lock/y", "a b",
                    "a~1", "a:b", "a@{1}", "a\tb", "x" * 256]:
        assert env.drive("safe", refused) == "false", refused


@pytest.mark.parametrize("text", ["plain", "it's", "''", "$HOME `id` $(id)", "back\\slash\\",
                                  "new\nline", "tab\tand blank", "ünïcode ✓", "-n", "!x", ""])
def test_quoting_round_trips_through_bash(env, text):
    quoted = env.drive("quote", text)
    out = subprocess.run(["bash", "--noprofile", "--norc", "-c", "printf %s " + quoted],
                         capture_output=True, check=True).stdout.decode()
    assert out == text


def test_slug(env):
    assert env.drive("slug", "Fix: the Login page!!") == "fix-the-login-page"
    assert env.drive("slug", "!!!") == "worktree"


def test_make_state_probe_merge_landed_remove(env):
    r = env.repo()
    v = env.virtual(r)
    (r / ".worktreeinclude").write_text(".env\n")
    (r / ".gitignore").write_text(".env\n")
    env.git(r, "add", ".gitignore")
    env.git(r, "commit", "-q", "-m", "ignore")
    (r / ".env").write_text("SECRET=1\n")
    assert json.loads(env.drive("state", v)) == {
        "kind": "repo", "repo": True, "branches": ["main"], "includes": [".env"], "branch": "main"}

    made = json.loads(env.drive("make", v, "New feature", "--agent", "a1"))
    assert made == {"path": "/home/ubuntu/.tandrel/worktrees/proj/new-feature",
                    "branch": "wt/new-feature", "base": "main", "root": v}
    w = env.home / ".tandrel/worktrees/proj/new-feature"
    assert (w / ".env").read_text() == "SECRET=1\n"
    assert (env.home / ".tandrel/worktrees/proj/.registry").read_bytes() == \
        b"wt/new-feature\x1fmain\x1fNew feature\x1fa1\n"

    for i in range(2):
        (w / f"n{i}").write_text("n\n")
        env.git(w, "add", f"n{i}")
        env.git(w, "commit", "-q", "-m", f"n{i}")
    (r / "a.txt").write_text("moved\n")
    env.git(r, "commit", "-q", "-am", "parent moved")
    (w / "a.txt").write_text("edited\n")
    (w / "u1").write_text("x")
    (w / "u2").write_text("x")
    ahead = env.git(w, "rev-list", "--count", "main..HEAD").strip()
    behind = env.git(w, "rev-list", "--count", "HEAD..main").strip()
    changed = len(env.git(w, "status", "--porcelain").splitlines())
    assert env.drive("probe", made["path"], "main") == f"{ahead} {behind} {changed}|{v}|main"
    assert (ahead, behind, changed) == ("2", "1", 3)
    assert env.drive("probe", made["path"]) == f"{ahead} {behind} {changed}|{v}|main"
    assert env.drive("probe", "/home/ubuntu/missing") == "none"
    assert env.drive("probe", made["path"], "a..b") == "none"

    assert env.drive("merge", v, made["branch"], "main", made["path"]) == "dirty"
    (w / "a.txt").write_text("a\n")
    (w / "u1").unlink()
    (w / "u2").unlink()
    assert env.drive("landed", v, made["branch"], "main") == "false"
    assert env.drive("merge", v, made["branch"], "main", made["path"], "--squash") == "merged"
    assert env.drive("landed", v, made["branch"], "main", "--squash") == "false", \
        "the parent's own commit differs from the branch's tree"
    assert env.drive("merge", v, made["branch"], "main", made["path"]) == "merged"
    assert env.drive("landed", v, made["branch"], "main") == "true"

    assert env.drive("remove", v, made["branch"]) == ""
    assert not w.exists()
    assert env.git(r, "branch", "--list", "wt/*") == ""
    assert (env.home / ".tandrel/worktrees/proj/.registry").read_bytes() == b""


def test_make_failures_answer_json_and_exit_1(env):
    plain = env.home / "plain"
    plain.mkdir()
    v = env.virtual(plain)
    assert json.loads(env.drive("make", v, "x", code=1)) == {
        "status": 400, "message": f"{v} isn't a git repository"}
    r = env.repo("other")
    assert json.loads(env.drive("make", env.virtual(r), "x", "--from", "-x", code=1)) == {
        "status": 400, "message": "No branch or commit “-x” to start from"}
    made = json.loads(env.drive("make", v, "x", "--init"))
    assert made["branch"] == "wt/x"
    assert json.loads(env.drive("state", v))["kind"] == "repo"
    env.drive("make", code=2)
