"""The tmux buffer commands stay bounded: a load from an endless file is refused, and the pane
host keeps a bounded history of automatic buffers however many are made."""
import os
import shutil
import subprocess

import pytest

from tmuxcmds_util import Pair, fresh, outcome, rss_kib  # noqa: F401 (fresh: the fixture)

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


def test_load_buffer_of_an_endless_file_is_refused(fresh):
    shim = fresh.shim

    def peak_of(*args):
        p = subprocess.Popen([str(shim.link), *args], env=shim.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        peak = 0
        while p.poll() is None:
            peak = max(peak, rss_kib(p.pid) if os.path.exists(f"/proc/{p.pid}") else 0)
        out, err = p.communicate(timeout=60)
        return peak, (p.returncode, out, err)

    # What the program holds anyway (more under the sanitizers, and growing with what it links)
    # is measured apart: the endless file may add its 32 MiB bound once, not more.
    start, failed = peak_of("load-buffer", "-b", "z", "/nonexistent/file")
    assert failed[0] == 1
    peak, outcome_ = peak_of("load-buffer", "-b", "z", "/dev/zero")
    assert outcome_ == (1, b"", b"/dev/zero: file too large\n")
    assert peak - start < 64 * 1024, f"{peak} KiB at its peak, {start} KiB without the file"
    assert outcome(shim.run("paste-buffer", "-b", "z")) == (1, "", "no buffer z\n")
    big = subprocess.run([str(shim.link), "load-buffer", "-"], env=shim.env, timeout=60,
                         input=b"x" * (33 << 20), capture_output=True)
    assert outcome(big) == (1, "", "-: file too large\n")


def test_automatic_buffers_keep_the_pane_host_bounded(monkeypatch):
    # Freed memory must go back at once for the figure to mean anything in a sanitizer build.
    monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") +
                       ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
    own = Pair()
    try:
        shim = own.shim
        chunk = os.path.join(str(own.data), "chunk")
        with open(chunk, "wb") as f:
            f.write(b"y" * (1 << 20))
        before = shim.host.rss_kib()
        for _ in range(200):
            # The tmux commands always name their buffers; an unnamed one is the pane host's
            # automatic kind, asked for directly.
            r = shim.host.call("set-buffer", name="", data="y" * (1 << 20))
            assert r["ok"], r
        assert outcome(shim.run("load-buffer", "-b", "named", chunk)) == (0, "", "")
        grown = shim.host.rss_kib() - before
        # 50 buffers of 1 MiB stay; without the limit all 200 would.
        assert grown < 150 * 1024, f"{grown} KiB"
        assert outcome(shim.run("delete-buffer", "-b", "named")) == (0, "", "")
        assert outcome(shim.run("delete-buffer", "-b", "buffer0")) == (
            1, "", "unknown buffer: buffer0\n")
    finally:
        own.close()
