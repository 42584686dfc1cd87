"""Shared fixtures for the end-to-end tests: the built program and a private data folder."""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

BIN = os.environ.get("HALVORN_BIN", "")


@pytest.fixture
def halvorn_bin():
    assert BIN and os.path.exists(BIN), "HALVORN_BIN must name the built tandrel-halvorn"
    return BIN


@pytest.fixture
def data_dir(monkeypatch):
    """A private data folder, set as TANDREL_HALVORN_DATA, with a path short enough for the
    sockets inside it."""
    top = tempfile.mkdtemp(prefix="hd-", dir="/tmp")
    d = pathlib.Path(top) / "data"
    monkeypatch.setenv("TANDREL_HALVORN_DATA", str(d))
    yield d
    shutil.rmtree(top, ignore_errors=True)


def run(args, **kw):
    """Runs the program with the test's environment; returns the completed process."""
    kw.setdefault("capture_output", True)
    kw.setdefault("timeout", 60)
    return subprocess.run([BIN, *args], **kw)
