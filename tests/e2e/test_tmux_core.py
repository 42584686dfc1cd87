"""The tmux shim's core against real tmux 3.3a: parse errors through a link named `tmux`, and
formats, targets and time conversions through the core's display path (tests/tmux/
tmux_format), each beside tmux holding the same windows with the same TZ and locale.

Left out because this server is tmux 3.4 with one fixed session, or by design of the emulation:
`version` and `socket_path` (3.4, uid 1000), `session_path` and `start_time` (the tmux server's
own start folder and time), `history-limit` (10000 here, 2000 in tmux), an empty match at the
start of a substitution (replaced here, as every empty match not right after a match), the pane
moves "+N"/"-N" and the mark "$" in a pane target (window moves and the last window here), a
lone "=" on a target without ":" (exact window name here, session name in tmux), an ambiguous
window prefix (refused here), the ambiguity list of the empty word (sorted here, in table
order in tmux), "-t" without its value (refused here, ignored by 3.3a) and the
flag "-:" ("invalid flag" in 3.3a)."""
import shutil

import pytest

from tmuxpair import FORMAT_DRIVER, RealTmux, Shim, private_data_dir

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="tmux is not installed")


@pytest.fixture(scope="module")
def pair():
    """One pane host and one tmux server for the module: nothing here changes either."""
    with private_data_dir() as data:
        shim = Shim(data).start_host()
        real = RealTmux()
        try:
            yield shim, real
        finally:
            real.close()
            shim.close()


def outcome(p):
    return p.returncode, p.stdout.decode(), p.stderr.decode()


PARSE_ERRORS = [
    ["list"],
    ["kill-s"],
    ["choose-treex"],
    ["frobnicate", "-x"],
    ["lsw", "-z"],
    ["lsw", "extra"],
    ["lsw", "--", "x"],
    ["lsw", ";", "bogus"],
    ["lsw;", "bogus"],
    ["loadb"],
    ["set-option"],
    ["display", "-p", "a", "b"],
    ["list-panes", "-q"],
    ["show-options", "-x"],
    ["resize-window", "-Q"],
    ["capture-pane", "-Z"],
    ["new-window", "-Z"],
    ["send-keys", "-lZ", "x"],
    ["has-session", "extra"],
    ["select-window", "-t", "1", "x"],
    ["start-server", "now"],
]


@pytest.mark.parametrize("args", PARSE_ERRORS, ids=lambda a: " ".join(a) or "empty")
def test_parse_errors_read_as_tmuxs(pair, args):
    shim, real = pair
    got, want = outcome(shim.run(*args)), outcome(real.run(*args))
    assert got == want
    assert got[0] == 1 and got[1] == ""


FORMATS = [
    "#{window_index}:#{window_name}:#{window_id}:#{pane_id}",
    "#{window_width}x#{window_height} #{pane_width}x#{pane_height} #{window_layout}",
    "#{window_active}#{pane_active}#{window_panes}#{pane_index}#{window_start_flag}"
    "#{window_end_flag}",
    "#{session_name} #{session_id} #{session_windows} #{session_attached} #{session_grouped}",
    "#{pane_right} #{pane_bottom} #{pane_left} #{pane_top} #{pane_at_left}#{pane_at_right}"
    "#{pane_at_top}#{pane_at_bottom}",
    "#{window_zoomed_flag}#{window_bell_flag}#{window_linked}#{pane_in_mode}"
    "#{pane_synchronized}#{pane_dead}",
    "#{host} #{host_short} #{pane_title}",
    "## #, #} #x #[fg=red]a#(echo hi)b #",
    "#S #I #W #D #P #H #h #T #F",
    "#{?window_active,yes,no} #{?1,a,b} #{?#{==:a,a},y,n} #{?@missing,a,b}",
    "#{==:#{window_index},0} #{!=:a,b} #{<:a,b} #{>:a,b} #{<=:b,b} #{>=:a,b} #{||:0,} #{&&:1,x}",
    "#{e|+|:1,2} #{e|/|:7,2} #{e|*|:6,7} #{e|-|:1,5} #{e|%|:17,5} #{e|/|f|3:7,2} #{e|<|f:1,2}",
    "#{e|/|:-7,2} #{e|+|:7.9,0.9} #{e|m|:7,-3} #{e|==|:2,2.5}",
    "#{=3:window_name} #{=-3:window_name} #{=/3/...:window_name} #{=/-3/...:window_name}",
    "[#{p-8:window_name}] [#{p8:window_name}] #{n:window_name} #{w:window_name}",
    "#{s/o/0/:@foo} #{s/(e)(d)/\\2\\1/:window_name} #{s/o/$/:@foo}",
    "#{m:*.txt,notes.txt} #{m:e*,editor} #{m/r:^ed,editor} #{m/ri:^ED,editor} #{m:x,y} "
    "#{m/i:ED*,editor}",
    "#{l:#{pane_id}} #{q:@q} #{E:@fmt} #{b:@path} #{d:@path}",
    "#{t:@stamp} #{T:@tfmt}",
    "#{W:#{window_index}.} #{S:#{session_name}} #{P:#{pane_id}}",
    "#{?#{e|<|:#{window_width},100},narrow,wide} #{@foo} #{@missing}|",
    "#{mode-keys} #{status-position} #{prefix} #{base-index}",
    "%Y %m %d %e %j %u %w %y %a %A %b %B %h %D %F %z %Z %% %Q %n%t|",
]
TIME_OF_DAY = "%H:%M %I %l %k %p %R"
TARGETS = ["1", ":2", "tandrel:3", "bui", "b*h", "notes*", "^", "@2", "%3", "tandrel:1.0",
           "1.%1", "tan:1", "$0:2", "tandrel", "=tandrel:=bench", "nosuch", "9"]


def test_formats_expand_as_tmuxs(pair):
    shim, real = pair
    for fmt in FORMATS:
        assert outcome(shim.display(fmt)) == outcome(real.display(fmt)), fmt


def test_time_of_day_conversions(pair):
    shim, real = pair
    # The minute may turn between the two runs; a fault shows in every attempt.
    results = [(outcome(shim.display(TIME_OF_DAY)), outcome(real.display(TIME_OF_DAY)))
               for _ in range(3)]
    assert any(a == b for a, b in results), results


@pytest.mark.parametrize("target", TARGETS)
def test_targets_resolve_as_tmuxs(pair, target):
    shim, real = pair
    fmt = "#{session_name}:#{window_index}.#{pane_id}"
    assert outcome(shim.display(fmt, target)) == outcome(real.display(fmt, target))


def test_driver_is_built():
    assert FORMAT_DRIVER.exists(), FORMAT_DRIVER
