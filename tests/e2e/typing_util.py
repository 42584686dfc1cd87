"""Windows with stand-in agents for the typing and host-API tests, made directly on the daemon's
pane host, and the requests of the typing, screen, chunk and hook routes."""
import itertools
import pathlib

from daemon_util import wait_for
from sessions_util import SOURCE, AgentDaemon, curl

STANDIN = SOURCE / "tests" / "fixtures" / "typing" / "standin"
_names = itertools.count()


class TypingDaemon(AgentDaemon):
    """A daemon with no agents installed; its windows are made by the tests."""

    def __init__(self):
        super().__init__(agents=())

    def window(self, mode, as_agent="claude", cwd=None, options=None, extra=()):
        """A window running the stand-in in `mode`; (index, window id, record file)."""
        record = self.data.parent / f"input-{next(_names)}.bin"
        record.write_bytes(b"")
        argv = ["env", f"STANDIN_AS={as_agent}", "bash", str(STANDIN), mode, str(record), *extra]
        return self._new(argv, cwd, options) + (record,)

    def shell(self, cwd=None, options=None):
        argv = ["env", "PS1=$ ", "bash", "--norc", "--noprofile"]
        return self._new(argv, cwd, options)

    def _new(self, argv, cwd, options):
        req = {"argv": argv, "cwd": str(cwd or self.home), "cols": 200, "rows": 50}
        r = self.panes("new-window", newWindow=req)
        assert r["ok"], r
        w = r["result"]
        for key, value in (options or {}).items():
            assert self.panes("set-option", index=w["index"], key=key, value=value)["ok"]
        return w["index"], w["id"]

    def capture(self, index, **opts):
        r = self.panes("capture", index=index, capture=opts)
        assert r["ok"], r
        return r["result"] or ""

    def wait_screen(self, index, text, limit=30):
        return wait_for(lambda: text in self.capture(index), limit,
                        f"{text!r} never showed in window {index}: {self.capture(index)!r}")

    def kill(self, index):
        self.panes("kill-window", index=index)

    def type(self, target, text, timeout=90):
        return curl(self, "POST", "/vms/local/type", {"target": target, "text": text},
                    timeout=timeout)


def index_ref(index, **expect):
    return {"ref": {"index": {"_0": index}}, **expect}


def shell_ref(index, **expect):
    return {"ref": {"index": {"_0": index}}, "foreground": {"shell": {}}, **expect}


def typed(record):
    return pathlib.Path(record).read_bytes()
