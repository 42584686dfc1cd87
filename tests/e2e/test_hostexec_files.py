"""File operations over control.sock: every op and its failures, untar round trips against GNU
tar, and hostile archives that must leave nothing outside their destination."""
import base64
import io
import os
import shutil
import stat
import subprocess
import tarfile

import pytest

from daemon_util import serving
from hostexec_util import HostDaemon, b64, file_op


@pytest.fixture(scope="module")
def daemon():
    yield from serving(HostDaemon())


@pytest.fixture
def work(daemon):
    """A fresh folder in the daemon's home: (real path, virtual path)."""
    real = daemon.home / "work"
    if real.exists():
        shutil.rmtree(real)
    real.mkdir()
    yield real, "/home/ubuntu/work"
    shutil.rmtree(real, ignore_errors=True)


def test_write_read_list_mkdir_remove(daemon, work):
    real, virt = work
    assert file_op(daemon, {"op": "mkdir", "path": f"{virt}/a/b"}) == (200, {"exit_code": 0})
    payload = bytes(range(256)) * 40
    assert file_op(daemon, {"op": "write", "path": f"{virt}/a/f.bin", "data": b64(payload)}) == \
        (200, {"exit_code": 0})
    assert file_op(daemon, {"op": "write", "path": f"{virt}/a/f.bin", "data": b64(b"tail"),
                            "append": True})[0] == 200
    assert (real / "a/f.bin").read_bytes() == payload + b"tail"
    assert stat.S_IMODE(os.stat(real / "a/f.bin").st_mode) == 0o644

    status, reply = file_op(daemon, {"op": "read", "path": f"{virt}/a/f.bin", "offset": 10240,
                                     "length": 100})
    assert status == 200
    assert reply == {"exit_code": 0, "data": b64(b"tail"), "size": 10244, "eof": True}
    status, reply = file_op(daemon, {"op": "read", "path": f"{virt}/a/f.bin", "length": 10})
    assert (base64.b64decode(reply["data"]), reply["eof"]) == (payload[:10], False)

    os.symlink("a", real / "toa")
    status, reply = file_op(daemon, {"op": "list", "path": virt})
    st = os.lstat(real / "a")
    assert reply == {"exit_code": 0, "entries": [
        {"name": "a", "dir": True, "link": False, "size": 0, "mtime": int(st.st_mtime)},
        {"name": "toa", "dir": True, "link": True, "size": 1,
         "mtime": int(os.lstat(real / "toa").st_mtime)}]}

    assert file_op(daemon, {"op": "remove", "path": f"{virt}/toa"})[1] == {"exit_code": 0}
    assert (real / "a/f.bin").exists()
    assert file_op(daemon, {"op": "remove", "path": f"{virt}/a"})[1] == {"exit_code": 0}
    assert os.listdir(real) == []


@pytest.mark.parametrize("op,error", [
    ({"op": "list", "path": "tmp/x"}, "path must be absolute"),
    ({"op": "list", "path": "/home/ubuntu/work/none"}, "open: No such file or directory"),
    ({"op": "read", "path": "/home/ubuntu/work/none"}, "can't read /home/ubuntu/work/none"),
    ({"op": "write", "path": "/home/ubuntu/work/x", "data": "!!"}, "data isn't valid base64"),
    ({"op": "write", "path": "/home/ubuntu/work/no/x", "data": ""},
     "open: No such file or directory"),
    ({"op": "remove", "path": "/home/ubuntu/work/none"}, "lstat: No such file or directory"),
    ({"op": "untar", "path": "/home/ubuntu/work/d", "archive": "x.tar"},
     "archive must be absolute"),
    ({"op": "chmod", "path": "/home/ubuntu/work"}, "unknown file op chmod"),
])
def test_failures_answer_409(daemon, work, op, error):
    assert file_op(daemon, op) == (409, {"exit_code": 1, "error": error})
    assert os.listdir(work[0]) == []


def make_tree(root):
    """Files, modes, times, long and UTF-8 names, links of both kinds, an empty folder."""
    long_dir = root / ("d" * 90) / ("e" * 90) / ("f" * 90)
    long_dir.mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "ünï" / "日本").mkdir(parents=True)
    files = {
        long_dir / ("n" * 120 + ".txt"): (b"long name\n", 0o644, 1_600_000_000_123_456_789),
        root / "ünï" / "日本" / "файл ✓.md": ("ünicode ✓\n".encode(), 0o640, 1_500_000_000_000_000_000),
        root / "run.sh": (b"#!/bin/sh\necho hi\n", 0o755, 1_234_567_890_000_000_000),
        root / "secret": (b"s" * 70000, 0o600, 1_700_000_000_500_000_000),
        root / "zero": (b"", 0o644, 1_000_000_000_000_000_000),
    }
    for path, (data, mode, mtime) in files.items():
        path.write_bytes(data)
        os.chmod(path, mode)
        os.utime(path, ns=(mtime, mtime))
    os.link(root / "run.sh", root / "ünï" / "hard.sh")
    os.symlink("../run.sh", root / "ünï" / "rel-link")
    os.symlink("日本/файл ✓.md", root / "ünï" / "utf-link")
    os.symlink("missing", root / "dangling")
    for d in [long_dir, long_dir.parent, long_dir.parent.parent, root / "empty", root / "ünï",
              root / "ünï" / "日本"]:
        os.chmod(d, 0o755)


