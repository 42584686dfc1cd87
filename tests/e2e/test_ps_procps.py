"""The ps shim against procps ps 4.0.2 on the same window processes: error texts, headers,
row values, selection forms and the window rules."""
import os
import re
import subprocess

import pytest

from conftest import BIN
from psshim import PsPair, clean_env, lines, pid_set, squeeze

KEYS = ["pid", "ppid", "pgid", "pgrp", "sid", "sess", "tpgid", "stat", "s", "state", "tty", "tt",
        "tname", "etimes", "etime", "time", "cputime", "times", "args", "command", "cmd", "comm",
        "ucomm", "ucmd", "fname", "user", "uname", "euser", "ruser", "uid", "euid", "ruid",
        "lstart", "start", "stime", "start_time", "%cpu", "pcpu", "%mem", "pmem", "c", "vsz",
        "rss", "nlwp", "ni", "pri", "wchan"]


@pytest.fixture(scope="module")
def pair():
    p = PsPair()
    yield p
    p.close()


@pytest.mark.parametrize("args", [
    # Where procps names the kind of the missing value in its message (as it does for a bare -o),
    # the shim keeps one text for every kind; those forms are left to the unit tests.
    ["-p"], ["--pid"], ["-p", "x"], ["-p", "1,x"],
    ["--ppid=a"], ["-o", "foo"], ["-o", "pid,Nope"], ["-Q"], ["--bogus"], ["-t", "nosuch"],
    ["-t", "/dev/nosuch"],
])
def test_errors_read_as_procps(pair, args):
    ours, theirs = pair.shim(*args), pair.procps(*args)
    assert theirs.returncode == 1, theirs
    assert (ours.returncode, ours.stdout, ours.stderr) == (1, b"", theirs.stderr)


def test_every_key_has_procps_header(pair):
    pid = str(min(pair.window_pids()))
    for key in KEYS:
        ours, theirs = pair.shim("-o", key, "-p", pid), pair.procps("-o", key, "-p", pid)
        assert ours.returncode == theirs.returncode == 0, (key, ours, theirs)
        assert squeeze(lines(ours.stdout)[0]) == squeeze(lines(theirs.stdout)[0]), key
    assert len(set(KEYS)) == 47


@pytest.mark.parametrize("args,known", [
    (["-p", "{pid}"], {}),
    (["-f", "-p", "{pid}"], {}),
    (["u", "-p", "{pid}"], {}),
    (["-ef"], {}),
    (["aux"], {}),
    # The BSD set keeps "TT" where procps 4 prints "TTY".
    (["x"], {"TTY": "TT"}),
    (["-e", "-o", "pid=Process,comm=Name"], {}),
])
def test_default_sets_have_procps_headers(pair, args, known):
    pid = str(min(pair.window_pids()))
    args = [a.replace("{pid}", pid) for a in args]
    ours, theirs = pair.shim(*args), pair.procps(*args)
    assert ours.returncode == theirs.returncode == 0, (ours, theirs)
    want = squeeze(lines(theirs.stdout)[0])
    for theirs_word, ours_word in known.items():
        want = re.sub(rf"\b{theirs_word}\b", ours_word, want)
    assert squeeze(lines(ours.stdout)[0]) == want


def strip_stat(stat):
    return "".join(ch for ch in stat if ch in "Ss+")


def test_rows_match_procps(pair):
    pids = sorted(pair.window_pids())
    fmt = "pid,ppid,pgid,tpgid,stat,comm,args"
    ours = pair.shim("-o", fmt, "-p", ",".join(map(str, pids)))
    theirs = pair.procps("-ww", "-o", fmt, "-p", ",".join(map(str, pids)))
    assert ours.returncode == 0, ours

    def rows(out, fix_stat):
        got = {}
        for line in lines(out)[1:]:
            pid, ppid, pgid, tpgid, stat, comm, args = line.split(None, 6)
            got[int(pid)] = (ppid, pgid, tpgid, fix_stat(stat), comm, args)
        return got

    mine, real = rows(ours.stdout, lambda s: s), rows(theirs.stdout, strip_stat)
    assert set(mine) == set(real) == set(pids)
    for pid in pids:
        assert mine[pid] == real[pid], pid
    stats = sorted(v[3] for v in mine.values())
    # Three shells with a job, an idle shell, two foreground jobs and three background ones.
    assert stats == sorted(["Ss", "Ss+", "Ss", "S+", "S+", "S", "S", "S"]), stats


