"""Sessions to run verbs on: a daemon with stand-in agents and a git identity in its home, real
repositories in that home, and the requests of the verb, transcript and worktree routes."""
import base64
import subprocess

from daemon_util import BIN, make_repo, wait_for
from sessions_util import AgentDaemon, curl


class VerbDaemon(AgentDaemon):
    def __init__(self):
        super().__init__(agents=("claude", "codex"))
        (self.home / ".gitconfig").write_text(
            "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n")

    def start(self):
        """serve, given time to install its copies and start its pane host on a loaded machine."""
        self.proc = subprocess.Popen([BIN, "serve"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_healthy(limit=120)
        return self

    def start_session(self, folder="/home/ubuntu", tool="claude", limit=30, **body):
        """Starts an agent and waits until it runs: the session id and its window."""
        count = len(self.started())
        status, reply = curl(self, "POST", "/agent-sessions/start", {"tool": tool, "cwd": folder,
                                                                      **body})
        assert status == 200, reply
        self.wait_started(count + 1, limit)
        self.wait_screen(reply["window"], "ready")
        return reply["id"], reply["window"]

    def verb(self, sid, verb, body=None):
        return curl(self, "POST", f"/agent-sessions/{sid}/{verb}", body if body is not None else {})

    def session(self, sid):
        return next((s for s in self.sessions_file() if s["id"] == sid), None)

    def windows(self):
        return {w["index"]: w for w in self.panes("list")["result"] or []}

    def capture(self, index):
        r = self.panes("capture", index=index, capture={})
        return r["result"] or "" if r["ok"] else ""

    def wait_screen(self, index, text, limit=30):
        return wait_for(lambda: text in self.capture(index), limit,
                        f"{text!r} never showed in window {index}: {self.capture(index)!r}")

    def transcript(self, sid):
        status, reply = curl(self, "GET", f"/agent-sessions/{sid}/transcript", timeout=120)
        if status != 200:
            return status, reply
        return status, base64.b64decode(reply["transcript"])

    def git(self, cwd, *args):
        return subprocess.run(["git", *args], cwd=cwd, env=self.env, capture_output=True,
                              text=True, check=True).stdout

    def repo(self, name="repo"):
        return make_repo(self.home / name, self.git)

    def commit(self, cwd, name, text):
        (cwd / name).write_text(text)
        self.git(cwd, "add", name)
        self.git(cwd, "commit", "-q", "-m", name)
