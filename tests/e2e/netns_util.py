"""A test that needs addresses of its own runs again inside a new network namespace, where it may
put any addresses on a link without touching the machine's network."""
import os
import subprocess
import sys

import pytest

INSIDE = "HALVORN_NETNS"
RUN_LIMIT = 600


def entered():
    return os.environ.get(INSIDE) == "1"


def unshare_command():
    """The command that starts a program in a new network namespace on this machine: a user
    namespace of its own first (no privilege needed where the kernel allows it), plain
    `unshare -n` when root; (None, what each said) when neither works."""
    tries = [["unshare", "-rn"]]
    if os.geteuid() == 0:
        tries.append(["unshare", "-n"])
    said = []
    for cmd in tries:
        try:
            r = subprocess.run([*cmd, "true"], capture_output=True, text=True, timeout=30)
        except OSError as e:
            said.append(f"{' '.join(cmd)}: {e}")
            continue
        if r.returncode == 0:
            return cmd, None
        said.append(f"{' '.join(cmd)}: {r.stderr.strip() or r.returncode}")
    return None, "; ".join(said)


def run_again_inside(test_file, test_name):
    """Runs one test of `test_file` in a new network namespace and fails with its output when it
    fails there; skips when this machine gives no namespace."""
    cmd, why = unshare_command()
    if cmd is None:
        pytest.skip(f"no network namespace here ({why})")
    r = subprocess.run([*cmd, sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                        f"{test_file}::{test_name}"], env=dict(os.environ, **{INSIDE: "1"}),
                       capture_output=True, text=True, timeout=RUN_LIMIT)
    assert r.returncode == 0, f"inside {' '.join(cmd)}:\n{r.stdout}\n{r.stderr}"
    assert " passed" in r.stdout.splitlines()[-1], r.stdout


def ip(*args):
    r = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {r.stderr.strip()}")


def add_link(name, addresses):
    """Loopback up, and a link `name` carrying `addresses` (each /32): a dummy link, or one end
    of a veth pair where the kernel has no dummy links."""
    ip("link", "set", "lo", "up")
    try:
        ip("link", "add", name, "type", "dummy")
    except RuntimeError:
        ip("link", "add", name, "type", "veth", "peer", "name", name + "p")
        ip("link", "set", name + "p", "up")
    for a in addresses:
        ip("addr", "add", f"{a}/32", "dev", name)
    ip("link", "set", name, "up")
