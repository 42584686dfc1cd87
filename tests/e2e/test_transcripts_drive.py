"""transcripts-drive: the chunk reader's printed form on files, and its UTF-8 cleaning against
python's own decoder."""
import os
import random
import subprocess

import pytest

from hostexec_util import BUILD

DRIVE = os.path.join(BUILD, "drivers", "transcripts-drive")


def drive(*args, input=b""):
    return subprocess.run([DRIVE, *map(str, args)], input=input, capture_output=True,
                          timeout=60)


def read(path, known, offset, budget, mode):
    out = drive("read", path, known, offset, budget, mode)
    assert out.returncode == 0, out.stderr
    return out.stdout


ABC = b"aaaa\nbbbb\ncccc\n"


@pytest.mark.parametrize("content,same,offset,budget,mode,start,end", [
    (ABC, False, -1, 6, "", 5, 15),
    (ABC, False, -1, 3, "", 10, 15),
    (ABC, True, 5, 3, "", 5, 15),
    (ABC, True, 5, 2, "", 10, 15),
    (ABC, False, 10, 3, "earlier", 5, 10),
    (ABC, False, 99, 5, "from", 10, 15),
    (b"a\nb\nc", False, -1, 100, "", 0, 4),
    (b"", False, -1, 100, "", 0, 0),
])
def test_read_prints_size_start_end_and_data(tmp_path, content, same, offset, budget, mode,
                                             start, end):
    path = tmp_path / "t.jsonl"
    path.write_bytes(content)
    want = f"{len(content)}\n{start}\n{end}\n".encode() + content[start:end]
    assert read(path, path if same else "", offset, budget, mode) == want


def test_missing_file_prints_nothing(tmp_path):
    assert read(tmp_path / "none.jsonl", "", -1, 100, "") == b""


def test_usage_errors_exit_2():
    for args in [(), ("read", "p"), ("read", "p", "k", "x", "1", ""), ("frob",)]:
        out = drive(*args)
        assert out.returncode == 2
        assert out.stdout == b""
        assert out.stderr.startswith(b"usage: transcripts-drive read PATH KNOWN OFFSET BUDGET MODE")


def test_growing_transcript_is_read_in_whole_lines(tmp_path):
    path = tmp_path / "g.jsonl"
    path.write_bytes(b'{"n":1}\n{"n":2}\n{"n":')
    first = read(path, "", -1, 1000, "").split(b"\n", 3)
    assert first[:3] == [b"21", b"0", b"16"] and first[3] == b'{"n":1}\n{"n":2}\n'
    with open(path, "ab") as f:
        f.write(b'3}\n')
    nxt = read(path, path, 16, 1000, "").split(b"\n", 3)
    assert nxt[:3] == [b"24", b"16", b"24"] and nxt[3] == b'{"n":3}\n'


def test_sanitize_agrees_with_pythons_decoder():
    rng = random.Random(5)
    pieces = [b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"x", b"\n", b"\xef\xbf\xbd"]
    for _ in range(100):
        data = b"".join(rng.choice(pieces) if rng.random() < 0.6 else bytes([rng.randrange(256)])
                        for _ in range(rng.randrange(80)))
        out = drive("sanitize", input=data)
        assert out.returncode == 0
        assert out.stdout == data.decode("utf-8", "ignore").encode("utf-8"), data
