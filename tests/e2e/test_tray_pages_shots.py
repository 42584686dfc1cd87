"""Screenshots of the preview pages through Chromium, light and dark: Playwright's colorScheme,
and Chromium's own --headless --screenshot. Each is kept in build/shots for a look."""
import shutil
import subprocess

import pytest

from pages_util import Browser, ok, preview
from test_tray_pages_flyout import SIGNATURE, UPDATE, table
from test_tray_shots import SHOTS, pixel
from tray_util import png_size

SIZES = {"flyout": (384, 600), "agents": (820, 720)}
PAGE = {False: (0xf3, 0xf3, 0xf6), True: (0x1f, 0x1f, 0x24)}


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pages")
    return {kind: preview(kind, folder) for kind in SIZES}


@pytest.mark.parametrize("kind", SIZES)
@pytest.mark.parametrize("dark", [False, True])
def test_playwright_shot(pages, tmp_path, kind, dark):
    b = Browser()
    out = tmp_path / "shot.png"
    try:
        width, height = SIZES[kind]
        b.open(pages[kind], bridge=False, colorScheme="dark" if dark else "light",
               viewport={"width": width, "height": height})
        b.do("wait", js="document.querySelector('#mainView .item, .agent-card') !== null")
        b.do("sleep", ms=500)  # the entrance animation
        b.do("screenshot", path=str(out))
        assert b.errors() == []
    finally:
        b.close()
    assert png_size(out) == SIZES[kind]
    assert pixel(out, SIZES[kind][0] - 4, SIZES[kind][1] - 4) == PAGE[dark]
    SHOTS.mkdir(parents=True, exist_ok=True)
    shutil.copy(out, SHOTS / f"chromium-{kind}-{'dark' if dark else 'light'}.png")


@pytest.mark.parametrize("dark", [False, True])
def test_failed_update_banner_shot(pages, tmp_path, dark):
    """The flyout once an install it saw running has failed: the error in the banner, the Update
    button back, and the toast."""
    failed = {**UPDATE, "error": SIGNATURE}
    t = table(**{"GET /halvorn/update-status": {"replies": [ok({**UPDATE, "installing": True}),
                                                            ok(failed)]}})
    b = Browser()
    out = tmp_path / "shot.png"
    try:
        width, height = SIZES["flyout"]
        b.open(pages["flyout"], table=t, colorScheme="dark" if dark else "light",
               viewport={"width": width, "height": height})
        b.wait_text(SIGNATURE, "#updateError")
        b.wait_text(SIGNATURE, "#toast")
        assert b.eval("document.getElementById('updateButton').disabled") is False
        b.do("sleep", ms=500)  # the entrance animation
        b.do("screenshot", path=str(out))
        assert b.errors() == []
    finally:
        b.close()
    assert png_size(out) == SIZES["flyout"]
    assert pixel(out, width - 4, height - 4) == PAGE[dark]
    SHOTS.mkdir(parents=True, exist_ok=True)
    shutil.copy(out, SHOTS / f"chromium-flyout-update-failed-{'dark' if dark else 'light'}.png")


@pytest.mark.parametrize("kind", SIZES)
def test_headless_screenshot(pages, tmp_path, kind):
    out = tmp_path / "shot.png"
    width, height = SIZES[kind]
    done = subprocess.run(
        ["/usr/lib/chromium/chromium", "--headless", "--no-sandbox", "--disable-gpu",
         "--hide-scrollbars", f"--window-size={width},{height}", "--virtual-time-budget=2000",
         f"--screenshot={out}", f"--user-data-dir={tmp_path / 'profile'}", f"file://{pages[kind]}"],
        capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert png_size(out) == SIZES[kind]
    assert pixel(out, width - 4, height - 4) == PAGE[False]
    SHOTS.mkdir(parents=True, exist_ok=True)
    shutil.copy(out, SHOTS / f"headless-{kind}.png")
