"""`TandrelHalvorn --preview PAGE OUT.html`: the page with its canned data written as one file,
mode 0644; an unknown page or an unwritable place exits 1 and writes nothing; the Windows
program under Wine writes the same bytes."""
import os
import pathlib
import shutil
import stat
import subprocess

import pytest

from pages_util import Browser, preview, preview_env
from tray_util import TRAY

SOURCE = pathlib.Path(__file__).resolve().parents[2]
WINDOWS_EXE = SOURCE / "build" / "windows" / "cmd" / "TandrelHalvorn" / "TandrelHalvorn.exe"
# Where the windows preset finds Wine (cmake/mingw-w64-x86_64.cmake).
WINE = next((w for w in (shutil.which("wine64"), shutil.which("wine"), "/usr/lib/wine/wine64")
             if w and os.path.exists(w)), None)


def run(args, umask=0o022, env=None):
    return subprocess.run([str(TRAY), *map(str, args)], capture_output=True, timeout=60,
                          env=env or preview_env(), preexec_fn=lambda: os.umask(umask))


@pytest.mark.parametrize("page", ["flyout", "agents"])
def test_preview_writes_the_whole_page(tmp_path, page):
    out = tmp_path / "out.html"
    out.write_text("x" * 100000)  # an older, longer file is replaced whole
    done = run(["--preview", page, out, "ignored"], umask=0o077)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert stat.S_IMODE(out.stat().st_mode) == 0o644
    html = out.read_text()
    assert "<!--STYLE-->" not in html and "<!--SCRIPT-->" not in html
    assert '"backdrop":false' in html and '"version":"1.0.1"' in html
    for name in ("claude", "codex", "grok", "kimi", "omp", "mark"):
        assert f'"{name}":"<svg' in html or f'"{name}":"\\u003csvg' in html
    assert html.count("window.halvornRequest = function") == 1
    assert html.endswith("</html>\n")
    # The same bytes every time, whatever the backdrop setting says.
    again = tmp_path / "again.html"
    assert run(["--preview", page, again],
               env={**preview_env(), "TANDREL_HALVORN_NO_BACKDROP": "0"}).returncode == 0
    assert again.read_bytes() == out.read_bytes()


@pytest.mark.parametrize("args,error", [
    (["--preview", "nope", "{dir}/out.html"], b"open web/nope.html: file does not exist\n"),
    (["--preview", "flyout.html", "{dir}/out.html"], b"open web/flyout.html.html: file does not exist\n"),
    (["--preview", "flyout", "{dir}/missing/out.html"], None),
])
def test_preview_failures_write_nothing(tmp_path, args, error):
    done = run([a.format(dir=tmp_path) for a in args])
    assert done.returncode == 1 and done.stdout == b""
    if error is None:
        assert done.stderr.startswith(f"open {tmp_path}/missing/out.html: ".encode())
    else:
        assert done.stderr == error
    assert list(tmp_path.iterdir()) == []


@pytest.mark.skipif(not WINDOWS_EXE.exists() or WINE is None,
                    reason="needs the windows preset's build (build/windows) and Wine")
def test_windows_program_writes_the_same_bytes(tmp_path):
    linux = tmp_path / "linux.html"
    assert run(["--preview", "flyout", linux]).returncode == 0
    env = {**os.environ, "WINEDEBUG": "-all", "WINEPREFIX": str(WINDOWS_EXE.parents[2] / "wine-prefix")}
    done = subprocess.run([WINE, str(WINDOWS_EXE), "--preview", "flyout", "windows.html"],
                          cwd=tmp_path, env=env, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "windows.html").read_bytes() == linux.read_bytes()


NAMES = ["halvornCopy", "halvornHide", "halvornInstallGit", "halvornOpenAgents",
         "halvornOpenTerminal", "halvornOpenURL", "halvornPaste", "halvornPing", "halvornQuit",
         "halvornRequest", "halvornSetStartAtLogin", "halvornStartAtLogin"]


def test_preview_answers_in_place_of_the_bridge(tmp_path):
    b = Browser()
    try:
        b.open(preview("flyout", tmp_path), bridge=False)
        got = b.eval("Promise.all(%s.map(n => window[n]('GET', '/nope')))" % NAMES)
        assert dict(zip(NAMES, got)) == {**{n: None for n in NAMES}, "halvornPaste": "",
                                         "halvornStartAtLogin": True,
                                         "halvornRequest": {"status": 200, "body": {}}}
        # Each answer is a copy: what a page does to one reply never shows in the next.
        first, second = b.eval("""(async () => {
          const a = await halvornRequest("GET", "/halvorn/status", null);
          a.body.machineName = "changed";
          const b = await halvornRequest("GET", "/halvorn/status", null);
          return [a.body.machineName, b.body.machineName];
        })()""")
        assert (first, second) == ("changed", "Studio PC")
        kinds = b.eval("Promise.all(['GET /halvorn/status', 'GET /state', 'GET /halvorn/servers',"
                       " 'GET /halvorn/install-state', 'POST /halvorn/approvals',"
                       " 'POST /agent-sessions/folders', 'POST /halvorn/status']"
                       ".map(k => halvornRequest(...k.split(' '), {})))")
        assert [sorted(k["body"]) for k in kinds] == [
            ["account", "agentsRunning", "attach", "clientKey", "machineName", "panesUp", "ssh",
             "user", "version", "windows"],
            ["agentSessions", "shell", "vms"], ["servers"], ["agents", "busy"], ["approvals"],
            ["folders"], []]
        assert b.errors() == []
    finally:
        b.close()
