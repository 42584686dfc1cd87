"""The python shim through links named python3 and python, beside /usr/bin/python3: the native
answers, everything handed to the interpreter, and the PATH search that never finds itself."""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import BIN

REAL = "/usr/bin/python3"
SOURCE = pathlib.Path(os.environ.get("HALVORN_SOURCE", pathlib.Path(__file__).parents[2]))
READER = (SOURCE / "tests" / "fixtures" / "python" / "transcript_reader.py").read_bytes()
NOT_FOUND = b"python3: not found (Tandrel Halvorn answers only the transcript reader itself)\n"
ONE_LINERS = [
    "import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''))",
    'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=""))',
    "import urllib.parse\nimport sys\nprint(urllib.parse.quote(sys.argv[1], safe=''))\n",
]
VALUES = ["a b/é", "~._-AZaz09", "100% 'q' \"dq\" ?&=#+*!", "", "日本\t\n"]


@pytest.fixture
def shim():
    """Links named python3 and python in a folder of their own, and a data folder whose bin
    holds a copy of the program, as the daemon installs it."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="pys-", dir="/tmp"))
    links = top / "links"
    links.mkdir()
    for name in ("python3", "python"):
        os.symlink(BIN, links / name)
    data = top / "data"
    (data / "bin").mkdir(parents=True)
    shutil.copy(BIN, data / "bin" / "python3")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONSTARTUP"}
    env.update({"TANDREL_HALVORN_DATA": str(data), "PATH": f"{links}:/usr/bin:/bin",
                "LANG": "C.UTF-8"})
    yield {"top": top, "links": links, "data": data, "env": env}
    shutil.rmtree(top, ignore_errors=True)


def run(argv, env, stdin=b"", cwd=None):
    return subprocess.run(argv, input=stdin, capture_output=True, timeout=120, env=env, cwd=cwd)


def outcome(r):
    return r.returncode, r.stdout, r.stderr


@pytest.mark.parametrize("name", ["python3", "python"])
def test_one_liner_is_answered_natively(shim, name):
    no_python = dict(shim["env"], PATH=str(shim["links"]))
    for script in ONE_LINERS:
        for value in VALUES:
            want = run([REAL, "-c", script, value], shim["env"])
            assert want.returncode == 0
            got = run([str(shim["links"] / name), "-c", script, value], shim["env"])
            assert outcome(got) == outcome(want), (script, value)
            alone = run([str(shim["links"] / name), "-c", script, value], no_python)
            assert outcome(alone) == outcome(want), (script, value)


@pytest.mark.parametrize("script", [
    "import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe='/'))",
    "import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe='é '))",
    "import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe=''));"
    "open(sys.argv[1] + '.touched', 'w').close()",
    "import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1],safe='')); sys.exit(4)",
])
def test_other_scripts_run_in_the_interpreter(shim, script):
    value = str(shim["top"] / "a b")
    want = run([REAL, "-c", script, value], shim["env"])
    if (shim["top"] / "a b.touched").exists():
        os.unlink(shim["top"] / "a b.touched")
    got = run([str(shim["links"] / "python3"), "-c", script, value], shim["env"])
    assert outcome(got) == outcome(want)
    if "touched" in script:
        assert (shim["top"] / "a b.touched").exists()
    alone = run([str(shim["links"] / "python3"), "-c", script, value],
                dict(shim["env"], PATH=str(shim["links"])))
    assert outcome(alone) == (127, b"", NOT_FOUND)


def transcript_fixtures(top):
    files = {
        "lines": b"aaaa\nbbbb\ncccc\n",
        "empty": b"",
        "partial": b"a\nb\nc",
        "long": b"".join(b"%06d " % i + b"x" * (i % 300) + b"\n" for i in range(3000))
                + b"y" * 70000 + b"\n" + b"z" * 100000,
    }
    for name, data in files.items():
        (top / name).write_bytes(data)
    lines, long = str(top / "lines"), str(top / "long")
    missing = str(top / "missing")
    return [
        [lines, "", "-1", "6", ""], [lines, "", "-1", "3", ""], [lines, lines, "5", "3", ""],
        [lines, lines, "5", "2", ""], [lines, "other", "5", "3", ""],
        [lines, "", "10", "3", "earlier"], [lines, "", "10", "100", "earlier"],
        [lines, "", "0", "3", "earlier"], [lines, "", "99", "5", "from"],
        [lines, "", "-4", "0", "from"],
        [str(top / "empty"), "", "-1", "100", ""], [str(top / "partial"), "", "-1", "100", ""],
        [long, "", "-1", "4096", ""], [long, "", "-1", "50000", ""], [long, "", "-1", "200000", ""],
        [long, long, "100000", "30000", ""], [long, "", "300000", "65536", "earlier"],
        [long, "", "400000", "80000", "from"], [long, "", "-1", "1000000", "other"],
        [missing, "", "0", "10", ""],
        [lines, "", "x", "10", ""], [lines, "", "0", "1.5", ""], [lines, "", "0", "", ""],
        [lines, "", "9223372036854775808", "10", ""], [lines, "", "0", "-9223372036854775809", ""],
        [lines, "", "9223372036854775807", "10", "earlier"], [lines, "", "+5", "-9", "from"],
    ]


def test_transcript_reader_matches_the_reference(shim):
    for args in transcript_fixtures(shim["top"]):
        want = run([REAL, "-", *args], shim["env"], stdin=READER)
        got = run([str(shim["links"] / "python3"), "-", *args],
                  dict(shim["env"], PATH=str(shim["links"])), stdin=READER)
        assert (got.returncode, got.stdout) == (want.returncode, want.stdout), args
        assert got.stderr == b"", args
    # Only four arguments after "-": the interpreter runs the reader itself.
    few = run([str(shim["links"] / "python3"), "-", "a", "b", "c", "d"],
              dict(shim["env"], PATH=str(shim["links"])), stdin=READER)
    assert outcome(few) == (127, b"", NOT_FOUND)


def test_streams_status_and_version_pass_through(shim):
    py = str(shim["links"] / "python3")
    for argv, stdin in [
        (["--version"], b""),
        (["-c", "import sys; d = sys.stdin.read(); sys.stdout.write(d.upper());"
                " sys.stderr.write('err:' + d); sys.exit(3)"], b"piped input\n"),
        (["-c", "raise SystemExit('bye')"], b""),
        (["-", "a", "b", "c", "d", "e"], b"import sys\nprint(sys.argv[1:], sys.stdin.read())\n"),
    ]:
        want = run([REAL, *argv], shim["env"], stdin=stdin)
        got = run([py, *argv], shim["env"], stdin=stdin)
        assert outcome(got) == outcome(want), argv
    signalled = run([py, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"],
                    shim["env"])
    assert signalled.returncode == 128 + 15


def test_long_script_on_stdin_reaches_the_interpreter_whole(shim):
    script = (b"import sys\n" + b"# padding\n" * 150000 +
              b"print('end', len(sys.argv), len(sys.stdin.read()))\n")
    assert len(script) > 1 << 20
    got = run([str(shim["links"] / "python3"), "-", "a", "b", "c", "d", "e"], shim["env"],
              stdin=script)
    assert outcome(got) == (0, b"end 6 0\n", b"")


def test_path_never_leads_back_to_the_shim(shim):
    top, links, data = shim["top"], shim["links"], shim["data"]
    os.symlink(links, top / "links-again")
    entries = [str(top / "links-again"), str(data / "bin"), ".", "", "links", str(links)]
    alone = dict(shim["env"], PATH=":".join(entries))
    got = run([str(links / "python3"), "-c", "print(1)"], alone, cwd=str(links))
    assert outcome(got) == (127, b"", NOT_FOUND)
    with_python = dict(shim["env"], PATH=":".join(entries + ["/usr/bin"]))
    got = run([str(links / "python3"), "-c", "import os; print(os.getppid() > 1)"], with_python,
              cwd=str(links))
    assert outcome(got) == (0, b"True\n", b"")
    copy = run([str(data / "bin" / "python3"), "-c", "print(2)"], alone)
    assert outcome(copy) == (127, b"", NOT_FOUND)
