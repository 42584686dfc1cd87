"""The network monitor in a network namespace of its own, with `ip -j addr` as the oracle:
usable and virtual interfaces, a link-local-only one, and a change seen through netlink well
before the 30 s poll, its burst of messages merged into one reading."""
import json
import os
import shutil
import subprocess
import tempfile

import pytest

import broker_util as bu

VIRTUAL_PREFIXES = ("utun", "ipsec", "tun", "tap", "ppp", "gif", "stf", "awdl", "llw", "anpi",
                    "ap", "bridge", "docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "zt",
                    "tailscale", "wg", "lo", "vethernet", "vmware", "virtualbox", "hyper-v",
                    "bluetooth", "loopback", "isatap", "teredo", "wsl", "npcap", "openvpn",
                    "wintun", "nordlynx", "zerotier")

SETUP = """
set -e
ip link add eth7 type veth peer name uplink7
ip addr add 198.51.100.7/24 dev eth7
ip link set eth7 up
ip link add eth8 type veth peer name uplink8
ip addr add 169.254.9.9/16 dev eth8
ip link set eth8 up
ip link add docker0 type veth peer name uplink9
ip addr add 172.17.0.1/16 dev docker0
ip link set docker0 up
ip link add wan3 type veth peer name uplink3
ip addr add 192.168.44.2/24 dev wan3
ip addr add fd00::2/64 dev wan3
ip link set wan3 up
ip link set lo up
"""


def signature(addr_json):
    """The signature computed from `ip -j addr`, independently of the code under test."""
    names, entries = set(), set()
    for link in json.loads(addr_json):
        name = link["ifname"]
        if "UP" not in link["flags"] or "LOOPBACK" in link["flags"]:
            continue
        low = name.lower()
        if low.startswith(VIRTUAL_PREFIXES) or any(w in low for w in ("virtual", "vpn", "pseudo")):
            continue
        for a in link.get("addr_info", []):
            if a["family"] != "inet" or a["local"].startswith(("169.254.", "127.")):
                continue
            names.add(name)
            entries.add(f"{name}={a['local']}")
    usable = bool(names)
    return "|".join(["satisfied" if usable else "unsatisfied", ",".join(sorted(names)),
                     ",".join(sorted(entries))])


@pytest.mark.skipif(shutil.which("unshare") is None or os.geteuid() != 0,
                    reason="needs unshare -n as root")
def test_monitor_in_a_namespace():
    tmp = tempfile.mkdtemp(prefix="netmon-")
    try:
        out = os.path.join(tmp, "out")
        script = SETUP + f"""
ip -j addr > {tmp}/before
{bu.PROBE} netmon --seconds 10 > {out} &
n=0
until grep -q update {out}; do n=$((n+1)); [ $n -lt 400 ] || exit 3; sleep 0.05; done
ip addr add 198.51.100.8/24 dev eth7
ip -j addr > {tmp}/after
wait
"""
        r = subprocess.run(["unshare", "-n", "sh", "-c", script], capture_output=True, text=True,
                           timeout=120)
        assert r.returncode == 0, r.stderr
        with open(os.path.join(tmp, "before")) as f:
            before = signature(f.read())
        with open(os.path.join(tmp, "after")) as f:
            after = signature(f.read())
        assert before == "satisfied|eth7,wan3|eth7=198.51.100.7,wan3=192.168.44.2"
        with open(out) as f:
            lines = f.read().splitlines()
        # The first reading at start, then one for the change (the burst of netlink messages
        # an address brings is merged); the 30 s poll never comes within 10 s.
        assert lines == [f"update {before}", f"update {after}"], lines
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
