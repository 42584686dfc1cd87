"""The console program's roles, by first argument and by executable name."""
import os
import shutil
import subprocess

import pytest

from conftest import run

USAGE = (
    "usage: tandrel-halvorn <command>\n"
    "  serve               run the daemon\n"
    "  panehost            run the pane host\n"
    "  attach <window>     a terminal on a window (C-b d detaches)\n"
    "  ctl <verb> [json]   one control request (status, signin, servers, \u2026)\n"
    "  claude [args\u2026]      start Claude here as a hosted session and attach\n"
    "  version\n"
).encode()

VERSION = b"tandrel-halvorn 1.0.1\n"


@pytest.mark.parametrize("arg", ["version", "-v", "--version"])
def test_version_forms(halvorn_bin, data_dir, arg):
    p = run([arg, "ignored"])
    assert (p.returncode, p.stdout, p.stderr) == (0, VERSION, b"")


@pytest.mark.parametrize("args,code", [
    ([], 2),
    (["nonsense"], 2),
    (["Version"], 2),
    (["-h"], 0),
    (["help"], 0),
    (["--help"], 0),
])
def test_usage_text(halvorn_bin, data_dir, args, code):
    p = run(args)
    assert (p.returncode, p.stdout, p.stderr) == (code, b"", USAGE)


@pytest.mark.parametrize("args,err", [
    (["attach"], b"usage: tandrel-halvorn attach <window>\n"),
    (["attach", "three"], b"attach: window must be a number\n"),
    (["attach", "3.0", "--passive"], b"attach: window must be a number\n"),
    (["__login"], b""),
])
def test_argument_errors(halvorn_bin, data_dir, args, err):
    p = run(args)
    assert (p.returncode, p.stdout, p.stderr) == (2, b"", err)


def _copy(src, dst, how):
    if how == "symlink":
        os.symlink(src, dst)
    else:
        shutil.copy2(src, dst)


@pytest.mark.parametrize("how", ["symlink", "copy"])
@pytest.mark.parametrize("name", ["TMUX", "Python3.EXE", "ps"])
def test_name_role_wins_over_arguments(halvorn_bin, tmp_path, data_dir, how, name):
    exe = tmp_path / name
    _copy(halvorn_bin, exe, how)
    p = subprocess.run([str(exe), "version"], capture_output=True, timeout=60)
    assert VERSION not in p.stdout, "the name role, not the version argument, must answer"


@pytest.mark.parametrize("how", ["symlink", "copy"])
def test_other_names_fall_through_to_arguments(halvorn_bin, tmp_path, data_dir, how):
    exe = tmp_path / "tmux.exe.bak"
    _copy(halvorn_bin, exe, how)
    p = subprocess.run([str(exe), "version"], capture_output=True, timeout=60)
    assert (p.returncode, p.stdout) == (0, VERSION)