def test_window_processes_only(pair):
    window_pids = pair.window_pids()
    ours = pair.shim("-e", "-o", "pid=")
    assert pid_set(ours.stdout, header=False) == window_pids
    # They are the sessions the windows' shells lead, and nothing else.
    leaders = [str(p["pid"]) for p in pair.procs() if p["args"].startswith("bash")]
    theirs = pair.procps("-o", "pid=", "--sid", ",".join(leaders))
    assert pid_set(theirs.stdout, header=False) == window_pids


def selection_forms(pair):
    procs = pair.procs()
    sleeps = sorted(p["pid"] for p in procs if p["args"].startswith("sleep"))
    a, b = str(sleeps[0]), str(sleeps[-1])
    shell = str(next(p["pid"] for p in procs if p["window"] == pair.windows[2]["index"]
                     and p["args"].startswith("bash")))
    return [
        ["-p", a + "," + b], ["-p", a, "-p", b], ["-p" + a], ["p", a], [a],
        ["--pid=" + a], ["--pid", a + " " + b], ["-q", a], ["--ppid", shell], ["-C", "sleep"],
        ["-C", "cat,sleep"], ["-e"], ["-A"], ["ax"], ["-p", a, "--ppid", shell],
    ]


def test_selection_forms_give_procps_pid_sets(pair):
    window_pids = pair.window_pids()
    for form in selection_forms(pair):
        ours, theirs = pair.shim(*form), pair.procps(*form)
        assert ours.returncode == theirs.returncode == 0, (form, ours, theirs)
        assert pid_set(ours.stdout) == pid_set(theirs.stdout) & window_pids, form


def test_terminal_selection(pair):
    for w in pair.windows:
        real_tty = os.readlink(f"/proc/{w['pid']}/fd/0").removeprefix("/dev/")
        want = pid_set(pair.procps("-t", real_tty).stdout)
        for tty in (w["tty"], w["tty"].removeprefix("/dev/")):
            ours = pair.shim("-t", tty)
            assert ours.returncode == 0, ours
            assert pid_set(ours.stdout) == want


def test_full_listing_rows(pair):
    ours, theirs = pair.shim("-ef"), pair.procps("-ef", "-ww")
    assert ours.returncode == 0
    assert squeeze(lines(ours.stdout)[0]) == squeeze(lines(theirs.stdout)[0])

    def rows(out):
        got = {}
        for line in lines(out)[1:]:
            uid, pid, ppid, c, stime, tty, time, cmd = line.split(None, 7)
            got[int(pid)] = (uid, ppid, c, stime, time, cmd)
        return got

    mine, real = rows(ours.stdout), rows(theirs.stdout)
    assert set(mine) == pair.window_pids()
    for pid, row in mine.items():
        assert row == real[pid], pid


def test_missing_pid(pair):
    gone = subprocess.Popen(["true"])
    gone.wait()
    ours, theirs = pair.shim("-p", str(gone.pid)), pair.procps("-p", str(gone.pid))
    assert (ours.returncode, theirs.returncode) == (1, 1)
    assert [squeeze(x) for x in lines(ours.stdout)] == [squeeze(x) for x in lines(theirs.stdout)]
    assert ours.stderr == b""


def test_window_variable_selects_that_window(pair):
    for w in pair.windows:
        env = dict(pair.env, TANDREL_WINDOW=str(w["index"]))
        ours = pair.shim(env=env)
        assert ours.returncode == 0
        assert pid_set(ours.stdout) == pair.window_pids(w["index"])
    empty = pair.shim(env=dict(pair.env, TANDREL_WINDOW=""))
    assert pid_set(empty.stdout) == pair.window_pids()
    nowhere = pair.shim(env=dict(pair.env, TANDREL_WINDOW="77"))
    assert nowhere.returncode == 1
    assert lines(nowhere.stdout) == ["    PID TTY          TIME CMD"]


def test_hidden_command_and_no_pane_host(pair, tmp_path):
    ours = pair.shim("-e", "-o", "pid=")
    hidden = subprocess.run([BIN, "__ps", "-e", "-o", "pid="], capture_output=True,
                            env=pair.env, timeout=60)
    assert hidden.returncode == 0
    assert pid_set(hidden.stdout, header=False) == pid_set(ours.stdout, header=False)

    away = clean_env({"TANDREL_HALVORN_DATA": str(tmp_path / "nohost")})
    for args in ([], ["-ef"], ["-p", "1"]):
        r = subprocess.run([str(pair.link), *args], capture_output=True, env=away, timeout=60)
        assert (r.returncode, r.stdout, r.stderr) == (1, b"", b""), args
    bad = subprocess.run([str(pair.link), "-Q"], capture_output=True, env=away, timeout=60)
    assert bad.returncode == 1 and bad.stderr.startswith(b"error: unsupported SysV option\n")