def describe(root):
    """Every entry: kind, link text or content, mode of files, file mtimes, hard-link groups."""
    out, inodes = {}, {}
    for dirpath, dirs, names in os.walk(root):
        for name in dirs + names:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir",)
            else:
                inodes.setdefault(st.st_ino, []).append(rel)
                out[rel] = ("file", open(p, "rb").read(), stat.S_IMODE(st.st_mode),
                            st.st_mtime_ns)
    groups = sorted(sorted(g) for g in inodes.values() if len(g) > 1)
    return out, groups


@pytest.mark.parametrize("fmt", ["gnu", "pax"])
def test_untar_matches_gnu_tar(daemon, work, tmp_path, fmt):
    real, virt = work
    src = tmp_path / "src"
    src.mkdir()
    make_tree(src)
    archive = tmp_path / f"a-{fmt}.tar"
    subprocess.run(["tar", f"--format={fmt}", "-cf", str(archive), "-C", str(src), "."],
                   check=True)
    peer = tmp_path / "peer"
    peer.mkdir()
    subprocess.run(["tar", "-xf", str(archive), "-C", str(peer), "--no-same-owner",
                    "--no-same-permissions"], check=True)
    shutil.copy(archive, real / "up.tar")
    status, reply = file_op(daemon, {"op": "untar", "path": f"{virt}/out/here",
                                     "archive": f"{virt}/up.tar"})
    assert (status, reply) == (200, {"exit_code": 0})
    assert not (real / "up.tar").exists()
    ours, ours_groups = describe(real / "out" / "here")
    theirs, their_groups = describe(peer)
    assert ours == theirs
    assert ours_groups == their_groups == [["run.sh", "ünï/hard.sh"]]
    if fmt == "pax":  # pax keeps the times to the nanosecond
        assert ours["secret"][3] == 1_700_000_000_500_000_000


def member(name, kind=tarfile.REGTYPE, data=b"x", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, io.BytesIO(data) if kind == tarfile.REGTYPE else None


# Each archive with the start of the error it must end with (None: extracted, harmlessly).
HOSTILE = {
    "dotdot": ([member("../evil")], 'refusing "../evil" (..)'),
    "absolute": ([member("/tmp/halvorn-untar-abs-evil")], "refusing absolute name"),
    "deep dotdot": ([member("ok/../../evil")], 'refusing "ok/../../evil" (..)'),
    "symlink out": ([member("x", tarfile.SYMTYPE, link="../../outside"), member("x/evil")],
                    'refusing link "x" → "../../outside"'),
    "absolute symlink": ([member("x", tarfile.SYMTYPE, link="OUTSIDE"), member("x/evil")],
                         'refusing link "x" → "/'),
    "chain": ([member("a", tarfile.SYMTYPE, link="."), member("a/b", tarfile.SYMTYPE, link=".."),
               member("a/b/evil")], 'refusing "a/b/evil" (a link in its path)'),
    "late target": ([member("l", tarfile.SYMTYPE, link="y/.."),
                     member("y", tarfile.SYMTYPE, link="."), member("l/evil")],
                    'refusing link "l" → "y/.."'),
    "hard link out": ([member("h", tarfile.LNKTYPE, link="../outside/keep")],
                      'refusing "../outside/keep" (..)'),
    "file over a link": ([member("pre-link/evil")], 'refusing "pre-link/evil" (a link in its path)'),
    "hard link to a link": ([member("h2", tarfile.LNKTYPE, link="pre-file-link")],
                            'refusing link "h2" → "pre-file-link"'),
    "write through file link": ([member("pre-file-link", data=b"overwritten")], None),
}


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_hostile_archives_leave_nothing_outside(daemon, work, case):
    real, virt = work
    outside = real / "outside"
    outside.mkdir()
    (outside / "keep").write_text("keep")
    dest = real / "jail" / "dest"
    dest.mkdir(parents=True)
    os.symlink(str(outside), dest / "pre-link")
    os.symlink(str(outside / "keep"), dest / "pre-file-link")
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
        for info, data in HOSTILE[case][0]:
            if info.linkname == "OUTSIDE":
                info.linkname = str(outside)
            t.addfile(info, data)
    (real / "up.tar").write_bytes(buf.getvalue())
    before = sorted(os.listdir(real))
    status, reply = file_op(daemon, {"op": "untar", "path": f"{virt}/jail/dest",
                                     "archive": f"{virt}/up.tar"})
    error = HOSTILE[case][1]
    if error is None:
        assert (status, reply) == (200, {"exit_code": 0})
    else:
        assert status == 409 and reply["error"].startswith(error), reply
    assert not (real / "up.tar").exists()
    assert sorted(os.listdir(real)) == [n for n in before if n != "up.tar"]
    assert os.listdir(real / "jail") == ["dest"]
    assert os.listdir(outside) == ["keep"]
    assert (outside / "keep").read_text() == "keep"
    assert not os.path.exists("/tmp/halvorn-untar-abs-evil")
    for dirpath, dirs, names in os.walk(dest):
        for name in dirs + names:
            p = os.path.join(dirpath, name)
            if os.path.islink(p) and name not in ("pre-link", "pre-file-link"):
                target = os.path.realpath(p)
                assert target == str(dest) or target.startswith(str(dest) + "/"), (p, target)
