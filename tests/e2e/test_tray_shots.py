"""Screenshots of both windows with --shot, in the light and the dark theme (GSettings'
keyfile backend in the test's own config folder), and the usage error."""
import pathlib
import shutil

import pytest

from tray_util import Desk, png_size

SHOTS = pathlib.Path(__file__).resolve().parent.parent.parent / "build" / "shots"


def pixel(path, x, y):
    """The RGB of one pixel of a PNG."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(str(path))
    at = y * image.get_rowstride() + x * image.get_n_channels()
    return tuple(image.get_pixels()[at:at + 3])


@pytest.mark.parametrize("kind,size", [("flyout", (384, 600)), ("agents", (820, 720))])
@pytest.mark.parametrize("dark,page", [(False, (0xf3, 0xf3, 0xf6)), (True, (0x1f, 0x1f, 0x24))])
def test_shot(kind, size, dark, page):
    desk = Desk(dark=dark)
    try:
        out = desk.root / f"{kind}.png"
        # The shot is taken 3.5 s after the window opens; on a loaded machine the page may not
        # have painted by then, which shows as the window's own background: a few more tries.
        for _ in range(4):
            done = desk.run([desk.tray, "--shot", kind, out], timeout=60)
            assert done.returncode == 0, done.stderr
            assert png_size(out) == size
            if pixel(out, size[0] - 4, size[1] - 4) == page:
                break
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
