"""Shared fixtures for the end-to-end tests: the built program and a private data folder."""
import os
import pathlib
import subprocess

import pytest

BIN = os.environ.get("HALVORN_BIN", "")


@pytest.fixture
def halvorn_bin():
    assert BIN and os.path.exists(BIN), "HALVORN_BIN must name the built tandrel-halvorn"
    return BIN


@pytest.fixture
def data_dir(tmp_path, monkeypatch):
    d = tmp_path / "data"
    monkeypatch.setenv("TANDREL_HALVORN_DATA", str(d))
    return d


def run(args, **kw):
    """Runs the program with the test's environment; returns the completed process."""
    kw.setdefault("capture_output", True)
    kw.setdefault("timeout", 60)
    return subprocess.run([BIN, *args], **kw)
