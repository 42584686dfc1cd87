#include "agents/catalogue.h"
#include "paths/paths.h"

namespace halvorn::agents {
namespace {

// npm puts the programs of `--prefix ~/.local` into ~/.local/bin, the first extra folder.
// The scripts are the vendors' documented Linux installers; they choose their own folders.
constexpr Installer kInstallers[] = {
    {"claude", "npm install -g --prefix ~/.local @anthropic-ai/claude-code", ""},
    {"codex", "npm install -g --prefix ~/.local @openai/codex", ""},
    {"grok", "curl -fsSL https://x.ai/cli/install.sh | bash", "https://x.ai/cli/install.sh"},
    {"kimi", "curl -fsSL https://code.kimi.com/install.sh | bash",
     "https://code.kimi.com/install.sh"},
    {"omp", "npm install -g --prefix ~/.local @oh-my-pi/pi-coding-agent", ""},
};

}  // namespace

std::span<const Installer> Installers() { return kInstallers; }

DirFacts dirFacts() { return DirFacts{false, paths::Home(), "", ""}; }

// Linux programs start as they are; launch scripts are a Windows matter.
LaunchFacts launchFacts() { return LaunchFacts{}; }

}  // namespace halvorn::agents
