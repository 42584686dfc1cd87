from conftest import run


def test_version_line(halvorn_bin):
    p = run(["version"])
    assert p.returncode == 0
    assert p.stdout == b"tandrel-halvorn 1.0.1\n"
