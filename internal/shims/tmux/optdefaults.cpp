#include "shims/tmux/options.h"

namespace halvorn::shims {
namespace {

// tmux's built-in options as this server reports them.
constexpr OptionDefaultRow kOptionDefaults[] = {
    {"mouse", "off"},
    {"status", "off"},
    {"renumber-windows", "off"},
    {"allow-passthrough", "off"},
    {"aggressive-resize", "off"},
    {"automatic-rename", "off"},
    {"allow-rename", "off"},
    {"remain-on-exit", "off"},
    {"focus-events", "off"},
    {"extended-keys", "off"},
    {"set-titles", "off"},
    {"monitor-activity", "off"},
    {"visual-activity", "off"},
    {"destroy-unattached", "off"},
    {"exit-unattached", "off"},
    {"synchronize-panes", "off"},
    {"set-clipboard", "on"},
    {"exit-empty", "on"},
    {"wrap-search", "on"},
    {"xterm-keys", "on"},
    {"alternate-screen", "on"},
    {"scroll-on-clear", "on"},
    {"default-command", ""},
    {"terminal-features", ""},
    {"terminal-overrides", ""},
    {"update-environment", ""},
    {"base-index", "0"},
    {"pane-base-index", "0"},
    {"mode-keys", "emacs"},
    {"status-keys", "emacs"},
    {"window-size", "latest"},
    {"history-limit", "10000"},
    {"escape-time", "10"},
    {"default-terminal", "tmux-256color"},
    {"default-shell", "/bin/bash"},
    {"prefix", "C-b"},
    {"status-position", "bottom"},
    {"buffer-limit", "50"},
    {"display-time", "750"},
    {"repeat-time", "500"},
    {"main-pane-height", "24"},
    {"main-pane-width", "80"},
    // Every ASCII punctuation character but "_", in ASCII order.
    {"word-separators", "!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~"},
};

}  // namespace

std::span<const OptionDefaultRow> optionDefaults() { return kOptionDefaults; }

std::optional<std::string_view> optionDefault(std::string_view name) {
  for (const OptionDefaultRow& row : kOptionDefaults) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

}  // namespace halvorn::shims
