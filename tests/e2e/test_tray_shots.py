"""Screenshots of both windows with --shot, in the light and the dark theme (GSettings'
keyfile backend in the test's own config folder), and the usage error."""
import pathlib
import shutil
import zlib

import pytest

from tray_util import Desk, png_size

SHOTS = pathlib.Path(__file__).resolve().parent.parent.parent / "build" / "shots"


def pixel(path, x, y):
    """The RGB of one pixel of an 8-bit RGB or RGBA PNG (as gdk-pixbuf writes them)."""
    data = pathlib.Path(path).read_bytes()
    width, height = png_size(path)
    channels = {2: 3, 6: 4}[data[25]]
    pos, idat = 8, b""
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        if data[pos + 4:pos + 8] == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * channels
    rows, prev = [], bytearray(stride)
    for r in range(y + 1):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
    return tuple(prev[x * channels:x * channels + 3])


@pytest.mark.parametrize("kind,size", [("flyout", (384, 600)), ("agents", (820, 720))])
@pytest.mark.parametrize("dark,page", [(False, (0xf3, 0xf3, 0xf6)), (True, (0x1f, 0x1f, 0x24))])
def test_shot(kind, size, dark, page):
    desk = Desk(dark=dark)
    try:
        out = desk.root / f"{kind}.png"
        done = desk.run([desk.tray, "--shot", kind, out], timeout=60)
        assert done.returncode == 0, done.stderr
        assert png_size(out) == size
        assert pixel(out, size[0] - 4, size[1] - 4) == page  # the page colour of the theme
        SHOTS.mkdir(parents=True, exist_ok=True)
        shutil.copy(out, SHOTS / f"{kind}-{'dark' if dark else 'light'}.png")
    finally:
        desk.close()


def test_shot_usage_and_failures():
    desk = Desk()
    try:
        done = desk.run([desk.tray, "--shot", "Flyout", desk.root / "x.png"])
        assert (done.returncode, done.stderr) == (2, b"usage: --shot flyout|agents <file.png>\n")
        assert not (desk.root / "x.png").exists()
        env = dict(desk.env)
        env.pop("DISPLAY")
        assert desk.run([desk.tray, "--shot", "flyout", desk.root / "x.png"], env=env).returncode == 1
        unwritable = desk.root / "missing" / "x.png"
        done = desk.run([desk.tray, "--shot", "agents", unwritable])
        assert (done.returncode, done.stderr) == (1, b"")
    finally:
        desk.close()
