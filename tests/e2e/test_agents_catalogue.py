"""agents-drive: detection with the stand-in agents of tests/fixtures/agents, installs through
the real runner with a stand-in npm, the install errors, and (only with HALVORN_NET_TESTS=1)
one real install from the npm registry into a temporary home."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from daemon_util import processes_named

BUILD = os.environ.get("HALVORN_BUILD", "")
SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
DRIVE = os.path.join(BUILD, "drivers", "agents-drive")
FIXTURES = SOURCE / "tests" / "fixtures" / "agents"
IDS = ["claude", "codex", "grok", "kimi", "omp"]


class Env:
    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="ag-", dir="/tmp"))
        self.home = self.root / "home"
        self.data = self.root / "data"
        self.home.mkdir()
        self.tag = self.root.name
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("HALVORN_STANDIN")}
        self.env.update(HOME=str(self.home), TANDREL_HALVORN_DATA=str(self.data),
                        HALVORN_STANDIN_TAG=self.tag, PATH="/usr/bin:/bin")

    def path(self, *dirs):
        self.env["PATH"] = ":".join([*map(str, dirs), "/usr/bin:/bin"])

    def drive(self, *args, timeout=120):
        return subprocess.run([DRIVE, *args], env=self.env, capture_output=True, timeout=timeout)

    def leftovers(self):
        return processes_named(f"halvorn-standin-{self.tag}")


@pytest.fixture
def env():
    e = Env()
    yield e
    shutil.rmtree(e.root, ignore_errors=True)


def phases(state):
    assert [a["spec"]["id"] for a in state["agents"]] == IDS
    return {a["spec"]["id"]: a["phase"] for a in state["agents"]}


def test_scan_of_every_kind_of_version_answer(env):
    env.path(FIXTURES / "versions")
    p = env.drive("scan")
    assert p.returncode == 0, p.stderr
    state = json.loads(p.stdout)
    assert state["busy"] is False
    at = lambda i: str(FIXTURES / "versions" / i)
    assert phases(state) == {
        "claude": {"state": "installed", "version": "2.1.14", "path": at("claude")},
        "codex": {"state": "installed", "version": "0.46.0", "path": at("codex")},
        "grok": {"state": "installed", "version": "build abcdefghijklmnopqr", "path": at("grok")},
        "kimi": {"state": "installed", "version": "installed", "path": at("kimi")},
        "omp": {"state": "installed", "version": "9.8.7", "path": at("omp")},
    }
    # The hung probe and its setsid child went with the probe's time limit.
    assert env.leftovers() == []
    spec = state["agents"][0]["spec"]
    assert spec == {"id": "claude", "name": "Claude Code", "maker": "Anthropic",
                    "blurb": "Anthropic's coding agent. Fully integrated: live status, chat, "
                             "rooms and delegation.",
                    "install": "npm install -g --prefix ~/.local @anthropic-ai/claude-code",
                    "fullyIntegrated": True}


def test_scan_with_nothing_installed(env):
    state = json.loads(env.drive("scan").stdout)
    assert phases(state) == {i: {"state": "missing"} for i in IDS}


def test_install_through_the_runner_with_a_stand_in_npm(env):
    env.path(FIXTURES / "bin")
    p = env.drive("install", "codex", "omp")
    assert p.returncode == 0, p.stderr
    out = json.loads(p.stdout)
    bin_dir = env.home / ".local" / "bin"
    got = phases(out["state"])
    assert got["codex"] == {"state": "installed", "version": "1.2.3", "path": str(bin_dir / "codex")}
    assert got["omp"] == {"state": "installed", "version": "1.2.3", "path": str(bin_dir / "omp")}
    assert got["claude"] == {"state": "missing"}
    assert out["state"]["busy"] is False
    assert out["logs"] == {
        "codex": "fetching @openai/codex\nnpm warn stand-in registry\n50%\n75%\n100%\n"
                 "added 1 package in 1s\n",
        "omp": "fetching @oh-my-pi/pi-coding-agent\nnpm warn stand-in registry\n50%\n75%\n"
               "100%\nadded 1 package in 1s\n",
    }
    log = (env.data / "logs" / "tandrel-halvorn.log").read_text()
    assert log.count("agents: codex installer finished") == 1
    assert log.count("agents: omp installer finished") == 1


def test_failed_install_keeps_its_reason(env):
    env.path(FIXTURES / "bin")
    env.env["HALVORN_STANDIN_NPM"] = "fail"
    out = json.loads(env.drive("install", "claude").stdout)
    assert phases(out["state"])["claude"] == {"state": "failed", "line": "npm ERR! code E404"}
    assert out["logs"]["claude"].endswith("100%\nnpm ERR! code E404\n")
    assert "agents: claude installer failed" in (env.data / "logs" / "tandrel-halvorn.log").read_text()


@pytest.mark.parametrize("args,error", [
    (["claude", "nope"], "unknown agent nope\n"),
    ([""], "unknown agent \n"),
    ([], "nothing to install\n"),
])
def test_install_request_errors(env, args, error):
    p = env.drive("install", *args)
    assert (p.returncode, p.stdout, p.stderr.decode()) == (1, b"", error)


@pytest.mark.skipif(os.environ.get("HALVORN_NET_TESTS") != "1",
                    reason="installs a real agent from the npm registry: set HALVORN_NET_TESTS=1")
def test_real_install_from_the_npm_registry(env):
    if shutil.which("npm", path=env.env["PATH"]) is None:
        pytest.skip("npm is not on /usr/bin:/bin")
    p = env.drive("install", "codex", timeout=1200)
    assert p.returncode == 0, p.stderr
    out = json.loads(p.stdout)
    codex = phases(out["state"])["codex"]
    print("phase:", codex)
    print("log tail:", out["logs"]["codex"][-400:])
    assert codex["state"] == "installed", out["logs"]["codex"]
    assert codex["path"] == str(env.home / ".local" / "bin" / "codex")
    assert re.fullmatch(r"\d+\.\d+\.\d+\S*", codex["version"]), codex
