"""What the page tests share: the pages as `TandrelHalvorn --preview` writes them, and a Chromium
driven by pages/drive.mjs (playwright-core from the lock file, Debian's chromium) whose test
binding stands in for the native bridge."""
import json
import os
import pathlib
import subprocess
import tempfile

import pytest

from tray_util import TRAY

HERE = pathlib.Path(__file__).resolve().parent
DRIVER = HERE / "pages" / "drive.mjs"
DOWN = {"status": 0, "error": "Tandrel Halvorn isn't running"}


def ok(body, status=200, **extra):
    return {"status": status, "body": body, **extra}


def preview_env():
    """The preview's environment: the light theme whatever the desktop says."""
    return {**os.environ, "GSETTINGS_BACKEND": "memory", "ASAN_OPTIONS": "detect_leaks=0"}


def preview(page, folder=None):
    """The path of the page as the program's preview mode writes it."""
    folder = pathlib.Path(folder or tempfile.mkdtemp(prefix="pg-", dir="/tmp"))
    out = folder / f"{page}.html"
    done = subprocess.run([str(TRAY), "--preview", page, str(out)], capture_output=True, timeout=60,
                          env=preview_env())
    assert done.returncode == 0, done.stderr
    return out


class Browser:
    """One Chromium page under the test binding. `table` maps "METHOD PATH" to a bridge reply
    ({"status", "body"} or {"status": 0, "error"}; "delay" in ms; {"replies": [...]} in turn);
    requests it lacks go to `socket` (a real control.sock) or find the daemon down. `natives`
    maps other bridge names to {"value"} or {"error"}."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", str(DRIVER)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, cwd=DRIVER.parent)

    def do(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        assert line, "the page driver ended"
        reply = json.loads(line)
        assert reply["ok"], reply["error"]
        return reply["value"]

    def open(self, file, table=None, socket=None, natives=None, **opts):
        self.do("set", table=table or {}, socket=str(socket) if socket else None,
                natives=natives or {})
        self.do("reset")
        self.do("open", file=str(file), **opts)

    def set(self, **args):
        if "socket" in args and args["socket"]:
            args["socket"] = str(args["socket"])
        self.do("set", **args)

    def text(self, selector="body"):
        return self.do("text", selector=selector)

    def wait_text(self, text, selector="body", timeout=10000):
        """Waits until `selector`'s text holds `text`; returns that text."""
        js = (f"(document.querySelector({json.dumps(selector)}) || {{}}).innerText"
              f"?.includes({json.dumps(text)})")
        try:
            self.do("wait", js=js, timeout=timeout)
        except AssertionError as e:
            raise AssertionError(f"{text!r} never showed in {selector}: {self.text(selector)!r}") from e
        return self.text(selector)

    def eval(self, js):
        return self.do("eval", js=js)

    def click(self, selector, **options):
        self.do("click", selector=selector, options=options)

    def calls(self, name=None):
        return [c for c in self.do("calls") if name is None or c["name"] == name]

    def requests(self, key=None):
        """The halvornRequest calls as "METHOD PATH" (or those of one key) with their bodies."""
        out = [(f"{c['args'][0]} {c['args'][1]}", c["args"][2] if len(c["args"]) > 2 else None)
               for c in self.calls("halvornRequest")]
        return [r for r in out if key is None or r[0] == key]

    def errors(self):
        return self.do("errors")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def checked_page(chromium, page_file, **defaults):
    """For a test's fixture: the browser whose `open_(table, ...)` opens `page_file` (options
    not given take `defaults`); the test ends without a script error or an error ping."""
    def open_(t=None, **opts):
        chromium.open(page_file, table=t, **{**defaults, **opts})
        return chromium
    chromium.open_ = open_
    yield chromium
    assert chromium.errors() == []
    assert [c for c in chromium.calls("halvornPing") if c["args"][0].startswith("error")] == []


def page_fixtures(page, **defaults):
    """A test module's `module_page` and `b` fixtures, to be bound to those names: `page`'s
    preview in one browser the module shares, and that browser for one test (checked_page)."""
    @pytest.fixture(scope="module")
    def module_page():
        browser = Browser()
        yield browser, preview(page)
        browser.close()

    @pytest.fixture
    def b(module_page):
        yield from checked_page(*module_page, **defaults)
    return module_page, b
