"""turn-probe's codec and URL commands: RFC 5769 samples, signing, keys, relay order."""
import socket

import pytest

from turn_util import run_probe

IPV6_RESPONSE = ("010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220"
                 "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf1"
                 "1784c97c8292c275bfe3ed4180280004c8fb0b4c")
LONG_TERM_REQUEST = ("000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae383"
                     "83e382afe382b900000015001c662f2f3439396b39353464364f4c33346f4c39465354"
                     "7679363473410014000b6578616d706c652e6f72670000080014f67024656dd64a3e02"
                     "b8e0712e85c9a28ca89666")
USER = "\u30de\u30c8\u30ea\u30c3\u30af\u30b9"


def test_decode_lists_attributes_in_wire_order():
    r = run_probe(["stun", "decode", IPV6_RESPONSE])
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "type 0x0101", "attr 0x8022 11", "attr 0x0020 20", "attr 0x0008 20", "attr 0x8028 4",
        "xor-mapped 2001:db8:1234:5678:11:2233:4455:6677 32853"]


@pytest.mark.parametrize("hexbytes", ["00", "0001000021120000" + "00" * 12, "zz"])
def test_decode_refuses_what_is_not_stun(hexbytes):
    r = run_probe(["stun", "decode", hexbytes])
    assert r.returncode == 1
    assert r.stdout.strip() == "not stun" or r.stderr.startswith("error: ")


def test_key_and_sign_reproduce_the_long_term_sample():
    key = run_probe(["stun", "key", USER, "example.org", "TheMatrIX"])
    assert key.returncode == 0 and len(key.stdout.strip()) == 32
    signed = run_probe(["stun", "sign", LONG_TERM_REQUEST, key.stdout.strip()])
    assert signed.returncode == 0, signed.stderr
    assert signed.stdout.strip() == "f67024656dd64a3e02b8e0712e85c9a28ca89666"
    other = run_probe(["stun", "sign", LONG_TERM_REQUEST, "00" * 16])
    assert other.stdout.strip() != signed.stdout.strip()


def test_order_puts_the_reachable_relay_first(tmp_path):
    with socket.socket() as listening:
        listening.bind(("127.0.0.1", 0))
        listening.listen(8)
        port = listening.getsockname()[1]
        with socket.socket() as closed:
            closed.bind(("127.0.0.2", 0))
            dead = closed.getsockname()[1]
        urls = [f"turn:127.0.0.2:{dead}?transport=tcp", f"stun:127.0.0.1:{port}", "nonsense",
                f"turns:127.0.0.1:{port}?transport=tcp"]
        r = run_probe(["order", *urls], env={"TANDREL_HALVORN_DATA": str(tmp_path / "data")})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [urls[1], urls[3], urls[0]]
    assert "p2p: relay probe: 127.0.0.2=unreachable 127.0.0.1=" in r.stderr


def test_usage_errors_exit_2():
    for args in [[], ["stun"], ["allocate", "nohostport", "u"], ["splice", "x", "y"]]:
        r = run_probe(args)
        assert r.returncode == 2 and r.stderr.startswith("usage: turn-probe"), args
