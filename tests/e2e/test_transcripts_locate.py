"""transcripts-drive locate and encode: every agent's locator on fixture trees in a temporary
home (pinned, gone, floor and unknown-tool rules), and the encodings against python3's
quoting and sha256sum."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import urllib.parse

import pytest

DRIVE = os.path.join(os.environ.get("HALVORN_BUILD", ""), "drivers", "transcripts-drive")

ID = "0f8fad5b-d9cb-469f-a165-70867728950e"
OTHER = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
T0 = 1_700_000_000


class Home:
    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="tl-", dir="/tmp"))
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        self.cwd = self.home / "src" / "web.app"
        for d in (self.cwd, self.tmp):
            d.mkdir(parents=True)
        self.env = {k: v for k, v in os.environ.items() if k != "PI_CODING_AGENT_DIR"}
        self.env.update(HOME=str(self.home), TMPDIR=str(self.tmp))

    def put(self, rel, age, content=b"{}\n"):
        """A file below the home, modified at T0 + age."""
        p = self.home / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)
        os.utime(p, (T0 + age, T0 + age))
        return str(p)

    def drive(self, *args):
        p = subprocess.run([DRIVE, *args], env=self.env, capture_output=True, timeout=60)
        assert p.returncode == 0, p.stderr
        return p.stdout

    def locate(self, tool, pinned="", sid="", floor=0, cwd=None):
        out = self.drive("locate", tool, str(cwd or self.cwd), pinned, sid, str(floor))
        path, gone, rest = out.decode().split("\n")
        assert rest == "" and gone in ("true", "false")
        return path, gone == "true"

    def encode(self, kind, text):
        out = self.drive("encode", kind, text)
        assert out.endswith(b"\n")
        return out[:-1]


@pytest.fixture
def h():
    home = Home()
    yield home
    shutil.rmtree(home.root, ignore_errors=True)


def claude_dir(h):
    return h.encode("claude", str(h.cwd)).decode()


def trees(h):
    """One transcript tree per agent, each with an older and a newer session of the folder and
    a session of another folder that only its id finds. Returns {tool: (newer, by_id)}."""
    cwd = str(h.cwd)
    grok = h.encode("grok", cwd).decode()
    kimi = h.encode("kimikey", cwd).decode()
    omp = h.encode("omp", cwd).decode()
    roll = ".codex/sessions/2025/06/0{}/rollout-2025-06-0{}T10-00-00-{}.jsonl"
    head = lambda folder: ('{"type":"session_meta","payload":{"cwd":"%s"}}\n' % folder).encode()
    h.put(f".claude/projects/{claude_dir(h)}/{OTHER}.jsonl", 10)
    h.put(roll.format(1, 1, OTHER), 10, head(cwd))
    h.put(f".grok/sessions/{grok}/{OTHER}/updates.jsonl", 10)
    h.put(f".kimi-code/sessions/{kimi}/session_{OTHER}/wire.jsonl", 10)
    h.put(f".omp/agent/sessions/{omp}/1_{OTHER}.jsonl", 10)
    return {
        "claude": (h.put(f".claude/projects/{claude_dir(h)}/b.jsonl", 20),
                   h.put(f".claude/projects/{claude_dir(h)}/{ID}.jsonl", 5)),
        "codex": (h.put(roll.format(2, 2, "b"), 20, head(cwd)),
                  h.put(roll.format(3, 3, ID), 5, head("/elsewhere"))),
        "grok": (h.put(f".grok/sessions/{grok}/s2/updates.jsonl", 20),
                 h.put(f".grok/sessions/{h.encode('grok', '/elsewhere').decode()}/{ID}/updates.jsonl", 5)),
        "kimi": (h.put(f".kimi-code/sessions/{kimi}/s2/agents/main/wire.jsonl", 20),
                 h.put(f".kimi-code/sessions/wd_x_0123456789ab/session_{ID}/wire.jsonl", 5)),
        "omp": (h.put(f".omp/agent/sessions/{omp}/2_b.jsonl", 20),
                h.put(f".omp/agent/sessions/--elsewhere--/3_{ID}.jsonl", 5)),
    }


TOOLS = ["claude", "codex", "grok", "kimi", "omp"]


@pytest.mark.parametrize("tool", TOOLS)
def test_each_locator_by_folder_floor_and_id(h, tool):
    newer, by_id = trees(h)[tool]
    assert h.locate(tool) == (newer, False)
    assert h.locate(tool, floor=T0 + 15) == (newer, False)
    # Nothing of this folder is new enough (omp then looks at every project, which has none).
    assert h.locate(tool, floor=T0 + 30) == ("", False)
    sid = f"session_{ID}" if tool == "kimi" else ID
    assert h.locate(tool, sid=sid, floor=T0 + 15) == (by_id, False)


@pytest.mark.parametrize("tool", TOOLS + ["", "vim"])
def test_pinned_path_first_then_gone(h, tool):
    t = trees(h)
    searched = t[tool][0] if tool in t else t["claude"][0]
    pinned = h.put("pins/t.jsonl", 1)
    assert h.locate(tool, pinned=pinned, floor=T0) == (pinned, False)
    # Older than the floor, or a folder: the locators run as if nothing were pinned.
    assert h.locate(tool, pinned=pinned, floor=T0 + 2) == (searched, False)
    assert h.locate(tool, pinned=str(h.home / "pins")) == (searched, False)
    os.unlink(pinned)
    assert h.locate(tool, pinned=pinned) == ("", True)


def test_unknown_tool_takes_the_newest_of_every_agent(h):
    t = trees(h)
    assert h.locate("") == (t["claude"][0], False)  # all tie at +20: the first agent wins
    newest = h.put(f".grok/sessions/{h.encode('grok', str(h.cwd)).decode()}/s3/updates.jsonl", 25)
    assert h.locate("vim") == (newest, False)


def test_ids_of_another_form_never_reach_a_path(h):
    t = trees(h)
    h.put(".claude/projects/evil.jsonl", 99)
    assert h.locate("claude", sid="../evil") == (t["claude"][0], False)
    assert h.locate("kimi", sid=ID)[0] == t["kimi"][0]


TEXTS = ["C:\\Users\\u1\\src\\web.app", "/home/u/my app", "caf\u00e9 \u2615", "a~b_c.d-e",
         "100%/?&=+", "\U0001F600"]


@pytest.mark.parametrize("text", TEXTS)
def test_grok_encode_matches_python_quoting(h, text):
    assert h.encode("grok", text).decode() == urllib.parse.quote(text, safe="")


def test_grok_encode_of_bytes_that_are_not_utf8(h):
    raw = b"a\xff\xfe b"
    out = subprocess.run([DRIVE.encode(), b"encode", b"grok", raw], env=h.env,
                         capture_output=True, timeout=60).stdout
    assert out == urllib.parse.quote(raw, safe="").encode() + b"\n"


@pytest.mark.parametrize("folder,slug", [
    ("C:\\Users\\u1\\src\\web.app", "web.app"),
    ("/home/u/My Project!/", "my-project"),
    ("/srv/Caf\u00e9 \u2615", "caf"),
    ("/srv/!!", "workspace"),
])
def test_kimi_key_matches_sha256sum(h, folder, slug):
    normalised = folder.replace("\\", "/").rstrip("/")
    digest = subprocess.run(["sha256sum"], input=normalised.encode(), capture_output=True,
                            timeout=30).stdout.split()[0].decode()
    assert digest == hashlib.sha256(normalised.encode()).hexdigest()
    assert h.encode("kimikey", folder).decode() == f"wd_{slug}_{digest[:12]}"
    assert h.encode("kimislug", normalised.rsplit("/", 1)[-1]).decode() == slug


def test_claude_and_omp_names_of_linux_folders(h):
    assert h.encode("claude", "/home/u/src/web.app") == b"-home-u-src-web-app"
    assert h.encode("claude", "C:\\Users\\u1\\Projets\\Caf\u00e9 \u2615") == \
        b"C--Users-u1-Projets-Caf---"
    assert h.encode("omp", str(h.home)) == b"-"
    assert h.encode("omp", str(h.cwd)) == b"-src-web.app"
    assert h.encode("omp", str(h.tmp / "x")) == b"-tmp-x"
    assert h.encode("omp", "/work/app") == b"--work-app--"
    # Linux folders are compared exactly: the home in another letter case is another folder.
    upper = str(h.home).upper()
    assert h.encode("omp", upper) == ("--" + upper.lstrip("/").replace("/", "-") + "--").encode()
