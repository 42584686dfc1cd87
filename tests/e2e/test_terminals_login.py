"""`tandrel-halvorn __login <tool>` with the stand-in sign-in commands of tests/fixtures: the
state it prints, the window's size and environment, and the window gone afterwards."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import BIN
from daemon_util import processes_named, wait_for
from paneswire import Conn

SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
LOGIN = SOURCE / "tests" / "fixtures" / "agents" / "login"


class Env:
    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="li-", dir="/tmp"))
        self.home = self.root / "home"
        self.home.mkdir()
        self.data = self.root / "data"
        self.facts = self.root / "facts"
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("HALVORN_LOGIN")}
        self.env.update(HOME=str(self.home), TANDREL_HALVORN_DATA=str(self.data),
                        HALVORN_LOGIN_FACTS=str(self.facts), HALVORN_STANDIN_TAG=self.root.name,
                        PATH=f"{LOGIN}:/usr/bin:/bin")

    def login(self, tool, mode="link", timeout=90):
        env = dict(self.env, HALVORN_LOGIN_MODE=mode)
        return subprocess.run([BIN, "__login", tool], env=env, capture_output=True,
                              timeout=timeout)

    def windows(self):
        c = Conn(str(self.data / "panes.sock"))
        try:
            return c.call("list", includeHidden=True)["result"] or []
        finally:
            c.close()

    def facts_of(self, tool):
        lines = (self.facts.parent / f"facts.{tool}").read_text().splitlines()
        return dict(line.split("=", 1) for line in lines)

    def leftovers(self):
        return processes_named(f"halvorn-standin-{self.root.name}")

    def close(self):
        path = str(self.data / "panes.sock")
        if os.path.exists(path):
            c = Conn(path)
            try:
                c.call("shutdown", force=True)
            except (OSError, EOFError):
                pass
            finally:
                c.close()
            wait_for(lambda: not os.path.exists(path), what="the pane host to stop")
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def env():
    e = Env()
    yield e
    e.close()


def state_of(p):
    assert p.returncode == 0, p.stderr
    assert p.stdout.endswith(b"}\n")
    assert p.stdout.startswith(b'{\n  "tool": '), "two-space indentation"
    return json.loads(p.stdout)


def test_device_flow_prints_link_and_code_from_a_4000_column_window(env):
    st = state_of(env.login("codex"))
    assert st.pop("startedAt") > 0
    assert st == {"tool": "codex", "phase": "waiting", "needsPaste": False,
                  "url": "https://auth.example.com/activate", "code": "WXYZ-12345"}
    facts = env.facts_of("codex")
    assert facts["args"] == "login --device-auth"
    assert facts["size"] == "50 4000"
    assert facts["pwd"] == str(env.home)
    assert (facts["NO_COLOR"], facts["BROWSER"]) == ("1", "true")
    assert facts["window"] != "unset"
    # The cancel ends the sign-in window, which was hidden from plain listings meanwhile.
    wait_for(lambda: env.windows() == [], what="the sign-in window to go")


def test_paste_flow_is_waiting_on_the_link_alone(env):
    st = state_of(env.login("claude"))
    assert (st["phase"], st["needsPaste"], "code" in st) == ("waiting", True, False)
    assert st["url"] == "https://auth.example.com/oauth/authorize?code=true&state=abc"
    assert env.facts_of("claude")["args"] == "auth login --claudeai"
    wait_for(lambda: env.windows() == [], what="the sign-in window to go")


@pytest.mark.parametrize("tool,mode,phase,message", [
    ("kimi", "fail", "failed", "Error: the network is unreachable"),
    ("grok", "quick", "done", None),
])
def test_sign_ins_that_end_by_themselves(env, tool, mode, phase, message):
    st = state_of(env.login(tool, mode))
    assert (st["phase"], st.get("message")) == (phase, message)
    wait_for(lambda: env.windows() == [], what="the sign-in window to go")


def test_a_missing_agent_is_a_failed_state_and_omp_an_error(env):
    env.env["PATH"] = "/usr/bin:/bin"
    st = state_of(env.login("kimi"))
    assert (st["phase"], st["message"]) == (
        "failed", "Couldn't start the sign-in: kimi isn't installed.")
    p = env.login("omp")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr.endswith(b"Oh My Pi uses an API key, not an account: run `omp` in the "
                             b"session's terminal and follow its setup.\n")


def test_a_sign_in_that_stays_starting_is_printed_after_60_looks(env):
    p = env.login("codex", "hang")
    st = state_of(p)
    assert st["phase"] == "starting"
    wait_for(lambda: env.windows() == [], what="the sign-in window to go")
    wait_for(lambda: env.leftovers() == [], what="the stand-in to end with its window")
