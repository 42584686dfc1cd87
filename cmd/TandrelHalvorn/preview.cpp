#include "preview.h"

namespace halvorn::tray {

// A signed-in PC attached to a server; four tabs (working, needs input, done, a shell); two
// agents installed, one installing and two missing.
std::string_view previewScript() {
  return R"JS(<script>
(function () {
  var status = {
    version: "1.0.1", machineName: "Studio PC", user: "ubuntu",
    account: {signedIn: true, enrolling: false},
    attach: {linked: true, awaitingApproval: false,
             target: {id: "5C2B1F0E-7A4D-4E8B-9C61-2D3F4A5B6C7D", name: "Mac mini", user: "ubuntu"}},
    ssh: {port: 2223, fingerprint: "256 SHA256:q8Hn4mXv2LkT9pR0sYc7wJd3fGa1uEz6bNo5iKtMhQs tandrel-halvorn (ED25519)"},
    clientKey: "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ5t0bKq8r2mZ9xW4vY7nC1dF3gH6jL8pQ0sT2uV4wXy tandrel-halvorn",
    panesUp: true, agentsRunning: 3, windows: 4
  };
  var state = {
    shell: "/usr/bin/bash",
    vms: [{id: "local", tabs: [
      {index: 1, title: "Refactor the billing module", cwd: "/home/ubuntu/src/billing",
       agent: {tool: "claude"}, agentStatus: "working"},
      {index: 2, title: "Fix flaky upload test", cwd: "/home/ubuntu/src/uploader",
       agent: {tool: "codex"}, agentStatus: "needsInput"},
      {index: 3, title: "Write the release notes", cwd: "/home/ubuntu/docs",
       agent: {tool: "claude"}, agentStatus: "done"},
      {index: 4, title: "bash", cwd: "/home/ubuntu"}
    ]}],
    agentSessions: [
      {id: "a1f3c9d2", windowIndex: 1}, {id: "b7e2a4c1", windowIndex: 2}, {id: "c5d8b3e9", windowIndex: 3}
    ]
  };
  var servers = {servers: [
    {id: "5C2B1F0E-7A4D-4E8B-9C61-2D3F4A5B6C7D", name: "Mac mini", online: true, user: "ubuntu"},
    {id: "8E1D6A3B-2C4F-4B7E-A9D0-1F2E3C4B5A69", name: "MacBook Pro", online: false, sshUsername: "ubuntu"}
  ]};
  function agent(id, name, maker, blurb, install, integrated, phase) {
    return {spec: {id: id, name: name, maker: maker, blurb: blurb, install: install,
                   fullyIntegrated: integrated}, phase: phase};
  }
  var install = {busy: false, agents: [
    agent("claude", "Claude Code", "Anthropic",
          "Anthropic's coding agent. Fully integrated: live status, chat, rooms and delegation.",
          "npm install -g --prefix ~/.local @anthropic-ai/claude-code", true,
          {state: "installed", version: "2.1.4"}),
    agent("codex", "Codex", "OpenAI", "OpenAI's coding agent for the terminal.",
          "npm install -g --prefix ~/.local @openai/codex", false,
          {state: "installed", version: "0.98.0"}),
    agent("grok", "Grok Build", "xAI", "xAI's coding agent harness, a full-screen terminal UI.",
          "curl -fsSL https://x.ai/cli/install.sh | bash", false,
          {state: "installing", line: "Downloading grok 1.3.0 (42 %)"}),
    agent("kimi", "Kimi Code", "Moonshot AI",
          "Moonshot's coding agent, a single binary (international edition).",
          "curl -fsSL https://code.kimi.com/install.sh | bash", false, {state: "missing"}),
    agent("omp", "Oh My Pi", "Open source", "A terminal coding agent with an IDE's tools wired in.",
          "npm install -g --prefix ~/.local @oh-my-pi/pi-coding-agent", false, {state: "missing"})
  ]};
  var table = {
    "GET /halvorn/status": status,
    "GET /state": state,
    "GET /halvorn/servers": servers,
    "GET /halvorn/install-state": install,
    "POST /halvorn/install-state": install,
    "POST /halvorn/approvals": {approvals: {claude: "auto", codex: "ask", grok: "ask", kimi: "ask", omp: "ask"}},
    "POST /agent-sessions/folders": {folders: ["api", "billing", "docs", "uploader", "web"]}
  };
  function answer(value) {
    return function () { return Promise.resolve(value); };
  }
  window.halvornRequest = function (method, path) {
    var key = method + " " + path;
    var entry = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : {};
    return Promise.resolve({status: 200, body: JSON.parse(JSON.stringify(entry))});
  };
  window.halvornPaste = answer("");
  window.halvornStartAtLogin = answer(true);
  ["halvornOpenTerminal", "halvornOpenURL", "halvornCopy", "halvornOpenAgents", "halvornPing",
   "halvornHide", "halvornSetStartAtLogin", "halvornInstallGit", "halvornQuit"].forEach(function (name) {
    window[name] = answer(null);
  });
})();
</script>)JS";
}

}  // namespace halvorn::tray
