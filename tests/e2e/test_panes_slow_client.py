"""A client that stops reading while its window prints 50 MB: the pane host's memory stays
bounded, the program runs to its end, and the client later reads a reset and a repaint."""
import os
import socket
import time

import pytest

from paneswire import PaneHost

MB = 1 << 20


@pytest.fixture
def host(data_dir, monkeypatch):
    # Under AddressSanitizer freed memory sits in a quarantine; keep it small so that resident
    # memory shows what the pane host holds.
    monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") +
                       ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64")
    h = PaneHost(data_dir)
    yield h
    h.stop()


def test_stalled_reader_gets_reset_and_repaint(host):
    host.new_window(["sh", "-c", "read go; head -c 50000000 /dev/zero | tr '\\0' x; "
                     "echo; echo FINISHED; sleep 600"], keepOnExit=True)
    slow = host.conn()
    slow.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    assert slow.call("attach", attach={"index": 0, "cols": 200, "rows": 50}) == {"ok": True}
    base_rss = host.rss_kib()
    host.call("send-keys", index=0, keys=["Enter"])
    peak = base_rss
    deadline = time.monotonic() + 120
    while "FINISHED" not in host.capture(0):
        peak = max(peak, host.rss_kib())
        assert time.monotonic() < deadline, "the program was held up by the stalled client"
        time.sleep(0.05)
    peak = max(peak, host.rss_kib())
    # The client's queue holds at most 8 MiB; the rest is the emulator and buffers.
    print(f"resident memory: {base_rss} KiB at attach, {peak} KiB at most")
    assert peak - base_rss < 40 * 1024, (base_rss, peak)

    slow.s.settimeout(20)
    data = b""
    while b"FINISHED" not in data:
        kind, payload = slow.frame()
        assert kind == b"d"
        data += payload
        assert len(data) < 20 * MB, "the client received the lost output instead of a repaint"
    assert b"\x1bc" in data, "the reset precedes the fresh repaint"
    after_reset = data[data.rindex(b"\x1bc"):]
    assert b"FINISHED" in after_reset
    slow.close()
